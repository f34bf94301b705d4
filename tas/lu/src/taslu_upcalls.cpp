// The toolkit's six recovery upcalls of an application server: they write the unit-of-work records into
// the process's own log (TRAN, PREPARED, COMMITTED, FINISHED and the combined forms), move the internal
// transaction structure through its states, collect the registrations' votes and end the structure. Each
// outer function makes the calling thread safe for region code around its inner function.
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "msg/msgids.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/lu/src/taslu_int.h"

#include "base/functoken.h"

#include <atomic>
#include <cstring>

namespace taslu {

void checkService(uint32_t service) {
    if (service != perm().RecoveryServiceId)
        SUPER_ABEND_TASK("(RecoveryServiceId == TasLU_RecoveryServiceId)", KOVA_COMP_LU, 0x50,
                         "Incorrect Recovery Service ID");
}

void writeStateRecord(TasLU_Transaction *t, uint16_t type, uint32_t writeMode, uint32_t chainMode) {
    const void *buffers[1] = {nullptr};
    uint32_t lengths[1] = {0};
    // KOVA_LSN keeps naming the PREPARED record, as replay of the log sets it: a checkpoint taken after the
    // outcome record must hand restart the record that holds the unit of work's data.
    DamJO_RecordHandle outcome = {};
    DamJO_WriteByTid(KOVA_COMP_LU, &t->Tid, type, writeMode, chainMode, 0, buffers, lengths,
                     DamJO_IsHandleNull(&t->KOVA_LSN) != 0 ? &t->KOVA_LSN : &outcome);
}

} // namespace taslu

namespace {

using namespace taslu;

bool nullHandle(const DamJO_RecordHandle &h) {
    return (h.SequenceNo | h.Lsn[0] | h.Lsn[1]) == 0;
}

// Inline: five upcalls a syncpoint each test whether the event is traced.
[[gnu::always_inline]] inline void event(uint32_t id, const Tid &tid) {
    INFTR_EVENT(KOVA_COMP_LU, id, sizeof tid, &tid);
}

struct Call {
    uint32_t service, tranTid;
    tran_logRecord_t record;
    uint32_t *flags;
    uint32_t word;
    // The guard's reading of the task control area and its test for the task's own thread, kept for the body.
    TCA *me = nullptr;
    bool taskThread = false;
};

// runGuarded, with what the guard read kept in the call for the body.
void guarded(const char *name, void (*body)(void *), Call &c) {
    c.me = tca();
    c.taskThread = drav_ThreadSelf() == c.me->TaskThread;
    if (c.taskThread) {
        body(&c);
        return;
    }
    runGuardedElsewhere(name, body, &c);
}

void checkCall(const Call &c) {
    if (c.service != c.me->Perm.TCA_PermTasLU.RecoveryServiceId) checkService(c.service);
}

Tid tidOf(const Call &c) {
    return Tid{uint32_t(c.me->AppSrvId), c.tranTid};
}

void requireMemory(const char *text) {
    if (!ConCO_RegionMemoryAttached())
        SUPER_HALT_REGION_U5701("(MemoryAttached)", KOVA_COMP_LU, 0x51, "%s", text);
}

void internalWrite(void *arg) {
    Call &c = *static_cast<Call *>(arg);
    checkCall(c);
    Tid tid = tidOf(c);
    TasLU_Transaction *t = nullptr;
    if (c.tranTid != 0) {
        t = findTransaction(tid);
        if (t == nullptr) {
            tran_LogRecordDestroy(c.record);
            missingStructure("Tid: Internal Transaction structure for Tid %s not found");
            return;
        }
        SupPR_MutexLockFP(&t->Mutex);
    }
    uint32_t length = tran_LogRecordLength(c.record);
    const void *buffers[4] = {nullptr, tran_LogRecordData(c.record), nullptr, nullptr};
    uint32_t lengths[4] = {0, length, 0, 0};
    DamJO_RecordHandle handle = {};
    if (c.tranTid != 0) {
        // The record may hold the unit of work's commit decision, needed until its FINISHED record: it
        // keeps the chain open so that the log is not cut past it.
        DamJO_WriteByTid(KOVA_COMP_LU, &tid, TASLU_RECTYPE_TRAN, DAMJO_WRITE_FORCE, 0, 1, buffers, lengths,
                         &handle);
    } else {
        // The preserved restart record: length, data and the process's transactional-RPC binding text.
        const char *binding = perm().TrpcBinding ? perm().TrpcBinding.get() : "";
        buffers[1] = &length;
        lengths[1] = 4;
        buffers[2] = tran_LogRecordData(c.record);
        lengths[2] = length;
        buffers[3] = binding;
        lengths[3] = uint32_t(std::strlen(binding) + 1);
        DamJO_WriteByTid(KOVA_COMP_LU, &tid, TASLU_RECTYPE_TRAN, DAMJO_WRITE_FORCE, 2, 3, buffers, lengths,
                         &handle);
    }
    event(0x25, tid);
    if (t != nullptr) {
        t->TRAN_LSN = handle;
        SupPR_MutexUnlockFP(&t->Mutex);
    }
    tran_LogRecordDestroy(c.record);
}

// A Prepare that finds its structure gone refuses: returning normally would count as a YES vote with no
// PREPARED record forced.
void refuse(const Call &c) {
    if (tran_RecRefuse(c.service, c.tranTid) == 0) tran_Abort(c.tranTid);
}

void internalPrepare(void *arg) {
    Call &c = *static_cast<Call *>(arg);
    checkCall(c);
    Tid tid = tidOf(c);
    TasLU_Transaction *t = findTransaction(tid);
    if (t == nullptr) {
        tran_LogRecordDestroy(c.record);
        refuse(c);
        missingStructure("Tid: Internal Transaction structure for Tid %s not found");
        return;
    }
    LogDataBuffers b;
    bool built = false;
    uint32_t outcome = TASLU_VOTE_READONLY, yesVotes = 0;
    // Registrations added while the walk runs take no part in it: it ends with the last one there now. The
    // links are read without the mutex (a registration is linked only once whole, and only this upcall
    // unlinks one), which is taken after each vote to act on it and stays held to the end of the walk. On
    // the task's own thread a READONLY vote needs no mutex either: registrations are made on that thread,
    // and the unit of work's other upcalls wait for this one.
    const bool taskThread = c.taskThread;
    TasLU_Registration *last = loadLink(t->Registrations);
    while (last != nullptr && loadLink(last->Next) != nullptr)
        last = loadLink(last->Next);
    bool locked = false;
    RegionPtr<TasLU_Registration> *link = &t->Registrations;
    // A READONLY voter leaves the list: link, which led to it, leads to the one after it. Its block is freed
    // only under the mutex: a crucial mutex held keeps a forced purge from parking the thread inside the
    // free.
    const auto dropReadOnly = [&](TasLU_Registration *r, TasLU_Registration *next) {
        storeLink(*link, next);
        --t->RegistrationCount;
        if (parkRegistration(tid, r)) return;
        if (!locked) SupPR_MutexLockFP(&t->Mutex);
        StoRE_RegionDeallocate(r, 1);
        if (!locked) SupPR_MutexUnlockFP(&t->Mutex);
    };
    for (TasLU_Registration *r = loadLink(t->Registrations); r != nullptr && outcome != TASLU_VOTE_NO;) {
        const bool wasLast = r == last;
        TasLU_Registration *next = loadLink(r->Next);
        auto *fn = KovaFT_As<uint32_t(Tid *, uint32_t, uint32_t *, void **)>(r->Upcalls.PrepareFn);
        if (fn != nullptr) {
            if (locked) SupPR_MutexUnlockFP(&t->Mutex);
            locked = false;
            uint32_t length = 0;
            void *data = nullptr;
            const uint32_t vote = fn(&tid, r->Arg, &length, &data);
            if (findTransaction(tid) == nullptr) {
                if (built)
                    freeLogDataBuffers(&b, c.record);
                else
                    tran_LogRecordDestroy(c.record);
                event(0x1E, tid);
                refuse(c);
                return;
            }
            if (vote == TASLU_VOTE_READONLY && taskThread) {
                next = loadLink(r->Next);
                dropReadOnly(r, next);
                if (wasLast) break;
                r = next;
                continue;
            }
            // An abstention changes nothing of the list or the outcome: on the task's thread it needs no
            // mutex.
            if (vote == TASLU_VOTE_ABSTAIN && taskThread) {
                link = &r->Next;
                if (wasLast) break;
                r = loadLink(r->Next);
                continue;
            }
            SupPR_MutexLockFP(&t->Mutex);
            locked = true;
            next = r->Next;
            if (vote == TASLU_VOTE_YES) {
                if (!built) {
                    initialiseLogDataBuffers(t, c.record, &b);
                    built = true;
                }
                outcome = TASLU_VOTE_YES;
                b.BufferList[b.BuffListLen] = data;
                b.BufferSize[b.BuffListLen] = length;
                std::memcpy(b.LogDataBuffer + 20 + 4 * yesVotes, &length, 4);
                ++b.BuffListLen;
                ++yesVotes;
            } else if (vote == TASLU_VOTE_NO) {
                outcome = TASLU_VOTE_NO;
            } else if (vote == TASLU_VOTE_READONLY) {
                dropReadOnly(r, next);
                r = nullptr;
            } else if (vote == TASLU_VOTE_ABSTAIN) {
                // stays registered, nothing logged for it
            } else {
                SupPR_MutexUnlockFP(&t->Mutex);
                if (built)
                    freeLogDataBuffers(&b, c.record);
                else
                    tran_LogRecordDestroy(c.record);
                SupER_AssertFail("(Vote is known)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x52, "A165",
                                 kAbendFlag, SUPER_HALT_TASK, 99, SUPER_CSMT, KOVA_SERVICE_LEVEL,
                                 "Illegal vote %d.", int(vote));
                return;
            }
        }
        if (r != nullptr) link = &r->Next;
        if (wasLast) break;
        r = next;
    }
    // Every vote READONLY on the task's thread: the outcome is final without the mutex, unless an abort was
    // asked for.
    const bool alone = !locked && taskThread && outcome == TASLU_VOTE_READONLY &&
                       std::atomic_ref<uint32_t>(t->AbortRequested).load(std::memory_order_acquire) == 0;
    if (!alone) {
        if (!locked) SupPR_MutexLockFP(&t->Mutex);
        t->State[0] = TASLU_STATE_PREPARED;
        t->PrepareLogged = 0;
        if (t->AbortRequested) outcome = TASLU_VOTE_NO;
    }
    if (outcome == TASLU_VOTE_YES) {
        uint16_t type = TASLU_RECTYPE_PREPARED;
        if (*c.flags & TRAN_PREPARE_ONE_PHASE) {
            type = TASLU_RECTYPE_PREPARED_COMMITTED;
            t->PrepareLogged = 1;
        }
        DamJO_WriteByTid(KOVA_COMP_LU, &tid, type, DAMJO_WRITE_FORCE, 0, uint16_t(b.BuffListLen - 1),
                         b.BufferList, b.BufferSize, &t->KOVA_LSN);
        if (b.TranLogRecordLen != 0) t->TRAN_LSN = t->KOVA_LSN;
        SupPR_MutexUnlockFP(&t->Mutex);
        event(0x1F, tid);
    } else if (outcome == TASLU_VOTE_NO) {
        SupPR_MutexUnlockFP(&t->Mutex);
        event(0x1E, tid);
        tran_status_t status = tran_RecRefuse(c.service, c.tranTid);
        if (status == 0) status = tran_Abort(c.tranTid);
        if (status != 0 && status != TRAN_TID_NOT_VALID) {
            if (built)
                freeLogDataBuffers(&b, c.record);
            else
                tran_LogRecordDestroy(c.record);
            TASLU_FATAL(kova::msg::QMV016005E, 0x53, "A165", SUPER_HALT_TASK, status, SUPER_CSMT, "%s",
                        SupER_OmbrixStatusToString(status));
            return;
        }
    } else {
        if (alone) {
            t->PrepareLogged = 0;
            std::atomic_ref<uint32_t>(t->State[0]).store(TASLU_STATE_READONLY, std::memory_order_release);
        } else {
            t->State[0] = TASLU_STATE_READONLY;
            SupPR_MutexUnlockFP(&t->Mutex);
        }
        event(0x20, tid);
        const tran_status_t status = tran_RecReadOnly(c.service, c.tranTid);
        if (status != 0) {
            tran_LogRecordDestroy(c.record);
            TASLU_FATAL(kova::msg::QMV016005E, 0x54, "A165", SUPER_HALT_TASK, status, SUPER_CSMT, "%s",
                        SupER_OmbrixStatusToString(status));
            return;
        }
    }
    if (built)
        freeLogDataBuffers(&b, c.record);
    else
        tran_LogRecordDestroy(c.record);
}

void internalCommit(void *arg) {
    Call &c = *static_cast<Call *>(arg);
    checkCall(c);
    Tid tid = tidOf(c);
    TasLU_Transaction *t = findTransaction(tid, c.me->Task.TCA_TasLU);
    if (t == nullptr) {
        missingStructure("Tid: Internal Transaction structure for Tid %s not found");
        return;
    }
    // A read-only vote is final and left CommitLogged 0: outside a recovery there is nothing to do under the
    // mutex. The toolkit runs a transaction's upcalls one after another, so Prepare's store is seen here.
    if (!c.me->Perm.TCA_PermTasLU.RecoveryServer &&
        std::atomic_ref<uint32_t>(t->State[0]).load(std::memory_order_acquire) == TASLU_STATE_READONLY) {
        event(0x1D, tid);
        return;
    }
    SupPR_MutexLockFP(&t->Mutex);
    t->CommitLogged = 0;
    const uint32_t state = t->State[0];
    if (state == TASLU_STATE_PREPARED) {
        uint16_t type = TASLU_RECTYPE_COMMITTED;
        if ((*c.flags & TRAN_COMMIT_AND_END) && t->PrepareLogged == 0) {
            type = TASLU_RECTYPE_COMMITTED_FINISHED;
            t->CommitLogged = 1;
        }
        if (nullHandle(t->KOVA_LSN) && nullHandle(t->TRAN_LSN)) {
            SupPR_MutexUnlockFP(&t->Mutex);
            SUPER_ABEND_TASK("(KOVA_LSN or TRAN_LSN)", KOVA_COMP_LU, 0x55, "Commit but no prepare!");
        }
        if (t->PrepareLogged == 0) writeStateRecord(t, type, DAMJO_WRITE_FORCE, 0);
        t->State[0] = TASLU_STATE_COMMITTED;
    } else if (state == TASLU_STATE_COMMITTED && !perm().RecoveryServer) {
        SupPR_MutexUnlockFP(&t->Mutex);
        return;
    } else if (state != TASLU_STATE_COMMITTED && state != TASLU_STATE_READONLY &&
               !(state == TASLU_STATE_ACTIVE && perm().RecoveryServer)) {
        SupPR_MutexUnlockFP(&t->Mutex);
        SUPER_ABEND_TASK("(State == READONLY)", KOVA_COMP_LU, 0x56, "Incorrect Transaction State");
    }
    // In a recovery server also for a unit of work its lost server had decided: the work handed over from
    // that server hears the commit only here.
    if (perm().RecoveryServer) {
        for (TasLU_Registration *r = t->Registrations; r != nullptr; r = r->Next)
            if (auto *f = KovaFT_As<void(Tid *, uint32_t)>(r->Upcalls.CommitFn)) f(&tid, r->Arg);
        perm().TSWorkRegistered = 0;
    }
    SupPR_MutexUnlockFP(&t->Mutex);
    event(0x1D, tid);
}

// The Finished upcall's work under the structure's mutex: the FINISHED record or the chain's end, the state
// and the finished functions, unlocked around each.
void finishLocked(TasLU_Transaction *t, Tid &tid) {
    SupPR_MutexLockFP(&t->Mutex);
    if (!nullHandle(t->KOVA_LSN) || !nullHandle(t->TRAN_LSN)) {
        if (t->CommitLogged == 0) {
            DamJO_RecordHandle handle = {};
            const void *buffers[1] = {nullptr};
            uint32_t lengths[1] = {0};
            DamJO_WriteByTid(KOVA_COMP_LU, &tid, TASLU_RECTYPE_FINISHED, DAMJO_WRITE_BUFFER, 1, 0, buffers,
                             lengths, &handle);
        } else {
            DamJO_ManageArchiveTail();
            DamJO_UpdateChainTable(TasLU_TidToString(&tid), nullptr, 1);
        }
    }
    t->State[0] = TASLU_STATE_FINISHED;
    for (TasLU_Registration *r = loadLink(t->Registrations); r != nullptr; r = loadLink(r->Next)) {
        if (auto *f = KovaFT_As<void(Tid *, uint32_t)>(r->Upcalls.FinishedFn)) {
            SupPR_MutexUnlockFP(&t->Mutex);
            f(&tid, r->Arg);
            SupPR_MutexLockFP(&t->Mutex);
        }
    }
    SupPR_MutexUnlockFP(&t->Mutex);
}

bool anyFinishedFunction(TasLU_Transaction *t) {
    for (TasLU_Registration *r = loadLink(t->Registrations); r != nullptr; r = loadLink(r->Next))
        if (r->Upcalls.FinishedFn != 0) return true;
    return false;
}

void internalFinished(void *arg) {
    Call &c = *static_cast<Call *>(arg);
    // The area is read once (by the guard): the mutex calls below would make the compiler read it again at
    // every use.
    TCA *me = c.me;
    TasLU_TCAPerm &p = me->Perm.TCA_PermTasLU;
    TasLU_TCATask &tk = me->Task.TCA_TasLU;
    checkCall(c);
    Tid tid{uint32_t(me->AppSrvId), c.tranTid};
    TasLU_Transaction *t = nullptr;
    const bool taskThread = c.taskThread;
    if (taskThread) {
        // The lookup reads the task's current unit of work first, which only the task's thread moves.
        t = findTransaction(tid, tk);
    } else {
        DravLock hold(&p.LUWMutex);
        t = findTransaction(tid, tk);
    }
    if (t == nullptr) {
        missingStructure("Tid: Internal Transaction structure for Tid %s not found");
        return;
    }
    // The upcalls that log or vote ran before this one. A unit of work with nothing logged and no
    // registration left (read-only), or on the task's thread none that has a finished function, has no record
    // to write and no function to call: only its state changes, in one store. The task's thread alone adds
    // registrations, and only Prepare, which ran, takes any away: the walk needs no mutex there.
    if (nullHandle(t->KOVA_LSN) && nullHandle(t->TRAN_LSN) &&
        (loadLink(t->Registrations) == nullptr || (taskThread && !anyFinishedFunction(t))))
        std::atomic_ref<uint32_t>(t->State[0]).store(TASLU_STATE_FINISHED, std::memory_order_release);
    else
        finishLocked(t, tid);
    event(0x27, tid);
    TasLU_RSInfo *block = nullptr;
    if (p.RecoveryServer) {
        if (TasLU_TheControl() == nullptr)
            SUPER_HALT_REGION_U5701("(ControlP != NULL)", KOVA_COMP_LU, 0x58,
                                    "Cannot access Region Control information");
        block = TasLU_FindRS_Info(uint32_t(me->AppSrvId));
    }
    DravLock hold(&p.LUWMutex);
    if (tk.CurrentTidValid == 1 && tk.CurrentTid.TranTid == c.tranTid) tk.CurrentTidValid = 0;
    if (block != nullptr) {
        // A dead server's unit of work: the recovering start-up waits until the last one is finished.
        drav_MutexUnlock(&p.LUWMutex);
        TasLU_DeleteTransaction(&tid);
        {
            const SupPR_MutexHold hold(&block->Mutex);
            if (block->UnresolvedCount > 0 && --block->UnresolvedCount == 0 && block->ResolvedWaiter)
                SupPR_DoCondWakeup(&block->ResolvedCond, 0, 0);
        }
        drav_MutexLock(&p.LUWMutex); // the guard releases it
        return;
    }
    const bool resolutionWaiter = t->ResolutionWaiter != 0;
    // Finished inside the task's own syncpoint, which begins the next unit of work at once: the structure
    // stays in its bucket, finished, and the next one's creation ends it under the hold that links the new
    // one. Nothing waits for it, and nothing is left to look it up (the task's tid is cleared above; its
    // resolution's functions, if it hooked them, have run).
    if (tk.RetireArmed != 0 && !resolutionWaiter && (t->ResolutionHooked == 0 || t->ResolutionDone != 0) &&
        !tk.RetiredTransaction && taskThread)
        tk.RetiredTransaction = t;
    else
        TasLU_DeleteTransaction(&tid);
    // Every waiter on LUWCond re-tests its predicate, so a wake-up more than needed does no harm.
    if (p.PendingFinishes == 0) {
        if (tk.FinishWaiter || resolutionWaiter) drav_CondSignal(&p.LUWCond);
    } else if (--p.PendingFinishes == 0) {
        drav_CondSignal(&p.LUWCond);
    }
    // The abort upcall, which ran before this one, set the phase running: any other phase is left as it is.
    if (std::atomic_ref<uint32_t>(tk.AbortPhase).load(std::memory_order_acquire) != TASLU_ABORT_RUNNING)
        return;
    DravLock abortHold(&p.AbortMutex);
    if (tk.AbortPhase == TASLU_ABORT_RUNNING) {
        tk.AbortPhase = TASLU_ABORT_DONE;
        if (tk.AbortWaiter) drav_CondSignal(&p.AbortCond);
    }
}

// Active(0) of a unit of work the task's own syncpoint commits, on the task's thread: the toolkit runs the
// transaction's upcalls one after another and the task registers nothing meanwhile, so a structure with no
// registration that votes (file control's only hear the outcome), nothing logged and no abort asked for has
// no vote to collect. It votes read-only now, as Prepare would (whose walk passes over a registration without
// a prepare function), and the toolkit makes no Prepare upcall (nor its record). Refused, Prepare votes as
// usual.
void voteReadOnlyAhead(const Call &c, TasLU_Transaction *t, const Tid &tid) {
    const TasLU_TCATask &tk = c.me->Task.TCA_TasLU;
    if (tk.SyncpointActive != 1 || tk.CurrentTid.TranTid != c.tranTid || !c.taskThread) return;
    if (std::atomic_ref<uint32_t>(t->PrepareUpcalls).load(std::memory_order_acquire) != 0 ||
        !nullHandle(t->KOVA_LSN) || !nullHandle(t->TRAN_LSN) ||
        std::atomic_ref<uint32_t>(t->AbortRequested).load(std::memory_order_acquire) != 0)
        return;
    if (tran_RecReadOnly(c.service, c.tranTid) != 0) return;
    t->PrepareLogged = 0;
    std::atomic_ref<uint32_t>(t->State[0]).store(TASLU_STATE_READONLY, std::memory_order_release);
    event(0x20, tid);
}

void internalActive(void *arg) {
    Call &c = *static_cast<Call *>(arg);
    checkCall(c);
    Tid tid = tidOf(c);
    if (c.word == 1) {
        TasLU_Transaction *t = nullptr;
        bool made = false;
        if (createTransaction(&tid, &t, &made) != QMV_OK)
            SupER_AssertFail("(Rc == QMV_OK)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x57, "A164",
                             kAbendFlag, SUPER_HALT_REGION, 99, SUPER_CSMT, KOVA_SERVICE_LEVEL,
                             "Failed to create transaction");
        // A structure made now was chained active; one that was there already is marked under its mutex.
        if (!made) {
            const SupPR_MutexHold hold(&t->Mutex);
            t->State[1] = 1;
        }
        // The begin of the task's unit of work that had its tid and nothing begun: the task's record takes
        // the structure.
        if (TasLU_TCATask &tk = task(); nothingBegun(tk) && sameTid(tk.CurrentTid, tid)) {
            DravLock hold(&perm().LUWMutex);
            if (nothingBegun(tk) && sameTid(tk.CurrentTid, tid)) tk.CurrentTransaction = t;
        }
        event(0x1B, tid);
        return;
    }
    TasLU_TCATask &tk = c.me->Task.TCA_TasLU;
    TasLU_Transaction *t = findTransaction(tid, tk);
    if (t == nullptr) {
        missingStructure("Tid: Internal Transaction structure for Tid %s not found");
        return;
    }
    // Only dumps read the word, and they take no lock: one store does without the structure's mutex.
    std::atomic_ref<uint32_t>(t->State[1]).store(0, std::memory_order_relaxed);
    event(0x1C, tid);
    if (tk.VoteAheadArmed != 0) voteReadOnlyAhead(c, t, tid);
}

void externalFinished(void *arg) {
    internalFinished(arg);
}

void externalAbort(void *arg) {
    const Call &c = *static_cast<Call *>(arg);
    TasLU_ExternalAbort(c.service, c.tranTid, c.word);
}

// Finished and Abort may come while an application server has region memory detached: they hold the
// memory share lock for the whole upcall, so the task cannot detach it under them.
void withMemory(const char *text, void (*body)(void *), const char *name, Call &c) {
    bool locked = false;
    if (ConCO_ProcIsAppServer == 1) {
        if (ConCO_PermAttached == 0) {
            SupPR_ShareLockLockU(&SupPR_MemoryShareLock, 1, SupPR_MemAttachUpcall, &SupPR_MemUpcallParameter,
                                 0);
            locked = true;
        } else {
            SupPR_ShareLockLockUPermAtt(&SupPR_MemUpcallParameter);
        }
        if (SupPR_MemUpcallParameter.AttachResult != 0)
            SupER_AssertFail("(AttachResult == 0)", name, __LINE__, __FILE__, KOVA_COMP_LU, 0x58, "U1675",
                             kAbendFlag, SUPER_HALT_REGION, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                             "Unable to attach shared memory");
    }
    requireMemory(text);
    guarded(name, body, c);
    if (locked) SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
}

} // namespace

void TasLU_Write(uint32_t service, uint32_t tranTid, tran_logRecord_t record, uint32_t word) {
    requireMemory("TasLU_Write called with region memory not attached!");
    Call c = {service, tranTid, record, nullptr, word};
    guarded("TasLU_Write", internalWrite, c);
}

void TasLU_Prepare(uint32_t service, uint32_t tranTid, tran_logRecord_t record, uint32_t *flags) {
    requireMemory("TasLU_Prepare called with region memory not attached!");
    Call c = {service, tranTid, record, flags, 0};
    guarded("TasLU_Prepare", internalPrepare, c);
}

void TasLU_Commit(uint32_t service, uint32_t tranTid, uint32_t *flags) {
    requireMemory("TasLU_Commit called with region memory not attached!");
    Call c = {service, tranTid, nullptr, flags, 0};
    guarded("TasLU_Commit", internalCommit, c);
}

void TasLU_Active(uint32_t service, uint32_t tranTid, uint32_t active) {
    requireMemory("TasLU_Active called with region memory not attached!");
    Call c = {service, tranTid, nullptr, nullptr, active};
    guarded("TasLU_Active", internalActive, c);
}

void TasLU_Finished(uint32_t service, uint32_t tranTid, uint32_t word) {
    Call c = {service, tranTid, nullptr, nullptr, word};
    withMemory("TasLU_Finished called with region memory not attached!", externalFinished,
               "TasLU_ExternalFinished", c);
}

void TasLU_Abort(uint32_t service, uint32_t tranTid, uint32_t word) {
    Call c = {service, tranTid, nullptr, nullptr, word};
    withMemory("TasLU_Abort called with region memory not attached!", externalAbort, "TasLU_ExternalAbort",
               c);
}
