// Registration of resource managers for a unit of work and its resolution: the registrant table's names,
// TasLU_Register, and the toolkit callbacks that run the commit or abort functions once the outcome is
// known (after resolution) and announce an abort to the task (before abort).
#include "base/procwords.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sto/re/store.h"
#include "tas/lu/src/taslu_int.h"

#include "base/functoken.h"
#include "msg/msgids.h"

#include <optional>

namespace {

constexpr const char *kNames[TASLU_UC_ROWS] = {
    "",
    "DamFI_Commit",
    "DamFI_Abort",
    "DamTS_Commit",
    "DamTS_Abort",
    "DamTD_Commit",
    "DamTD_Abort",
    "DamTD_PHQCommit",
    "DamTD_PHQAbort",
    "ConTI_CommitStart",
    "ConTI_AbortStart",
    "ConTI_CommitRetCan",
    "ConTI_AbortRetCan",
    "ConTI_ReleaseSyncLocks",
    "TerBM_SyncSend",
    "ComLQ_Prepare",
    "ComCB_Prepare",
    "ComCB_Commit",
    "ComCB_Abort",
    "ComOL_Commit",
    "ComOL_Abort",
    "TestRM_Prepare",
    "TestRM_Commit",
    "TestRM_Abort",
    "TestRM_Finished",
    "DamTS_Prepare",
    "DamTS_Finished",
};

const char *stateName(uint32_t state) {
    switch (state) {
    case TASLU_STATE_ACTIVE:
        return "ACTIVE";
    case TASLU_STATE_PREPARED:
        return "PREPARED";
    case TASLU_STATE_FINISHED:
        return "FINISHED";
    default:
        return "INVALID VALUE";
    }
}

void internalAfterResolution(void *arg) {
    const uint32_t tranTid = uint32_t(reinterpret_cast<uintptr_t>(arg));
    Tid tid = taslu::myTid(tranTid);
    TasLU_Transaction *t = TasLU_FindTransaction(&tid);
    if (t == nullptr) {
        taslu::missingStructure("Tid: Internal Transaction structure for Tid %s not found");
        return;
    }
    SupPR_MutexHold structure(&t->Mutex);
    const uint32_t state = t->State[0];
    if (state != TASLU_STATE_READONLY && state != TASLU_STATE_COMMITTED && state != TASLU_STATE_ABORTED) {
        structure.unlock();
        SUPER_HALT_REGION_U5701("(State is an outcome)", KOVA_COMP_LU, 0x40,
                                "Transaction in incorrect state: %s", stateName(state));
    }
    const bool commit = state != TASLU_STATE_ABORTED;
    // The structure's mutex stays held across the functions: they must not lock this structure again.
    for (TasLU_Registration *r = taslu::loadLink(t->Registrations); r != nullptr;
         r = taslu::loadLink(r->Next)) {
        const uint32_t fn = commit ? r->Upcalls.CommitFn : r->Upcalls.AbortFn;
        if (auto *f = KovaFT_As<void(Tid *, uint32_t)>(fn)) f(&tid, r->Arg);
    }
    taslu::perm().TSWorkRegistered = 0;
    structure.unlock();
    {
        taslu::DravLock hold(&taslu::perm().LUWMutex);
        t->ResolutionDone = 1;
        if (t->ResolutionWaiter) drav_CondSignal(&taslu::perm().LUWCond);
    }
}

} // namespace

const char *TasLU_UpcallName(uint32_t nameWord) {
    const uint32_t row = nameWord - TASLU_REGISTRANT(0);
    return row < TASLU_UC_ROWS ? kNames[row] : "";
}

KOVA_EXPORT bool TasLU_SpansSystems(const Tid *tid) {
    if (tid == nullptr) return false;
    uint8_t name[64];
    uint32_t length = 0, remotes = 0;
    return (tran_GetCoordinator(tid->TranTid, name, sizeof name, &length) == 0 && length != 0) ||
           (tran_CountRemoteParticipants(tid->TranTid, &remotes) == 0 && remotes != 0);
}

KOVA_EXPORT uint32_t TasLU_Register(Tid *tid, const TasLU_Upcalls *upcalls, uint32_t arg) {
    if (tid == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x41, "NULL Tid address passed to TasLU_Register");
    if (upcalls == nullptr)
        SUPER_ABEND_TASK("(Upcalls != NULL)", KOVA_COMP_LU, 0x42,
                         "NULL Upcalls address passed to TasLU_Register");
    TasLU_Transaction *t = TasLU_FindTransaction(tid);
    if (t == nullptr) {
        taslu::markA167();
        return QMV_ABEND;
    }
    // Outside a recovery, on the task's own thread and with the toolkit's callbacks hooked already or not
    // needed, the registration is linked without the mutex: registrations are made on that thread alone, a
    // walk under the mutex on another thread (an abort's) sees it whole or not at all, as if it came before
    // or after, and the unit of work's prepare cannot begin while the task registers.
    const bool recovery = taslu::perm().RecoveryServer != 0;
    const bool hook =
        !recovery && t->ResolutionHooked == 0 && (upcalls->CommitName != 0 || upcalls->AbortName != 0);
    const bool locked = recovery || hook || drav_ThreadSelf() != taslu::tca()->TaskThread;
    std::optional<SupPR_MutexHold> structure;
    if (locked) structure.emplace(&t->Mutex);
    auto *r = taslu::newRegistration(*tid);
    if (r == nullptr) {
        structure.reset();
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, 0x0400200A, 0x43, SUPER_SOURCE_ASSERT,
                           TASLU_RC_REG_NOSTORAGE, 0, "Memory allocation failed for registration structure.");
        SupER_FlushSymptom();
        SupER_Log(SUPER_CSMT, kova::msg::QMV016002W, 0x43, TASLU_RC_REG_NOSTORAGE, 4);
        return TASLU_RC_REG_NOSTORAGE;
    }
    r->Next = nullptr;
    r->Upcalls = *upcalls;
    r->Arg = arg;
    ++t->RegistrationCount;
    if (upcalls->PrepareFn != 0) t->PrepareUpcalls = 1;
    RegionPtr<TasLU_Registration> *at = &t->Registrations;
    while (at->get() != nullptr)
        at = &at->get()->Next;
    taslu::storeLink(*at, r); // linked whole: walks without the mutex see a registration complete
    if (hook) {
        tran_status_t status = tran_CallAfterResolution(tid->TranTid, TasLU_AfterResolution, nullptr);
        const char *failed =
            status != 0 ? "tran_CallAfterResolution failed. Tid: %s, Ombrix Status: %s" : nullptr;
        if (status == 0) {
            status = tran_CallBeforeAbort(tid->TranTid, TasLU_BeforeAbort, nullptr);
            if (status != 0) failed = "tran_BeforeAbort failed. Tid: %s, Ombrix Status: %s";
        }
        if (failed != nullptr) {
            structure.reset();
            SupER_AssertFail("(Status == 0)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x44, "A165",
                             taslu::kAbendFlag, SUPER_HALT_TASK, status, SUPER_CSMT, KOVA_SERVICE_LEVEL,
                             failed, TasLU_TidToString(tid), SupER_OmbrixStatusToString(status));
        }
        t->ResolutionHooked = 1;
    }
    return QMV_OK;
}

void TasLU_AfterResolution(uint32_t tranTid, void *) {
    if (!ConCO_RegionMemoryAttached())
        SUPER_HALT_REGION_U5701("(MemoryAttached)", KOVA_COMP_LU, 0x45,
                                "TasLU_AfterResolution called with region memory not attached!");
    taslu::runGuarded("TasLU_AfterResolution", internalAfterResolution,
                      reinterpret_cast<void *>(uintptr_t(tranTid)));
}

void TasLU_BeforeAbort(uint32_t, void *) {
    taslu::DravLock hold(&taslu::perm().AbortMutex);
    TasLU_TCATask &tk = taslu::task();
    tk.AbortAnnounced = 1;
    if (tk.AbortPhase == TASLU_ABORT_NONE) tk.AbortPhase = TASLU_ABORT_ANNOUNCED;
}
