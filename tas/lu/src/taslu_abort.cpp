// Aborting a unit of work from outside the task's own rollback: the toolkit's abort upcall, an abort request
// from another component, the forced end of a purge, and the checks that turn a lost unit of work into the
// task's abend (A161 aborted behind its back, A167 structure gone). Every wait on a condition here loops
// on its predicate.
#include "platform/toolkit/ombrix_deferred.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/tr/regtr.h"
#include "sup/tm/suptm.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_forced.h"
#include "tas/lu/taslu_switch.h"

#include "base/functoken.h"
#include "inf/tr/inftr.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

using namespace taslu;

constexpr const char *kMsgKey = "TASLU MSG ID";
constexpr uint32_t kAbortMessage = 0x040280FE;

// Waits until an abort announced or running on another thread has finished (AbortMutex held).
void awaitOtherAbort() {
    TasLU_TCATask &tk = task();
    while (tk.AbortAnnounced == 1 &&
           (tk.AbortPhase == TASLU_ABORT_ANNOUNCED || tk.AbortPhase == TASLU_ABORT_RUNNING) &&
           tk.AbortThread != drav_ThreadSelf()) {
        tk.AbortWaiter = 1;
        drav_CondWait(&perm().AbortCond, &perm().AbortMutex);
        tk.AbortWaiter = 0;
    }
}

void internalAbort(uint32_t service, uint32_t tranTid) {
    checkService(service);
    Tid tid = myTid(tranTid);
    TasLU_Transaction *t = TasLU_FindTransaction(&tid);
    if (t == nullptr) {
        missingStructure("Tid: Internal Transaction structure for Tid %s not found");
        return;
    }
    SupPR_MutexLockFP(&t->Mutex);
    if (t->State[0] == TASLU_STATE_ABORTED) {
        SupPR_MutexUnlockFP(&t->Mutex);
        return;
    }
    if (t->State[0] == TASLU_STATE_PREPARED) writeStateRecord(t, TASLU_RECTYPE_ABORTED, DAMJO_WRITE_FORCE, 0);
    TCA_Task &taskPart = tca()->Task;
    if (task().SyncpointActive == 0) {
        storeAbend("A161");
        task().AsyncAborted = 1;
    }
    TasLU_DisplayAbortReason(tranTid);
    t->State[0] = TASLU_STATE_ABORTED;
    if (std::getenv("KOVAOLDUPCALLS") != nullptr || perm().RecoveryServer) {
        for (TasLU_Registration *r = loadLink(t->Registrations); r != nullptr; r = loadLink(r->Next)) {
            if (auto *f = KovaFT_As<void(Tid *, uint32_t)>(r->Upcalls.AbortFn)) {
                SupPR_MutexUnlockFP(&t->Mutex);
                f(&tid, r->Arg);
                SupPR_MutexLockFP(&t->Mutex);
            }
        }
        perm().TSWorkRegistered = 0;
    }
    SupPR_MutexUnlockFP(&t->Mutex);
    INFTR_EVENT(KOVA_COMP_LU, 26, sizeof tid, &tid);
    if (TasLU_Control *c = TasLU_TheControl()) {
        const SupPR_MutexHold hold(&c->Stats.StatsMutex);
        ++c->Stats.AbortItem[3];
    }
    (void)taskPart;
    if (task().SyncpointActive) task().AbortedInSyncpoint = 1;
}

} // namespace

void TasLU_ExternalAbort(uint32_t service, uint32_t tranTid, uint32_t) {
    Tid tid = myTid(tranTid);
    TasLU_TCATask &tk = task();
    if (TasLU_FindTransaction(&tid) == nullptr) {
        bool done = false;
        {
            DravLock hold(&perm().AbortMutex);
            while (tk.AbortPhase == TASLU_ABORT_RUNNING && tk.AbortThread != drav_ThreadSelf()) {
                tk.AbortWaiter = 1;
                drav_CondWait(&perm().AbortCond, &perm().AbortMutex);
                tk.AbortWaiter = 0;
            }
            done = tk.AbortPhase == TASLU_ABORT_RUNNING || tk.AbortPhase == TASLU_ABORT_DONE;
        }
        if (done) {
            if (onFirstThread())
                SupER_AssertFail("(Transaction != NULL)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x60,
                                 "A167", kAbendFlag, SUPER_HALT_TASK, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                                 "Tid: %s", TasLU_TidToString(&tk.CurrentTid));
            return;
        }
    }
    {
        DravLock hold(&perm().AbortMutex);
        tk.AbortThread = drav_ThreadSelf();
        tk.AbortPhase = TASLU_ABORT_RUNNING;
    }
    internalAbort(service, tranTid);
}

KOVA_EXPORT void TasLU_RequestAbort(Tid *tid) {
    TasLU_Transaction *t = TasLU_FindTransaction(tid);
    if (t == nullptr) {
        missingStructure("Tid: Internal Transaction structure for Tid %s not found");
        return;
    }
    {
        const SupPR_MutexHold hold(&t->Mutex);
        // Stored whole: a read-only Prepare on the task's thread reads it without the mutex.
        std::atomic_ref<uint32_t>(t->AbortRequested).store(1, std::memory_order_release);
    }
}

void TasLU_StoreAbortReason(uint32_t tranTid) {
    tran_propertyKey_t key = nullptr;
    tran_propertyValue_t value = nullptr;
    const uint32_t message = kAbortMessage;
    tran_status_t status = tran_PropertyKeyCreate(kMsgKey, 12, &key);
    if (status == 0) status = tran_PropertyValueCreate(&message, 4, &value);
    if (status == 0) status = tran_PropertyAdd(tranTid, key, value);
    if (status != 0)
        SUPER_HALT_REGION_U5701("(Status == 0)", KOVA_COMP_LU, 0x61,
                                "Cannot save abort reason during async abort");
    status = tran_PropertyValueCreate(kMsgKey, 12, &value);
    if (status == 0) status = tran_PropertyAdd(tranTid, TRAN_PROPERTY_KEY_ABORT_FORMAT, value);
    if (status != 0)
        SUPER_HALT_REGION_U5701("(Status == 0)", KOVA_COMP_LU, 0x62,
                                "Cannot save abort reason format during async abort");
}

void TasLU_DisplayAbortReason(uint32_t tranTid) {
    const char *tranId = tca()->Task.TranId;
    tran_propertyValueArray_t *format = nullptr;
    uint32_t reason = 0;
    bool haveReason = false;
    if (tran_PropertyRetrieve(tranTid, TRAN_PROPERTY_KEY_ABORT_FORMAT, &format) == 0 && format->count > 0) {
        const uint32_t keyLength = tran_PropertyValueLength(format->values[0]);
        const void *keyName = tran_PropertyValueData(format->values[0]);
        tran_propertyKey_t key = nullptr;
        tran_propertyValueArray_t *values = nullptr;
        if (tran_PropertyKeyCreate(static_cast<const char *>(keyName), keyLength, &key) == 0 &&
            tran_PropertyRetrieve(tranTid, key, &values) == 0 && values->count > 0) {
            const uint32_t length = tran_PropertyValueLength(values->values[0]);
            const void *data = tran_PropertyValueData(values->values[0]);
            if (keyLength == 12 && std::memcmp(keyName, kMsgKey, 12) == 0 && length == 4) {
                uint32_t id = 0;
                std::memcpy(&id, data, 4);
                SupER_Log(SUPER_CSMT, id, 0x63, tranId);
                tran_PropertyValueArrayDestroy(values);
                tran_PropertyValueArrayDestroy(format);
                return;
            }
            if (key == TRAN_PROPERTY_KEY_ABORT_DATA && tran_AbortDataToReason(data, length, &reason) == 0)
                haveReason = true;
        }
        if (values != nullptr) tran_PropertyValueArrayDestroy(values);
    }
    if (format != nullptr) tran_PropertyValueArrayDestroy(format);
    if (!haveReason) haveReason = tran_AbortReason(tranTid, &reason) == 0;
    SupER_Log(SUPER_CSMT, kova::msg::QMV016050W, 0x64, tranId,
              haveReason ? tran_AbortReasonToString(reason) : "");
}

namespace {

// A forced end's step, with the unit of work, its global id and the task's names as inserts.
void logForcedEnd(SupER_MessageNumber id, uint32_t msn, const ::Tid &tid, RegionAddr globalTid) {
    const TCA *t = tca();
    char terminal[5] = {};
    std::memcpy(terminal, t->Task.FacilityId, 4);
    SupER_Log(SUPER_CSMT, id, msn, TasLU_TidToString(&tid), TasLU_GlobalTidText(globalTid), "Unknown",
              t->Task.TranId, terminal, t->Task.UserId);
}

// The step of a forced end for a unit of work in doubt: the outcome the transaction's InDoubt names (1
// wait_backout, 0 wait_commit), logged once however many polls it takes. True once the toolkit took it.
bool forceInDoubt(const ::Tid &tid, RegionAddr globalTid, uint32_t inDoubt, bool *logged) {
    const bool backout = inDoubt == 1;
    if (!*logged)
        logForcedEnd(backout ? kova::msg::QMV016053W : kova::msg::QMV016058W, backout ? 0xD6 : 0xEA, tid,
                     globalTid);
    *logged = true;
    if (tran_ForceHeuristicOutcome(tid.TranTid, backout ? 0 : 1) != 0) return false;
    INFTR_EVENT(KOVA_COMP_LU, backout ? 41 : 43, sizeof tid, &tid);
    return true;
}

struct GlobalTidBlock {
    RegionAddr Block;
    explicit GlobalTidBlock(uint32_t tranTid) { TasLU_GetGlobalTid(tranTid, &Block); }
    ~GlobalTidBlock() { TasLU_FreeGlobalTid(&Block); }
};

// The transaction definition's InDoubt: 1 wait_backout without one.
uint32_t inDoubtOfTask() {
    const auto *def = static_cast<const RegTR_IEntry *>(tca()->Task.TranDef.get());
    return def != nullptr ? def->InDoubt : 1;
}

} // namespace

KOVA_EXPORT int TasLU_EndInDoubtByForce(uint32_t tranTid) {
    TasLU_TCATask &tk = task();
    TCA *t = tca();
    // Only someone's purge of the task decides it. A shutdown's leaves the unit of work in doubt for the
    // restart to ask the coordinator, and so does a process that ends itself (its main region process
    // gone, say): it may not live through a commit.
    const uint32_t region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionState : CONCO_STATE_RUNNING;
    // Set by the event responder's purge while this thread waits, PurgedByRequest first.
    if (std::atomic_ref<int32_t>(t->Task.TCA_ForcePurge).load(std::memory_order_acquire) != 1 ||
        t->PurgedByRequest != 1 || region == CONCO_STATE_IMMEDIATE_SHUTDOWN ||
        region == CONCO_STATE_SECOND_SHUTDOWN)
        return -1;
    ::Tid tid{};
    uint32_t inDoubt = 1;
    {
        DravLock hold(&perm().LUWMutex);
        if (tk.CurrentTidValid == 0 || tk.CurrentTid.TranTid != tranTid) return -1;
        tid = tk.CurrentTid;
        inDoubt = inDoubtOfTask();
    }
    const GlobalTidBlock global(tranTid);
    // Asked again while the toolkit refuses it: logged once. The process runs one task at a time.
    static std::atomic<uint32_t> loggedFor{0};
    bool logged = loggedFor.load() == tranTid;
    const bool taken = forceInDoubt(tid, global.Block, inDoubt, &logged);
    loggedFor.store(tranTid);
    if (!taken) return -1;
    return inDoubt == 1 ? 0 : 1;
}

KOVA_EXPORT void TasLU_ForceAbend(void) {
    TasLU_TCAPerm &p = perm();
    TasLU_TCATask &tk = task();
    uint32_t tranTid = 0;
    uint32_t inDoubt = 1;
    ::Tid tid{};
    // A unit of work with nothing begun is begun, on whichever thread ends it, and ends as a begun one: the
    // forced end is rare, and its abort, messages and abend stay those of every unit of work.
    if (taslu::nothingBegun(tk) && tk.SyncpointActive == 0) (void)tran_BeginAllotted(tk.CurrentTid.TranTid);
    {
        DravLock hold(&p.LUWMutex);
        if (tk.SyncpointActive == 1 || tk.CurrentTidValid == 0) return;
        tk.ForceAbendActive = 1;
        tid = tk.CurrentTid;
        tranTid = tid.TranTid;
        inDoubt = inDoubtOfTask();
    }
    // For the messages: each step is logged once, however many polls it takes.
    const GlobalTidBlock global(tranTid);
    const RegionAddr globalTid = global.Block;
    bool aborting = false, forcing = false;
    if (threadTid_Bound() != 0) threadTid_End();
    const bool mainThread = drav_ThreadSelf() == tca()->MainThread || onFirstThread();
    for (;;) {
        uint32_t state = 0;
        const tran_status_t status = tran_GetLocalState(tranTid, &state);
        if (status == TRAN_TID_NOT_VALID) break;
        if (status != 0)
            SupER_AssertFail("(Status == 0)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0xDD, "U1655",
                             kAbendFlag, SUPER_HALT_REGION, status, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                             "Last known transaction state: %d", int(state));
        switch (state) {
        case 0:
        case 1:
        case 2:
        case 3:
            if (!aborting) logForcedEnd(kova::msg::QMV016052W, 0xD2, tid, globalTid);
            aborting = true;
            TasLU_StoreAbortReason(tranTid);
            if (p.RecoveryServer == 0 && switchEndsWork()) FSSwitchTable->SSTAbort();
            if (tran_Abort(tranTid) == 0) INFTR_EVENT(KOVA_COMP_LU, 40, sizeof tid, &tid);
            break;
        case 4:
        case 6:
        case 10:
        case 13:
            break;
        case 5:
            forceInDoubt(tid, globalTid, inDoubt, &forcing);
            break;
        case 7:
        case 8:
        case 11:
        case 12: {
            const tran_status_t s = tran_ForciblyFinish(tranTid);
            if (s == 0) {
                logForcedEnd(kova::msg::QMV016054W, 0xDA, tid, globalTid);
                INFTR_EVENT(KOVA_COMP_LU, 42, sizeof tid, &tid);
            }
            if (s != 0 && s != TRAN_TID_NOT_VALID)
                SUPER_ABEND_TASK("(Status == 0)", KOVA_COMP_LU, 0x65,
                                 "Unexpected status %d from tran_ForciblyFinish()", int(s));
            break;
        }
        case 9:
            if (!mainThread) return; // leaves ForceAbendActive set: the thread running the abort ends it
            break;
        default:
            SUPER_ABEND_TASK("(State known)", KOVA_COMP_LU, 0x66,
                             "Unexpected status %d from tran_GetLocalState()", int(state));
        }
        const drav_Time second = {1, 0};
        SupTM_Delay(&second);
    }
    for (;;) {
        {
            DravLock hold(&p.LUWMutex);
            if (tk.CurrentTidValid == 0) break;
        }
        drav_ThreadYield();
    }
    DravLock hold(&p.LUWMutex);
    tk.ForceAbendActive = 0;
    tk.SyncpointActive = 0;
    if (tk.ForceAbendWaiter) drav_CondSignal(&p.ForceAbendCond);
}

namespace {

// Out of line, so that every command's look at the pending word saves no registers.
[[gnu::noinline]] void checkPendingA167(TasLU_TCATask &tk) {
    bool pending = false;
    {
        DravLock hold(&perm().AbortMutex);
        pending = tk.A167Pending == 1;
        if (pending) awaitOtherAbort();
    }
    if (pending)
        SupER_AssertFail("(A167Pending == 0)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x67, "A167",
                         kAbendFlag, SUPER_HALT_TASK, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL, "Tid: %s",
                         TasLU_TidToString(&tk.CurrentTid));
}

} // namespace

KOVA_EXPORT void TasLU_CheckAbendA167(void) {
    TasLU_TCATask &tk = task();
    // Every command asks: only a pending A167, which other threads set under AbortMutex, needs the mutex.
    if (std::atomic_ref<uint32_t>(tk.A167Pending).load(std::memory_order_acquire) == 0) return;
    checkPendingA167(tk);
}

KOVA_EXPORT void TasLU_ForceAbendU1601(void) {
    bool pending = false;
    {
        DravLock hold(&perm().AbortMutex);
        pending = task().A167Pending == 1;
    }
    if (pending)
        SupER_AssertFail("(A167Pending == 0)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x68, "U1601",
                         kAbendFlag, SUPER_HALT_REGION, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL, "TID :%s",
                         TasLU_TidToString(&task().CurrentTid));
}

KOVA_EXPORT uint32_t TasLU_UnitOfWorkAborted(void) {
    DravLock hold(&perm().AbortMutex);
    return task().AsyncAborted;
}

KOVA_EXPORT uint32_t TasLU_CheckForAbort(void) {
    TasLU_TCATask &tk = task();
    if (tk.CurrentTidValid != 0) {
        uint32_t state = 0;
        tran_GetLocalState(tk.CurrentTid.TranTid, &state);
        if (state == TRAN_STATE_ABORT_BEGUN) {
            threadTid_Decertify();
            if (tk.AsyncAborted == 0) TasLU_ForceAbend();
            if (tk.AsyncAborted == 0)
                SUPER_ABEND_TASK("(AsyncAborted != 0)", KOVA_COMP_LU, 0x69,
                                 "Ugh! Pending abort didn't happen.");
            {
                DravLock hold(&perm().LUWMutex);
                while (tk.CurrentTidValid != 0) {
                    tk.FinishWaiter = 1;
                    drav_CondWait(&perm().LUWCond, &perm().LUWMutex);
                    tk.FinishWaiter = 0;
                }
            }
        }
    }
    return tk.AsyncAborted;
}

uint32_t TasLU_GetLUWState(const TasLU_TCATask *part, uint32_t *state) {
    if (part->CurrentTidValid == 0) return 0;
    // A unit of work with nothing begun has no structure yet: it is active.
    const TasLU_Transaction *t = part->CurrentTransaction;
    *state = t != nullptr ? t->State[0] : TASLU_STATE_ACTIVE;
    return 1;
}
