// Security at attach: the task's user context (the terminal's signed-on user, if any, replaces the work
// item's), the link context of a task attached over a connection, the start classification against the
// transaction's invocation modes and the region state, and the debugging users of CEDF and CDCN.
#include "reg/se/regse.h"
#include "reg/se/src/regse_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// The same value as REGSE_RSLCHECK_NONE: a task whose RSLCheck is 2 checks no resources.
constexpr uint32_t CHECK_NONE = 2;
constexpr uint32_t EVENT_LINK = 3, EVENT_TRAN = 5, EVENT_DEBUG = 6, EVENT_START = 9;
// Bits of a definition's InvocationMode that tie a start to the region state. They lie above the
// facility bits (1 to 8) and the start type bits (0x10 to 0x80), so one word holds all three
// groups.
constexpr uint32_t MODE_AT_STARTUP = 0x100, MODE_SHUTDOWN_START = 0x400, MODE_SHUTDOWN_END = 0x800,
                   MODE_IMMEDIATE = 0x1000;

// Traces one set of keys as 24 bytes: the name zero-padded in 0-11 (a longer one is cut), the two
// transaction key words at 12, the resource key word at 20.
void keysEvent(uint32_t event, const char *name, const uint32_t tsl[2], uint32_t rsl) {
    if (!INFTR_WANTED(KOVA_COMP_SE, INFTR_CLASS_EVENT)) return;
    uint8_t data[24] = {};
    std::memcpy(data, name, strnlen(name, 12));
    std::memcpy(data + 12, tsl, 8);
    std::memcpy(data + 20, &rsl, 4);
    InfTR_TraceEvent(KOVA_COMP_SE, event, sizeof data, data);
}

// Null in a process without a task control area; RegSE_InitDebug and RegSE_StopDebug assert on
// that, RegSE_CheckStart just treats the start as not routed.
TCA_Task *myTask() {
    TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? &tca->Task : nullptr;
}

// The facility pointer may name something other than a terminal, so the class is tested before the
// entry is read as a terminal definition.
const RegTE_IEntry *principalTerminal(const TCA_Task &task) {
    const auto *use = static_cast<const RegDC_UseControl_t *>(task.PrinFacility.get());
    return use != nullptr && use->Class == REGDC_CLASS_TE
               ? reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get())
               : nullptr;
}

bool routedByPartner(const TCA_Task &task) {
    return task.TCA_ComSUBET.BackEnd != 0 && task.TCA_ComSUBET.Kind == 1;
}

} // namespace

// For a task attached over a connection, RegSE_InitLink must have run first: the link context is
// used here only if LinkValid is already set. The user id buffer must be writable, since a
// signed-on user is copied back into it for the caller.
KOVA_EXPORT uint32_t RegSE_InitTransaction(const char *tranId, const void *definition, const char *userId,
                                           const char *facilityId, int32_t *allowed) {
    SUPER_ASSERT(tranId != nullptr && definition != nullptr && userId != nullptr && facilityId != nullptr,
                 KOVA_COMP_SE, 18, "A57A", SUPER_HALT_TASK, "Invalid input - NULL pointer(s)");
    TCA_Task *task = myTask();
    RegSE_TCACache &b = task->TCACache;
    // RegSE_AllowedAtOnce compares this tag, so without it that quick answer is never given to the
    // task.
    std::memcpy(b.Tag, "QMV45TCA", 8);
    // A facility that is no terminal (a conversation) gives no terminal definition.
    const RegTE_IEntry *te = facilityId[0] != 0 ? principalTerminal(*task) : nullptr;
    char *user = const_cast<char *>(userId); // the caller's 9-byte buffer
    if (te != nullptr && te->SignedOnUser[0] != 0) SupOS_CopyText(user, 9, te->SignedOnUser);
    const auto *tran = static_cast<const RegTR_IEntry *>(definition);
    b.User.TSLCheck = tran->TSLCheck;
    b.User.RSLCheck = tran->RSLCheck;
    // The 64-bit key is split low word first: key 33 is bit 32 of the definition's value and
    // becomes bit 0 of TSLKey[1].
    b.TSLKey[0] = uint32_t(tran->TSLKey);
    b.TSLKey[1] = uint32_t(tran->TSLKey >> 32);
    SupOS_CopyText(b.User.UserId, sizeof b.User.UserId, user);
    SupOS_CopyText(b.User.TermId, sizeof b.User.TermId, te != nullptr ? te->Key : "");
    const RegSE_LinkCache *link = b.LinkValid != 0 ? &b.Link : nullptr;
    const uint32_t rc = RegSE_GetUserKeys(&b.User, link);
    RegSE_DropTaskUser();
    keysEvent(EVENT_TRAN, b.User.UserId, b.User.TSLKeyMask, b.User.RSLKeyMask);
    *allowed = RegSE_IsTSLAccessAllowed(&b.User, link, b.TSLKey);
    // An undefined user is reported but not refused by this code; the caller must look at *allowed
    // for the decision. Any other result of the key look-up is answered as QMV_OK.
    return rc == REGSE_WUSER_NOTDEFINED ? rc : QMV_OK;
}

KOVA_EXPORT void RegSE_InitLink(const void *CDIEntry) {
    SUPER_ASSERT(CDIEntry != nullptr, KOVA_COMP_SE, 17, "A57A", SUPER_HALT_TASK,
                 "Invalid input - NULL RegCO IEntry");
    const auto *cd = static_cast<const RegCO_IEntry *>(CDIEntry);
    RegSE_TCACache &b = myTask()->TCACache;
    // The whole field is cleared first, so that nothing of a longer, earlier id remains behind a
    // shorter one.
    std::memset(b.Link.ConnectionId, 0, sizeof b.Link.ConnectionId);
    SupOS_CopyText(b.Link.ConnectionId, sizeof b.Link.ConnectionId, cd->Key);
    // Without a link user the connection's own masks limit the task; with one, that user's key
    // lists replace them entirely.
    if (cd->LinkUserId[0] == 0) {
        b.Link.RSLKeyMask = cd->RSLKeyMask;
        b.Link.TSLKeyMask[0] = uint32_t(cd->TSLKeyMask);
        b.Link.TSLKeyMask[1] = uint32_t(cd->TSLKeyMask >> 32);
    } else {
        RegUS_IEntry user;
        if (RegUS_GetRun(cd->LinkUserId, &user) == QMV_OK) {
            b.Link.RSLKeyMask = user.RSLKeyList;
            b.Link.TSLKeyMask[0] = user.TSLKeyList[0];
            b.Link.TSLKeyMask[1] = user.TSLKeyList[1];
        } else {
            // An undefined link user does not stop the attach here: the link stays valid but
            // contributes no keys, not even the public one.
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV045117W, 212, cd->LinkUserId);
            b.Link.RSLKeyMask = 0;
            b.Link.TSLKeyMask[0] = b.Link.TSLKeyMask[1] = 0;
        }
    }
    b.Link.RemoteSysSecurity = cd->RemoteSysSecurity;
    b.LinkValid = 1;
    keysEvent(EVENT_LINK, b.Link.ConnectionId, b.Link.TSLKeyMask, b.Link.RSLKeyMask);
}

// Two stages: the definition must first allow the facility and start type, then, for
// REGSE_CHECKSTART_STATE, the current region state. Each refusal logs its own message.
KOVA_EXPORT int32_t RegSE_CheckStart(const void *definition, uint32_t facilityType, uint32_t startType,
                                     int32_t checkType) {
    SUPER_ASSERT(facilityType == REGSE_FACILITYTYPE_NO_FACILITY ||
                     facilityType == REGSE_FACILITYTYPE_OUTPUT_TERMINAL ||
                     facilityType == REGSE_FACILITYTYPE_INOUT_TERMINAL ||
                     facilityType == REGSE_FACILITYTYPE_COMMS_LINK,
                 KOVA_COMP_SE, 74, "A57A", SUPER_HALT_TASK, "Cannot have facility type 0x%x for start",
                 unsigned(facilityType));
    SUPER_ASSERT(startType == REGSE_STARTTYPE_UNKNOWN || startType == REGSE_STARTTYPE_USER ||
                     startType == REGSE_STARTTYPE_ATI || startType == REGSE_STARTTYPE_TRIGGERED ||
                     startType == REGSE_STARTTYPE_INTERNAL_ATI,
                 KOVA_COMP_SE, 75, "A57A", SUPER_HALT_TASK, "Cannot have start type 0x%x for start",
                 unsigned(startType));
    const auto *tran = static_cast<const RegTR_IEntry *>(definition);
    const uint32_t modes = tran->InvocationMode;
    if (INFTR_WANTED(KOVA_COMP_SE, INFTR_CLASS_EVENT)) {
        uint8_t data[20] = {};
        std::memcpy(data, tran->Key, strnlen(tran->Key, 8));
        std::memcpy(data + 8, &facilityType, 4);
        std::memcpy(data + 12, &startType, 4);
        std::memcpy(data + 16, &modes, 4);
        InfTR_TraceEvent(KOVA_COMP_SE, EVENT_START, sizeof data, data);
    }
    // Every needed bit must be present. A user start at an input/output terminal needs 4 | 0x10 =
    // 0x14; modes of 0x04 give 0x04 and fail. An unknown start type is 0 and adds no demand.
    const uint32_t need = facilityType | startType;
    if ((modes & need) != need) {
        const TCA_Task *task = myTask();
        const bool routed =
            facilityType == REGSE_FACILITYTYPE_COMMS_LINK && task != nullptr && routedByPartner(*task);
        // A routed start over a link may pass as if made at a terminal. With modes 0x14, a user
        // start over a link needs 0x18 and fails, but its terminal form 0x14 is allowed.
        const uint32_t asTerminal = startType | REGSE_FACILITYTYPE_INOUT_TERMINAL;
        if (!routed || (modes & asTerminal) != asTerminal) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV045003E, routed ? 166 : 100, tran->Key);
            return 0;
        }
    }
    // Stays false for a region state that the switch does not name, so such a start is refused.
    bool ok = false;
    if (checkType == REGSE_CHECKSTART_MODES) {
        ok = true;
    } else if (checkType == REGSE_CHECKSTART_STATE) {
        switch (ConCO_RCAptr->Perm.RegionState) {
        case CONCO_STATE_STARTING:
            ok = (modes & MODE_AT_STARTUP) != 0;
            break;
        case CONCO_STATE_RUNNING:
            ok = true;
            break;
        case CONCO_STATE_IMMEDIATE_SHUTDOWN:
            ok = (modes & MODE_IMMEDIATE) != 0;
            break;
        case CONCO_STATE_NORMAL_SHUTDOWN:
            // In a normal shutdown only user starts need the mode bit; the other start types go
            // on. The second stage asks its bit of every start type.
            ok = startType != REGSE_STARTTYPE_USER || (modes & MODE_SHUTDOWN_START) != 0;
            break;
        case CONCO_STATE_SECOND_SHUTDOWN:
            ok = (modes & MODE_SHUTDOWN_END) != 0;
            break;
        default:
            break;
        }
    } else {
        SUPER_ABEND_TASK("checkType is MODES or STATE", KOVA_COMP_SE, 211, "Invalid CheckType = %d (%X)",
                         int(checkType), unsigned(checkType));
    }
    if (!ok) SupER_Log(SUPER_CONSOLE, kova::msg::QMV045005E, 101);
    return ok ? 1 : 0;
}

// The debugging user must be checked in the same way as the task's user, internally or externally.
// Only a task without resource checks (2) accepts any RSLCheck of the debugger; the reverse, task
// 0 and debugger 2, is refused.
KOVA_EXPORT int32_t RegSE_IsDebugAccessAllowed(const RegSE_UserCache *TaskUser,
                                               const RegSE_UserCache *DebugUser, const RegSE_LinkCache *Link,
                                               const uint32_t TSLKey[2]) {
    if (TaskUser->TSLCheck != DebugUser->TSLCheck) return 0;
    if (TaskUser->RSLCheck != DebugUser->RSLCheck && TaskUser->RSLCheck != CHECK_NONE) return 0;
    return RegSE_IsTSLAccessAllowed(DebugUser, Link, TSLKey);
}

KOVA_EXPORT uint32_t RegSE_InitDebug(int32_t Type, const char *UserId, const char *TermId, int32_t *Allowed) {
    TCA_Task *task = myTask();
    SUPER_ASSERT(task != nullptr, KOVA_COMP_SE, 56, "A57A", SUPER_HALT_TASK,
                 "Requested to debug task with NULL TCA!");
    RegSE_TCACache &b = task->TCACache;
    // Any type other than CEDF is taken as CDCN.
    const int32_t i = Type == REGSE_DEBUGTYPE_CEDF ? 0 : 1;
    if (i == 0)
        SUPER_ASSERT(b.DebugValid[0] == 0, KOVA_COMP_SE, 57, "A57A", SUPER_HALT_TASK,
                     "Recursive debug request!");
    RegSE_UserCache &d = b.Debug[i];
    // Clearing the context also supplies the terminators, as at most 8 and 4 characters are copied
    // into fields of 9 and 5.
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.UserId, UserId, strnlen(UserId, 8));
    if (i == 0)
        std::memcpy(d.TermId, TermId, strnlen(TermId, 4));
    else
        std::memcpy(d.TermId, b.User.TermId, sizeof d.TermId);
    // The check modes are those recorded from the CEDF or CDCN transaction definition, not those
    // of the task's transaction.
    const RegSE_RCA *r = RegSE_RCABlock();
    d.TSLCheck = i == 0 ? r->CEDFTSLCheck : r->CDCNTSLCheck;
    d.RSLCheck = i == 0 ? r->CEDFRSLCheck : r->CDCNRSLCheck;
    const uint32_t rc = RegSE_GetUserKeys(&d, nullptr);
    // A CEDF user at the task's own terminal is held to the link's keys too. The public resource
    // key (bit 24) and transaction key 1 are put back after the masking: user 0x1000006 with link
    // 0x0000002 leaves 0x1000002. The high transaction word has no such bit to restore.
    if (i == 0 && b.LinkValid != 0 && std::strcmp(d.TermId, b.User.TermId) == 0) {
        d.RSLKeyMask = (d.RSLKeyMask & b.Link.RSLKeyMask) | 0x1000000u;
        d.TSLKeyMask[0] = (d.TSLKeyMask[0] & b.Link.TSLKeyMask[0]) | 1u;
        d.TSLKeyMask[1] &= b.Link.TSLKeyMask[1];
    }
    keysEvent(EVENT_DEBUG, d.UserId, d.TSLKeyMask, d.RSLKeyMask);
    if (RegSE_IsDebugAccessAllowed(&b.User, &d, b.LinkValid != 0 ? &b.Link : nullptr, b.TSLKey)) {
        *Allowed = 1;
        // Raised only on admission. From then on RegSE_AllowedAtOnce answers false, so resource
        // checks go through the full check.
        b.DebugValid[i] = 1;
    } else {
        *Allowed = 0;
    }
    return rc == REGSE_WUSER_NOTDEFINED ? rc : QMV_OK;
}

// Only the flag is cleared; the user's context stays in the block until the next RegSE_InitDebug
// of that type overwrites it. A second stop answers REGSE_WDEBUG_NOT_ACTIVE.
KOVA_EXPORT uint32_t RegSE_StopDebug(int32_t Type) {
    TCA_Task *task = myTask();
    SUPER_ASSERT(task != nullptr, KOVA_COMP_SE, 58, "A57A", SUPER_HALT_TASK,
                 "Requested to stop debugging task with NULL TCA!");
    uint32_t &valid = task->TCACache.DebugValid[Type == REGSE_DEBUGTYPE_CEDF ? 0 : 1];
    if (valid == 0) return REGSE_WDEBUG_NOT_ACTIVE;
    valid = 0;
    return QMV_OK;
}
