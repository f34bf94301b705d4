// The validation every file command begins with: the task's file-control state and its registration with
// the unit of work, the EIB's resource fields, the definition held and the access checked, local or remote,
// the task file record, and for a remote file the shipped request; then, for commands that may open, the
// file's enable and open state with the open of a closed file.
#include "dam/fi/src/damfi_int.h"

#include "com/fs/comfs.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

using damfi::has;

const char *localSysId() {
    const RegRE_IEntry *r = ConCO_RCAptr->Perm.RegionRecord.get();
    return r != nullptr ? r->LocalSysId : "";
}

bool sameSys(const char *a, const char *b) {
    return std::strncmp(a, b, 4) == 0;
}

void blankPadded(char (&field)[8], const char *name) {
    size_t n = strnlen(name, 8);
    std::memcpy(field, name, n);
    std::memset(field + n, ' ', 8 - n);
}

// The entry of fileName held as RegFI_GetPtrRun holds it; a name of up to 8 characters through what the
// task's thread remembers of it. QMV_OK, or the store's code with nothing held.
uint32_t holdEntry(const char *fileName, RegFI_IEntry **out) {
    if (strnlen(fileName, 9) > 8) { // no file has such a name; the store says so
        void *p = nullptr;
        const uint32_t rc = RegFI_GetPtrRun(fileName, &p, REGDC_DELTAMODE_CANCEL);
        *out = static_cast<RegFI_IEntry *>(p);
        return rc;
    }
    char name[9];
    damfi::copyName(name, fileName);
    const damfi::HeldFile held = damfi::holdFileForRelease(name);
    *out = held.Entry;
    return held.Entry != nullptr ? QMV_OK : held.Rc;
}

// A held entry of FileName, checked for access: QMV_OK, or the command's failure with nothing held.
uint32_t takeEntry(const char *fileName, RegFI_IEntry **out, TCA_Task *t) {
    RegFI_IEntry *e = nullptr;
    const uint32_t rc = holdEntry(fileName, &e);
    if (rc == REGFI_WENTRY_NOTFOUND) {
        damfi::setResp(t, DAMFI_RESP_FILENOTFOUND);
        return QMV_CONDITION;
    }
    if (rc == REGFI_EALLOC_FAILED) return damfi::abend("A21M");
    if (rc != QMV_OK) {
        SUPER_HALT_REGION_U5701("(FALSE)", KOVA_COMP_FI, 2141, "Unexpected return from RegDC_GetPtrToRun");
        return QMV_ABEND;
    }
    int32_t allowed = 1;
    RegSE_FastIsAccessAllowed(e, fileName, 0, &allowed);
    if (!allowed) {
        return damfi::refuse(e, t, DAMFI_RESP_NOTAUTH);
    }
    *out = e;
    return QMV_OK;
}

bool remoteSys(const RegFI_IEntry *e) {
    return e->RemoteSysId[0] != '\0' && !sameSys(e->RemoteSysId, localSysId());
}

// The task file record of the triple, made when missing: null after A21M.
DamFI_TaskFile *taskFile(DamFI_TCASection &s, const char *fileName, const char *sysId, const char *remoteName,
                         RegFI_IEntry *local) {
    for (DamFI_TaskFile *tf = s.TCAList; tf != nullptr; tf = tf->Next)
        if (std::strncmp(tf->FileName, fileName, 8) == 0 &&
            std::strncmp(tf->RemoteName, remoteName, 8) == 0 && std::strncmp(tf->SysId, sysId, 4) == 0) {
            tf->InUse = 1;
            return tf;
        }
    // The newest record's block has room for the next one while it was not its last slot.
    DamFI_TaskFile *tf = s.TCAList;
    if (tf != nullptr && tf->Slot + 1u < DAMFI_TASKFILE_BLOCK) {
        const uint8_t slot = uint8_t(tf->Slot + 1u);
        ++tf;
        tf->Slot = slot;
        std::memcpy(tf->Tag, "QMV21TCA", 8);
    } else {
        void *block = nullptr;
        if (StoTA_TaskPrivateAllocate("QMV21TCA", DAMFI_TASKFILE_BLOCK * sizeof(DamFI_TaskFile), 1, 0, &block,
                                      0, KOVA_COMP_FI) != QMV_OK ||
            block == nullptr) {
            SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_STORAGE, 2142);
            damfi::abend("A21M");
            return nullptr;
        }
        tf = static_cast<DamFI_TaskFile *>(block);
    }
    damfi::copyName(tf->FileName, fileName);
    damfi::copyName(tf->SysId, sysId);
    damfi::copyName(tf->RemoteName, remoteName);
    if (local != nullptr) {
        tf->BaseNamePtr = local->BaseName;
        tf->FileServerPtr = local->FileServer;
    }
    std::memcpy(tf->BrowseSetBuffer.Eye, "QMV21SBF", 8);
    std::memcpy(tf->ReadSetBuffer.Eye, "QMV21SBF", 8);
    tf->InUse = 1;
    tf->Next = s.TCAList;
    s.TCAList = tf;
    return tf;
}

} // namespace

KOVA_EXPORT uint32_t DamFI_BrowseValidateFS(const char *FileName, RegFI_IEntry **IEntry, PincaOptions *Opts,
                                            DamFI_TaskFile **TaskFile, int32_t *IsRemote, TCA_Task **Task) {
    DamFI_TaskInit();
    TCA_Task *t = damfi::task();
    *IEntry = nullptr;
    *IsRemote = 0;
    *Task = t;
    EIB *eib = t->EIBPtr.get();
    blankPadded(eib->EIBDS, FileName);
    blankPadded(eib->EIBRSRCE, FileName);
    DamFI_TCASection &s = damfi::section(t);
    const uint32_t reg = damfi::registerWork(t);
    if (reg != QMV_OK) return reg;

    RegFI_IEntry *e = nullptr;
    char sysId[5] = "";
    char remoteName[9] = "";
    bool byDefinition = false;
    if (!has(Opts, DAMFI_OPT_SYSID)) {
        const uint32_t rc = takeEntry(FileName, &e, t);
        if (rc != QMV_OK) return rc;
        if (remoteSys(e)) {
            byDefinition = true;
            damfi::copyName(sysId, e->RemoteSysId);
            damfi::copyName(remoteName, e->RemoteName[0] ? e->RemoteName : FileName);
        }
    } else {
        int32_t allowed = 1;
        RegSE_IsAccessAllowed(FileName, 0, Opts->Values.SYSID.Str, &allowed);
        if (!allowed) {
            damfi::setResp(t, DAMFI_RESP_NOTAUTH);
            return QMV_CONDITION;
        }
        if (sameSys(Opts->Values.SYSID.Str, localSysId())) {
            const uint32_t rc = takeEntry(FileName, &e, t);
            if (rc != QMV_OK) return rc;
            if (remoteSys(e)) {
                damfi::release(e);
                return damfi::abend("AEY9");
            }
        } else {
            damfi::copyName(sysId, Opts->Values.SYSID.Str);
        }
    }
    const bool remote = sysId[0] != '\0';
    auto fail = [&](uint32_t resp) {
        if (e != nullptr) damfi::release(e);
        damfi::setResp(t, resp);
        return QMV_CONDITION;
    };
    if (remote && has(Opts, DAMFI_OPT_LENGTH) && Opts->Values.LENGTH.Half < 0)
        return fail(DAMFI_RESP_LENGERR);
    if (has(Opts, DAMFI_OPT_KEYLENGTH) && Opts->Values.KEYLENGTH.Half < 0) return fail(DAMFI_RESP_INVREQ);

    DamFI_TaskFile *tf = taskFile(s, FileName, sysId, remoteName, remote ? nullptr : e);
    if (tf == nullptr) {
        if (e != nullptr) damfi::release(e);
        return QMV_ABEND;
    }
    *TaskFile = tf;
    if (Opts->Function == KOVA_FN_ENDBR)
        DamFI_FreeBrowseSetBuffer(tf, has(Opts, DAMFI_OPT_REQID) ? Opts->Values.REQID.Half : int16_t(0));
    if (!remote) {
        *IEntry = e;
        return QMV_OK;
    }

    *IsRemote = 1;
    uint32_t added = 0;
    int16_t scratchLength = 0;
    char programName[9];
    damfi::copyName(programName, FileName);
    if (byDefinition) {
        damfi::copyName(Opts->Values.FILE.Str, remoteName);
        const uint32_t f = Opts->Function;
        const bool keyed = f == KOVA_FN_READ || f == KOVA_FN_WRITE || f == KOVA_FN_DELETE ||
                           f == KOVA_FN_READNEXT || f == KOVA_FN_READPREV || f == KOVA_FN_STARTBR ||
                           f == KOVA_FN_RESETBR || f == KOVA_FN_ENDBR;
        if (keyed && !has(Opts, DAMFI_OPT_KEYLENGTH) && !has(Opts, DAMFI_OPT_RBA) &&
            !has(Opts, DAMFI_OPT_RRN)) {
            Opts->Values.KEYLENGTH.Half = int16_t(e->KeyLen);
            added |= 1u << DAMFI_OPT_KEYLENGTH;
        }
        const bool sized = f == KOVA_FN_READ || f == KOVA_FN_WRITE || f == KOVA_FN_READNEXT ||
                           f == KOVA_FN_READPREV || f == KOVA_FN_REWRITE;
        if (sized && !has(Opts, DAMFI_OPT_LENGTH)) {
            Opts->Values.LENGTH.Half = int16_t(e->RecordSize);
            Opts->Values.LENGTH_2.Ptr = &scratchLength; // the length the remote region returns is dropped
            added |= 1u << DAMFI_OPT_LENGTH;
        }
        Opts->OpMask |= added;
        const bool keepsUse = (f == KOVA_FN_WRITE && has(Opts, DAMFI_OPT_MASSINSERT)) ||
                              (f == KOVA_FN_READ && has(Opts, DAMFI_OPT_UPDATE)) || f == KOVA_FN_STARTBR;
        if (keepsUse && !tf->UseControl) {
            RegDC_UseControl_t *use = nullptr;
            if (RegFI_DeltaUseIEntry(e, nullptr, REGDC_DELTAMODE_QUICK, &use) != QMV_OK || use == nullptr) {
                SupER_FormatDiag("Unable to delta back a file's IEntry");
                SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, DAMFI_MSG_NO_USE, 2143,
                                   SUPER_SOURCE_ASSERT, 0, SupER_StrToAb("A21R", 0), SUPER_DIAG_FORMATTED);
                SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_USE, 2143, programName);
                SupER_FlushSymptom();
                Opts->OpMask &= ~added;
                return damfi::abend("A21R");
            }
            tf->UseControl = use;
        } else {
            damfi::release(e);
        }
    }
    uint32_t rc = ComFS_APPCReq(sysId, Opts);
    Opts->OpMask &= ~added;
    if (byDefinition) {
        damfi::copyName(Opts->Values.FILE.Str, programName);
    }
    if (rc == COMFS_REMOTE_ABEND) rc = damfi::abend("ASRA");
    return rc;
}

KOVA_EXPORT uint32_t DamFI_ValidateOpenFS(const char *FileName, RegFI_IEntry **IEntry, PincaOptions *Opts,
                                          DamFI_TaskFile **TaskFile, int32_t *IsRemote, TCA_Task **Task) {
    const uint32_t rc = DamFI_BrowseValidateFS(FileName, IEntry, Opts, TaskFile, IsRemote, Task);
    if (rc != QMV_OK || *IsRemote) return rc;
    RegFI_IEntry *e = *IEntry;
    uint32_t resp = damfi::enableResp(e, 0);
    if (e->EnableStatus == REGFI_ENABLESTATUS_ENABLED &&
        (e->OpenStatus == REGFI_OPENSTATUS_OPEN || e->OpenStatus == REGFI_OPENSTATUS_CLOSED)) {
        const uint32_t open = DamFI_Open(e, FileName);
        if (open == DAMFI_ENOT_HELD) { // the hold is gone: nothing to release
            *IEntry = nullptr;
            return QMV_ABEND;
        }
        if (open == QMV_ABEND) {
            damfi::release(e);
            *IEntry = nullptr;
            return QMV_ABEND;
        }
        if (open != QMV_OK) resp = DAMFI_RESP_NOTOPEN;
    }
    if (resp == 0) return QMV_OK;
    damfi::release(e);
    *IEntry = nullptr;
    damfi::setResp(*Task, resp);
    return QMV_CONDITION;
}

bool damfi::lookUpUpdate(PincaOptions *o, RegFI_IEntry **e, DamFI_TaskFile **tf, TCA_Task **t, FRTE **f,
                         uint32_t *done) {
    int32_t remote = 0;
    *done = DamFI_BrowseValidateFS(o->Values.FILE.Str, e, o, tf, &remote, t);
    if (*done != QMV_OK || remote) return false;
    *f = DamFI_FindFRTE(*e, DAMFI_FRTEUSE_UPDATE, 0);
    if (*f != nullptr) return true;
    *done = refuse(*e, *t, enableResp(*e, DAMFI_RESP_INVREQ));
    return false;
}
