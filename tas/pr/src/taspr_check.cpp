// Whether a program may run: its definition looked up (autoinstalled when missing), enabled, local or
// routable, allowed; the use counted, a task-level use of the definition taken and the program description
// filled from it. Also the exported variant that checks the name first.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_again.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>

namespace taspr {

void *useEntry(const RegDC_UseControl_t *use) {
    return use == nullptr ? nullptr : use->IEntry.get();
}

void endUse(RegDC_UseControl_t *use) {
    if (use == nullptr || RegDC_EndUseRun(use) == QMV_OK) return;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV015007E, 0);
    SUPER_FAIL("RegDC_EndUseRun(use) == QMV_OK", KOVA_COMP_PR, TASPR_MSN_USE, "U1507", SUPER_HALT_REGION,
               "UsePtr: %#X", RegionWord(use));
}

uint16_t programCacheSize() {
    const TasPR_RCA *s = TasPR_Section();
    return s == nullptr ? 0 : s->ProgramCacheSize;
}

uint32_t cobolCacheOn() {
    const TasPR_RCA *s = TasPR_Section();
    return s == nullptr ? 0 : s->CobolCacheOn;
}

const char *localSysId() {
    const RCA *rca = ConCO_RCAptr;
    const RegRE_IEntry *def = rca == nullptr ? nullptr : rca->Perm.RegionRecord.get();
    return def == nullptr ? "" : def->LocalSysId;
}

uint16_t maxServer() {
    const RCA *rca = ConCO_RCAptr;
    const RegRE_IEntry *def = rca == nullptr ? nullptr : rca->Perm.RegionRecord.get();
    return def == nullptr ? 1 : def->MaxServer;
}

} // namespace taspr

namespace {

void copyName(char *to, size_t size, const char *from) {
    SupOS_CopyText(to, size, from);
}

void release(RegPR_IEntry *entry) {
    if (RegDC_DeltaIEntry(REGDC_CLASS_PR, entry, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015012E, 0);
        SUPER_FAIL("RegDC_DeltaIEntry(REGDC_CLASS_PR, entry, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK",
                   KOVA_COMP_PR, TASPR_MSN_CHECK, "U1512", SUPER_HALT_REGION,
                   "Failed to delta RegPR structure");
    }
}

// The task's transaction for a message, read only when one is written.
struct Tran {
    char text[5];
    Tran() { taspr::tranId(text); }
};

bool exists(const char *name) {
    return RegDC_ExistsRun(REGDC_CLASS_PR, name) == QMV_OK;
}

// The security check of checks 0 and 5: QMV_OK, or the refusal with its message.
uint32_t accessAllowed(const char *Name, const char *SysId) {
    int32_t allowed = 0;
    if (RegSE_IsAccessAllowed(Name, REGSE_CLASS_PROGRAM, SysId, &allowed) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV015033E, 0, Tran().text, Name);
        return TASPR_NOT_AVAILABLE;
    }
    if (!allowed) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015002E, 0, TasTA_MyTCA()->Task.UserId, Name);
        return TASPR_NOT_AUTHORISED;
    }
    return QMV_OK;
}

// A run counted in the definition's statistics and the region's load count, on a hold or a use of the entry:
// each item by one atomic step, as the loader counts and the statistics read and reset them.
void countRun(RegPR_IEntry *entry) {
    std::atomic_ref<uint32_t>(entry->UseStats.Value).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(entry->KindStats.Value).store(1, std::memory_order_relaxed);
    // One atomic step: a reset under the section mutex comes before or after it, as with the mutex.
    std::atomic_ref<uint32_t>(taspr::section()->LoadStats.Value).fetch_add(1, std::memory_order_relaxed);
}

// The definition the thread checked last, kept with its copy: the next check of the same name (a task checks
// its transaction's program at every start) takes its use without the store's lookup and copies the
// definition again only when the store has another entry under the name or changed this one since. The copy
// is read only inside the check that made it.
struct KeptCheck {
    RegDC_KeptCopy Kept;
    RegPR_IEntry Copy;
};
thread_local KeptCheck lastChecked;
// The program the thread's last LINK used, so that a LINK of the same name takes its use without the lookup;
// its name as nameWord gives it.
struct RememberedLink {
    uint64_t Name;
    RegDC_AgainHint Hint;
};
__thread RememberedLink lastLinked __attribute__((tls_model("initial-exec")));

// A name of 1 to 8 characters in a field of 9 bytes (the command's PROGRAM) as one word, its bytes from its
// end on zero: two names are equal exactly when their words are. 0 for a longer one.
uint64_t nameWord(const char *field) {
    uint64_t w;
    std::memcpy(&w, field, sizeof w);
    const uint64_t zeros = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull; // lowest: the end
    if (zeros == 0) return field[8] == '\0' ? w : 0;
    return w & ((1ull << (__builtin_ctzll(zeros) & ~7)) - 1);
}

// A use of Name's definition (Name a field of 9 bytes), from the kept hint while the store still has that
// entry under that name: kept in the calling level's cell, on no list, while the cell is free (the LINK ends
// the use before the caller's level can end); else a listed use.
uint32_t useToLink(const char *Name, RegDC_UseControl_t **use) {
    const uint64_t name = nameWord(Name);
    if (lastLinked.Hint.Entry != nullptr && name != 0 && name == lastLinked.Name) {
        TasPR_ProgramLevel *caller = taspr::task()->CurrentLevel.get();
        const uint32_t rc = caller != nullptr ? RegDC_UseAgainIn(REGDC_CLASS_PR, &lastLinked.Hint,
                                                                 taspr::linkUseOf(caller), use)
                                              : RegDC_UseAgain(REGDC_CLASS_PR, &lastLinked.Hint, use);
        if (rc != REGDC_WENTRY_NOTFOUND) return rc;
    }
    const uint32_t rc = RegDC_UseRun(REGDC_CLASS_PR, Name, use);
    if (rc == QMV_OK && name != 0) {
        lastLinked.Name = name;
        RegDC_KeepForAgain(&lastLinked.Hint, static_cast<const RegDC_Private_t *>(taspr::useEntry(*use)));
    }
    return rc;
}

// Name's definition held (autoinstalled when missing), or null.
RegPR_IEntry *holdDefinition(const char *Name) {
    void *pinned = nullptr;
    if (RegDC_GetPtrRun(REGDC_CLASS_PR, Name, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK &&
        TasPR_ProgramAutoInstall(Name, 1) == QMV_OK)
        RegDC_GetPtrRun(REGDC_CLASS_PR, Name, &pinned, REGDC_DELTAMODE_CANCEL);
    return static_cast<RegPR_IEntry *>(pinned);
}

// Name's definition for a check: a use of it in *use and the thread's kept copy of it, taken again only when
// it changed (without the entry's lock unless a change ran beside the copy); else, when there is no whole
// copy or no such definition yet, the entry held (autoinstalled when missing) with *use null; null when there
// is none.
RegPR_IEntry *definitionFor(const char *Name, RegDC_UseControl_t **use) {
    *use = nullptr;
    KeptCheck &kept = lastChecked;
    if (RegDC_UseRunKept(REGDC_CLASS_PR, Name, &kept.Kept, &kept.Copy, use) == QMV_OK) return &kept.Copy;
    *use = nullptr;
    return holdDefinition(Name);
}

// The description of a local program from its held definition.
void describeLocal(TasPR_ProgInfo *Info, const RegPR_IEntry *entry, const char *Name) {
    copyName(Info->ProgName, sizeof Info->ProgName, Name);
    Info->CacheIndex = entry->ProgramNumber;
    Info->CacheVersion = entry->ProgCopyGeneration;
    Info->Resident = entry->Resident;
    copyName(Info->PathName, sizeof Info->PathName, entry->PathName);
}

} // namespace

KOVA_EXPORT uint32_t TasPR_CheckProg(const char *Name, int32_t Check, TasPR_ProgInfo *Info, char *SysId,
                                     char *TranId, int32_t *Exists) {
    if (Info == nullptr)
        SUPER_ABEND_TASK("Info != nullptr", KOVA_COMP_PR, TASPR_MSN_CHECK, "ProgInfo pointer NULL");
    if (Check < TASPR_CHECK_AUTH || Check > TASPR_CHECK_EXISTS)
        SUPER_ABEND_TASK("!(Check < TASPR_CHECK_AUTH || Check > TASPR_CHECK_EXISTS)", KOVA_COMP_PR,
                         TASPR_MSN_CHECK, "Unknown Check: %d", Check);
    if (Name == nullptr || Name[0] == '\0') {
        SupER_Log(SUPER_CSMT, kova::msg::QMV015003E, 0, Tran().text);
        return TASPR_NOT_AVAILABLE;
    }
    if (Check == TASPR_CHECK_EXISTS) {
        if (Exists != nullptr) *Exists = 1;
        if (!exists(Name) && (TasPR_ProgramAutoInstall(Name, 1) != QMV_OK || !exists(Name))) {
            copyName(Info->ProgName, sizeof Info->ProgName, Name);
            Info->UsePtr = nullptr;
            if (Exists != nullptr) *Exists = 0;
            return QMV_OK;
        }
    }
    if (Check == TASPR_CHECK_AUTH || Check == TASPR_CHECK_EXISTS) {
        if (const uint32_t refused = accessAllowed(Name, SysId); refused != QMV_OK) return refused;
        copyName(Info->ProgName, sizeof Info->ProgName, Name);
        Info->UsePtr = nullptr;
        return QMV_OK;
    }
    RegDC_UseControl_t *use = nullptr;
    RegPR_IEntry *entry = definitionFor(Name, &use);
    uint32_t refusal = QMV_OK;
    const bool remote = entry != nullptr && RegRE_IsRemoteSysId(entry->RemoteSysId) != 0;
    if (entry == nullptr || entry->ProgType != TASPR_PROGTYPE_PROGRAM) {
        refusal = TASPR_NOT_AVAILABLE;
    } else if (entry->EnableStatus != TASPR_ENABLED) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015032E, 0, Tran().text, Name);
        refusal = TASPR_NOT_AVAILABLE;
    } else if (remote && SysId == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015031E, 0, Name, Tran().text);
        refusal = TASPR_NOT_AVAILABLE;
    } else if (Check == TASPR_CHECK_AUTH_AND_DATABASE || Check == TASPR_CHECK_AUTH_DATABASE_DO_STATS) {
        int32_t allowed = 0;
        if (RegSE_FastIsAccessAllowed(entry, Name, REGSE_CLASS_PROGRAM, &allowed) != QMV_OK || !allowed) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV015002E, 0, TasTA_MyTCA()->Task.UserId, Name);
            refusal = TASPR_NOT_AUTHORISED;
        }
    }
    if (refusal != QMV_OK) {
        if (use != nullptr)
            taspr::endUse(use);
        else if (entry != nullptr)
            release(entry);
        return refusal;
    }
    if (Check == TASPR_CHECK_DATABASE_DO_STATS || Check == TASPR_CHECK_AUTH_DATABASE_DO_STATS)
        countRun(use != nullptr ? static_cast<RegPR_IEntry *>(taspr::useEntry(use)) : entry);
    // Described from the held entry before its hold becomes a use: a use does not keep another server from
    // changing the entry in place beside a read.
    if (remote) {
        std::strcpy(SysId, entry->RemoteSysId);
        copyName(Info->ProgName, sizeof Info->ProgName,
                 entry->RemoteName[0] != '\0' ? entry->RemoteName : Name);
    } else {
        describeLocal(Info, entry, Name);
    }
    if (TranId != nullptr) std::strcpy(TranId, entry->TransId);
    if (use == nullptr &&
        (RegDC_DeltaUseIEntry(REGDC_CLASS_PR, entry, nullptr, REGDC_DELTAMODE_QUICK, &use) != QMV_OK ||
         use == nullptr)) {
        Info->UsePtr = nullptr;
        SupER_Log(SUPER_CSMT, kova::msg::QMV015011E, 0);
        SUPER_FAIL("the use of the program's definition was taken", KOVA_COMP_PR, TASPR_MSN_CHECK, "A154",
                   SUPER_HALT_TASK, "Failed to get Use Control structure");
    }
    if (remote) TasPR_Task()->RemoteUsePtr = use;
    Info->UsePtr = use;
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasPR_CheckProgMore(const char *Name, int32_t Check, TasPR_ProgInfo *Info, char *SysId,
                                         char *TranId, int32_t *Exists) {
    const size_t n = Name == nullptr ? 0 : std::strlen(Name);
    if (n < 1 || n > 8 || std::strpbrk(Name, "./\\") != nullptr) return TASPR_INVALID_NAME;
    uint32_t rc = TasPR_CheckProg(Name, Check, Info, SysId, TranId, Exists);
    if (rc == TASPR_NOT_AVAILABLE) {
        RegPR_IEntry copy;
        if (RegDC_GetRun(REGDC_CLASS_PR, Name, &copy) != QMV_OK || copy.ProgType != TASPR_PROGTYPE_PROGRAM)
            rc = TASPR_NO_DEFINITION;
    } else if (rc == QMV_OK && Check == TASPR_CHECK_AUTH_AND_DATABASE) {
        taspr::endUse(Info->UsePtr.get());
        Info->UsePtr = nullptr;
    }
    return rc;
}

namespace {

// What a LINK's check reads of the program's definition, copied out of the used entry: the description's
// fields straight into it.
struct LinkFields {
    TasPR_ProgInfo *Info;
    uint32_t ProgType, EnableStatus;
    char RemoteSysId[5], TransId[5];
};

void readLinkFields(const void *at, void *arg) {
    const auto *entry = static_cast<const RegPR_IEntry *>(at);
    auto &f = *static_cast<LinkFields *>(arg);
    f.ProgType = entry->ProgType;
    f.EnableStatus = entry->EnableStatus;
    std::memcpy(f.RemoteSysId, entry->RemoteSysId, sizeof f.RemoteSysId);
    std::memcpy(f.TransId, entry->TransId, sizeof f.TransId);
    f.Info->CacheIndex = entry->ProgramNumber;
    f.Info->CacheVersion = entry->ProgCopyGeneration;
    f.Info->Resident = entry->Resident;
    copyName(f.Info->PathName, sizeof f.Info->PathName, entry->PathName);
}

} // namespace

namespace taspr {

// The use comes first (one look-up, no entry lock), then the security check with only the use held, then
// the fields the check needs are read from the use and the run counted; a refusal other than security's
// ends the use and leaves the checks, with their messages, to the two-step way (Info's fields may have
// been written meanwhile).
bool checkToLink(const char *Name, TasPR_ProgInfo *Info, char *TranId, uint32_t *rc) {
    RegDC_UseControl_t *use = nullptr;
    if (Name == nullptr || Name[0] == '\0' || useToLink(Name, &use) != QMV_OK) return false;
    if (const uint32_t refused = accessAllowed(Name, nullptr); refused != QMV_OK) {
        endUse(use);
        *rc = refused;
        return true;
    }
    LinkFields f{Info, 0, 0, {}, {}};
    if (RegDC_ReadUsedFields(use, readLinkFields, &f) != QMV_OK) {
        endUse(use);
        return false;
    }
    const bool runs = f.ProgType == TASPR_PROGTYPE_PROGRAM && f.EnableStatus == TASPR_ENABLED &&
                      RegRE_IsRemoteSysId(f.RemoteSysId) == 0;
    if (!runs) {
        endUse(use);
        return false;
    }
    countRun(static_cast<RegPR_IEntry *>(useEntry(use)));
    copyName(Info->ProgName, sizeof Info->ProgName, Name);
    copyName(TranId, sizeof f.TransId, f.TransId);
    Info->UsePtr = use;
    *rc = QMV_OK;
    return true;
}

} // namespace taspr
