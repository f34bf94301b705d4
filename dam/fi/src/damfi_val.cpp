// The validation every file command begins with: the task's file-control state and its registration with
// the unit of work, the EIB's resource fields, the definition held and the access checked, local or remote,
// the task file record, and for a remote file the shipped request; then, for commands that may open, the
// file's enable and open state with the open of a closed file.
#include "dam/fi/src/damfi_cmd.h"

#include "com/fs/comfs.h"
#include "pin/ca/kova_api.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"

#include <cstddef>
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

// The command's file name blank-padded into field and zero-filled into name (as a task file record keeps
// it), in one pass by hand: three library calls of a few bytes each cost more at every command. False for
// a name longer than 8 characters, which no file has. A name in a command's 9-byte field (whole) is taken
// as one word: its bytes before the first zero kept, blanks or zeros after them.
bool padName(char (&field)[8], char (&name)[9], const char *fileName, bool whole) {
    if (whole) {
        uint64_t w;
        std::memcpy(&w, fileName, 8);
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const uint64_t zeros = (w - ones) & ~w & highs; // exact up to the first zero byte
        const uint32_t length = zeros == 0 ? 8u : uint32_t(__builtin_ctzll(zeros)) / 8u;
        const uint64_t kept = length == 8 ? ~0ull : (uint64_t(1) << (8 * length)) - 1;
        const uint64_t named = w & kept, padded = named | (0x2020202020202020ull & ~kept);
        std::memcpy(name, &named, 8);
        name[8] = '\0';
        std::memcpy(field, &padded, 8);
        return length < 8 || fileName[8] == '\0';
    }
    size_t i = 0;
    for (; i < 8 && fileName[i] != '\0'; ++i)
        field[i] = name[i] = fileName[i];
    const bool fits = i < 8 || fileName[8] == '\0';
    for (; i < 8; ++i) {
        field[i] = ' ';
        name[i] = '\0';
    }
    name[8] = '\0';
    return fits;
}

// The entry of fileName held as RegFI_GetPtrRun holds it; a name of up to 8 characters (fits, name its
// zero-filled form) through what the task's thread remembers of it, or by a kept hold when an FRTE of the
// unit of work keeps the entry of local (the task's record of the name, null for none) installed. QMV_OK,
// or the store's code with nothing held.
uint32_t holdEntry(const char *fileName, const char (&name)[9], bool fits, const DamFI_TaskFile *local,
                   RegDC_Hold *out) {
    uint32_t rc = QMV_OK;
    // Until the unit of work's end drops its FRTE the file cannot close, so the entry can be neither
    // discarded nor installed anew: no look-up and no pin. When the task's own cell holds another claim
    // the entry is held the usual way.
    if (local != nullptr && local->Kept && local->InUse &&
        RegDC_HoldKept(REGDC_CLASS_FI, local->InUse.get()) == QMV_OK) {
        *out = RegDC_Hold::kept(RegFI_Front, local->InUse.get());
        return QMV_OK;
    }
    if (!fits) { // no file has such a name; the store says so
        *out = RegDC_Hold::byKey(RegFI_Front, fileName, REGDC_DELTAMODE_CANCEL, &rc);
        return rc;
    }
    *out = damfi::holdFile(name, &rc);
    return rc;
}

// A held entry of FileName, checked for access: QMV_OK, or the command's failure with nothing held.
uint32_t takeEntry(const char *fileName, const char (&name)[9], bool fits, const DamFI_TaskFile *local,
                   RegDC_Hold *out, TCA_Task *t) {
    const uint32_t rc = holdEntry(fileName, name, fits, local, out);
    if (rc == REGFI_WENTRY_NOTFOUND) {
        damfi::setResp(t, KOVA_RESP_FILENOTFOUND);
        return QMV_CONDITION;
    }
    if (rc == REGFI_EALLOC_FAILED) return damfi::abend("A21M");
    if (rc != QMV_OK) {
        SUPER_HALT_REGION_U5701("rc == QMV_OK || rc == REGFI_WENTRY_NOTFOUND || rc == REGFI_EALLOC_FAILED",
                                KOVA_COMP_FI, 2141, "Unexpected return from RegDC_GetPtrToRun");
        return QMV_ABEND;
    }
    const RegFI_IEntry *e = out->entry<RegFI_IEntry>();
    if (RegSE_AllowedAtOnce(t->TCACache, e->RSLKey)) return QMV_OK;
    int32_t allowed = 1;
    RegSE_FastIsAccessAllowed(e, fileName, REGSE_CLASS_FILE, &allowed);
    if (!allowed) {
        out->end();
        damfi::setResp(t, KOVA_RESP_NOTAUTH);
        return QMV_CONDITION;
    }
    return QMV_OK;
}

bool remoteSys(const RegFI_IEntry *e) {
    return e->RemoteSysId[0] != '\0' && !sameSys(e->RemoteSysId, localSysId());
}

// The record names the entry the command holds: a definition discarded and installed again since the
// record was made is another entry, and the old one's names are gone with it.
void nameEntry(DamFI_TaskFile *tf, RegFI_IEntry *local) {
    tf->InUse = local;
    if (local == nullptr) return;
    tf->BaseNamePtr = local->BaseName;
    tf->FileServerPtr = local->FileServer;
}

// The task's record of a local file of that name (no system, no remote name), or null.
DamFI_TaskFile *localRecord(const DamFI_TCASection &s, const char (&fileName)[9]) {
    static constexpr char none[9] = {};
    for (DamFI_TaskFile *tf = s.TCAList; tf != nullptr; tf = tf->Next)
        if (std::memcmp(tf->FileName, fileName, 8) == 0 && std::memcmp(tf->SysId, none, 4) == 0 &&
            std::memcmp(tf->RemoteName, none, 8) == 0)
            return tf;
    return nullptr;
}

// The task file record of the triple, made when missing: null after A21M. The three names are zero-filled,
// as the records keep theirs, so whole fields compare as the names do. found: the record of a local file's
// triple already looked for (localRecord), null when there is none or the triple is not local.
DamFI_TaskFile *taskFile(DamFI_TCASection &s, const char (&fileName)[9], const char (&sysId)[5],
                         const char (&remoteName)[9], RegFI_IEntry *local, DamFI_TaskFile *found,
                         bool looked) {
    if (found != nullptr) {
        nameEntry(found, local);
        return found;
    }
    for (DamFI_TaskFile *tf = looked ? nullptr : s.TCAList.get(); tf != nullptr; tf = tf->Next)
        if (std::memcmp(tf->FileName, fileName, 8) == 0 && std::memcmp(tf->RemoteName, remoteName, 8) == 0 &&
            std::memcmp(tf->SysId, sysId, 4) == 0) {
            nameEntry(tf, local);
            return tf;
        }
    // The newest record's block has room for the next one while it was not its last slot.
    DamFI_TaskFile *tf = s.TCAList;
    if (tf != nullptr && tf->Slot + 1u < DAMFI_TASKFILE_BLOCK) {
        const uint8_t slot = uint8_t(tf->Slot + 1u);
        ++tf;
        tf->Slot = slot;
        std::memcpy(tf->Tag, "QMV21TCA", 8);
    } else if ((tf = damfi::takeTaskFileBlock()) == nullptr) {
        SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_STORAGE, 2142);
        damfi::abend("A21M");
        return nullptr;
    }
    std::memcpy(tf->FileName, fileName, sizeof tf->FileName);
    std::memcpy(tf->SysId, sysId, sizeof tf->SysId);
    std::memcpy(tf->RemoteName, remoteName, sizeof tf->RemoteName);
    std::memcpy(tf->BrowseSetBuffer.Eye, "QMV21SBF", 8);
    std::memcpy(tf->ReadSetBuffer.Eye, "QMV21SBF", 8);
    nameEntry(tf, local);
    tf->Next = s.TCAList;
    s.TCAList = tf;
    return tf;
}

// Whether the command carries a key (not a record number) without KEYLENGTH.
bool keyWithoutLength(const PincaOptions *o) {
    const uint32_t f = o->Function;
    const bool keyed = f == KOVA_FN_READ || f == KOVA_FN_WRITE || f == KOVA_FN_DELETE ||
                       f == KOVA_FN_READNEXT || f == KOVA_FN_READPREV || f == KOVA_FN_STARTBR ||
                       f == KOVA_FN_RESETBR;
    return keyed && has(o, DAMFI_OPT_RIDFLD) && o->Values.RIDFLD.Ptr != nullptr &&
           !has(o, DAMFI_OPT_KEYLENGTH) && !has(o, DAMFI_OPT_RBA) && !has(o, DAMFI_OPT_RRN);
}

// DamFI_BrowseValidateFS with the entry held by *held; keepable: the hold may be a kept one (the caller
// ends it in its scope and never hands it on).
uint32_t validate(const char *FileName, RegDC_Hold *held, PincaOptions *Opts, DamFI_TaskFile **TaskFile,
                  bool *IsRemote, TCA_Task **Task, bool keepable) {
    TCA_Task *t = damfi::task();
    if (!damfi::section(t).Initialised) DamFI_TaskInit(); // once a task, the call only then
    *IsRemote = false;
    *Task = t;
    EIB *eib = t->EIBPtr.get();
    char name[9];
    const bool fits = padName(eib->EIBDS, name, FileName, FileName == Opts->Values.FILE.Str);
    std::memcpy(eib->EIBRSRCE, eib->EIBDS, sizeof eib->EIBRSRCE);
    DamFI_TCASection &s = damfi::section(t);
    const uint32_t reg = damfi::registerWork(t);
    if (reg != QMV_OK) return reg;

    RegDC_Hold &hold = *held;
    char sysId[5] = "";
    char remoteName[9] = "";
    bool byDefinition = false;
    // The record of the local triple, looked for once: it names the entry a kept hold takes.
    DamFI_TaskFile *const local = fits ? localRecord(s, name) : nullptr;
    if (!has(Opts, DAMFI_OPT_SYSID)) {
        const uint32_t rc = takeEntry(FileName, name, fits, keepable ? local : nullptr, &hold, t);
        if (rc != QMV_OK) return rc;
        const RegFI_IEntry *e = hold.entry<RegFI_IEntry>();
        if (remoteSys(e)) {
            byDefinition = true;
            damfi::copyName(sysId, e->RemoteSysId);
            damfi::copyName(remoteName, e->RemoteName[0] ? e->RemoteName : FileName);
        }
    } else {
        int32_t allowed = 1;
        RegSE_IsAccessAllowed(FileName, REGSE_CLASS_FILE, Opts->Values.SYSID.Str, &allowed);
        if (!allowed) {
            damfi::setResp(t, KOVA_RESP_NOTAUTH);
            return QMV_CONDITION;
        }
        if (sameSys(Opts->Values.SYSID.Str, localSysId())) {
            const uint32_t rc = takeEntry(FileName, name, fits, nullptr, &hold, t);
            if (rc != QMV_OK) return rc;
            if (remoteSys(hold.entry<RegFI_IEntry>())) {
                hold.end();
                return damfi::abend("AEY9");
            }
        } else {
            damfi::copyName(sysId, Opts->Values.SYSID.Str);
        }
    }
    const bool remote = sysId[0] != '\0';
    auto fail = [&](uint32_t resp) {
        hold.end();
        damfi::setResp(t, resp);
        return QMV_CONDITION;
    };
    if (remote && has(Opts, DAMFI_OPT_LENGTH) && Opts->Values.LENGTH.Half < 0) return fail(KOVA_RESP_LENGERR);
    if (has(Opts, DAMFI_OPT_KEYLENGTH) && Opts->Values.KEYLENGTH.Half < 0) return fail(KOVA_RESP_INVREQ);
    // Shipped by SYSID, a key has no definition here to take its length from: the program must give it.
    if (remote && !byDefinition && keyWithoutLength(Opts)) return fail(KOVA_RESP_INVREQ);

    DamFI_TaskFile *tf = taskFile(s, name, sysId, remoteName, remote ? nullptr : hold.entry<RegFI_IEntry>(),
                                  remote ? nullptr : local, !remote && fits);
    if (tf == nullptr) {
        hold.end();
        return QMV_ABEND;
    }
    *TaskFile = tf;
    if (Opts->Function == KOVA_FN_ENDBR)
        DamFI_FreeBrowseSetBuffer(tf, has(Opts, DAMFI_OPT_REQID) ? Opts->Values.REQID.Half : int16_t(0));
    if (!remote) return QMV_OK;

    *IsRemote = true;
    uint32_t added = 0;
    int16_t scratchLength = 0;
    char programName[9];
    damfi::copyName(programName, FileName);
    if (byDefinition) {
        const RegFI_IEntry *e = hold.entry<RegFI_IEntry>();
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
            // As the hold was taken: one held again is the store's, and so is its use.
            if (hold.toUse(&use) != QMV_OK || use == nullptr) {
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
            hold.end();
        }
    }
    uint32_t rc = damfi::checkShippedAreas(Opts);
    if (rc == QMV_OK) rc = ComFS_APPCReq(sysId, Opts);
    Opts->OpMask &= ~added;
    if (byDefinition) {
        damfi::copyName(Opts->Values.FILE.Str, programName);
    }
    if (rc == COMFS_REMOTE_ABEND) rc = damfi::abend("ASRA");
    return rc;
}

// The prologue of a command on the update that the task holds on a local file (READ UPDATE), without the
// entry's hold: the update's FRTE keeps the entry installed and open (a close waits for it, a delete is
// refused, a disable lets it finish) and only this task changes that FRTE, so the command needs only the
// definition's fields it checks, read by the entry's change count. False when the command takes the whole
// road (named by SYSID, no such update, a change of the entry beside the read, a file not updatable: that
// road gives the refusal); else true with *rc QMV_OK
// and the task file record in *TaskFile, or QMV_CONDITION when the access was refused.
bool ownUpdate(PincaOptions *Opts, DamFI_TaskFile **TaskFile, TCA_Task **Task, uint32_t *rc) {
    if (has(Opts, DAMFI_OPT_SYSID)) return false;
    TCA_Task *t = damfi::task();
    DamFI_TCASection &s = damfi::section(t);
    if (!s.Registered) return false; // registered in this task: its file control is set up too
    EIB *eib = t->EIBPtr.get();
    char name[9];
    if (!padName(eib->EIBDS, name, Opts->Values.FILE.Str, true)) return false;
    std::memcpy(eib->EIBRSRCE, eib->EIBDS, sizeof eib->EIBRSRCE);
    DamFI_TaskFile *tf = localRecord(s, name);
    if (tf == nullptr || !tf->UpdateHeld || !tf->InUse) return false;
    RegFI_IEntry definition;
    constexpr uint32_t from = offsetof(RegFI_IEntry, RemoteSysId);
    constexpr uint32_t size = offsetof(RegFI_IEntry, UpdateOpt) + sizeof(uint32_t) - from;
    if (!RegDC_ReadPinnedPart(REGDC_CLASS_FI, tf->InUse.get(), from, size,
                              reinterpret_cast<uint8_t *>(&definition) + from) ||
        remoteSys(&definition) || definition.UpdateOpt == REGFI_UPDATEOPT_NOTUPDATABLE)
        return false;
    *Task = t;
    int32_t allowed = 1;
    if (!RegSE_AllowedAtOnce(t->TCACache, definition.RSLKey))
        RegSE_FastIsAccessAllowed(&definition, Opts->Values.FILE.Str, REGSE_CLASS_FILE, &allowed);
    if (!allowed) {
        damfi::setResp(t, KOVA_RESP_NOTAUTH);
        *rc = QMV_CONDITION;
        return true;
    }
    *TaskFile = tf;
    *rc = QMV_OK;
    return true;
}

// DamFI_ValidateOpenFS with the entry held by *held.
uint32_t validateOpen(const char *FileName, RegDC_Hold *held, PincaOptions *Opts, DamFI_TaskFile **TaskFile,
                      bool *IsRemote, TCA_Task **Task, bool keepable) {
    const uint32_t rc = validate(FileName, held, Opts, TaskFile, IsRemote, Task, keepable);
    if (rc != QMV_OK || *IsRemote) return rc;
    const RegFI_IEntry *e = held->entry<RegFI_IEntry>();
    uint32_t resp = damfi::enableResp(e, 0);
    if (e->EnableStatus == REGFI_ENABLESTATUS_ENABLED &&
        (e->OpenStatus == REGFI_OPENSTATUS_OPEN || e->OpenStatus == REGFI_OPENSTATUS_CLOSED) &&
        !damfi::openInRegion(e)) {
        // The open has only the entry: the hold goes to it and comes back as it then is.
        RegFI_IEntry *handed = damfi::handOn(*held, FileName);
        if (handed == nullptr) return damfi::abend("A21M");
        const uint32_t open = DamFI_Open(handed, FileName);
        if (open == DAMFI_ENOT_HELD) { // the hold is gone: nothing to release
            (void)damfi::takeNotedAgain(handed);
            return QMV_ABEND;
        }
        *held = damfi::takeBack(handed);
        if (open == QMV_ABEND) {
            held->end();
            return QMV_ABEND;
        }
        if (open != QMV_OK) resp = KOVA_RESP_NOTOPEN;
    }
    if (resp == 0) return QMV_OK;
    held->end();
    damfi::setResp(*Task, resp);
    return QMV_CONDITION;
}

// check (validate or validateOpen) for a caller of the exported forms: the entry handed on, so that
// damfi::release ends its hold.
uint32_t handedOn(decltype(validate) check, const char *FileName, RegFI_IEntry **IEntry, PincaOptions *Opts,
                  DamFI_TaskFile **TaskFile, int32_t *IsRemote, TCA_Task **Task) {
    RegDC_Hold held;
    bool remote = false;
    const uint32_t rc = check(FileName, &held, Opts, TaskFile, &remote, Task, false);
    *IsRemote = remote;
    *IEntry = held ? damfi::handOn(held, FileName) : nullptr;
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t DamFI_BrowseValidateFS(const char *FileName, RegFI_IEntry **IEntry, PincaOptions *Opts,
                                            DamFI_TaskFile **TaskFile, int32_t *IsRemote, TCA_Task **Task) {
    return handedOn(validate, FileName, IEntry, Opts, TaskFile, IsRemote, Task);
}

KOVA_EXPORT uint32_t DamFI_ValidateOpenFS(const char *FileName, RegFI_IEntry **IEntry, PincaOptions *Opts,
                                          DamFI_TaskFile **TaskFile, int32_t *IsRemote, TCA_Task **Task) {
    return handedOn(validateOpen, FileName, IEntry, Opts, TaskFile, IsRemote, Task);
}

damfi::Command::Command(PincaOptions *o, Opens opens) : o_(o) {
    if (opens == Opens::OwnUpdate && ownUpdate(o, &tf_, &t_, &rc_)) {
        if (rc_ == QMV_OK) unheld_ = tf_->InUse;
        return;
    }
    rc_ = (opens == Opens::Yes ? validateOpen : validate)(o->Values.FILE.Str, &hold_, o, &tf_, &remote_, &t_,
                                                          true);
}

uint32_t damfi::Command::checkLength() {
    const uint32_t rc = DamFI_LengthValidate(o_, entry(), t_);
    return rc == QMV_OK ? rc : fail(rc);
}

uint32_t damfi::Command::checkKeyLength() {
    const uint32_t rc = DamFI_KeyLenValidate(o_, entry(), t_);
    return rc == QMV_OK ? rc : fail(rc);
}

FRTE *damfi::Command::update() {
    if (unheld_ != nullptr) return tf_->UpdateHeld;
    if (FRTE *f = DamFI_FindFRTE(entry(), DAMFI_FRTEUSE_UPDATE, 0); f != nullptr) return f;
    rc_ = refuse(enableResp(entry(), KOVA_RESP_INVREQ));
    return nullptr;
}
