// The two region-wide hand-shakes of restart: every registered recovery server owes one report that its old
// log records were processed and one that the toolkit finished its units of work. Whoever started recovery
// servers (the recovery process, the application manager's reaper) waits for both counts to reach 0, or
// until no recovery server that could still report runs.
#include "inf/tr/inftr.h"
#include "sup/os/supos_process.h"
#include "tas/lu/src/taslu_int.h"
#include "msg/msgids.h"

#include <vector>

namespace {

void signal(SupPR_Mutex *mutex, uint32_t *pending, SupPR_Cond *cond) {
    const SupPR_MutexHold hold(mutex);
    if (*pending > 0 && --*pending == 0) SupPR_DoCondWakeup(cond, 1, 0);
}

// Whether a recovery still in the chain has a server that runs. A recovery whose server ended before its
// reports (or was never started) owes them for ever; its block keeps its work for a later recovery server
// or the next start. The processes are looked at outside the crucial mutex.
bool recoveryRunning(TasLU_Control *c) {
    std::vector<int32_t> servers;
    {
        const SupPR_MutexHold hold(&c->RSInfoMutex);
        for (const TasLU_RSInfo *b = static_cast<const TasLU_RSInfo *>(c->RSInfoChain.get()); b != nullptr;
             b = b->Next)
            if (b->ServerPid != 0) servers.push_back(int32_t(b->ServerPid));
    }
    for (int32_t pid : servers)
        if (SupOS_CheckProcess(pid) == 0) return true; // an ended child not reaped yet counts as ended
    return false;
}

// Each wake-up tests the count again, so a wake-up for an earlier report never ends the wait early. The
// wait looks again every second, so a wake-up its thread cannot receive (a thread of a process whose event
// responder is busy or gone) delays it only that long, and a recovery server that died is noticed: the
// waiter is often the only one that could reap it. The chain is read without the count's mutex, which
// TasLU_CreateRS_Info takes inside RSInfoMutex.
void wait(TasLU_Control *c, SupPR_Mutex *mutex, uint32_t *pending, SupPR_Cond *cond, bool announce) {
    SupPR_MutexLockFP(mutex);
    if (announce && *pending != 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV016064I, 0x7D);
    while (*pending != 0) {
        SupPR_MutexUnlockFP(mutex);
        const bool running = recoveryRunning(c);
        SupPR_MutexLockFP(mutex);
        if (!running) break;
        if (*pending != 0) SupPR_CondTimedWait(cond, mutex, 1);
    }
    SupPR_MutexUnlockFP(mutex);
}

TasLU_Control *control() {
    TasLU_Control *c = TasLU_TheControl();
    if (c == nullptr)
        SUPER_HALT_REGION_U5701("(ControlP != NULL)", KOVA_COMP_LU, 0x7E,
                                "Cannot access Region Control information");
    return c;
}

} // namespace

KOVA_EXPORT void TasLU_SignalLogRecords(void) {
    TasLU_Control *c = control();
    signal(&c->LogRecordsMutex, &c->LogRecordsPending, &c->LogRecordsCond);
}

KOVA_EXPORT void TasLU_SignalActiveTransactions(void) {
    TasLU_Control *c = control();
    signal(&c->ActiveTransMutex, &c->ActiveTransPending, &c->ActiveTransCond);
}

KOVA_EXPORT void TasLU_WaitLogRecords(void) {
    TasLU_Control *c = control();
    wait(c, &c->LogRecordsMutex, &c->LogRecordsPending, &c->LogRecordsCond, true);
}

KOVA_EXPORT void TasLU_WaitActiveTransactions(void) {
    TasLU_Control *c = control();
    wait(c, &c->ActiveTransMutex, &c->ActiveTransPending, &c->ActiveTransCond, false);
}

KOVA_EXPORT uint32_t TasLU_RecoveryServerEnded(uint32_t processId) {
    TasLU_Control *c = control();
    uint32_t appSrvId = 0;
    SupPR_MutexLockFP(&c->RSInfoMutex);
    for (TasLU_RSInfo *b = static_cast<TasLU_RSInfo *>(c->RSInfoChain.get()); b != nullptr; b = b->Next)
        if (processId != 0 && b->ServerPid == processId) {
            b->ServerPid = 0; // its pid may be reused from now on
            // What it collected goes back to the table, where its successor collects it again.
            b->FirstTransaction = nullptr;
            b->UnresolvedCount = 0;
            appSrvId = b->AppSrvId;
            break;
        }
    SupPR_MutexUnlockFP(&c->RSInfoMutex);
    return appSrvId;
}

KOVA_EXPORT uint32_t TasLU_RecoveryStranded(uint32_t appSrvId) {
    TasLU_Control *c = control();
    int32_t server = -1;
    SupPR_MutexLockFP(&c->RSInfoMutex);
    for (const TasLU_RSInfo *b = static_cast<const TasLU_RSInfo *>(c->RSInfoChain.get()); b != nullptr;
         b = b->Next)
        if (b->AppSrvId == appSrvId) {
            server = int32_t(b->ServerPid);
            break;
        }
    SupPR_MutexUnlockFP(&c->RSInfoMutex);
    return server >= 0 && (server == 0 || SupOS_CheckProcess(server) != 0) ? 1 : 0;
}
