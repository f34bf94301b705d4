// When task-shared storage runs out: the buffers of every TIOA that no task holds are freed; the next
// attach of such a terminal starts from an empty area.
#include "ter/bm/src/terbm_int.h"

#include "reg/te/regte.h"
#include "sto/re/store.h"

#include <memory>

namespace {
void freeBuffer(RegionAddr &buffer) {
    if (void *p = buffer.get()) StoRE_TaskSHFree(p);
    buffer = nullptr;
}
} // namespace

void TerBM_PurgeTIOA(void) {
    // The browse is the task's own: a purge inside another browse of the task leaves the buffers alone.
    if (RegTE_StartBrowseRun() != QMV_OK) return;
    auto copy = std::make_unique<RegTE_IEntry>();
    char key[8] = {};
    while (RegTE_NextBrowseRun(key, copy.get()) == QMV_OK) {
        auto *t = static_cast<TerBM_TIOA *>(copy->TIOA.get());
        if (t == nullptr || __atomic_load_n(&t->Owner, __ATOMIC_ACQUIRE) != 0 || !t->Data) continue;
        SupPR_MutexHold area(&t->Mutex);
        if (t->Owner == 0) {
            freeBuffer(t->Data);
            t->AllocatedLength = 0;
            TerBM_SaveArea &inactive = t->UserSaved != 0 ? t->SavedUser : t->SavedDiagnostic;
            freeBuffer(inactive.Data);
            inactive.AllocatedLength = 0;
            freeBuffer(t->UserScreen);
            t->UserScreenLength = 0;
            freeBuffer(t->ReceiveCopy);
            t->ReceiveCopyLength = 0;
        }
    }
    RegTE_EndBrowseRun();
}
