// ASSIGN: values about the issuing task, its principal facility and the region, one option at a time. An
// option without a value for this task raises INVREQ for the command but does not stop the others.
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca_out.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/td/regtd.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"

using namespace pinca_out;

namespace {

// TasTA_DoAssign gathers what the options share into one Context, then takes the argument list in
// order. needsTerminal screens each option number, and answer writes the value straight into that
// option's area, with facility, fci and startCode working out those that depend on how the task
// was started. A refusal sets a flag that becomes QMV_CONDITION after the last option, and
// TasTA_Assign turns that into the raised condition. The numbers below are compared with the
// Number of each argument entry, so a new option needs a case in answer and, if it reads the
// terminal's entry, one in needsTerminal too.
enum : uint32_t {
    A_ABCODE = 1,
    A_APPLID = 18,
    A_BTRANS = 31,
    A_COLOR = 39,
    A_CWALENG = 51,
    A_EXTDS = 105,
    A_FACILITY = 107,
    A_FCI = 109,
    A_GCHARS = 124,
    A_GCODES = 125,
    A_HILIGHT = 130,
    A_KATAKANA = 169,
    A_MAPCOLUMN = 186,
    A_MAPHEIGHT = 189,
    A_MAPLINE = 190,
    A_MAPWIDTH = 193,
    A_MSRCONTROL = 206,
    A_NETNAME = 208,
    A_OPCLASS = 243,
    A_OPERKEYS = 248,
    A_OPID = 249,
    A_OPSECURITY = 251,
    A_OUTLINE = 253,
    A_PRINSYSID = 296,
    A_PROGRAM = 302,
    A_PS = 305,
    A_QNAME = 311,
    A_RESTART = 334,
    A_SCRNHT = 350,
    A_SCRNWD = 351,
    A_SIGDATA = 364,
    A_SOSI = 369,
    A_STARTCODE = 373,
    A_SYSID = 384,
    A_TCTUALENG = 395,
    A_TERMCODE = 397,
    A_TWALENG = 421,
    A_UNATTEND = 423,
    A_USERID = 433,
    A_VALIDATION = 435,
    A_NEXTTRANSID = 455,
    A_ODBCHNDLLIST = 840,
    A_ODBCLISTLEN = 841,
    // Not an option but the base of the message numbers: facility uses 170, fci 171, startCode 172
    // and answer 173, so the number tells which switch met a value it does not know.
    ASG_MSN = 170,
};

// Options that need a principal terminal.
bool needsTerminal(uint32_t op) {
    // Some of these, such as BTRANS and GCHARS, get a constant answer and never read the entry;
    // listing them is what refuses them without a terminal. NETNAME, OPID, USERID, TERMCODE and
    // others that can be answered another way are left out and test for the terminal themselves.
    switch (op) {
    case A_BTRANS:
    case A_COLOR:
    case A_EXTDS:
    case A_GCHARS:
    case A_GCODES:
    case A_HILIGHT:
    case A_KATAKANA:
    case A_MAPCOLUMN:
    case A_MAPHEIGHT:
    case A_MAPLINE:
    case A_MAPWIDTH:
    case A_MSRCONTROL:
    case A_OPCLASS:
    case A_OPERKEYS:
    case A_OUTLINE:
    case A_PS:
    case A_SCRNHT:
    case A_SCRNWD:
    case A_SOSI:
    case A_UNATTEND:
    case A_VALIDATION:
    case A_NEXTTRANSID:
    case A_ODBCHNDLLIST:
        return true;
    default:
        return false;
    }
}

// Holds borrowed pointers into the task, its terminal use and the region, so it must not outlive
// the command. TasTA_DoAssign fills it by position: a field added or moved here must be added or
// moved there as well.
struct Context {
    const PincaOptions *Opts;
    const TCA *Tca;
    const RegTE_IEntry *Terminal; // null without a principal terminal
    const char *TerminalId;
    const RegRE_IEntry *Region;
    int32_t StartType;
    uint64_t KeyMask;
    bool Conversation; // the principal facility is an active conversation
    // Derived from Conversation, so Kind counts only while the conversation is active.
    bool Kind0;        // ... of kind 0
    uint32_t StartFlags;
};

// Any nonzero setting becomes 0xFF: a definition value of 1 or 4 reads the same to the program.
void flag(void *area, uint32_t set) {
    const uint8_t b = set != 0 ? 0xFF : 0x00;
    std::memcpy(area, &b, 1);
}
void byte(void *area, uint8_t b) {
    std::memcpy(area, &b, 1);
}
// The low n bytes of v, most significant first.
void bigEndian(void *area, uint64_t v, int n) {
    auto *out = static_cast<uint8_t *>(area);
    // Fills from the last byte backwards: v = 0x0102 with n = 3 gives 00 01 02. Bits of v above n
    // bytes are dropped.
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        out[i] = uint8_t(v & 0xFF);
}

// The terminal's id, or the four bytes of EIBTRMID without a terminal.
void terminalOrEIB(const Context &c, void *area) {
    // Without a terminal the EIB field is copied as it stands, not through text, and the task must
    // already have its EIB.
    if (c.Terminal != nullptr)
        text(c.Opts, area, Name<4>(c.TerminalId).s, 4);
    else
        std::memcpy(area, c.Tca->Task.EIBPtr->EIBTRMID, 4);
}

bool facility(const Context &c, void *area) {
    switch (c.StartType) {
    case CONTI_STARTTYPE_NONE:
        terminalOrEIB(c, area);
        return true;
    case CONTI_STARTTYPE_START_DATA:
    case CONTI_STARTTYPE_START:
    case CONTI_STARTTYPE_INTERNAL:
    case CONTI_STARTTYPE_STARTUP:
    case CONTI_STARTTYPE_FEPI:
        // A started task has no fallback to EIBTRMID: without a terminal the option is refused.
        if (c.Terminal == nullptr) return false;
        text(c.Opts, area, Name<4>(c.TerminalId).s, 4);
        return true;
    case CONTI_STARTTYPE_TRIGGERED: {
        // Four characters and a closing zero, since the name is also the key for the definition
        // lookup.
        char queue[5] = {};
        ConTI_GetQueueName(c.Tca, queue);
        RegTD_IEntry def;
        // A queue whose definition cannot be read counts as one that is not a file.
        if (RegDC_GetRun(REGDC_CLASS_TD, queue, &def) == QMV_OK && def.FacilityType == REGTD_FACILITY_FILE)
            return false;
        terminalOrEIB(c, area);
        return true;
    }
    default:
        SUPER_ABEND_TASK("c.StartType is a start type FACILITY answers", KOVA_COMP_TA, ASG_MSN,
                         "Unknown StartType: %d", c.StartType);
        return false;
    }
}

// Has an answer for each start type listed, even where facility refuses: a START without a
// terminal gives INVREQ for FACILITY but 0x00 here.
uint8_t fci(const Context &c) {
    switch (c.StartType) {
    case CONTI_STARTTYPE_NONE:
        return 0x01;
    case CONTI_STARTTYPE_START_DATA:
    case CONTI_STARTTYPE_FEPI:
        return 0x10;
    case CONTI_STARTTYPE_START:
    case CONTI_STARTTYPE_INTERNAL:
        return 0x00;
    case CONTI_STARTTYPE_TRIGGERED:
        return c.Terminal != nullptr ? 0x01 : 0x08;
    case CONTI_STARTTYPE_STARTUP:
        return 0x04;
    default:
        SUPER_ABEND_TASK("c.StartType is a start type FCI answers", KOVA_COMP_TA, ASG_MSN + 1,
                         "StartType = [%#x]", unsigned(c.StartType));
        return 0;
    }
}

const char *startCode(const Context &c) {
    switch (c.StartType) {
    case CONTI_STARTTYPE_NONE:
        // The link flags count only for this start type. Target alone gives "D", target with
        // syncpoint "DS", and syncpoint without target still "TD".
        if ((c.StartFlags & COMSU_BET_DPL_TARGET) != 0)
            return (c.StartFlags & COMSU_BET_DPL_SYNCPOINT) ? "DS" : "D";
        return "TD";
    case CONTI_STARTTYPE_START_DATA:
        return "SD";
    case CONTI_STARTTYPE_START:
    case CONTI_STARTTYPE_INTERNAL:
        return "S";
    case CONTI_STARTTYPE_TRIGGERED:
        return "QD";
    case CONTI_STARTTYPE_STARTUP:
        return "U";
    case CONTI_STARTTYPE_FEPI:
        return "SZ";
    default:
        SUPER_ABEND_TASK("c.StartType is a start type STARTCODE answers", KOVA_COMP_TA, ASG_MSN + 2,
                         "StartType = [%#x]", unsigned(c.StartType));
        return "";
    }
}

// Answers one option into area: false when it has no value for this task.
bool answer(const Context &c, uint32_t op, void *area) {
    // Null for options that needsTerminal does not list, so their cases must test t. The listed
    // ones use it unchecked and rely on the screen in TasTA_DoAssign.
    const RegTE_IEntry *t = c.Terminal;
    const TCA_Task &task = c.Tca->Task;
    switch (op) {
    case A_ABCODE: {
        char code[6] = {};
        const uint32_t abend = c.Tca->Perm.AbendInfo.LatestAbend;
        // With no abend recorded the code stays an empty string, and the option still counts as
        // answered.
        if (abend != 0) SupER_AbToStr(code, abend);
        text(c.Opts, area, code, 4);
        return true;
    }
    case A_APPLID:
        text(c.Opts, area, Name<8>(c.Region->LocalLUName).s, 8);
        return true;
    case A_BTRANS:
    case A_MSRCONTROL:
    case A_UNATTEND:
    case A_RESTART:
        byte(area, 0x00);
        return true;
    case A_COLOR:
        flag(area, t->Foreground);
        return true;
    case A_CWALENG:
        half(area, c.Region->CWASize);
        return true;
    case A_EXTDS:
        flag(area, t->ExtDS);
        return true;
    case A_FACILITY:
        return facility(c, area);
    case A_FCI:
        byte(area, fci(c));
        return true;
    case A_GCHARS:
    case A_GCODES:
        half(area, 0);
        return true;
    case A_HILIGHT:
        flag(area, t->Highlight);
        return true;
    case A_KATAKANA:
        flag(area, t->Katakana);
        return true;
    case A_MAPCOLUMN:
    case A_MAPHEIGHT:
    case A_MAPLINE:
    case A_MAPWIDTH:
        // Screen mapping records no map in the terminal's entry yet: as before any map was sent.
        return false;
    case A_NETNAME:
        if (t != nullptr) {
            text(c.Opts, area, Name<8>(t->NetName).s, 8);
            return true;
        }
        // Without a terminal, a kind 0 conversation is named by its connection's definition,
        // looked up by the conversation's SysId. If that cannot be read the option is refused.
        if (c.Kind0) {
            RegCO_IEntry co;
            if (RegDC_GetRun(REGDC_CLASS_CO, Name<4>(task.TCA_ComSUBET.SysId).s, &co) != QMV_OK) return false;
            text(c.Opts, area, Name<8>(co.RemoteLUName).s, 8);
            return true;
        }
        return false;
    case A_OPCLASS:
        std::memset(area, 0, 3);
        return true;
    case A_OPERKEYS:
        bigEndian(area, c.KeyMask, 8);
        return true;
    case A_OPID:
        text(c.Opts, area, t != nullptr ? Name<3>(t->OperatorId).s : Name<3>(task.OpId).s, 3);
        return true;
    case A_OPSECURITY:
        // The low three bytes of the mask OPERKEYS gives whole: for 0x12345678 OPERKEYS writes 00
        // 00 00 00 12 34 56 78 and OPSECURITY writes 34 56 78.
        bigEndian(area, c.KeyMask & 0xFFFFFFu, 3);
        return true;
    case A_OUTLINE:
        flag(area, t->Outline);
        return true;
    case A_PRINSYSID:
        // Wider than Kind0: an active conversation of any kind but 1 is answered, provided its
        // SysId is filled in.
        if (!c.Conversation || task.TCA_ComSUBET.SysId[0] == '\0' || task.TCA_ComSUBET.Kind == 1)
            return false;
        text(c.Opts, area, Name<4>(task.TCA_ComSUBET.SysId).s, 4);
        return true;
    case A_PROGRAM: {
        const TasPR_ProgramLevel *level = task.TasPR.CurrentLevel.get();
        // With no program level current the name is empty, not refused.
        text(c.Opts, area, level != nullptr ? Name<8>(level->CurrentProg.ProgName).s : "", 8);
        return true;
    }
    case A_PS:
        flag(area, t->ProgramSymbols);
        return true;
    case A_QNAME: {
        char queue[5] = {};
        if (ConTI_GetQueueName(c.Tca, queue) != 0) return false;
        text(c.Opts, area, queue, 4);
        return true;
    }
    case A_SCRNHT:
        half(area, t->NumLines);
        return true;
    case A_SCRNWD:
        half(area, t->NumColumns);
        return true;
    case A_SIGDATA: {
        // No distributed-program conversation records a signal yet: the flag reads as not set.
        const bool dtp = c.Conversation && task.TCA_ComSUBET.Kind == 0;
        // dtp and Kind0 make the same test, so with or without a terminal the option is answered
        // exactly when the principal facility is an active conversation of kind 0.
        if (t != nullptr ? !dtp : !c.Kind0) return false;
        std::memset(area, 0, 4);
        return true;
    }
    case A_SOSI:
        flag(area, t->SOSI);
        return true;
    case A_STARTCODE:
        text(c.Opts, area, startCode(c), 2);
        return true;
    case A_SYSID:
        text(c.Opts, area, Name<4>(c.Region->LocalSysId).s, 4);
        return true;
    case A_TCTUALENG:
        half(area, t != nullptr ? t->TCTUALen : 0);
        return true;
    case A_TERMCODE: {
        // These two bytes are the answer for a kind 0 conversation without a terminal. A
        // terminal's own type replaces them, and any other task is refused before the area is
        // touched.
        uint8_t code[2] = {0xC0, 0xF0};
        if (t != nullptr) {
            code[0] = t->TermType;
            code[1] = t->TermSubType;
        } else if (!c.Kind0) {
            return false;
        }
        std::memcpy(area, code, 2);
        return true;
    }
    case A_TWALENG: {
        // The length comes from the transaction definition that the task's use holds; without a
        // use or an entry it is 0.
        const auto *use = static_cast<const RegDC_UseControl_t *>(task.TranUse.get());
        const auto *def =
            use != nullptr ? reinterpret_cast<const RegTR_IEntry *>(use->IEntry.get()) : nullptr;
        half(area, def != nullptr ? uint16_t(def->TWASize) : 0);
        return true;
    }
    case A_USERID:
        if (t != nullptr) {
            text(c.Opts, area, Name<8>(t->SignedOnUser).s, 8);
            return true;
        }
        // Without a terminal the task's own user is given only to a kind 0 conversation or the
        // target of a distributed link.
        if (!c.Kind0 && (c.StartFlags & COMSU_BET_DPL_TARGET) == 0) return false;
        text(c.Opts, area, Name<8>(task.UserId).s, 8);
        return true;
    case A_VALIDATION:
        flag(area, t->Validation);
        return true;
    case A_NEXTTRANSID:
        text(c.Opts, area, Name<4>(t->NextTransId).s, 4);
        return true;
    case A_ODBCHNDLLIST:
        // Nothing adds to the task's database-handle chain yet: an empty chain writes nothing.
        return true;
    // Not screened for a terminal, so a task without one reads 0 here while ODBCHNDLLIST is
    // refused.
    case A_ODBCLISTLEN:
        half(area, 0);
        return true;
    default:
        SUPER_ABEND_TASK("op is an ASSIGN option", KOVA_COMP_TA, ASG_MSN + 3, "OpCode = [%#x]", unsigned(op));
        return false;
    }
}

} // namespace

// Reports a refusal only through its return code and raises nothing itself; areas already written
// keep their values.
KOVA_EXPORT uint32_t TasTA_DoAssign(PincaOptions *opts) {
    INFTR_ENTRY(KOVA_COMP_TA, "()");
    const TCA *tca = TasTA_MyTCA();
    const auto *use = static_cast<const RegDC_UseControl_t *>(tca->Task.PrinFacility.get());
    const uint32_t flags = tca->Task.TCA_ComSUBET.Flags;
    Context c{opts,
              tca,
              use != nullptr ? reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get()) : nullptr,
              use != nullptr ? use->Key : "",
              ConCO_RCAptr->Perm.RegionRecord.get(),
              ConTI_GetStartType(),
              RegSE_TaskKeyMask(),
              (flags & COMSU_BET_PRINCIPAL_ACTIVE) != 0,
              false,
              flags};
    // Set after the initialiser, which leaves it false, because it depends on Conversation.
    c.Kind0 = c.Conversation && tca->Task.TCA_ComSUBET.Kind == 0;
    bool invreq = false;
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        const PinCA_ArgEntry &e = opts->ArgList[i];
        // Must come before answer, which would otherwise read through a null terminal. It applies
        // even to an entry without an area.
        if (needsTerminal(e.Number) && c.Terminal == nullptr) {
            invreq = true;
            continue;
        }
        // An entry without an area is passed over and does not raise the condition.
        if (e.Area != nullptr && !answer(c, e.Number, e.Area)) invreq = true;
    }
    INFTR_RETURN_RC(invreq ? QMV_CONDITION : QMV_OK);
}

KOVA_EXPORT uint32_t TasTA_Assign(PincaOptions *opts) {
    const uint32_t rc = TasTA_DoAssign(opts);
    // Raised once after the whole list, however many options were refused: for COLOR and SYSID
    // without a terminal, SYSID is already stored by now.
    if (rc == QMV_CONDITION) TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    return rc;
}
