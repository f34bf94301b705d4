// Start and syncpoint of a task's unit of work: TasLU_Start binds the task to a toolkit transaction,
// TasLU_ISyncpoint commits or backs it out (temporary storage, the switch's server-side transaction, the
// intersystem participants and the toolkit, in that order) and begins the next, and TasLU_Syncpoint is the
// SYNCPOINT command. The registered resource managers run inside tran_End or tran_Abort.
#include "base/procwords.h"
#include "com/su/comsu.h"
#include "dam/ts/damts.h"
#include "msg/msgids.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix_deferred.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/ta/tasta.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_switch.h"

#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace taslu;

constexpr size_t kEibRldbk = 84;

void sstStart() {
    if (switchEndsWork()) FSSwitchTable->SSTStart();
}
void sstAbort() {
    if (switchEndsWork()) FSSwitchTable->SSTAbort();
}

[[noreturn]] void badStatus(const char *format, tran_status_t status) {
    SUPER_ABEND_TASK("(Status == 0)", KOVA_COMP_LU, 0x70, format, SupER_OmbrixStatusToString(status));
    __builtin_unreachable();
}

void event(uint32_t id, const void *data, uint32_t length) {
    INFTR_EVENT(KOVA_COMP_LU, id, length, data);
}

// A167 stored and pending: the unit of work vanished under the syncpoint.
uint32_t lostUnitOfWork() {
    markA167();
    return QMV_ABEND;
}

constexpr uint32_t kMsgNoNewTid = 0x04005015;

[[noreturn]] void noNewTid(uint32_t msn) {
    TASLU_FATAL(kMsgNoNewTid, msn, "A165", SUPER_HALT_TASK, 0, SUPER_CSMT,
                "Failed to get new tid after syncpoint.");
    __builtin_unreachable();
}

// A162 with the toolkit's text of the tid the thread could not be bound to.
[[noreturn]] void threadTidBeginFailed(tran_tid_t tranTid, uint32_t msn) {
    char copy[64] = "";
    if (char *text = tran_TidToString(tranTid); text != nullptr) {
        std::snprintf(copy, sizeof copy, "%s", text);
        tran_StringDestroy(text);
    }
    TASLU_FATAL(kova::msg::QMV016049E, msn, "A162", SUPER_HALT_TASK, 0, SUPER_CONSOLE,
                "threadTid_Begin failed for new tid %s!", copy);
    __builtin_unreachable();
}

bool a167Pending() {
    DravLock hold(&perm().AbortMutex);
    return task().A167Pending != 0;
}

} // namespace

KOVA_EXPORT void TasLU_Start(uint32_t tranTid) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%#x)", tranTid);
    TasLU_TCATask &tk = task();
    tk.SyncpointActive = 0;
    bool began = false;
    if (tranTid == 0) {
        const tran_status_t status = tran_Begin(0, &tranTid);
        if (status != 0)
            TASLU_FATAL(kMsgNoNewTid, 0x71, "A165", SUPER_HALT_TASK, status, SUPER_CSMT,
                        "tran_Begin failed - %s", SupER_OmbrixStatusToString(status));
        if (const tran_tid_t bound = threadTid_Bound(); bound != 0)
            SUPER_ABEND_TASK("(threadTid == NULL)", KOVA_COMP_LU, 0x72, "Found unexpected threadTid: %x",
                             bound);
        if (!threadTid_Begin(tranTid)) threadTidBeginFailed(tranTid, 0x73);
        sstStart();
        began = true;
        tk.TidOwner = 1;
    } else {
        if (const tran_tid_t bound = threadTid_Lookup(); bound != tranTid)
            SUPER_ABEND_TASK("(threadTid == TranTid)", KOVA_COMP_LU, 0x74, "Found unexpected threadTid: %x",
                             bound);
        sstStart();
        tk.TidOwner = 0;
    }
    const Tid tid = myTid(tranTid);
    event(began ? 33 : 34, &tid, sizeof tid);
    TasLU_Transaction *t = findTransaction(tid);
    if (t == nullptr) {
        {
            DravLock hold(&perm().AbortMutex);
            if (tk.AbortAnnounced == 0) {
                if (began) {
                    threadTid_End();
                    tran_Abort(tranTid);
                }
            } else {
                while (tk.AbortPhase == TASLU_ABORT_ANNOUNCED || tk.AbortPhase == TASLU_ABORT_RUNNING) {
                    tk.AbortWaiter = 1;
                    drav_CondWait(&perm().AbortCond, &perm().AbortMutex);
                    tk.AbortWaiter = 0;
                }
            }
        }
        TASLU_FATAL(kova::msg::QMV016099E, 0x75, "A167", SUPER_HALT_TASK, 0, SUPER_CONSOLE,
                    "Internal transaction structure for tid %s not found.", TasLU_TidToString(&tid));
    }
    tk.CurrentTid = tid;
    tk.CurrentTransaction = t;
    tk.CurrentTidValid = 1;
    if (TCA_Task *monitored = InfEV_MonitoredTask())
        InfEV_PutString(monitored, INFEV_F_UOW_ID, TasLU_TidToString(&tid), 21);
    INFTR_RETURN_VOID();
}

namespace {

// The move of the task's record by TasLU_UpdateTidState, with LUWMutex held: cleared (WantNewTid 0) or to the
// thread's unit of work bound, which has no structure yet when nothing of it is begun (unbegun). False when
// a begun bound has no structure: the caller aborts it outside the hold.
bool moveTidState(TasLU_TCATask &tk, uint32_t wantNewTid, tran_tid_t bound, const uint32_t *inventory,
                  bool unbegun) {
    if (wantNewTid == 0) {
        tk.CurrentTidValid = 0;
        tk.CurrentTransaction = nullptr;
        return true;
    }
    const Tid tid = myTid(bound);
    TasLU_Transaction *t = unbegun ? nullptr : findTransaction(tid);
    if (t == nullptr && !unbegun) return false;
    tk.CurrentTid = tid;
    tk.CurrentTransaction = t;
    tk.CurrentTidValid = 1;
    if (TCA_Task *monitored = InfEV_MonitoredTask())
        InfEV_PutString(monitored, INFEV_F_UOW_ID, TasLU_TidToString(&tid), 21);
    // Only a unit of work that inherits no intersystem use is left unbegun.
    if (t != nullptr) TasLU_InvtryInherit(inventory, &t->Inventory);
    return true;
}

// The next unit of work's tid allotted and the thread bound to it, nothing begun: the toolkit's transaction
// comes with its first recoverable work. 0 when the toolkit allots none.
tran_tid_t allotNext() {
    tran_tid_t tid = 0;
    return threadTid_BeginDeferred(&tid) == 0 ? tid : 0;
}

} // namespace

uint32_t TasLU_UpdateTidState(uint32_t wantNewTid, const uint32_t *inventory) {
    const tran_tid_t bound = threadTid_Bound();
    if (wantNewTid != 0 && bound == 0) noNewTid(0x76);
    const bool unbegun = wantNewTid != 0 && threadTid_IsDeferred() != 0;
    {
        DravLock hold(&perm().LUWMutex);
        if (moveTidState(task(), wantNewTid, bound, inventory, unbegun)) return QMV_OK;
    }
    sstAbort();
    threadTid_End();
    tran_Abort(bound);
    return lostUnitOfWork();
}

namespace {

// A structure the syncpoint retired and the next unit of work's creation did not take (no new unit of
// work was begun, or the syncpoint left early) ends when the syncpoint does.
struct RetiredGuard {
    TasLU_TCATask &tk;
    ~RetiredGuard() {
        tk.RetireArmed = 0;
        tk.VoteAheadArmed = 0;
        if (tk.RetiredTransaction) endRetiredTransaction();
    }
};

// syncpointUnbegun's answer when another thread (a forced end) began the unit of work meanwhile: the caller
// goes on as for any begun one.
constexpr uint32_t kBegunMeanwhile = 0xFFFFFFFFu;

// The syncpoint of a unit of work with nothing begun: nothing to commit or back out, so no resource manager
// and no toolkit transaction is called; the task's record moves to the next unit of work's tid (allotted,
// nothing begun) or is cleared. The outcome is that of a unit of work that did nothing.
uint32_t syncpointUnbegun(uint32_t rollback, uint32_t backout, uint32_t wantNewTid) {
    TasLU_TCATask &tk = task();
    TasLU_TCAPerm &p = perm();
    bool lost = false;
    {
        DravLock hold(&p.LUWMutex);
        while (tk.ForceAbendActive) {
            tk.ForceAbendWaiter = 1;
            drav_CondWait(&p.ForceAbendCond, &p.LUWMutex);
            tk.ForceAbendWaiter = 0;
        }
        if (tk.AsyncAborted) return QMV_ABEND;
        if (tk.CurrentTidValid != 0 && tk.CurrentTransaction) return kBegunMeanwhile;
        // A forced end ended it meanwhile.
        lost = !taslu::nothingBegun(tk);
        if (!lost) tk.SyncpointActive = 1;
    }
    threadTid_End();
    if (lost) return lostUnitOfWork();
    tran_tid_t next = 0;
    bool unbegun = false;
    if (wantNewTid == 1) {
        next = allotNext();
        if (next == 0) noNewTid(0x77);
        clearAbortWords(tca());
        unbegun = threadTid_IsDeferred() != 0;
    }
    const uint32_t inventory = TASLU_INV_NONE;
    bool moved = false;
    {
        DravLock hold(&p.LUWMutex);
        moved = moveTidState(tk, wantNewTid, next, &inventory, unbegun);
    }
    if (!moved && TasLU_UpdateTidState(wantNewTid, &inventory) == QMV_ABEND && a167Pending())
        return QMV_ABEND;
    uint32_t outcome = 0;
    if (tk.HeuristicDamage) {
        storeAbend("A16H");
        outcome = QMV_ABEND;
    }
    if (outcome == 0 && backout != rollback) outcome = TASLU_RC_ROLLEDBACK;
    if (backout == 0 && outcome == 0) ++tk.CommitsDone;
    if (tk.AbendAfterSyncpoint) {
        if (wantNewTid == 1) threadTid_End();
        tk.AbendAfterSyncpoint = 0;
        TASLU_FATAL(kova::msg::QMV016007E, 0x1D, "A16Y", SUPER_HALT_TASK, 0, SUPER_CSMT, "Forced AS ABEND");
    }
    tk.SyncpointActive = 0;
    return outcome;
}

} // namespace

KOVA_EXPORT uint32_t TasLU_ISyncpoint(uint32_t rollback, uint32_t wantNewTid) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%u, %u)", rollback, wantNewTid);
    TCA *me = tca();
    TasLU_TCATask &tk = task();
    TasLU_TCAPerm &p = perm();
    RetiredGuard retired{tk};
    // Only a syncpoint that begins the next unit of work at once leaves the finished one to its creation.
    const uint32_t retire = wantNewTid == 1 && p.RecoveryServer == 0 ? 1 : 0;
    if (tk.SyncpointActive == 1) INFTR_RETURN_RC(QMV_ABEND); // running already, or failed before
    uint32_t backout = rollback;
    if (TasLU_CheckForAbort() != 0) {
        if (threadTid_Bound() != 0) threadTid_End();
        INFTR_RETURN_RC(QMV_ABEND);
    }
    if (me->Task.ShutdownBackout) {
        backout = 1;
        SupPR_MutexHold end(&me->EndMutex);
        if (me->EndState == TASTA_ENDSTATE_ENDED_ELSEWHERE) {
            // Another thread ends the process: this one must not go on.
            end.unlock();
            if (ConCO_ProcIsAppServer && !ConCO_PermAttached) SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
            for (;;)
                drav_ThreadSleep(&drav_alarmMaxTime);
        }
        me->EndState = TASTA_ENDSTATE_ENDING_ABNORMALLY;
    }
    if (backout == 0 && DamTS_QueueSyncpoint() != 0) backout = 1;
    if (nothingBegun(tk) && threadTid_IsDeferred() != 0 && threadTid_Bound() == tk.CurrentTid.TranTid)
        if (const uint32_t rc = syncpointUnbegun(rollback, backout, wantNewTid); rc != kBegunMeanwhile)
            INFTR_RETURN_RC(rc);

    uint32_t inventory = TASLU_INV_NONE;
    Tid oldTid;
    bool lost = false; // the unit of work is gone: told once the mutex is given back
    {
        DravLock hold(&p.LUWMutex);
        while (tk.ForceAbendActive) {
            tk.ForceAbendWaiter = 1;
            drav_CondWait(&p.ForceAbendCond, &p.LUWMutex);
            tk.ForceAbendWaiter = 0;
        }
        if (me->Task.TCA_TasLU.AsyncAborted) INFTR_RETURN_RC(QMV_ABEND);
        oldTid = myTid(tk.CurrentTid.TranTid);
        if (TasLU_Transaction *t = findTransaction(oldTid); t == nullptr) {
            lost = true;
        } else {
            TasLU_InvtryInherit(&t->Inventory, &inventory);
            tk.SyncpointActive = 1;
            tk.AbortedInSyncpoint = 0;
            lost = tk.CurrentTidValid == 0;
        }
    }
    if (lost) INFTR_RETURN_RC(lostUnitOfWork());
    const uint32_t tranTid = oldTid.TranTid;
    // The setting and the switch are fixed once the process is up: one test serves the commit and the start.
    const bool sst = switchEndsWork();
    // The next unit of work begins the toolkit's transaction only at its first recoverable work, unless the
    // file backend's work begins with it, it goes on with an intersystem partner, it recovers, or its tid
    // came from another system.
    const bool deferNext =
        wantNewTid == 1 && p.RecoveryServer == 0 && !sst && inventory == TASLU_INV_NONE && tk.TidOwner == 1;
    // From here a commit may reach its resource managers whatever becomes of this process.
    if (backout == 0) tk.Committing = 1;
    if (sst) {
        if (backout)
            FSSwitchTable->SSTAbort();
        else if (const uint32_t committed = FSSwitchTable->SSTCommit(); committed == 0)
            backout = 1;
        else if (committed == TASLU_SST_UNKNOWN)
            TasLU_ReportHeuristicDamage(tranTid, nullptr, nullptr);
    }
    if (threadTid_Bound() != tranTid) INFTR_RETURN_RC(lostUnitOfWork());

    const bool isc = TasLU_InvtryIsISCInUse(&inventory) != 0;
    const bool wexa = TasLU_InvtryIsWexaInUse(&inventory) != 0;
    uint32_t outcome = 0;
    if (backout) {
        if (isc) ComSU_PreSyncpoint(wantNewTid, 1);
        if (wexa) {
            outcome = ComSU_Backout(wantNewTid);
        } else {
            threadTid_End();
            tk.RetireArmed = retire && !isc ? 1 : 0;
            const tran_status_t status = tran_Abort(tranTid);
            tk.RetireArmed = 0;
            if (status != 0 && status != TRAN_TID_NOT_VALID)
                badStatus("Bad Return code from tran_Abort %s", status);
        }
        if (isc)
            if (const uint32_t post = ComSU_PostSyncpoint(wantNewTid, 1, outcome); post != 0) outcome = post;
    } else {
        // Without intersystem work nothing runs between the pre-prepare, the outcome's requirement and the
        // end: the toolkit makes the three as one call.
        const bool apart = isc || wexa;
        if (apart && tk.TidOwner == 1)
            if (const tran_status_t status = tran_PrePrepare(tranTid); status != 0)
                badStatus("Bad return code from tran_PrePrepare %s", status);
        if (isc) ComSU_PreSyncpoint(wantNewTid, 0);
        if (wexa) {
            outcome = ComSU_Syncpoint(wantNewTid);
        } else {
            if (apart)
                if (const tran_status_t status = tran_RequireDistributedOutcome(tranTid, 1); status != 0)
                    badStatus("Bad Return code from tran_RequireDistributedOutcome %s", status);
            threadTid_End();
            tk.RetireArmed = retire && !isc ? 1 : 0;
            tk.VoteAheadArmed = p.RecoveryServer == 0 && !isc ? 1 : 0;
            uint32_t failed = 2;
            const tran_status_t status =
                apart ? tran_End(tranTid)
                      : tran_EndRequiringOutcome(tranTid, tk.TidOwner == 1 ? 1 : 0, &failed);
            tk.RetireArmed = 0;
            tk.VoteAheadArmed = 0;
            if (status != 0 && failed == 0)
                badStatus("Bad return code from tran_PrePrepare %s", status);
            else if (status != 0 && failed == 1)
                badStatus("Bad Return code from tran_RequireDistributedOutcome %s", status);
            else if (status == TRAN_TID_NOT_VALID)
                tk.AbortedInSyncpoint = 1;
            else if (status != 0)
                badStatus("Bad Return code from tran_End %s", status);
            if (tk.AbortedInSyncpoint) {
                tk.AbortedInSyncpoint = 0;
                outcome = 0x0F200001;
            }
        }
        if (isc)
            if (const uint32_t post = ComSU_PostSyncpoint(wantNewTid, 0, outcome); post != 0) outcome = post;
    }

    tran_tid_t newTid = 0;
    tran_tid_t bound = wantNewTid == 1 ? threadTid_Bound() : 0; // the unit of work the task goes on in
    bool unbegun = false;
    if (wantNewTid == 1 && bound == 0 && deferNext) {
        newTid = allotNext();
        if (newTid == 0) noNewTid(0x77);
        clearAbortWords(tca()); // as the next unit of work's creation does
        bound = newTid;
        unbegun = threadTid_IsDeferred() != 0;
    } else if (wantNewTid == 1 && bound == 0) {
        const tran_status_t status = tran_Begin(0, &newTid);
        if (status != 0)
            TASLU_FATAL(kMsgNoNewTid, 0x77, "U1605", SUPER_HALT_REGION, status, SUPER_CSMT,
                        "tran_Begin failed - %s", SupER_OmbrixStatusToString(status));
        if (!threadTid_Begin(newTid)) {
            if (threadTid_Bound() == newTid) threadTid_End();
            threadTidBeginFailed(newTid, 0x78);
        }
        bound = newTid;
    }

    bool moved = false; // the task's record is on the next unit of work (or cleared) already
    if (outcome == 0 || outcome == 0x0F200001) {
        DravLock hold(&p.LUWMutex);
        // Outside a recovery, the Finished upcall clears the task's tid and deletes its structure under one
        // hold of LUWMutex: with the tid cleared there is nothing left to look up.
        const bool finished =
            p.RecoveryServer == 0 && tk.CurrentTidValid == 0 && tk.CurrentTid.TranTid == tranTid;
        TasLU_Transaction *t = finished ? nullptr : findTransaction(oldTid);
        if (t != nullptr) {
            if (tk.CurrentTidValid == 0 || t->DefSyncpoint == 1) {
                // Resolution only; the structure is looked up again after every wake-up, and one that
                // finished meanwhile is resolved too.
                while (t != nullptr && !t->ResolutionDone && t->ResolutionHooked) {
                    t->ResolutionWaiter = 1;
                    drav_CondWait(&p.LUWCond, &p.LUWMutex);
                    t = findTransaction(oldTid);
                }
                if (t != nullptr) t->ResolutionWaiter = 0;
            } else {
                while (tk.CurrentTidValid != 0 && tk.CurrentTid.TranTid == tranTid) {
                    tk.FinishWaiter = 1;
                    drav_CondWait(&p.LUWCond, &p.LUWMutex);
                    tk.FinishWaiter = 0;
                }
            }
        }
        // These outcomes go on to TasLU_UpdateTidState, whose move calls nothing out: it is made under this
        // hold. Only a next unit of work without its structure is left to it.
        if (wantNewTid == 0 || bound != 0) moved = moveTidState(tk, wantNewTid, bound, &inventory, unbegun);
    }
    switch (outcome) {
    case 0:
    case 0x0F200001:
    case QMV_ABEND:
        break;
    case 0x0F200002:
    case 0x0F20000F:
        storeAbend("A166");
        outcome = QMV_ABEND;
        break;
    default:
        noNewTid(0x79);
    }
    if (!moved && TasLU_UpdateTidState(wantNewTid, &inventory) == QMV_ABEND && a167Pending())
        INFTR_RETURN_RC(QMV_ABEND);
    if (outcome == 0x0F200001) outcome = TASLU_RC_ROLLEDBACK;
    if (wantNewTid == 1 && sst) FSSwitchTable->SSTStart();
    if (tk.HeuristicDamage) {
        storeAbend("A16H");
        outcome = QMV_ABEND;
    }
    if (outcome == 0 && backout != rollback) outcome = TASLU_RC_ROLLEDBACK;
    if (backout == 0 && outcome == 0) ++tk.CommitsDone;
    tk.Committing = 0;
    if (tk.AbendAfterSyncpoint) {
        if (wantNewTid == 1) {
            SupER_ServiceLog("A new TID had been setup before we abend after syncpoint");
            if (threadTid_Bound() != newTid)
                SupER_ServiceLog("The old TID is still valid before we abend after syncpoint");
            threadTid_End();
        }
        tk.AbendAfterSyncpoint = 0;
        TASLU_FATAL(kova::msg::QMV016007E, 0x1D, "A16Y", SUPER_HALT_TASK, 0, SUPER_CSMT, "Forced AS ABEND");
    }
    tk.SyncpointActive = 0;
    INFTR_RETURN_RC(outcome);
}

KOVA_EXPORT uint32_t TasLU_Syncpoint(PincaOptions *args) {
    if (args == nullptr)
        SUPER_ABEND_TASK("(Args != NULL)", KOVA_COMP_LU, 0x7A, "No args for syncpoint request");
    uint8_t *eib = reinterpret_cast<uint8_t *>(tca()->Task.EIBPtr.get());
    if (eib != nullptr) eib[kEibRldbk] = 0;
    const Tid before = task().CurrentTid;
    const bool rollback = (args->OpMask & 1u) != 0;
    const uint32_t rc = TasLU_ISyncpoint(rollback ? 1 : 0, 1);
    const Tid after = task().CurrentTid;
    if (rc == 0) {
        if (TCA_Task *monitored = InfEV_MonitoredTask()) InfEV_AddCount(monitored, INFEV_COUNT_SYNCPOINTS, 1);
        const Tid both[2] = {before, after};
        event(rollback ? 36 : 38, both, sizeof both);
        callSyncpointExit(rollback ? TASLU_SYNCEXIT_BACKEDOUT : TASLU_SYNCEXIT_COMMITTED);
        return QMV_OK;
    }
    if (rc == QMV_ABEND) {
        if (a167Pending()) return QMV_ABEND;
        event(35, &before, sizeof before);
        callSyncpointExit(TASLU_SYNCEXIT_ABENDED);
        return QMV_ABEND;
    }
    event(35, &before, sizeof before);
    if (eib != nullptr) {
        eib[kEibRldbk] = 0xFF;
        const uint32_t rolledBack = 82; // ROLLEDBACK
        std::memcpy(eib + 76, &rolledBack, 4);
    }
    callSyncpointExit(TASLU_SYNCEXIT_BACKEDOUT);
    return QMV_CONDITION;
}

KOVA_EXPORT void TasLU_ABEND_After_Syncpoint(void) {
    task().AbendAfterSyncpoint = 1;
}
