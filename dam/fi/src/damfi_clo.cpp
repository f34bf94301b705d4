// Open and close of a file in the region: one master block per file, made by the first server that needs
// it. Servers serialise on the entry's file mutex, OpeningAppSrv and OpenCond; a waiter keeps only a use of
// the entry, waits in slices of at most 5 s, waits again while another server opens, and takes the open
// over from a server that died in it. A close that finds FRTEs finishes at the last unit of work's end.
#include "dam/fi/src/damfi_int.h"

#include "dam/fs/damfs.h"

#include "dam/fi/damfi_standins.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_event.h"

#include <chrono>
#include <cstring>

namespace {

DamFI_StandIns standIns = {nullptr, nullptr, nullptr};

constexpr int32_t kSlice = 5; // seconds; the longest a waiter goes without looking at the opener

// Ends the hold keeping a use: the use, or null after logging and storing A21R; the store has ended the
// hold then and the entry is taken again by name (fault: the caller would release a hold it lacks).
RegDC_UseControl_t *keepUse(RegFI_IEntry *e, const char *key, bool *held) {
    RegDC_UseControl_t *use = nullptr;
    *held = true;
    const uint32_t rc = damfi::takeNotedAgain(e)
                            ? RegDC_DeltaUseIEntry(REGDC_CLASS_FI, e, nullptr, REGDC_DELTAMODE_QUICK, &use)
                            : RegFI_DeltaUseIEntry(e, nullptr, REGDC_DELTAMODE_QUICK, &use);
    if (rc == QMV_OK && use != nullptr) return use;
    SupER_FormatDiag("Unable to delta back a file's IEntry");
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, DAMFI_MSG_NO_USE, 2111, SUPER_SOURCE_ASSERT, 0,
                       SupER_StrToAb("A21R", 0), SUPER_DIAG_FORMATTED);
    SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_USE, 2111, key);
    SupER_FlushSymptom();
    SupER_StoreAbend(SupER_StrToAb("A21R", 0));
    void *again = nullptr;
    *held = RegFI_GetPtrRun(key, &again, REGDC_DELTAMODE_CANCEL) == QMV_OK && again == e;
    if (!*held && again != nullptr) RegFI_DeltaIEntry(again, nullptr, REGDC_DELTAMODE_QUICK);
    return nullptr;
}

// The use back into a hold of the entry.
void takeAgain(RegDC_UseControl_t *use) {
    char key[REGDC_KEY_MAX + 1];
    void *entry = nullptr;
    RegFI_ExclusivePtrRun(use, key, &entry, REGDC_DELTAMODE_CANCEL);
}

enum class Waited { Free, TimedOut, Failed };

// With the file mutex held: waits while another server opens or closes the file, in slices, for at most
// the task's dead-lock time-out (0: no limit) measured from the first wait. An opener that is no longer
// running loses its claim and the waiters are woken.
Waited waitForOpener(RegFI_IEntry *e) {
    const int32_t limit = damfi::task()->DeadLockTimeout;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit > 0 ? limit : 0);
    while (e->OpeningAppSrv != 0) {
        if (TasTA_FindLiveProcess(e->OpeningAppSrv) == nullptr) {
            e->OpeningAppSrv = 0;
            if (e->OpenCond.Chain.First) SupPR_DoCondWakeup(&e->OpenCond, 1, 0);
            break;
        }
        int32_t slice = kSlice;
        if (limit > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Waited::TimedOut;
            if (left.count() < slice) slice = int32_t(left.count());
        }
        const uint32_t rc = SupPR_CondTimedWait(&e->OpenCond, &e->FileMutex, slice);
        if (rc != 0 && rc != SUPPR_COND_TIMEDOUT) return Waited::Failed;
    }
    return Waited::Free;
}

// The end of a wait that did not leave the file free: gives file (the hold of the file mutex) back, takes the
// entry again and abends.
uint32_t waitFailed(SupPR_MutexHold &file, const char *key, RegDC_UseControl_t *use, Waited w) {
    file.unlock();
    takeAgain(use);
    if (w == Waited::TimedOut) {
        SupER_Log(SUPER_CSMT, DAMFI_MSG_WAIT_TIMEOUT, 2112, key);
        return damfi::abend("AKCS");
    }
    SupER_FormatDiag("Error returned from SupPR_CondTimedWait");
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, 0, 2113, SUPER_SOURCE_ASSERT, 0,
                       SupER_StrToAb("A21M", 0), SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    return damfi::abend("A21M");
}

// With file, the hold of the file mutex: keeps a use of the entry and waits out another server's open or
// close. True with the file claimed for this server to open (open) or close, file given back and the claim
// noted in progress when given; false when the caller is done with *rc: QMV_OK when another server left the
// file as wanted (the entry held again), else the failure of the give-back or of the wait.
bool claim(RegFI_IEntry *e, const char *key, bool open, RegDC_UseControl_t **use, uint32_t *rc,
           DamFI_TCASection *progress, SupPR_MutexHold &file) {
    bool held = true;
    *use = keepUse(e, key, &held);
    if (*use == nullptr) {
        file.unlock();
        *rc = held ? QMV_ABEND : DAMFI_ENOT_HELD;
        return false;
    }
    const Waited w = waitForOpener(e);
    if (w != Waited::Free) {
        *rc = waitFailed(file, key, *use, w);
        return false;
    }
    if ((e->OpenInRegion != 0) == open) { // another server did it meanwhile
        file.unlock();
        takeAgain(*use);
        *rc = QMV_OK;
        return false;
    }
    e->OpeningAppSrv = uint32_t(TasTA_TheTCA->AppSrvId);
    if (progress != nullptr) progress->OpenInProgress = *use;
    file.unlock();
    return true;
}

void wakeAll(RegFI_IEntry *e) {
    if (e->OpenCond.Chain.First) SupPR_DoCondWakeup(&e->OpenCond, 1, 0);
}

} // namespace

KOVA_EXPORT void DamFI_SetStandIns(const DamFI_StandIns *StandIns) {
    standIns = StandIns != nullptr ? *StandIns : DamFI_StandIns{nullptr, nullptr, nullptr};
}

int32_t damfi::ownTaskHasFRTE(const RegFI_IEntry *IEntry) {
    return standIns.TaskHasFRTE != nullptr ? standIns.TaskHasFRTE(IEntry) : -1;
}

bool damfi::openInRegion(const RegFI_IEntry *e) {
    return standIns.Open == nullptr && __atomic_load_n(&e->OpenInRegion, __ATOMIC_ACQUIRE) != 0;
}

KOVA_EXPORT uint32_t DamFI_Open(RegFI_IEntry *IEntry, const char *Key) {
    if (standIns.Open != nullptr) return standIns.Open(IEntry, Key);
    RegFI_IEntry *e = IEntry;
    TCA_Task *t = damfi::task();
    // Outside a unit of work (a definition installed at region start) no open can be left behind by an
    // abend, so there is nothing to register.
    if (t->TCA_TasLU.CurrentTidValid) {
        const uint32_t rc = damfi::registerWork(t);
        if (rc != QMV_OK) return rc;
    }
    // Opens and closes change the flag with the entry held, as the caller holds it: an open file needs no
    // file mutex to be seen open (the flag is stored after the handle it stands for).
    if (__atomic_load_n(&e->OpenInRegion, __ATOMIC_ACQUIRE) != 0) return QMV_OK;
    SupPR_MutexHold file(&e->FileMutex);
    if (e->OpenInRegion) return QMV_OK;
    RegDC_UseControl_t *use = nullptr;
    uint32_t done = QMV_OK;
    if (!claim(e, Key, true, &use, &done, &damfi::section(t), file)) return done;

    const bool recoverable = e->RecoverStatus == REGFI_RECOVERSTATUS_RECOVERABLE;
    const int32_t empty = e->EmptyOpt == REGFI_EMPTYOPT_EMPTY || e->EmptyRequest ? 1 : 0;
    void *master = nullptr;
    DamFS_FileInfo fi{};
    const uint32_t backend = damfi::sw()->GetHandleByName(
        e->FileServer, e->BaseName, e->IndexName, recoverable ? 0 : 1, recoverable ? 0 : 3, empty,
        int32_t(e->PrePages), int32_t(e->Protection), e->ErrorIsolation == 0 ? 1 : 0, 0, e, &master, &fi);

    takeAgain(use);
    const uint32_t enableBefore = e->EnableStatus;
    if (e->EnableStatus == REGFI_ENABLESTATUS_CLOSED) e->EnableStatus = REGFI_ENABLESTATUS_ENABLED;
    if (e->OpenStatus == REGFI_OPENSTATUS_CLOSED) e->OpenStatus = REGFI_OPENSTATUS_OPEN;
    uint32_t result = QMV_OK;
    if (backend == QMV_ABEND) {
        // The backend abended the task (no storage): the task ends with that abend, and the file stays as
        // it was, closed, so that the next command opens it again; nobody asked for it to be closed.
        result = QMV_ABEND;
        e->OpenStatus = REGFI_OPENSTATUS_CLOSED;
        e->EnableStatus = enableBefore;
    } else if (backend != 0) {
        result = backend == DAMFS_ESERVERREFUSED || backend == DAMFS_EIOERR || backend == DAMFS_EEMPTYFAILED
                     ? DAMFI_EOPEN_DATASTORE
                     : DAMFI_EOPEN_OTHER;
        SupER_Log(SUPER_CSMT, DAMFI_MSG_OPEN_FAILED, 2114, Key, backend);
        e->OpenStatus = REGFI_OPENSTATUS_CLOSED;
        e->EnableStatus = REGFI_ENABLESTATUS_CLOSED;
    } else {
        e->EmptyRequest = 0;
        std::memcpy(e->OpenInfo, &fi, sizeof fi);
        e->MasterHandle = master;
        e->FileOrganisation = fi.AccessOrg == DAMFS_ACCESSORG_ESDS   ? DAMFI_ORG_ESDS
                              : fi.AccessOrg == DAMFS_ACCESSORG_KSDS ? DAMFI_ORG_KSDS
                                                                     : DAMFI_ORG_RRDS;
        damfi::count(e, DAMFI_STAT_OPEN);
        INFTR_EVENT(KOVA_COMP_FI, 1, uint32_t(std::strlen(Key)), Key);
    }
    file.lock();
    if (result == QMV_OK) __atomic_store_n(&e->OpenInRegion, 1u, __ATOMIC_RELEASE);
    e->OpeningAppSrv = 0;
    damfi::section(t).OpenInProgress = nullptr;
    wakeAll(e);
    file.unlock();
    return result;
}

KOVA_EXPORT uint32_t DamFI_LocalClose(RegFI_IEntry *IEntry, const char *Key) {
    RegFI_IEntry *e = IEntry;
    if (e->OpenStatus != REGFI_OPENSTATUS_CLOSE_PENDING) {
        if (e->EnableStatus == REGFI_ENABLESTATUS_DISABLE_PENDING)
            e->EnableStatus = REGFI_ENABLESTATUS_DISABLED;
        return QMV_OK;
    }
    SupPR_MutexHold file(&e->FileMutex);
    if (!e->OpenInRegion) {
        // Never opened: it is closed, and a close asked of an enabled file leaves it closed by request.
        e->OpenStatus = REGFI_OPENSTATUS_CLOSED;
        if (e->EnableStatus == REGFI_ENABLESTATUS_CLOSE_PENDING) e->EnableStatus = REGFI_ENABLESTATUS_CLOSED;
        e->CloseWaiting = 0;
        return QMV_OK;
    }
    RegDC_UseControl_t *use = nullptr;
    uint32_t done = QMV_OK;
    if (!claim(e, Key, false, &use, &done, nullptr, file)) return done;

    const uint32_t backend = damfi::sw()->CloseMasterHandle(e->MasterHandle.get());

    takeAgain(use);
    uint32_t result = QMV_OK;
    if (backend == DAMFS_WINUSE) {
        // A server still uses the file outside a unit of work's record: nothing was closed, and the file
        // stays open in the enable state it had before the close was asked for.
        result = DAMFI_ECLOSE_INUSE;
        SupER_Log(SUPER_CSMT, DAMFI_MSG_CLOSE_FAILED, 2115, Key, backend);
        e->OpenStatus = REGFI_OPENSTATUS_OPEN;
        if (e->EnableStatus == REGFI_ENABLESTATUS_CLOSE_PENDING) e->EnableStatus = REGFI_ENABLESTATUS_ENABLED;
        file.lock();
        e->OpeningAppSrv = 0;
        wakeAll(e);
        file.unlock();
        return result;
    }
    e->OpenStatus = REGFI_OPENSTATUS_CLOSED;
    if (e->EnableStatus == REGFI_ENABLESTATUS_CLOSE_PENDING) e->EnableStatus = REGFI_ENABLESTATUS_CLOSED;
    if (backend == QMV_ABEND) {
        result = QMV_ABEND;
    } else if (backend != 0) {
        result = backend == DAMFS_EIOERR ? DAMFI_EOPEN_DATASTORE : DAMFI_EOPEN_OTHER;
        SupER_Log(SUPER_CSMT, DAMFI_MSG_CLOSE_FAILED, 2115, Key, backend);
    } else {
        INFTR_EVENT(KOVA_COMP_FI, 2, uint32_t(std::strlen(Key)), Key);
        damfi::count(e, DAMFI_STAT_CLOSE);
    }
    file.lock();
    // A backend's close that abends (no storage to hand another server its part) has still taken the file
    // down and freed its master block: nothing may reach it through the entry.
    if (result == QMV_OK || backend == QMV_ABEND) {
        e->OpenInRegion = 0;
        e->MasterHandle = nullptr;
    }
    e->OpeningAppSrv = 0;
    wakeAll(e);
    file.unlock();
    return result;
}

KOVA_EXPORT uint32_t DamFI_CloseAndWakeUp(RegFI_IEntry *IEntry) {
    if (IEntry->FRTEBrowse) return QMV_OK;
    const uint32_t rc = DamFI_LocalClose(IEntry, IEntry->Key);
    if (rc == QMV_OK && IEntry->CloseWaiting) RegDC_SetCond(IEntry);
    return rc;
}

KOVA_EXPORT uint32_t DamFI_Close(RegFI_IEntry *IEntry, const char *Key, uint32_t NoWait,
                                 RegDC_WaitControl_t *Wait) {
    if (standIns.Close != nullptr) return standIns.Close(IEntry, Key, NoWait, Wait);
    RegFI_IEntry *e = IEntry;
    if (e->FRTECount == 0) {
        const uint32_t rc = DamFI_LocalClose(e, Key);
        if (rc != QMV_OK) return rc;
        RegDC_SetCond(e);
        return QMV_OK;
    }
    if (NoWait == 1) {
        e->CloseWaiting = 0;
        return QMV_OK;
    }
    if (NoWait != 0) {
        SUPER_HALT_REGION_U5701("NoWait == 0", KOVA_COMP_FI, 2116, "Unexpected wait value %d", int(NoWait));
        return QMV_ABEND;
    }
    if (Wait == nullptr) {
        SUPER_HALT_REGION_U5701("(Wait != NULL)", KOVA_COMP_FI, 2117, "We must be last upcall");
        return QMV_ABEND;
    }
    // The last user's syncpoint finishes the close and signals Wait; its signal may come between the test
    // and the wait, so the wait goes in slices of a second and tests again, until the dead-lock time-out.
    const int32_t limit = RegDC_WaitTimeout();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit > 0 ? limit : 0);
    const bool closing = e->OpenStatus == REGFI_OPENSTATUS_CLOSE_PENDING;
    e->CloseWaiting = 1;
    for (;;) {
        // Through the store, which ends this change for the wait: the last user's release holds the entry
        // meanwhile, and its end would otherwise leave the rest of this change unmarked to readers.
        RegDC_WaitCondFor(Wait, 1);
        bool done = false;
        {
            const SupPR_MutexHold file(&e->FileMutex);
            done = e->FRTECount == 0;
        }
        if (done) {
            e->CloseWaiting = 0;
            // The last user finished the close, unless its release came before CloseWaiting was seen; a
            // close the backend refused to that user left the file open.
            if (closing && e->OpenStatus == REGFI_OPENSTATUS_OPEN) return DAMFI_ECLOSE_INUSE;
            return DamFI_LocalClose(e, Key);
        }
        if (limit > 0 && std::chrono::steady_clock::now() >= deadline) {
            e->CloseWaiting = 0; // the close stays pending; the last user finishes it
            return DAMFI_ECLOSE_TIMEDOUT;
        }
    }
}

KOVA_EXPORT int32_t DamFI_UpdateOnFile(const RegFI_IEntry *IEntry, const DamFI_TaskFile *TaskFile) {
    for (const DamFI_TaskFile *tf = TaskFile; tf != nullptr; tf = tf->Next)
        if (tf->UpdateHeld && tf->FileServerPtr && tf->BaseNamePtr &&
            std::strcmp(tf->FileServerPtr.get(), IEntry->FileServer) == 0 &&
            std::strcmp(tf->BaseNamePtr.get(), IEntry->BaseName) == 0)
            return 1;
    return 0;
}
