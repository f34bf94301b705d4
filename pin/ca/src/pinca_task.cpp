// Task words of the dispatcher: TCA_Purge and AIDReceived of the task control area, the DPL flags in the
// task's back-end block. Without a task control area nothing is pending. AbendState and AbendNoDump are
// program control's words of the task.
#include "base/procwords.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/src/pinca_task.h"
#include "platform/toolkit/ombrix.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstring>

namespace pinca {

uint8_t *taskEIB() {
    TCA *tca = TasTA_TheTCA;
    return tca == nullptr ? nullptr : reinterpret_cast<uint8_t *>(tca->Task.EIBPtr.get());
}

TasPR_RunFrame *currentRunFrame() {
    const uint8_t *eib = taskEIB();
    return eib == nullptr ? nullptr : KOVA_RUN_FRAME(eib);
}

bool forcePurged() {
    return TasTA_TheTCA != nullptr && TasTA_TheTCA->Task.TCA_ForcePurge != 0;
}
bool softPurged() {
    return TasTA_TheTCA != nullptr && TasTA_TheTCA->Task.TCA_Purge != 0;
}
bool aidReceived() {
    return TasTA_TheTCA != nullptr && TasTA_TheTCA->Task.AIDReceived != 0;
}
void clearAidReceived() {
    if (TasTA_TheTCA != nullptr) TasTA_TheTCA->Task.AIDReceived = 0;
}
uint32_t dplFlags() {
    return TasTA_TheTCA == nullptr ? 0 : TasTA_TheTCA->Task.TCA_ComSUBET.Flags;
}
bool cpuCheckArmed() {
    return TasTA_TheTCA != nullptr && TasTA_TheTCA->CPUCheckOn != 0;
}
int32_t abendState() {
    return TasTA_MyTCA()->Task.TasPR.AbendState;
}
void setAbendState(int32_t state) {
    TasTA_MyTCA()->Task.TasPR.AbendState = state;
}
void setAbendNoDump(int32_t noDump) {
    TasTA_MyTCA()->Task.TasPR.AbendNoDump = noDump;
}
bool mainThread() {
    return TasTA_TheTCA != nullptr && drav_ThreadSelf() == TasTA_TheTCA->MainThread;
}

bool processBeingEnded() {
    // Nothing can be ending the process of an area that is not ready yet. The word is written under the end
    // mutex by the thread that ends the process; one load sees it as taking a mutex would, and costs every
    // command no lock.
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || tca->TCAReady == 0) return false;
    return std::atomic_ref<int32_t>(tca->EndState).load(std::memory_order_acquire) == 9;
}

} // namespace pinca
