// INQUIRE TRANSACTION and SET TRANSACTION: the store's engine driven by the class's mapping table. The
// special handlers answer what the entry does not hold as it stands (local or remote names, the class
// number, the runaway limit) and apply the keyword options; a refusal cancels the whole SET.
#include "reg/tr/regtr.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc_ec.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// This number goes into the trace entry of each exported function here, the abends and kErrors,
// and is the component number that regtr.h stamps on the class's codes.
constexpr uint16_t COMPONENT = 77;
// Key in the entry has five bytes: these four characters and the terminating null.
constexpr int16_t KEY_LENGTH = 4;

// Message numbers of the two task abends: an option that a special handler has no case for, and an
// INQUIRE option without an area to fill.
enum : uint32_t {
    MSN_OPTION = 7701,
    MSN_AREA = 7702,
};

// EIBRESP2 of the refusals.
enum : uint32_t {
    // The codes 7, 8, 10 and 11 also stand as plain numbers in the kMapping rows of TRACING,
    // DUMPING, RUNAWAYTYPE and SHUTDOWN, so a change here has to be made there as well.
    R2_BUILTIN_DISABLE = 4,
    R2_TCLASS = 5,
    R2_TRACING = 7,
    R2_DUMPING = 8,
    R2_RUNAWAYTYPE = 10,
    R2_SHUTDOWN = 11,
    R2_NEEDS_RUNAWAY = 12,
    R2_RUNAWAY_ALONE = 13,
    R2_RUNAWAY_RANGE = 14,
};

// The value lists in kMapping repeat many of these as plain numbers, and the two must agree. V_NA
// is the value with which SET leaves an attribute alone: DUMPING, RUNAWAYTYPE, SHUTDOWN and
// TRACING accept it and store nothing.
enum : int32_t {
    V_NA = 1,
    V_ENABLED = 23,
    V_DISABLED = 24,
    V_PURGEABLE = 160,
    V_NOTPURGEABLE = 161,
    V_TRACE_SPECIAL = 175,
    V_TRACE_SUPPRESSED = 176,
    V_TRACE_STANDARD = 177,
    V_DYNAMIC = 178,
    V_STATIC = 179,
    V_DUMP = 186,
    V_NODUMP = 187,
    V_DTB_SUPPORTED = 192,
    V_SCRN_DEFAULT = 198,
    V_RESSEC = 202,
    V_NORESSEC = 203,
    V_CMDSEC_NO = 205,
    V_TASKDATALOC_BELOW = 158,
    V_TASKDATAKEY_USER = 379,
    V_STORAGECLEAR_NO = 641,
    V_RUNAWAY_USER = 642,
    V_RUNAWAY_SYSTEM = 643,
    V_SHUTENABLED = 644,
    V_SHUTDISABLED = 645,
    V_ISOLATE = 658,
};

// The mask is 0x0400, 0x0800 and 0x1000 together. SET turns all three on or off at once, while
// INQUIRE answers SHUTENABLED when at least one is on. A definition with only 0x0400 therefore
// reads as enabled, and setting SHUTENABLED widens it to all three.
constexpr uint32_t SHUTDOWN_BITS = 0x1C00; // at_shutdown_start, at_shutdown_end, at_immediate_shutdown
// The RUNAWAY row of kMapping carries the same limit as its maximum; the SET handler checks
// against this constant.
constexpr int32_t RUNAWAY_MAX = 2700000;
// Class n is kept as bit n - 1 of TClass, so SET produces only the ten lowest bits. The TCLASS row
// of kMapping repeats the limit.
constexpr int32_t TCLASS_MAX = 10;
constexpr uint32_t RSLCHECK_NONE = 2;

// The table holds offsets as signed 32-bit numbers; the cast is spelled out because narrowing a
// size_t inside the braces could be rejected.
constexpr int32_t at(size_t offset) {
    return int32_t(offset);
}

// Offsets come from the structure itself, so the table follows when a field of RegTR_IEntry moves.
// The macro is undefined again right after the table.
#define TR_FIELD(f) at(offsetof(RegTR_IEntry, f))

// One table for INQUIRE and SET. The fields and values on special rows are what their handlers use; the
// engine moves nothing for them.
const IEntryMapping kMapping[] = {
    {KOVA_OP_REMOTESYSTEM, TR_FIELD(RemoteSysId), REGRE_OPTYPE_STRING, 1, 0, 4, 0, {-1}, 0, 0},
    {KOVA_OP_PROGRAM, TR_FIELD(ProgName), REGRE_OPTYPE_STRING, 1, 0, 8, 0, {-1}, 0, 0},
    {KOVA_OP_STATUS, TR_FIELD(EnableStatus), REGRE_OPTYPE_CVDA, 0, 1, 0, 3, {23, 24, 1, 1, -1}, 0, 0},
    {KOVA_OP_ENABLED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DISABLED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PRIORITY, TR_FIELD(Priority), REGRE_OPTYPE_SHORTLONG, 0, 0, 0, 1, {-1}, 0, 255},
    {KOVA_OP_PURGEABILITY, TR_FIELD(Purgeability), REGRE_OPTYPE_CVDA, 0, 0, 0, 2, {160, 161, 1, 1, -1}, 0, 0},
    {KOVA_OP_PURGEABLE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOTPURGEABLE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_CMDSEC, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {205, 206, -1}, 0, 0},
    {KOVA_OP_DTB, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {192, 208, 340, -1}, 0, 0},
    {KOVA_OP_DTIMEOUT, TR_FIELD(Timeout), REGRE_OPTYPE_SHORTLONG, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DUMPING, TR_FIELD(TransDump), REGRE_OPTYPE_SPECIAL, 1, 1, 0, 8, {186, 187, 1, 1, -1}, 0, 0},
    {KOVA_OP_TRANDUMP, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOTRANDUMP, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ISOLATEST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {658, 657, -1}, 0, 0},
    {KOVA_OP_PROFILE, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_REMOTENAME, TR_FIELD(RemoteName), REGRE_OPTYPE_STRING, 1, 0, 4, 0, {-1}, 0, 0},
    {KOVA_OP_RESSEC, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 2, {202, 203, -1}, 0, 0},
    {KOVA_OP_ROUTING, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {178, 179, -1}, 0, 0},
    {KOVA_OP_RTIMEOUT, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_RUNAWAY, TR_FIELD(MaxTaskCPU), REGRE_OPTYPE_SPECIAL, 1, 1, 0, 0, {-1}, 0, 2700000},
    {KOVA_OP_RUNAWAYTYPE, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 10, {643, 642, 1, 1, -1}, 0, 0},
    {KOVA_OP_SYSTEM, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_USER, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SCRNSIZE, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {197, 198, -1}, 0, 0},
    {KOVA_OP_SHUTDOWN,
     TR_FIELD(InvocationMode),
     REGRE_OPTYPE_SPECIAL,
     1,
     1,
     0,
     11,
     {645, 644, 1, 1, -1},
     0,
     0},
    {KOVA_OP_SHUTDISABLED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SHUTENABLED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_STORAGECLEAR, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {640, 641, -1}, 0, 0},
    {KOVA_OP_TASKDATAKEY, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {379, 380, -1}, 0, 0},
    {KOVA_OP_TASKDATALOC, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {158, 159, -1}, 0, 0},
    {KOVA_OP_TCLASS, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 0, {-1}, 0, 10},
    {KOVA_OP_TRACING, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 7, {177, 175, 176, 1, 1, -1}, 0, 0},
    {KOVA_OP_SPECTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SPRSTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_STANTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TRANCLASS, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TRPROF, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TWASIZE, TR_FIELD(TWASize), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {0, 0, REGRE_OPTYPE_END, 0, 0, 0, 0, {0}, 0, 0},
};

#undef TR_FIELD

// Handed to the store's shared mapper by RegTR_ECMapErrors, so that the common engine answers with
// this class's own condition.
const RegDC_ECErrorMap kErrors = {COMPONENT, 28, "A771"}; // TRANSIDERR

// Whether a definition is remote is decided by its system name alone; RemoteName plays no part.
bool isRemote(const RegTR_IEntry &e) {
    return RegRE_IsRemoteSysId(e.RemoteSysId) != 0;
}

// The runaway limit that holds for definitions with no limit of their own. It is 0 when there is
// no region control area yet or no region definition in it.
uint32_t regionMaxTaskCPU() {
    const RCA *rca = ConCO_RCAptr;
    const RegRE_IEntry *def = rca == nullptr ? nullptr : rca->Perm.RegionRecord.get();
    return def == nullptr ? 0 : def->MaxTaskCPU;
}

// The class number of a TClass set: the position of its highest bit, 0 for none.
int32_t classNumber(uint32_t tclass) {
    // Counts the shifts until nothing is left: 0x8 gives 4, and 0xA, with two bits on, also gives
    // 4 because only the highest counts. For a single bit this undoes the shift in the TCLASS case
    // of SET.
    int32_t n = 0;
    for (; tclass != 0; tclass >>= 1)
        ++n;
    return n;
}

// Copies bytes instead of assigning through an int32_t pointer, so the area need not be aligned.
// Four bytes are written, whatever the option.
void put32(void *area, int32_t value) {
    std::memcpy(area, &value, sizeof value);
}

// Sets the response fields first and then gives the result that makes the engine drop the SET, so
// a case can refuse in one return statement.
uint32_t refuse(uint32_t resp2) {
    RegDC_ECSetResp(KOVA_RESP_INVREQ, resp2, 1);
    return QMV_CONDITION;
}

// Whether the command also has option op (with value, when one is given), wherever it stands.
bool commandHas(const PincaOptions *o, uint32_t op, const int32_t *value = nullptr) {
    // Walks the whole argument list, not just the part already handled, so options that depend on
    // each other may come in either order. The second bound keeps the index inside ArgList should
    // ListCount exceed it. Values are compared as signed 32-bit numbers, the way the SET handler
    // reads them.
    for (int16_t i = 0; i < o->ListCount && i < int16_t(PINCA_AGMAX); ++i)
        if (o->ArgList[i].Number == op &&
            (value == nullptr || int32_t(uint32_t(o->ArgList[i].Value)) == *value))
            return true;
    return false;
}

// Built-in transactions, whose names all begin with "C", may not be disabled.
bool builtIn(const RegTR_IEntry &e) {
    // Only the first letter is looked at, so an installation's own transaction whose key begins
    // with "C" is protected in the same way.
    return e.Key[0] == 'C';
}

// Reached from the default branch of both handlers. A new special row in kMapping therefore needs
// a case in the INQUIRE handler, the SET handler or both, according to the commands that accept
// it; otherwise using the option abends the task.
uint32_t nonSpecial(uint32_t op) {
    SUPER_ABEND_TASK("op is a special option", COMPONENT, MSN_OPTION,
                     "Non-special pinca option <%d> passed to special option handler", int(op));
    return QMV_ABEND;
}

} // namespace

// Both engines get this function as a callback, so INQUIRE and SET turn the same store error into
// the same condition.
KOVA_EXPORT uint32_t RegTR_ECMapErrors(uint32_t Error, uint32_t Resp2) {
    INFTR_ENTRY(COMPONENT, "(Error [%d], resp2 [%d])", int(Error), int(Resp2));
    INFTR_RETURN_RC(RegDC_ECMapClassErrors(&kErrors, Error, Resp2));
}

// Called back by the inquire engine for one option at a time. The case is chosen by the row's
// option code, and the answer is derived from the entry, which is only read.
KOVA_EXPORT uint32_t RegTR_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    INFTR_ENTRY(COMPONENT, "(Options [%p], IEntry [%p], IEntryMap [%p])", static_cast<void *>(Options),
                IEntry, static_cast<const void *>(Row));
    const RegTR_IEntry &e = *static_cast<const RegTR_IEntry *>(IEntry);
    void *area = Options->ArgList[AgIndex].Area;
    char *text = static_cast<char *>(area);
    const uint32_t op = uint32_t(Row->OpCode);
    // Checked once before the switch, because the cases below write to the area without looking at
    // it again. The row's type decides only which message the abend carries.
    if (area == nullptr) {
        if (Row->OpType == REGRE_OPTYPE_STRING)
            SUPER_ABEND_TASK("Options->Aggregate[AgIndex].AgData.StringArea != NULL", COMPONENT, MSN_AREA,
                             "StringArea must not be null");
        else
            SUPER_ABEND_TASK("Options->Aggregate[AgIndex].AgData.LongArea != NULL", COMPONENT, MSN_AREA,
                             "Long area must not be null");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    // Character answers go through the conversion routine that came with the command, along with
    // the width of the option's area; numbers go through put32.
    const PinCA_StrOutFn out = Options->OutputConversion;
    // Splits the name options in two: a remote definition answers PROGRAM with an empty name, and
    // a local one answers REMOTESYSTEM and REMOTENAME with empty names, even if the entry has text
    // in those fields.
    const bool remote = isRemote(e);
    switch (op) {
    case KOVA_OP_PROGRAM:
        out(text, remote ? "" : e.ProgName, 8);
        break;
    case KOVA_OP_REMOTESYSTEM:
        out(text, remote ? e.RemoteSysId : "", 4);
        break;
    case KOVA_OP_REMOTENAME:
        out(text, remote ? e.RemoteName : "", 4);
        break;
    case KOVA_OP_TCLASS:
        put32(area, classNumber(e.TClass));
        break;
    case KOVA_OP_TRANCLASS: {
        char name[24];
        // Two digits make the name exactly eight characters: class 4 gives KJWTCL04, and no class
        // gives KJWTCL00. A 32-bit set cannot yield a number above 32, so the width holds.
        std::snprintf(name, sizeof name, "KJWTCL%02d", int(classNumber(e.TClass)));
        out(text, name, 8);
        break;
    }
    case KOVA_OP_DUMPING:
        put32(area, e.TransDump != 0 ? V_DUMP : V_NODUMP);
        break;
    case KOVA_OP_RESSEC:
        put32(area, e.RSLCheck == RSLCHECK_NONE ? V_RESSEC : V_NORESSEC);
        break;
    case KOVA_OP_ROUTING:
        put32(area, e.Dynamic != 0 ? V_DYNAMIC : V_STATIC);
        break;
    case KOVA_OP_SHUTDOWN:
        put32(area, (e.InvocationMode & SHUTDOWN_BITS) != 0 ? V_SHUTENABLED : V_SHUTDISABLED);
        break;
    case KOVA_OP_RUNAWAYTYPE:
        // Zero in MaxTaskCPU means that the region's limit applies. The RUNAWAY case follows the
        // same rule, so the two answers agree: with 0 here and 5000 in the region, the program
        // sees type 643 and limit 5000.
        put32(area, e.MaxTaskCPU != 0 ? V_RUNAWAY_USER : V_RUNAWAY_SYSTEM);
        break;
    case KOVA_OP_RUNAWAY:
        put32(area, int32_t(e.MaxTaskCPU != 0 ? e.MaxTaskCPU : regionMaxTaskCPU()));
        break;
    case KOVA_OP_CMDSEC:
        // A fixed answer, as are those for DTB, ISOLATEST, RTIMEOUT, SCRNSIZE, STORAGECLEAR,
        // TASKDATAKEY, TASKDATALOC, TRACING, PROFILE and TRPROF: the entry is not consulted for
        // them.
        put32(area, V_CMDSEC_NO);
        break;
    case KOVA_OP_DTB:
        put32(area, V_DTB_SUPPORTED);
        break;
    case KOVA_OP_ISOLATEST:
        put32(area, V_ISOLATE);
        break;
    case KOVA_OP_RTIMEOUT:
        put32(area, 0);
        break;
    case KOVA_OP_SCRNSIZE:
        put32(area, V_SCRN_DEFAULT);
        break;
    case KOVA_OP_STORAGECLEAR:
        put32(area, V_STORAGECLEAR_NO);
        break;
    case KOVA_OP_TASKDATAKEY:
        put32(area, V_TASKDATAKEY_USER);
        break;
    case KOVA_OP_TASKDATALOC:
        put32(area, V_TASKDATALOC_BELOW);
        break;
    case KOVA_OP_TRACING:
        // Stays the same after a SET of TRACING, which checks its value but stores nothing.
        put32(area, V_TRACE_SUPPRESSED);
        break;
    case KOVA_OP_PROFILE:
    case KOVA_OP_TRPROF:
        out(text, "", 8);
        break;
    default:
        INFTR_RETURN_RC(nonSpecial(op));
    }
    INFTR_RETURN_RC(QMV_OK);
}

// Called back by the set engine for one option at a time, changing the held entry directly. It
// keeps no old values: when an option is refused, taking back what earlier options of the command
// changed is left to the engine.
KOVA_EXPORT uint32_t RegTR_SpecialSetOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    INFTR_ENTRY(COMPONENT, "(Options [%p], IEntry [%p], IEntryMap [%p])", static_cast<void *>(Options),
                IEntry, static_cast<const void *>(Row));
    RegTR_IEntry &e = *static_cast<RegTR_IEntry *>(IEntry);
    // Only options that carry a value use this; the flag cases go by the option code alone.
    const int32_t value = int32_t(uint32_t(Options->ArgList[AgIndex].Value));
    const uint32_t op = uint32_t(Row->OpCode);
    // A variable because commandHas takes the wanted value by address, which an enumerator does
    // not have.
    const int32_t userType = V_RUNAWAY_USER;
    switch (op) {
    case KOVA_OP_STATUS: // the engine has stored an accepted value
        // Only the rule for built-in names is left to check. Since the new status is already in
        // the entry, the refusal counts on the engine to restore it: STATUS(24) for CEDF ends with
        // EIBRESP2 4.
        if (value == V_DISABLED && builtIn(e)) INFTR_RETURN_RC(refuse(R2_BUILTIN_DISABLE));
        break;
    case KOVA_OP_ENABLED:
        e.EnableStatus = V_ENABLED;
        break;
    case KOVA_OP_DISABLED:
        // Here the flag has not been stored by anyone yet, so the check comes before the
        // assignment.
        if (builtIn(e)) INFTR_RETURN_RC(refuse(R2_BUILTIN_DISABLE));
        e.EnableStatus = V_DISABLED;
        break;
    case KOVA_OP_PURGEABLE: // flag options: no value word comes with them
        // Purgeability and EnableStatus hold the option's value itself (160 or 161, 23 or 24),
        // whereas TransDump holds 0 or 1 and is translated on the way in and out.
        e.Purgeability = V_PURGEABLE;
        break;
    case KOVA_OP_NOTPURGEABLE:
        e.Purgeability = V_NOTPURGEABLE;
        break;
    case KOVA_OP_DUMPING:
        if (value == V_DUMP)
            e.TransDump = 1;
        else if (value == V_NODUMP)
            e.TransDump = 0;
        else if (value != V_NA)
            INFTR_RETURN_RC(refuse(R2_DUMPING));
        break;
    case KOVA_OP_TRANDUMP:
        e.TransDump = 1;
        break;
    case KOVA_OP_NOTRANDUMP:
        e.TransDump = 0;
        break;
    case KOVA_OP_RUNAWAY:
        // A limit is taken only together with USER or RUNAWAYTYPE(642) in the same command;
        // otherwise the refusal is 13, even if the number is out of range as well.
        if (!commandHas(Options, KOVA_OP_USER) && !commandHas(Options, KOVA_OP_RUNAWAYTYPE, &userType))
            INFTR_RETURN_RC(refuse(R2_RUNAWAY_ALONE));
        // Both ends are allowed: 2700000 is stored, while 2700001 and -1 are refused with 14. The
        // test for negative numbers must come before the cast to unsigned below.
        if (value < 0 || value > RUNAWAY_MAX) INFTR_RETURN_RC(refuse(R2_RUNAWAY_RANGE));
        e.MaxTaskCPU = uint32_t(value);
        break;
    case KOVA_OP_RUNAWAYTYPE:
        if (value == V_RUNAWAY_SYSTEM)
            e.MaxTaskCPU = 0; // the region's limit applies
        else if (value == V_RUNAWAY_USER) {
            // Nothing is stored for the user type: the limit comes from the RUNAWAY option, which
            // this check demands. The two cases may therefore run in either order.
            if (!commandHas(Options, KOVA_OP_RUNAWAY)) INFTR_RETURN_RC(refuse(R2_NEEDS_RUNAWAY));
        } else if (value != V_NA)
            INFTR_RETURN_RC(refuse(R2_RUNAWAYTYPE));
        break;
    case KOVA_OP_SYSTEM:
        e.MaxTaskCPU = 0;
        break;
    case KOVA_OP_USER:
        // The same demand as for RUNAWAYTYPE(642), in flag form: USER without RUNAWAY is refused
        // with 12.
        if (!commandHas(Options, KOVA_OP_RUNAWAY)) INFTR_RETURN_RC(refuse(R2_NEEDS_RUNAWAY));
        break;
    case KOVA_OP_SHUTDOWN:
        if (value == V_SHUTENABLED)
            e.InvocationMode |= SHUTDOWN_BITS;
        else if (value == V_SHUTDISABLED)
            e.InvocationMode &= ~SHUTDOWN_BITS;
        else if (value != V_NA)
            INFTR_RETURN_RC(refuse(R2_SHUTDOWN));
        break;
    case KOVA_OP_SHUTENABLED:
        e.InvocationMode |= SHUTDOWN_BITS;
        break;
    case KOVA_OP_SHUTDISABLED:
        e.InvocationMode &= ~SHUTDOWN_BITS;
        break;
    case KOVA_OP_TCLASS:
        // Keeps the shift below between 0 and 9 places.
        if (value < 0 || value > TCLASS_MAX) INFTR_RETURN_RC(refuse(R2_TCLASS));
        // The previous set is replaced by one bit: class 4 stores 0x8, which INQUIRE turns back
        // into 4. Zero is handled apart because it would shift by -1, which the language leaves
        // undefined.
        e.TClass = value == 0 ? 0 : 1u << (value - 1);
        break;
    case KOVA_OP_TRACING:
        // The three trace values are consecutive, so a range check covers them: 175 to 177 pass,
        // as does V_NA, and 178 is refused with 7.
        if (value != V_NA && (value < V_TRACE_SPECIAL || value > V_TRACE_STANDARD))
            INFTR_RETURN_RC(refuse(R2_TRACING));
        break;
    // Accepted without touching the entry, like the values of TRACING.
    case KOVA_OP_SPECTRACE:
    case KOVA_OP_SPRSTRACE:
    case KOVA_OP_STANTRACE:
        break;
    default:
        INFTR_RETURN_RC(nonSpecial(op));
    }
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t RegTR_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    RegTR_IEntry work; // the copy lives on this task's stack: the handler is re-entrant
    // The engine is given both ways to reach definitions, a direct get by key and the start, next
    // and end of a browse, and the special handler then works on the copy in work.
    INFTR_RETURN_RC(RegDC_ECInquire(Options, &work, kMapping, REGSE_CLASS_TRANSACTION, KOVA_OP_TRANSACTION,
                                    KEY_LENGTH, RegTR_ECMapErrors, RegTR_GetRun, RegTR_StartBrowseRun,
                                    RegTR_NextBrowseRun, RegTR_EndBrowseRun, RegTR_SpecialInqOptHndlr));
}

KOVA_EXPORT uint32_t RegTR_ECSet(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    // Unlike INQUIRE, SET fetches a pointer to the entry instead of a copy, and is given
    // RegTR_DeltaRun as the store's update member. It has no browse functions, so it works on a
    // named transaction.
    INFTR_RETURN_RC(RegDC_ECSet(Options, nullptr, kMapping, REGSE_CLASS_TRANSACTION, KOVA_OP_TRANSACTION,
                                KEY_LENGTH, RegTR_ECMapErrors, RegTR_GetPtrRun, RegTR_DeltaRun,
                                RegTR_SpecialSetOptHndlr, nullptr));
}
