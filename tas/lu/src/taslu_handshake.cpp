// The two region-wide hand-shakes of restart: every registered recovery server owes one report that its old
// log records were processed and one that the toolkit finished its units of work. Whoever started recovery
// servers (the recovery process, the application manager's reaper) waits for both counts to reach 0.
#include "inf/tr/inftr.h"
#include "tas/lu/src/taslu_int.h"

namespace {

constexpr uint32_t MSG_WAITING_FOR_LOG_RECORDS = 0x04029100u;

void signal(SupPR_Mutex *mutex, uint32_t *pending, SupPR_Cond *cond) {
    SupPR_MutexLockFP(mutex);
    if (*pending > 0 && --*pending == 0) SupPR_DoCondWakeup(cond, 1, 0);
    SupPR_MutexUnlockFP(mutex);
}

// Each wake-up tests the count again, so a wake-up for an earlier report never ends the wait early. The
// wait has no limit; it looks again every second, so a wake-up its thread cannot receive (a thread of a
// process whose event responder is busy or gone) delays it only that long.
void wait(SupPR_Mutex *mutex, uint32_t *pending, SupPR_Cond *cond, bool announce) {
    SupPR_MutexLockFP(mutex);
    if (announce && *pending != 0) SupER_Log(SUPER_CONSOLE, MSG_WAITING_FOR_LOG_RECORDS, 0x7D);
    while (*pending != 0)
        SupPR_CondTimedWait(cond, mutex, 1);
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
    wait(&c->LogRecordsMutex, &c->LogRecordsPending, &c->LogRecordsCond, true);
}

KOVA_EXPORT void TasLU_WaitActiveTransactions(void) {
    TasLU_Control *c = control();
    wait(&c->ActiveTransMutex, &c->ActiveTransPending, &c->ActiveTransCond, false);
}
