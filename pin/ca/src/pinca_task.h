// The task words the dispatcher reads and writes, in one place: task control's are read from the task
// control area; program control's (the abend state and no-dump words) are set and read here too.
#pragma once

#include "base/procwords.h"
#include "pin/ca/kova_api.h"
#include "platform/toolkit/ombrix.h"
#include "sup/tm/suptm.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct TasPR_RunFrame;

namespace pinca {

// Task control's words, read several times at every command (inline: a load or two each). Without a task
// control area nothing is pending.
// The task's EIB (100 bytes), or null without a task.
inline uint8_t *taskEIB() {
    TCA *tca = TasTA_TheTCA;
    return tca == nullptr ? nullptr : reinterpret_cast<uint8_t *>(tca->Task.EIBPtr.get());
}

// Through the EIB's run-frame word, or null.
inline TasPR_RunFrame *currentRunFrame() {
    const uint8_t *eib = taskEIB();
    return eib == nullptr ? nullptr : KOVA_RUN_FRAME(eib);
}

// Each also for an area the caller read once (the dispatcher keeps it in a register across its tests).
inline bool forcePurged(const TCA *tca) {
    return tca != nullptr && tca->Task.TCA_ForcePurge != 0;
}
inline bool softPurged(const TCA *tca) {
    return tca != nullptr && tca->Task.TCA_Purge != 0;
}
// Either purge (tca not null): the two words side by side, read in one load.
inline bool purged(const TCA *tca) {
    static_assert(offsetof(TCA_Task, TCA_Purge) == offsetof(TCA_Task, TCA_ForcePurge) + 4);
    uint64_t both;
    std::memcpy(&both, &tca->Task.TCA_ForcePurge, sizeof both);
    return both != 0;
}
inline bool aidReceived(const TCA *tca) {
    return tca != nullptr && tca->Task.AIDReceived != 0;
}
inline void clearAidReceived(TCA *tca) {
    if (tca != nullptr) tca->Task.AIDReceived = 0;
}
// COMSU_BET_DPL_TARGET, COMSU_BET_DPL_SYNCPOINT.
inline uint32_t dplFlags(const TCA *tca) {
    return tca == nullptr ? 0 : tca->Task.TCA_ComSUBET.Flags;
}
inline uint32_t dplFlags() {
    return dplFlags(TasTA_TheTCA);
}
inline bool cpuCheckArmed(const TCA *tca) {
    return tca != nullptr && tca->CPUCheckOn != 0;
}
// The calling thread is the task's main thread.
inline bool mainThread() {
    return TasTA_TheTCA != nullptr && drav_ThreadSelf() == TasTA_TheTCA->MainThread;
}

// Whether another thread of the process is ending it (state 9).
inline bool processBeingEnded() {
    // Nothing can be ending the process of an area that is not ready yet. The word is written under the end
    // mutex by the thread that ends the process; one load sees it as taking a mutex would, and costs every
    // command no lock.
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || tca->TCAReady == 0) return false;
    return std::atomic_ref<int32_t>(tca->EndState).load(std::memory_order_acquire) == 9;
}

// Program control's words, in line: every command reads the abend state (0 none, 1 ABEND CANCEL, 2 abend
// in progress).
inline int32_t abendState() {
    return TasTA_MyTCAInLine()->Task.TasPR.AbendState;
}
inline void setAbendState(int32_t state) {
    TasTA_MyTCAInLine()->Task.TasPR.AbendState = state;
}
inline void setAbendNoDump(int32_t noDump) {
    TasTA_MyTCAInLine()->Task.TasPR.AbendNoDump = noDump;
}
// Enters region code after application code: region memory taken again for region code (application
// servers, task state 0) or ConCO_Attach. The attach status, 0 when attached.
uint32_t enterRegionCode();
// Leaves region code: decertifies the main thread's toolkit transaction unless XA needs it, task state 1,
// region memory detached (application servers) or ConCO_Detach.
void leaveRegionCode(bool mainThread);
// What an entry from application code changes on its way in and gives back on its way out.
struct EntryState {
    SupTM_CancelPair cancel;
    bool mainThread; // the task's main thread, whose toolkit transaction is certified in region code
    bool certified;  // the entry found or made the thread's toolkit transaction certified
};
// An entry's way in: cancellation off, region code entered, the main thread's transaction certified. An
// attach that fails halts the region (U0101) naming entry.
void enterRegion(EntryState &state, const char *entry);
// The way out again, in the reverse order.
void leaveRegion(const EntryState &state);

} // namespace pinca
