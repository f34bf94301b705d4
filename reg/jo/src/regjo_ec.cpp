// INQUIRE JOURNALNUM through the store's generic INQUIRE engine, with the journal number turned into its
// two-digit key and back, and SET JOURNALNUM, which opens, closes or switches a journal through the journal
// component.
#include "reg/jo/regjo.h"

#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc_ec.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Both commands turn the journal number into a text key, look the journal up with RegJO_GetRun and
// report through the condition raised for the current task. INQUIRE hands its options to the
// store's engine, which calls back into RegJO_ECMapErrors for the outcome and
// RegJO_SpecialInqOptHndlr for OPENSTATUS. SET reads its options itself, checks that the journal
// exists and may be accessed, and only then lets the journal component act.
constexpr uint16_t COMPONENT = 71;

// Values of OPENSTATUS. INQUIRE answers only with 257 or 19; 265 and 1 have a meaning only as
// actions of SET.
enum : uint32_t {
    STATUS_CLOSED = 19,
    STATUS_OPEN = 257,
    STATUS_SWITCH = 265,
    STATUS_UNCHANGED = 1,
};

// OPENSTATUS has no field offset because the special handler supplies it. The two disk states are
// answered from the entry as they are stored, for example 260 for the current disk and 258 for a
// ready one.
const IEntryMapping kJournalMap[] = {
    {int32_t(KOVA_OP_OPENSTATUS), 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 2, {257, 265, 19, -1}, 0, 0},
    {int32_t(KOVA_OP_DISKASTATUS),
     int32_t(offsetof(RegJO_IEntry, DiskAStatus)),
     REGRE_OPTYPE_CVDA,
     0,
     0,
     0,
     0,
     {-1},
     0,
     0},
    {int32_t(KOVA_OP_DISKBSTATUS),
     int32_t(offsetof(RegJO_IEntry, DiskBStatus)),
     REGRE_OPTYPE_CVDA,
     0,
     0,
     0,
     0,
     {-1},
     0,
     0},
    {0, 0, REGRE_OPTYPE_END, 0, 0, 0, 0, {-1}, 0, 0},
};

// The key of journal number n: at least two digits ("05"; 123 and -5 name no journal).
void keyOf(int16_t n, char *key, size_t size) {
    // The precision pads digits and does not count the sign: 5 gives "05", -5 gives "-05" and 123
    // gives "123". The longest result, "-32768", takes seven bytes with its NUL, so a buffer of
    // eight is enough.
    std::snprintf(key, size, "%.*d", 2, int(n));
}

// The decimal digits at the start of key.
uint16_t numberOf(const char *key) {
    // Stops at the first character that is not a digit: "12" gives 12, while "-05" and an empty
    // key give 0.
    uint32_t n = 0;
    for (; *key >= '0' && *key <= '9'; ++key)
        n = n * 10 + uint32_t(*key - '0');
    return uint16_t(n);
}

} // namespace

// Resp2 is not used, and the trace shows 0 in its place. The end of a browse and a missing browse
// are ordinary conditions here; a code outside the list abends the task.
KOVA_EXPORT uint32_t RegJO_ECMapErrors(uint32_t Error, uint32_t) {
    INFTR_ENTRY(COMPONENT, "(Error [%x], resp2 [%d])", Error, 0);
    switch (Error) {
    case 0:
        TasTA_RaiseCondition(0);
        INFTR_RETURN_RC(QMV_OK);
    case REGJO_WENTRY_NOTFOUND:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_JIDERR, 1));
    case REGJO_WEND_BROWSE:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_END));
    case REGJO_WBROWSE_ACTIVE:
    case REGJO_WNO_BROWSE:
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_ILLOGIC));
    default:
        SUPER_ABEND_TASK("Error is a code the command maps", COMPONENT, 7110, "Unexpected error");
        INFTR_RETURN_RC(QMV_ABEND);
    }
}

KOVA_EXPORT uint32_t RegJO_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    INFTR_ENTRY(COMPONENT, "(Options [%p], IEntry [%p], IEntryMap [%p])", static_cast<void *>(Options),
                IEntry, static_cast<const void *>(Row));
    if (Row->OpCode != int32_t(KOVA_OP_OPENSTATUS)) {
        SUPER_ABEND_TASK("Row->OpCode == int32_t(KOVA_OP_OPENSTATUS)", COMPONENT, 7111,
                         "Non-special pinca option <%d> passed to special option handler", int(Row->OpCode));
        INFTR_RETURN_RC(0);
    }
    int32_t status = 0;
    // The state is asked of the journal component instead of being read from the entry's
    // OpenStatus field.
    DamJO_GetOpenStatus(IEntry, &status);
    if (status != int32_t(DAMJO_OPENSTATUS_CLOSED) && status != int32_t(DAMJO_OPENSTATUS_OPEN)) {
        SUPER_ABEND_TASK(
            "!(status != int32_t(DAMJO_OPENSTATUS_CLOSED) && status != int32_t(DAMJO_OPENSTATUS_OPEN))",
            COMPONENT, 7112, "Unexpected OPENSTATUS value - [%d]", int(status));
        INFTR_RETURN_RC(0);
    }
    const uint32_t value = status == int32_t(DAMJO_OPENSTATUS_OPEN) ? STATUS_OPEN : STATUS_CLOSED;
    // A null area gets no answer. The copy is exactly four bytes, and memcpy makes the alignment
    // of the program's area irrelevant.
    if (void *area = Options->ArgList[AgIndex].Area; area != nullptr) std::memcpy(area, &value, 4);
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t RegJO_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    // The engine's key is text: the JOURNALNUM aggregate lends its word to the key buffer meanwhile.
    char key[31] = {};
    RegJO_IEntry work;
    int16_t at = -1;
    PinCA_ArgEntry saved = {};
    bool next = false;
    // Runs on until both options are found, because NEXT may stand after JOURNALNUM and decides
    // how the saved word is to be read. Only the first JOURNALNUM is replaced.
    for (int16_t i = 0; i < Options->ListCount && (at < 0 || !next); ++i) {
        PinCA_ArgEntry &a = Options->ArgList[i];
        if (a.Number == KOVA_OP_JOURNALNUM && at < 0) {
            at = i;
            // Must come before Area is set: the pointer overlays the word that holds the program's
            // number.
            saved = a;
            a.Area = key;
        } else if (a.Number == REGDC_OPT_NEXT) {
            next = true;
        }
    }
    // With NEXT the word is the address of the program's area, not a number, so the key stays
    // empty and the browse fills it.
    if (at >= 0 && !next) keyOf(saved.Value16, key, sizeof key - 1);
    const uint32_t rc =
        RegDC_ECInquire(Options, &work, kJournalMap, REGSE_CLASS_JOURNAL, int32_t(KOVA_OP_JOURNALNUM), 30,
                        RegJO_ECMapErrors, RegJO_GetRun, RegJO_StartBrowseRun, RegJO_NextBrowseRun,
                        RegJO_EndBrowseRun, RegJO_SpecialInqOptHndlr);
    if (at >= 0) {
        PinCA_ArgEntry &a = Options->ArgList[at];
        // A NEXT that fails reports 0, whatever the key buffer holds. Without NEXT the number is
        // read back from the key even after a condition.
        const uint16_t number = next && rc != QMV_OK ? 0 : numberOf(key);
        // Has to precede the writes below: until now Area points at the local key buffer, and
        // leaving it there would give the caller a pointer to a dead stack frame. Without NEXT
        // only the low 16 bits then change, so 0x5555FFFB (-5) comes back as 0x55550000.
        a = saved; // the program's whole word comes back, also after a condition
        if (next) {
            if (a.Area != nullptr) std::memcpy(a.Area, &number, 2);
        } else {
            a.Value16 = int16_t(number);
        }
    }
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t RegJO_MapErrors(TCA_Task *, uint32_t Error) {
    INFTR_ENTRY(COMPONENT, "(error code %d)", int(Error));
    if (Error == REGJO_WENTRY_NOTFOUND) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_JIDERR, 1));
    // The message splits the code into its low 21 bits and the two bits above them;
    // REGJO_EINVALID_KEY, 0x23A0001A, would show as Num 26, Type 1.
    SUPER_HALT_REGION_U5701("Error == REGJO_WENTRY_NOTFOUND", COMPONENT, 7113,
                            "Uncatered for return :Num(%d) Type(%d)", int(Error & 0x1FFFFFu),
                            int((Error >> 21) & 3u));
    INFTR_RETURN_RC(QMV_ABEND);
}

KOVA_EXPORT uint32_t RegJO_ECSet(PincaOptions *Options) {
    // Tested ahead of the trace entry, which already reads ListCount; for the same reason this
    // path returns without the trace macro.
    if (Options == nullptr) {
        SUPER_ABEND_TASK("Options != NULL", COMPONENT, 7114, "PinCA options is NULL");
        return QMV_ABEND;
    }
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    char key[8] = {};
    bool keyGiven = false, actionGiven = false;
    uint32_t action = 0;
    for (int16_t i = 0; i < Options->ListCount && !(keyGiven && actionGiven); ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        if (a.Number == KOVA_OP_JOURNALNUM) {
            keyOf(a.Value16, key, sizeof key);
            keyGiven = true;
        } else if (a.Number == KOVA_OP_OPENSTATUS) {
            action = uint32_t(a.Value);
            actionGiven = true;
        }
    }
    if (!keyGiven) {
        SUPER_ABEND_TASK("!KeyNotFound", COMPONENT, 7115, "Missing PinCA option");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    RegJO_IEntry copy;
    const uint32_t rc = RegJO_GetRun(key, &copy);
    // Existence is checked before access, so an unknown journal gives JIDERR whatever the task may
    // access.
    if (rc != 0) INFTR_RETURN_RC(RegJO_MapErrors(&TasTA_MyTCA()->Task, rc));
    int32_t allowed = 0;
    RegSE_FastIsAccessAllowed(&copy, key, REGSE_CLASS_JOURNAL, &allowed);
    if (!allowed) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_NOTAUTH));
    // Reached only after both checks, so SET without an action tells the program whether the
    // journal exists and may be accessed.
    if (!actionGiven || action == STATUS_UNCHANGED) {
        TasTA_RaiseCondition(0);
        INFTR_RETURN_RC(QMV_OK);
    }
    switch (action) {
    case STATUS_OPEN: {
        // Opening a journal that is already open also returns 0 and counts as success.
        const uint32_t opened = DamJO_OpenJournal(key);
        if (opened == 0) {
            TasTA_RaiseCondition(0);
            INFTR_RETURN_RC(QMV_OK);
        }
        if (opened == DAMJO_EDISKS_UNUSABLE) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_IOERR, 5));
        if (opened == DAMJO_ENO_JOURNAL) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_JIDERR, 1));
        SUPER_ABEND_TASK("opened is a code of DamJO_OpenJournal", COMPONENT, 7116, "Unexpected DamJO error");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    case STATUS_CLOSED:
        // For close and switch no condition is raised here: the journal component's result goes
        // back unchanged and the EIB is left to it, as with the 21 and 6 for switching a closed
        // journal.
        INFTR_RETURN_RC(DamJO_CloseJournal(key));
    case STATUS_SWITCH:
        INFTR_RETURN_RC(DamJO_SwitchJournal(key));
    default:
        // An action such as 18 is refused only here, after the lookup and the access check, so
        // their conditions come first.
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, 2));
    }
}
