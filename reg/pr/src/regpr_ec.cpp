// INQUIRE PROGRAM and SET PROGRAM: the store's engine driven by the class's mapping table. Most options
// are answered by the special handlers from the program's kind (local program, map, table, remote) and the
// language of its file; most SET options only check that they apply. A new copy raises the copy generations
// that the storage manager and program control compare at their next load.
#include "reg/pr/regpr.h"

#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc_ec.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

// Tags the traces and task abends below and the error map, and matches the 73 that the class's
// fronts are built with.
constexpr uint16_t COMPONENT = 73;
// Eight characters without the terminator; the entry reserves nine bytes for the key through
// REGDC_ENTRY_HEAD(9).
constexpr int16_t KEY_LENGTH = 8;

// Message numbers of the three task abends: an option with no case in a handler, a language code
// outside the known set, and a null area.
enum : uint32_t {
    MSN_OPTION = 7301,
    MSN_LANG = 7302,
    MSN_AREA = 7303,
};

// EIBRESP2 of the refusals.
enum : uint32_t {
    // The numbers for STATUS, COPY, CEDFSTATUS and EXECUTIONSET also stand as literals in their
    // rows of kMapping, so a change here must be made there too.
    R2_KJW_DISABLE = 1,
    R2_STATUS = 2,
    R2_SHARESTATUS = 4,
    R2_COPY = 5,
    R2_CEDFSTATUS = 9,
    // This code and the next are shared by several options, while the value codes belong to one
    // option each.
    R2_REMOTE = 17,
    R2_NOT_PROGRAM = 18,
    R2_EXECUTIONSET = 20,
};

// The values the options return and take.
enum : int32_t {
    // INQUIRE returns it where an option does not apply to the definition. The SET value checks
    // accept it beside the real values, and COPY then does nothing.
    V_NA = 1,
    // Must equal REGPR_ENABLED, and V_DISABLED must equal REGPR_DISABLED: the STATUS row lets the
    // engine store the caller's value in EnableStatus as it is.
    V_ENABLED = 23,
    V_DISABLED = 24,
    V_PROGRAM = 154,
    V_MAP = 155,
    V_C = 149,
    V_COBOL = 151,
    V_PLI = 152,
    V_CPP = 624,
    V_JAVA = 625,
    V_COBOL2 = 375,
    V_COBOL3 = 1506,
    V_DATALOC_ANY = 158,
    V_HOLD = 164,
    V_LPA_NOTAPPLIC = 165,
    V_COPY_NEW = 167,
    V_COPY_PHASEIN = 168,
    V_COPY_INQ = 667,
    V_SHARED = 173,
    V_PRIVATE = 174,
    V_CEDF = 370,
    V_NOCEDF = 371,
    V_EXECKEY_USER = 381,
    V_DPLSUBSET = 383,
    V_FULLAPI = 384,
};

// Being constexpr, it lets the table's offsets be worked out at compile time.
constexpr int32_t at(size_t offset) {
    return int32_t(offset);
}

// Gives a row the place of its field in RegPR_IEntry. Rows whose answer or effect lies wholly in
// the special handlers carry 0 instead, which is not a field to read.
#define PR_FIELD(f) at(offsetof(RegPR_IEntry, f))

// One table for INQUIRE and SET, in the order the engine scans it.
const IEntryMapping kMapping[] = {
    {KOVA_OP_CEDFSTATUS, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 9, {370, 371, 1, 1, -1}, 0, 0},
    {KOVA_OP_CEDF, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOCEDF, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_COBOLTYPE, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_COPY, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 5, {167, 168, 1, 1, -1}, 0, 0},
    {KOVA_OP_NEWCOPY, PR_FIELD(CopyGeneration), REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PHASEIN, PR_FIELD(CopyGeneration), REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DATALOCATION, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ENTRYPOINT, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_EXECKEY, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_EXECUTIONSET, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 20, {383, 384, 1, 1, -1}, 0, 0},
    {KOVA_OP_DPLSUBSET, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_FULLAPI, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_HOLDSTATUS, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_LANGUAGE, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 8, 0, {-1}, 0, 0},
    {KOVA_OP_LENGTH, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_LOADPOINT, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_LPASTATUS, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PROGTYPE, PR_FIELD(ProgType), REGRE_OPTYPE_CVDA, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_STATUS, PR_FIELD(EnableStatus), REGRE_OPTYPE_CVDA, 0, 1, 0, 2, {23, 24, 1, 1, -1}, 0, 0},
    {KOVA_OP_DISABLED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ENABLED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_RESCOUNT, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SHARESTATUS, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 0, {174, 173, 1, 1, -1}, 0, 0},
    {KOVA_OP_PRIVATE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SHARED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_REMOTENAME, PR_FIELD(RemoteName), REGRE_OPTYPE_STRING, 0, 1, 8, 0, {-1}, 0, 0},
    {KOVA_OP_REMOTESYSTEM, PR_FIELD(RemoteSysId), REGRE_OPTYPE_STRING, 0, 1, 4, 0, {-1}, 0, 0},
    {KOVA_OP_TRANSID, PR_FIELD(TransId), REGRE_OPTYPE_STRING, 0, 0, 4, 0, {-1}, 0, 0},
    {KOVA_OP_USECOUNT, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_VERSION, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {0, 0, REGRE_OPTYPE_END, 0, 0, 0, 0, {0}, 0, 0},
};

#undef PR_FIELD

// Binds the class's component and condition for the shared error mapper, which RegPR_ECMapErrors
// calls.
const RegDC_ECErrorMap kErrors = {COMPONENT, 27, "A731"}; // PGMIDERR

// Only RemoteSysId decides; a RemoteName or TransId alone does not make a definition remote.
bool isRemote(const RegPR_IEntry &e) {
    return RegRE_IsRemoteSysId(e.RemoteSysId) != 0;
}
bool isProgram(const RegPR_IEntry &e) {
    return e.ProgType == REGPR_PROGTYPE_PROGRAM;
}
// A local definition whose ProgType is program: maps and tables are not programs.
bool isLocalProgram(const RegPR_IEntry &e) {
    return isProgram(e) && !isRemote(e);
}
// Maps pass here as well as programs, which is why RESCOUNT and SHARESTATUS use this test and not
// isLocalProgram.
bool isLocalNotTable(const RegPR_IEntry &e) {
    return !isRemote(e) && e.ProgType != REGPR_PROGTYPE_TABLE;
}

// Copies bytes because the area belongs to the calling program and need not be aligned for an
// int32_t. Exactly four bytes are written.
void put32(void *area, int32_t value) {
    std::memcpy(area, &value, sizeof value);
}
// Writes a whole pointer, so the area must be as wide as the platform's pointers, unlike the four
// bytes of put32.
void putAddress(void *area, uintptr_t value) {
    void *p = reinterpret_cast<void *>(value);
    std::memcpy(area, &p, sizeof p);
}

// Folds the file's language code into the value LANGUAGE returns. The four COBOL codes become one
// here and cobolType separates them: code 2 gives 151 here but 375 there.
int32_t language(const RegPR_IEntry &e) {
    switch (PinCA_WhatLang(e.PathName)) {
    case 0:
        return V_C;
    case 1:
    case 2:
    case 8:
    case 9:
        return V_COBOL;
    case 3:
        return V_PLI;
    case 5:
    case 6:
        return V_CPP;
    case 7:
        return V_JAVA;
    case 10: // no file
        return V_NA;
    default:
        // Code 4 and anything above 10 land here; a missing file has its own code and is an
        // ordinary answer.
        SUPER_ABEND_TASK("PinCA_WhatLang(e.PathName) is a language code", COMPONENT, MSN_LANG,
                         "Unexpected Return From PinCA_WhatLang");
        return V_NA;
    }
}

// A map or table is answered before its file is looked at. A code that is not COBOL, a missing
// file included, gives V_NA and no abend.
int32_t cobolType(const RegPR_IEntry &e) {
    if (!isProgram(e)) return V_NA;
    switch (PinCA_WhatLang(e.PathName)) {
    case 1:
    case 8:
        return V_COBOL;
    case 2:
        return V_COBOL2;
    case 9:
        return V_COBOL3;
    default:
        return V_NA;
    }
}

// Sets the response and hands back the result to return, so a check can refuse in a single
// statement.
uint32_t refuse(uint32_t resp2) {
    RegDC_ECSetResp(KOVA_RESP_INVREQ, resp2, 1);
    return QMV_CONDITION;
}

bool listed(int32_t value, std::initializer_list<int32_t> values) {
    for (int32_t v : values)
        if (v == value) return true;
    return false;
}

// Compares the first three characters, case included: KJWABC matches, KJ does not. Such programs
// may not be disabled.
bool kjw(const RegPR_IEntry &e) {
    return std::strncmp(e.Key, "KJW", 3) == 0;
}

// A new copy of the definition's file: ERROR when it has none, else the generations go up.
uint32_t newCopy(RegPR_IEntry &e) {
    // Tested before either counter moves, so a definition without a file keeps both generations.
    if (RegPR_IsRealEntity(&e) == 0) {
        RegDC_ECSetResp(KOVA_RESP_ERROR, 0, 0);
        return QMV_CONDITION;
    }
    // Counts for every kind, the program counter for programs only. From 4 and 2, a program goes
    // to 5 and 3, a map to 5 and 2. The program counter has 16 bits, so 65535 is followed by 0.
    ++e.CopyGeneration;
    if (isProgram(e)) ++e.ProgCopyGeneration;
    return QMV_OK;
}

// Reached when a table row leads to a handler that has no case for its code; a new special row
// therefore needs a case in the matching handler.
uint32_t nonSpecial(uint32_t op) {
    SUPER_ABEND_TASK("op is a special option", COMPONENT, MSN_OPTION,
                     "Non-special pinca option <%d> passed to special option handler", int(op));
    return QMV_ABEND;
}

} // namespace

// Gives the engine a plain two-argument callback with the class's map already bound; INQUIRE and
// SET both pass it.
KOVA_EXPORT uint32_t RegPR_ECMapErrors(uint32_t Error, uint32_t Resp2) {
    INFTR_ENTRY(COMPONENT, "(Error [%d], resp2 [%d])", int(Error), int(Resp2));
    INFTR_RETURN_RC(RegDC_ECMapClassErrors(&kErrors, Error, Resp2));
}

// Answers one option: AgIndex is its place in the argument list and Row its table row. The entry
// is only read, and the answer goes straight into the caller's area.
KOVA_EXPORT uint32_t RegPR_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    INFTR_ENTRY(COMPONENT, "(Options [%p], IEntry [%p], IEntryMap [%p])", static_cast<void *>(Options),
                IEntry, static_cast<const void *>(Row));
    const RegPR_IEntry &e = *static_cast<const RegPR_IEntry *>(IEntry);
    void *area = Options->ArgList[AgIndex].Area;
    const uint32_t op = uint32_t(Row->OpCode);
    // Checked once ahead of the switch, because the cases write through the pointer without
    // looking again.
    if (area == nullptr) {
        SUPER_ABEND_TASK("(Options->Aggregate[AgIndex].AgData.LongArea != NULL)", COMPONENT, MSN_AREA,
                         "Long area must not be null");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    switch (op) {
    case KOVA_OP_CEDFSTATUS:
        // The pattern of most cases: a local program gets the real value, while a map, a table or
        // a remote definition gets 1.
        put32(area, isLocalProgram(e) ? V_CEDF : V_NA);
        break;
    case KOVA_OP_COBOLTYPE:
        put32(area, cobolType(e));
        break;
    case KOVA_OP_COPY:
        // The same value for every definition, as an inquiry has no copy request to report.
        put32(area, V_COPY_INQ);
        break;
    case KOVA_OP_DATALOCATION:
        put32(area, isLocalProgram(e) ? V_DATALOC_ANY : V_NA);
        break;
    case KOVA_OP_ENTRYPOINT:
    case KOVA_OP_LOADPOINT:
        putAddress(area, 0xFF000000u); // never loaded by a command: no address a program could use
        break;
    case KOVA_OP_EXECKEY:
        put32(area, isLocalProgram(e) ? V_EXECKEY_USER : V_NA);
        break;
    case KOVA_OP_EXECUTIONSET:
        put32(area, isLocalProgram(e) ? V_FULLAPI : V_NA);
        break;
    case KOVA_OP_HOLDSTATUS:
        put32(area, isLocalProgram(e) ? V_HOLD : V_NA);
        break;
    case KOVA_OP_LANGUAGE:
        // The file's language is looked up only for a local program, so the abend in language
        // cannot be reached through a map, a table or a remote definition.
        put32(area, isLocalProgram(e) ? language(e) : V_NA);
        break;
    case KOVA_OP_LENGTH:
    case KOVA_OP_USECOUNT:
        put32(area, -1);
        break;
    case KOVA_OP_LPASTATUS:
        put32(area, V_LPA_NOTAPPLIC);
        break;
    // Its row is a CVDA row with a field offset, so this case only corrects the answer: a local
    // map keeps 155, a local table's 0 becomes 154, and a remote map also reads 154.
    case KOVA_OP_PROGTYPE:
        // The engine has copied ProgType: a table or any remote definition reads as a program.
        if (isRemote(e) || e.ProgType == REGPR_PROGTYPE_TABLE) put32(area, V_PROGRAM);
        break;
    case KOVA_OP_RESCOUNT:
        // 0 means a local program or map with no image loaded; -1 means the count does not apply.
        put32(area, isLocalNotTable(e) ? int32_t(e.LoadCount) : -1);
        break;
    case KOVA_OP_SHARESTATUS:
        put32(area, isLocalNotTable(e) ? V_SHARED : V_NA);
        break;
    default:
        INFTR_RETURN_RC(nonSpecial(op));
    }
    INFTR_RETURN_RC(QMV_OK);
}

// Works on the held entry itself, so assignments here change the definition. Checks run in a fixed
// order, remote, then program, then value: a remote map given a bad CEDFSTATUS is refused with 17,
// not 18 or 9.
KOVA_EXPORT uint32_t RegPR_SpecialSetOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    INFTR_ENTRY(COMPONENT, "(Options [%p], IEntry [%p], IEntryMap [%p])", static_cast<void *>(Options),
                IEntry, static_cast<const void *>(Row));
    RegPR_IEntry &e = *static_cast<RegPR_IEntry *>(IEntry);
    // Keeps the low 32 bits as a signed value to compare with the V_ constants. Options that are
    // plain keywords, such as CEDF or NEWCOPY, never look at it.
    const int32_t value = int32_t(uint32_t(Options->ArgList[AgIndex].Value));
    const uint32_t op = uint32_t(Row->OpCode);
    // Every option but the status ones and VERSION is for a local definition only.
    const bool local = !isRemote(e);
    switch (op) {
    // These keywords are checked for fitting the definition and then accepted; the entry has no
    // field that they change.
    case KOVA_OP_CEDF:
    case KOVA_OP_NOCEDF:
    case KOVA_OP_DPLSUBSET:
    case KOVA_OP_FULLAPI:
        if (!local) INFTR_RETURN_RC(refuse(R2_REMOTE));
        if (!isProgram(e)) INFTR_RETURN_RC(refuse(R2_NOT_PROGRAM));
        break;
    case KOVA_OP_CEDFSTATUS:
        if (!local) INFTR_RETURN_RC(refuse(R2_REMOTE));
        if (!isProgram(e)) INFTR_RETURN_RC(refuse(R2_NOT_PROGRAM));
        if (!listed(value, {V_CEDF, V_NOCEDF, V_NA})) INFTR_RETURN_RC(refuse(R2_CEDFSTATUS));
        break;
    case KOVA_OP_EXECUTIONSET:
        if (!local) INFTR_RETURN_RC(refuse(R2_REMOTE));
        if (!isProgram(e)) INFTR_RETURN_RC(refuse(R2_NOT_PROGRAM));
        if (!listed(value, {V_DPLSUBSET, V_FULLAPI, V_NA})) INFTR_RETURN_RC(refuse(R2_EXECUTIONSET));
        break;
    // No program test here: maps and tables can be given a new copy too.
    case KOVA_OP_COPY:
        if (!local) INFTR_RETURN_RC(refuse(R2_REMOTE));
        if (!listed(value, {V_COPY_NEW, V_COPY_PHASEIN, V_NA})) INFTR_RETURN_RC(refuse(R2_COPY));
        // 167 and 168 have the same effect; 1 falls through to success with the generations
        // untouched.
        if (value != V_NA) INFTR_RETURN_RC(newCopy(e));
        break;
    case KOVA_OP_NEWCOPY:
    case KOVA_OP_PHASEIN:
        if (!local) INFTR_RETURN_RC(refuse(R2_REMOTE));
        // The macro returns, so control does not run on into the PRIVATE case.
        INFTR_RETURN_RC(newCopy(e));
    case KOVA_OP_PRIVATE:
    case KOVA_OP_SHARED:
        if (!local) INFTR_RETURN_RC(refuse(R2_REMOTE));
        break;
    case KOVA_OP_SHARESTATUS:
        if (!local) INFTR_RETURN_RC(refuse(R2_REMOTE));
        if (!listed(value, {V_PRIVATE, V_SHARED, V_NA})) INFTR_RETURN_RC(refuse(R2_SHARESTATUS));
        break;
    case KOVA_OP_STATUS: // the engine has stored an accepted value
        if (!listed(value, {V_DISABLED, V_ENABLED, V_NA})) INFTR_RETURN_RC(refuse(R2_STATUS));
        // EnableStatus already holds 24 at this point, so the refusal counts on the caller
        // dropping the change when it gets QMV_CONDITION.
        if (value == V_DISABLED && kjw(e)) INFTR_RETURN_RC(refuse(R2_KJW_DISABLE));
        break;
    case KOVA_OP_DISABLED:
        // Here the handler itself stores the status, so the test has to come before the
        // assignment.
        if (kjw(e)) INFTR_RETURN_RC(refuse(R2_KJW_DISABLE));
        e.EnableStatus = REGPR_DISABLED;
        break;
    case KOVA_OP_ENABLED:
        e.EnableStatus = REGPR_ENABLED;
        break;
    case KOVA_OP_VERSION: // its area is written once the definition is released
        break;
    default:
        INFTR_RETURN_RC(nonSpecial(op));
    }
    INFTR_RETURN_RC(QMV_OK);
}

// Passes both ways of reading to the engine: RegPR_GetRun for a named program and the three browse
// members for a browse. Either way the special handler sees the copy in work, never the stored
// entry.
KOVA_EXPORT uint32_t RegPR_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    RegPR_IEntry work; // the copy lives on this task's stack: the handler is re-entrant
    INFTR_RETURN_RC(RegDC_ECInquire(Options, &work, kMapping, REGSE_CLASS_PROGRAM, KOVA_OP_PROGRAM,
                                    KEY_LENGTH, RegPR_ECMapErrors, RegPR_GetRun, RegPR_StartBrowseRun,
                                    RegPR_NextBrowseRun, RegPR_EndBrowseRun, RegPR_SpecialInqOptHndlr));
}

// Runs in two steps: the engine changes and releases the definition, then the VERSION areas are
// filled in.
KOVA_EXPORT uint32_t RegPR_ECSet(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    // No work copy is passed, unlike INQUIRE: the engine reaches the entry through RegPR_GetPtrRun
    // and RegPR_DeltaRun.
    const uint32_t rc =
        RegDC_ECSet(Options, nullptr, kMapping, REGSE_CLASS_PROGRAM, KOVA_OP_PROGRAM, KEY_LENGTH,
                    RegPR_ECMapErrors, RegPR_GetPtrRun, RegPR_DeltaRun, RegPR_SpecialSetOptHndlr, nullptr);
    // A refused or failed SET leaves the VERSION areas as they were.
    if (rc != QMV_OK) INFTR_RETURN_RC(rc);
    // The program's areas are written with no entry lock held, so a bad area faults nothing the region holds.
    for (int16_t i = 0; i < Options->ListCount && i < int16_t(PINCA_AGMAX); ++i) {
        // A second pass over the arguments, bounded by PINCA_AGMAX as well as the count so that it
        // stays inside the array.
        if (Options->ArgList[i].Number != KOVA_OP_VERSION) continue;
        void *area = Options->ArgList[i].Area;
        // Tested only now because the handler passes over VERSION; the engine has already applied
        // the command's other options.
        if (area == nullptr) {
            SUPER_ABEND_TASK("(Options->Aggregate[AgIndex].AgData.LongArea != NULL)", COMPONENT, MSN_AREA,
                             "Long area must not be null");
            INFTR_RETURN_RC(QMV_ABEND);
        }
        // The value does not depend on whether the command also asked for a new copy.
        put32(area, V_COPY_NEW);
    }
    INFTR_RETURN_RC(QMV_OK);
}
