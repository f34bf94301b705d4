// The least a task needs of units of work until they are built: one toolkit transaction per task, begun on
// the task thread and committed or backed out at its end, with no work in flight.
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"

#include <atomic>

namespace {
std::atomic<bool> said{false};
void notBuilt() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("units of work of a task");
}
} // namespace

KOVA_EXPORT uint32_t TasLU_InitialiseAS(void) {
    notBuilt();
    tran_StandardEnvironment();
    uint32_t rc = tran_Init(1);
    if (rc == 0) rc = tran_Ready();
    return rc;
}

KOVA_EXPORT uint32_t TasLU_Start(int32_t) {
    notBuilt();
    tran_tid_t tid = 0;
    const uint32_t rc = tran_Begin(0, &tid);
    if (rc != 0) return rc;
    if (threadTid_Begin(tid) != 1) {
        tran_Abort(tid);
        return QMV_ABEND;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasLU_ISyncpoint(int32_t backout, int32_t) {
    notBuilt();
    const tran_tid_t tid = threadTid_Lookup();
    if (tid == 0) return QMV_OK;
    threadTid_End();
    if (backout == 1) {
        tran_Abort(tid);
        return QMV_OK;
    }
    return tran_End(tid) == 0 ? QMV_OK : TASLU_RC_OUTCOME;
}

KOVA_EXPORT void TasLU_ForceAbend(void) {
    notBuilt();
    const tran_tid_t tid = threadTid_Lookup();
    if (tid == 0) return;
    threadTid_End();
    tran_Abort(tid);
}

KOVA_EXPORT void TasLU_TMXACheckForEnable(void) {
    notBuilt();
}
