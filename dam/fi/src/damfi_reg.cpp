// File control's class callbacks of file definitions: the insert sets up the entry's file mutex and open
// condition, the delete guards local files in use, and the commit of a held definition opens, closes or
// disables the file by the change of its open and enable states.
#include "dam/fi/damfi.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/cv/pincv.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

constexpr uint32_t RESP2_OWN_USE = 21;

void report(void *status, uint32_t resp, uint32_t resp2 = 0, bool withResp2 = false) {
    if (status == nullptr) return;
    FileDeltaStatus *s = static_cast<FileDeltaStatus *>(status);
    s->Resp = resp;
    if (withResp2) s->Resp2 = resp2;
}

// The result of an open or close made for a commit: 0 keeps the commit, a non-zero result rejects it.
uint32_t commitOutcome(uint32_t rc, void *status) {
    if (rc == QMV_OK) {
        report(status, 0);
        return 0;
    }
    if (rc == QMV_ABEND) {
        report(status, QMV_ABEND);
        return QMV_ABEND;
    }
    if (rc == DAMFI_ECLOSE_TIMEDOUT) {
        // The users did not finish in time: the close stays pending and the commit stands.
        report(status, QMV_ABEND);
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return 0;
    }
    report(status, KOVA_RESP_IOERR);
    // A close the backend refused while the file is in use left it open: the whole change is refused, as
    // its other attributes may need a closed file.
    return rc == DAMFI_ECLOSE_INUSE ? KOVA_RESP_IOERR : 0;
}

// An open or close of the commit: the entry is let go while the backend works (and while a close waits for
// the file's users), so the commit's copy is kept aside meanwhile for a refused commit to be put back from.
template <typename Action> uint32_t withCopyAside(RegFI_IEntry *e, Action action) {
    void *copy = RegDC_DetachCopy(e);
    const uint32_t rc = action();
    RegDC_AttachCopy(e, copy);
    return rc;
}

bool isClosed(const RegFI_IEntry *e) {
    return e->OpenStatus == REGFI_OPENSTATUS_CLOSED;
}

} // namespace

KOVA_EXPORT uint32_t DamFI_RegInsert(const char *, void *IEntry) {
    RegFI_IEntry *e = static_cast<RegFI_IEntry *>(IEntry);
    // The new entry is not chained yet: a mutex or condition in it is an image copied from elsewhere.
    std::memset(static_cast<void *>(&e->FileMutex), 0, sizeof e->FileMutex);
    std::memset(static_cast<void *>(&e->OpenCond), 0, sizeof e->OpenCond);
    SupPR_MutexInit(&e->FileMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, RegFI_IEntry::FileMutexSignature);
    SupPR_CondInit(&e->OpenCond);
    RegFI_ApplyReadRule(e);
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    if (e->FileServer[0] == '\0' && e->RemoteSysId[0] == '\0' && region != nullptr &&
        region->FileSystemType == REGRE_FS_JORV) {
        std::strncpy(e->FileServer, region->DefaultFileServer, sizeof e->FileServer - 1);
        e->FileServer[sizeof e->FileServer - 1] = '\0';
    }
    return 0;
}

KOVA_EXPORT void DamFI_RegPostInsert(void *IEntry) {
    RegFI_IEntry *e = static_cast<RegFI_IEntry *>(IEntry);
    if (e->OpenStatus != REGFI_OPENSTATUS_OPEN) return;
    // The region's start installs in the main process, which holds no connection to the backend: CAIN
    // opens those files in a server.
    if (ConCO_ProcIsAppServer != 1) return;
    if (DamFI_Open(e, e->Key) == QMV_ABEND) SupER_FlushSymptom();
}

KOVA_EXPORT uint32_t DamFI_RegDelete(const char *Key, void *IEntry) {
    RegFI_IEntry *e = static_cast<RegFI_IEntry *>(IEntry);
    if (!RegFI_IsRemote(e) && (!isClosed(e) || e->EnableStatus != REGFI_ENABLESTATUS_DISABLED)) {
        SupER_Log(SUPER_CONSOLE, DAMFI_MSG_DELETE_OPEN, 2101, Key);
        return DAMFI_EDELETE_REFUSED;
    }
    if (SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(&e->FileMutex))) SupPR_MutexTerminate(&e->FileMutex);
    if (SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(&e->OpenCond.Mutex))) SupPR_CondTerminate(&e->OpenCond);
    if (e->ConvTemplate) PinCV_ProcessDelete(Key, e, 0);
    return 0;
}

KOVA_EXPORT uint32_t DamFI_RegUpdate(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                     void *Status) {
    RegFI_IEntry *e = static_cast<RegFI_IEntry *>(IEntry);
    const RegFI_IEntry *old = static_cast<const RegFI_IEntry *>(Copy);

    if (old->OpenStatus == REGFI_OPENSTATUS_CLOSED && e->OpenStatus == REGFI_OPENSTATUS_OPEN)
        return commitOutcome(withCopyAside(e, [&] { return DamFI_Open(e, Key); }), Status);

    const bool close = old->OpenStatus == REGFI_OPENSTATUS_OPEN && e->OpenStatus == REGFI_OPENSTATUS_CLOSED;
    const bool disable =
        (old->EnableStatus == REGFI_ENABLESTATUS_ENABLED || old->EnableStatus == REGFI_ENABLESTATUS_CLOSED) &&
        e->EnableStatus == REGFI_ENABLESTATUS_DISABLED;
    if (close || disable) {
        if (close) {
            e->OpenStatus = REGFI_OPENSTATUS_CLOSE_PENDING;
            if (old->EnableStatus == REGFI_ENABLESTATUS_ENABLED)
                e->EnableStatus = REGFI_ENABLESTATUS_CLOSE_PENDING;
        } else {
            e->EnableStatus = REGFI_ENABLESTATUS_DISABLE_PENDING;
        }
        RegFI_NoteStates(e);
        // The task would wait for its own unit of work.
        if (DamFI_TaskHasFRTE(e)) {
            report(Status, KOVA_RESP_INVREQ, RESP2_OWN_USE, true);
            return KOVA_RESP_INVREQ;
        }
        return commitOutcome(withCopyAside(e, [&] { return DamFI_Close(e, Key, e->CloseNoWait, Wait); }),
                             Status);
    }

    if ((old->EnableStatus == REGFI_ENABLESTATUS_DISABLE_PENDING ||
         old->EnableStatus == REGFI_ENABLESTATUS_CLOSE_PENDING) &&
        e->EnableStatus == REGFI_ENABLESTATUS_ENABLED) {
        report(Status, KOVA_RESP_INVREQ);
        return KOVA_RESP_INVREQ;
    }

    if ((old->UpdateOpt == REGFI_UPDATEOPT_NOTUPDATABLE && e->UpdateOpt == REGFI_UPDATEOPT_UPDATABLE) ||
        (old->BrowseOpt == REGFI_BROWSEOPT_NOTBROWSABLE && e->BrowseOpt == REGFI_BROWSEOPT_BROWSABLE))
        e->ReadOpt = REGFI_READOPT_READABLE;
    if (e->ReadOpt == REGFI_READOPT_NOTREADABLE) {
        if (e->UpdateOpt == REGFI_UPDATEOPT_UPDATABLE) {
            e->ReadOpt = REGFI_READOPT_READABLE;
            SupER_Log(SUPER_CONSOLE, DAMFI_MSG_READ_FOR_UPDATE, 2102, Key);
        } else if (e->BrowseOpt == REGFI_BROWSEOPT_BROWSABLE) {
            e->ReadOpt = REGFI_READOPT_READABLE;
            SupER_Log(SUPER_CONSOLE, DAMFI_MSG_READ_FOR_BROWSE, 2103, Key);
        }
    }
    return 0;
}
