// A unit of work apart from the task's: begun, used and committed at once on the task's thread while the
// thread is bound to none (between the end of the task's unit of work and the begin of its next), so that
// what it writes is neither taken over by the next unit of work nor backed out with it.
#include "platform/toolkit/ombrix_deferred.h"
#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_switch.h"

#include "inf/tr/inftr.h"

KOVA_EXPORT uint32_t TasLU_RunApart(uint32_t (*work)(void *), void *arg, uint32_t *workResult) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%p)", reinterpret_cast<void *>(work));
    TasLU_TCATask &tk = taslu::task();
    tran_tid_t tid = 0;
    // Only inside the task's syncpoint is an abort of another unit of work not taken for the task's own
    // (A161). Otherwise, or when the thread is bound already, the work runs where it would have without
    // this call.
    if (tk.SyncpointActive != 1 || threadTid_Bound() != 0 || tran_Begin(0, &tid) != 0) {
        *workResult = work(arg);
        INFTR_RETURN_RC(TASLU_RC_NOT_APART);
    }
    if (!threadTid_Begin(tid)) {
        (void)tran_Abort(tid);
        *workResult = work(arg);
        INFTR_RETURN_RC(TASLU_RC_NOT_APART);
    }
    const bool sst = taslu::switchEndsWork();
    if (sst) FSSwitchTable->SSTStart();
    *workResult = work(arg);
    // A one-phase commit whose outcome the database could not tell may have committed: the others commit
    // too, under a hazard.
    const uint32_t committed = sst ? FSSwitchTable->SSTCommit() : 1;
    bool backout = committed == 0;
    if (committed == TASLU_SST_UNKNOWN) TasLU_ReportHeuristicDamage(tid, nullptr, nullptr);
    const uint32_t abortedBefore = tk.AbortedInSyncpoint; // the task's, not this unit of work's
    threadTid_End();
    if (backout) {
        (void)tran_Abort(tid);
    } else if (const tran_status_t status = tran_End(tid); status != 0) {
        // Aborted instead (a participant voted no or failed): nothing of the work stays.
        backout = true;
        if (status != TRAN_TID_NOT_VALID) (void)tran_Abort(tid);
    }
    tk.AbortedInSyncpoint = abortedBefore;
    INFTR_RETURN_RC(backout ? TASLU_RC_ROLLEDBACK : 0u);
}
