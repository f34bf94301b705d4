// Key masks and access checks. A user context holds its keys as masks (resource keys 1-24 and the public
// bit 24, transaction keys 1-64 with key 1 public); a check passes when the mask holds the resource's or
// the transaction's key. Checks read the task's own security block without locks and take copies of
// definitions through the store.
#include "reg/se/regse.h"
#include "reg/se/src/regse_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc_again.h"
#include "reg/fi/regfi.h"
#include "reg/jo/regjo.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "reg/td/regtd.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t PUBLIC_RSL = 0x1000000u;
constexpr uint32_t CHECK_EXTERNAL = REGSE_RSLCHECK_EXTERNAL, CHECK_NONE = REGSE_RSLCHECK_NONE;
constexpr uint32_t EVENT_USER_KEYS = 4;

const char *const kClassName[6] = {"FD", "TSD", "TDD", "JD", "PD", "TD"};

bool validClass(int32_t c) {
    return c >= 0 && c <= 5;
}

uint32_t classMode(const RegSE_RCA &b, int32_t c) {
    switch (c) {
    case 0:
        return b.FileRSLCheck;
    case 1:
        return b.TemporaryStorageRSLCheck;
    case 2:
        return b.TransientDataRSLCheck;
    case 3:
        return b.JournalRSLCheck;
    case 4:
        return b.ProgramRSLCheck;
    default:
        return b.TransactionRSLCheck;
    }
}

// A copy of any class's entry, by name.
union AnyEntry {
    AnyEntry() {}
    RegFI_IEntry fi;
    RegTS_IEntry ts;
    RegTD_IEntry td;
    RegJO_IEntry jo;
    RegPR_IEntry pr;
    RegTR_IEntry tr;
};

uint32_t copyOf(int32_t c, const char *name, AnyEntry *e) {
    switch (c) {
    case 0:
        return RegFI_GetRun(name, &e->fi);
    case 1:
        return RegTS_GetRun(name, &e->ts);
    case 2:
        return RegTD_GetRun(name, &e->td);
    case 3:
        return RegJO_GetRun(name, &e->jo);
    case 4:
        return RegPR_GetRun(name, &e->pr);
    default:
        return RegTR_GetRun(name, &e->tr);
    }
}

const char *tranId() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.TranId : "";
}

// Whether the process's external manager takes checks.
bool esmLoaded() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr && tca->Perm.RegSE_ESM.Loaded != 0;
}

// The terminal entry of TermId: the principal facility's when it is that terminal, else a copy.
const RegTE_IEntry *terminalOf(const char *termId, RegTE_IEntry *copy) {
    const TCA *tca = TasTA_MyTCA();
    const auto *use =
        tca != nullptr ? static_cast<const RegDC_UseControl_t *>(tca->Task.PrinFacility.get()) : nullptr;
    const auto *te = use != nullptr && use->Class == REGDC_CLASS_TE
                         ? reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get())
                         : nullptr;
    if (te != nullptr && std::strncmp(te->Key, termId, 4) == 0) return te;
    const uint32_t rc = RegTE_GetRun(termId, copy);
    SUPER_ASSERT(rc == QMV_OK, KOVA_COMP_SE, 62, "A57A", SUPER_HALT_TASK, "Must find terminal for termid %s",
                 termId);
    return copy;
}

// A resource name as a line shows it: at most 16 characters, without the blanks that pad a queue name.
struct Shown {
    char text[17] = {};
    explicit Shown(const char *name) {
        size_t n = strnlen(name, 16);
        while (n > 0 && name[n - 1] == ' ')
            --n;
        std::memcpy(text, name, n);
    }
};

void logDenial(const char *name, int32_t c, const RegSE_UserCache &user, uint32_t msn) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV045001I, msn, Shown(name).text, kClassName[c], user.UserId, tranId());
}

} // namespace

RegSE_TCACache *RegSE_TaskBlock(void) {
    TCA *tca = TasTA_MyTCA();
    if (tca == nullptr || std::memcmp(tca->Task.TCACache.Tag, "QMV45TCA", 8) != 0) return nullptr;
    return &tca->Task.TCACache;
}

namespace {

// The key sets of the user its task start read, for that task's next look-up of the same user's keys: kept
// by the task's thread, named by the task's area and number, taken once and dropped at the task's attach.
struct TaskUserKeys {
    const TCA *Area;
    int32_t Task;
    char UserId[9];
    uint32_t RSLKeyList;
    uint32_t TSLKeyList[2];
};
thread_local constinit TaskUserKeys taskUserKeys __attribute__((tls_model("initial-exec"))) = {};

// The user's key sets: the ones task start kept when they are this task's of this user, else from a copy of
// the definition. False when the user is not defined.
bool userKeys(const char *userId, uint32_t *rsl, uint32_t tsl[2]) {
    TaskUserKeys &kept = taskUserKeys;
    if (kept.Area != nullptr) {
        const TCA *tca = TasTA_TheTCA;
        const bool mine = kept.Area == tca && kept.Task == tca->TaskNumber &&
                          std::strncmp(kept.UserId, userId, sizeof kept.UserId) == 0;
        kept.Area = nullptr;
        if (mine) {
            *rsl = kept.RSLKeyList;
            tsl[0] = kept.TSLKeyList[0];
            tsl[1] = kept.TSLKeyList[1];
            return true;
        }
    }
    RegUS_IEntry user;
    if (RegUS_GetRun(userId, &user) != QMV_OK) return false;
    *rsl = user.RSLKeyList;
    tsl[0] = user.TSLKeyList[0];
    tsl[1] = user.TSLKeyList[1];
    return true;
}

} // namespace

void RegSE_DropTaskUser() {
    taskUserKeys.Area = nullptr;
}

namespace {

// The part of a user's definition that a task's start reads, from the key sets to the operator id (the
// password lies beyond it): the thread's last copy of it, taken again only when the store changed the entry.
constexpr uint32_t USER_PART_AT = uint32_t(offsetof(RegUS_IEntry, TSLKeyList));
constexpr uint32_t USER_PART_SIZE =
    uint32_t(offsetof(RegUS_IEntry, OpID) + sizeof(RegUS_IEntry::OpID)) - USER_PART_AT;
static_assert(offsetof(RegUS_IEntry, RSLKeyList) >= USER_PART_AT &&
              offsetof(RegUS_IEntry, KOVAPassword) >= USER_PART_AT + USER_PART_SIZE);
struct StartUser {
    RegDC_KeptCopy Kept;
    RegUS_IEntry User; // only the part is ever written
};
thread_local StartUser startUser;

} // namespace

KOVA_EXPORT bool RegSE_ReadTaskUser(const char *userId, char *opId) {
    TaskUserKeys &kept = taskUserKeys;
    kept.Area = nullptr;
    StartUser &start = startUser;
    const RegUS_IEntry &user = start.User;
    if (RegDC_GetPartKept(REGDC_CLASS_US, userId, &start.Kept, USER_PART_AT, USER_PART_SIZE,
                          reinterpret_cast<char *>(&start.User) + USER_PART_AT) != QMV_OK)
        return false;
    std::memcpy(opId, user.OpID, sizeof user.OpID);
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return true;
    SupOS_CopyText(kept.UserId, sizeof kept.UserId, userId);
    kept.RSLKeyList = user.RSLKeyList;
    kept.TSLKeyList[0] = user.TSLKeyList[0];
    kept.TSLKeyList[1] = user.TSLKeyList[1];
    kept.Task = tca->TaskNumber;
    kept.Area = tca;
    return true;
}

KOVA_EXPORT uint32_t RegSE_GetUserKeys(RegSE_UserCache *User, const RegSE_LinkCache *Link) {
    SUPER_ASSERT(User != nullptr, KOVA_COMP_SE, 20, "U5701", SUPER_HALT_REGION,
                 "Invalid input - NULL UserCache");
    uint32_t rc = QMV_OK;
    User->RSLKeyMask = 0;
    User->TSLKeyMask[0] = User->TSLKeyMask[1] = 0;
    RegTE_IEntry copy;
    const RegTE_IEntry *te = User->TermId[0] != 0 ? terminalOf(User->TermId, &copy) : nullptr;
    if (Link != nullptr && Link->RemoteSysSecurity == 0 && (te == nullptr || te->RoutedSurrogate == 0)) {
        User->RSLKeyMask = Link->RSLKeyMask;
        User->TSLKeyMask[0] = Link->TSLKeyMask[0];
        User->TSLKeyMask[1] = Link->TSLKeyMask[1];
    } else {
        if (te != nullptr && te->IsPrinter != 0) {
            User->RSLKeyMask = te->RSLKeyList;
            User->TSLKeyMask[0] = te->TSLKeyList[0];
            User->TSLKeyMask[1] = te->TSLKeyList[1];
        } else if (User->UserId[0] != 0 && std::strcmp(User->UserId, RegSE_RegionName()) != 0) {
            if (!userKeys(User->UserId, &User->RSLKeyMask, User->TSLKeyMask)) {
                if (std::getenv("KOVA_SUPPRESS_BAD_USER") == nullptr)
                    SupER_Log(SUPER_CSMT, kova::msg::QMV045006W, 21, User->UserId);
                rc = REGSE_WUSER_NOTDEFINED;
            }
        }
        if (Link != nullptr) {
            User->RSLKeyMask &= Link->RSLKeyMask;
            User->TSLKeyMask[0] &= Link->TSLKeyMask[0];
            User->TSLKeyMask[1] &= Link->TSLKeyMask[1];
        }
    }
    User->RSLKeyMask |= PUBLIC_RSL;
    User->TSLKeyMask[0] |= 1u;
    if (INFTR_WANTED(KOVA_COMP_SE, INFTR_CLASS_EVENT)) {
        uint8_t event[24] = {};
        std::memcpy(event, User->UserId, sizeof User->UserId);
        std::memcpy(event + 12, User->TSLKeyMask, 8);
        std::memcpy(event + 20, &User->RSLKeyMask, 4);
        InfTR_TraceEvent(KOVA_COMP_SE, EVENT_USER_KEYS, sizeof event, event);
    }
    return rc;
}

namespace {

// The resource key of an entry of class c.
inline uint32_t keyOf(int32_t c, const void *Entry) {
    switch (c) {
    case REGSE_CLASS_FILE:
        return static_cast<const RegFI_IEntry *>(Entry)->RSLKey;
    case REGSE_CLASS_TSQUEUE:
        return static_cast<const RegTS_IEntry *>(Entry)->RSLKey;
    case REGSE_CLASS_TDQUEUE:
        return static_cast<const RegTD_IEntry *>(Entry)->RSLKey;
    case REGSE_CLASS_JOURNAL:
        return static_cast<const RegJO_IEntry *>(Entry)->RSLKey;
    case REGSE_CLASS_PROGRAM:
        return static_cast<const RegPR_IEntry *>(Entry)->RSLKey;
    case REGSE_CLASS_TRANSACTION:
        return static_cast<const RegTR_IEntry *>(Entry)->RSLKey;
    default:
        SUPER_ABEND_TASK("ResourceClass is a REGSE_CLASS_ value", KOVA_COMP_SE, 42, "Unknown resource class");
        return 0;
    }
}

// Whether the resource check of a user context goes to the external manager: the transaction and the
// region's mode for the class ask for it and the process has the manager loaded.
inline bool externalCheck(uint32_t RSLCheck, uint32_t ClassMode) {
    return RSLCheck == CHECK_EXTERNAL && ClassMode == CHECK_EXTERNAL && esmLoaded();
}

} // namespace

KOVA_EXPORT void RegSE_GetRSLKey(int32_t ResourceClass, const void *Entry, uint32_t *RSLKey) {
    SUPER_ASSERT(Entry != nullptr && RSLKey != nullptr, KOVA_COMP_SE, 34, "A57A", SUPER_HALT_TASK,
                 "Invalid input - NULL ptr(s)");
    *RSLKey = keyOf(ResourceClass, Entry);
}

// Internally the link plays no part: its keys are folded into the user's masks already; the external manager
// is told its name. An external check the process cannot make (no manager loaded) is made internally.
KOVA_EXPORT int32_t RegSE_IsTSLAccessAllowed(const RegSE_UserCache *User, const RegSE_LinkCache *Link,
                                             const uint32_t TSLKey[2]) {
    SUPER_ASSERT(User != nullptr && TSLKey != nullptr, KOVA_COMP_SE, 13, "A57A", SUPER_HALT_TASK,
                 "Invalid input - NULL ptr(s)");
    if (User->TSLCheck == CHECK_EXTERNAL && esmLoaded()) {
        if (RegSE_ExternalTSLCheck(*User, Link) == 0) return 1;
        SupER_Log(SUPER_CSMT, kova::msg::QMV045004E, 15, User->UserId, tranId());
        return 0;
    }
    if ((User->TSLKeyMask[0] & TSLKey[0]) != 0 || (User->TSLKeyMask[1] & TSLKey[1]) != 0) return 1;
    SupER_Log(SUPER_CSMT, kova::msg::QMV045004E, 19, User->UserId, tranId());
    return 0;
}

KOVA_EXPORT int32_t RegSE_IsRSLAccessAllowed(const RegSE_UserCache *User, const RegSE_LinkCache *Link,
                                             uint32_t RSLCheck, const void *Entry, int32_t ResourceClass,
                                             const char *ResourceName, uint32_t ClassMode,
                                             int32_t AccessMode) {
    SUPER_ASSERT(User != nullptr && ResourceName != nullptr, KOVA_COMP_SE, 3, "A57A", SUPER_HALT_TASK,
                 "Invalid input - NULL ptr(s)");
    if (externalCheck(RSLCheck, ClassMode)) {
        if (RegSE_ExternalRSLCheck(*User, Link, Entry, ResourceClass, ResourceName) == 0) return 1;
        if (AccessMode != REGSE_ACCESSCHECKMODE_QUIET) logDenial(ResourceName, ResourceClass, *User, 7);
        return 0;
    }
    SUPER_ASSERT(Entry != nullptr, KOVA_COMP_SE, 34, "A57A", SUPER_HALT_TASK, "Invalid input - NULL ptr(s)");
    if ((User->RSLKeyMask & keyOf(ResourceClass, Entry)) != 0) return 1;
    if (AccessMode != REGSE_ACCESSCHECKMODE_QUIET) logDenial(ResourceName, ResourceClass, *User, 9);
    return 0;
}

KOVA_EXPORT uint32_t RegSE_AccessAllowed(int32_t AccessMode, const void *Entry, const char *ResourceName,
                                         int32_t ResourceClass, const char *SysId, int32_t *Allowed) {
    SUPER_ASSERT(AccessMode == REGSE_ACCESSCHECKMODE_NORMAL || AccessMode == REGSE_ACCESSCHECKMODE_FAST ||
                     AccessMode == REGSE_ACCESSCHECKMODE_QUIET,
                 KOVA_COMP_SE, 2, "A57A", SUPER_HALT_TASK, "Unknown access mode [%d]", int(AccessMode));
    SUPER_ASSERT(validClass(ResourceClass), KOVA_COMP_SE, 12, "A57A", SUPER_HALT_TASK, "Unknown class [%d]",
                 int(ResourceClass));
    const RegSE_TCACache *block = RegSE_TaskBlock();
    // No transaction attached: a process of the region's own acts as the region.
    if (block == nullptr || block->User.RSLCheck == CHECK_NONE) {
        *Allowed = 1;
        return QMV_OK;
    }
    const char *name = ResourceName != nullptr ? ResourceName : "";
    if (AccessMode == REGSE_ACCESSCHECKMODE_NORMAL && SysId != nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV045001I, 11, name, kClassName[ResourceClass], block->User.UserId,
                  tranId());
        *Allowed = 0;
        return QMV_OK;
    }
    // The region's mode for the class matters only to a context whose transaction checks externally.
    const bool anyExternal = block->User.RSLCheck == CHECK_EXTERNAL ||
                             (block->DebugValid[0] != 0 && block->Debug[0].RSLCheck == CHECK_EXTERNAL) ||
                             (block->DebugValid[1] != 0 && block->Debug[1].RSLCheck == CHECK_EXTERNAL);
    const uint32_t mode = anyExternal ? classMode(*RegSE_RCABlock(), ResourceClass) : 0;
    AnyEntry copy;
    if (AccessMode == REGSE_ACCESSCHECKMODE_NORMAL) {
        if (copyOf(ResourceClass, name, &copy) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV045002W, 5, Shown(name).text, kClassName[ResourceClass]);
            return REGSE_WRESOURCE_NOTDEFINED;
        }
        Entry = &copy;
    } else if (Entry != nullptr && RegSE_AllowedAtOnce(*block, keyOf(ResourceClass, Entry))) {
        // The common case of a held entry: the task user's internal check alone.
        *Allowed = 1;
        return QMV_OK;
    }
    const RegSE_LinkCache *link = block->LinkValid != 0 ? &block->Link : nullptr;
    if (!RegSE_IsRSLAccessAllowed(&block->User, link, block->User.RSLCheck, Entry, ResourceClass, name, mode,
                                  AccessMode)) {
        *Allowed = 0;
        return QMV_OK;
    }
    for (int i = 0; i < 2; ++i) {
        const RegSE_UserCache &debug = block->Debug[i];
        if (block->DebugValid[i] == 0 || debug.RSLCheck == CHECK_NONE) continue;
        if (!RegSE_IsRSLAccessAllowed(&debug, nullptr, debug.RSLCheck, Entry, ResourceClass, name, mode,
                                      AccessMode)) {
            *Allowed = 0;
            return QMV_OK;
        }
    }
    *Allowed = 1;
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegSE_IsAccessAllowed(const char *Key, int32_t AuthClass, const char *SysId,
                                           int32_t *Allowed) {
    return RegSE_AccessAllowed(REGSE_ACCESSCHECKMODE_NORMAL, nullptr, Key, AuthClass, SysId, Allowed);
}

KOVA_EXPORT uint32_t RegSE_FastIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                               int32_t *Allowed) {
    return RegSE_AccessAllowed(REGSE_ACCESSCHECKMODE_FAST, IEntry, Key, AuthClass, nullptr, Allowed);
}

KOVA_EXPORT uint32_t RegSE_QuietIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                                int32_t *Allowed) {
    return RegSE_AccessAllowed(REGSE_ACCESSCHECKMODE_QUIET, IEntry, Key, AuthClass, nullptr, Allowed);
}

KOVA_EXPORT uint64_t RegSE_TaskKeyMask(void) {
    const RegSE_TCACache *block = RegSE_TaskBlock();
    if (block == nullptr) return 0;
    return uint64_t(block->User.TSLKeyMask[0]) | (uint64_t(block->User.TSLKeyMask[1]) << 32);
}
