// INQUIRE TDQUEUE and SET TDQUEUE. Both are driven by the module's own mapping table, one row per option
// that maps to the entry, with fixed rules per queue kind: INQUIRE answers from a copy of the entry, then
// blanks out what does not apply to the queue's kind; SET pins the entry, refuses what the kind does not
// allow, turns the pin into a use and changes the installed entry under transient data's queue locks.
#include "reg/td/regtd.h"

#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstddef>
#include <cstring>

namespace {

// Passed to every trace entry and abend in this source, each abend adding its own number from 7520
// up, so a message leads back to one check.
constexpr uint16_t COMPONENT = 75;

// Answers of enumerated options.
enum : int32_t {
    // In an INQUIRE answer this value stands for an option that has no meaning for the queue's
    // kind; fixForKind writes it over what answer() stored first.
    CV_NOT_APPLICABLE = 1,
    CV_RECORDFORMAT_FIXED = 12,
    CV_RECORDFORMAT_VARIABLE = 13,
    CV_BLOCKFORMAT = 17,
    CV_OPEN = 18,
    CV_CLOSED = 19,
    CV_ENABLED = 23,
    CV_DISABLED = 24,
    CV_EMPTY_UNKNOWN = 211,
    CV_ATI_TERMINAL = 213,
    CV_ATI_FILE = 214,
    CV_PRINTCONTROL = 223,
};
// How a row's value is held in the entry, which decides how many bytes are read or written.
// SPECIAL values need code of their own, in answer() or from the flags of a SET.
enum : int32_t {
    OPTYPE_CVDA = 0,
    OPTYPE_HALF = 1,
    OPTYPE_UHALF = 2,
    OPTYPE_LONG = 3,
    OPTYPE_TEXT = 4,
    OPTYPE_SPECIAL = 6,
    OPTYPE_END = 7
};
// Beyond any offset in the 784-byte entry. A row with this value must never have its Field used
// for a read or write, so code that handles such rows tests for it first or goes by the option
// code.
constexpr uint32_t NO_FIELD = 0xFFFFFFFFu;

// One option that maps to the entry: its field (or NO_FIELD), how it is stored, the EIBRESP2 of an invalid
// SET value and the values SET accepts, -1 ending them.
struct MapRow {
    uint32_t OpCode;
    // A byte offset into RegTD_IEntry. fieldText and fieldWord add it to the entry's address
    // without a check.
    uint32_t Field;
    int32_t OpType;
    // Used by TEXT rows only: the characters without the terminator. A TEXT field in the entry is
    // one byte longer, so 4 here goes with a char[5].
    uint16_t Length;
    uint32_t Resp2;
    // At most seven values fit beside the ending -1. A list that is just -1 accepts nothing, so it
    // suits only options whose value readSet does not check.
    int32_t Values[8];
};

#define TD_FIELD(f) uint32_t(offsetof(RegTD_IEntry, f))
// Both commands store indexes into this table in their requests. RegTD_FindMapping scans it up to
// the END row, which therefore has to stay last; the order of the other rows is free as long as
// each option code appears once.
const MapRow IEntryMapping[] = {
    {KOVA_OP_ATIFACILITY, TD_FIELD(FacilityType), OPTYPE_SPECIAL, 0, 7, {213, 214, 1, 1, -1}},
    {KOVA_OP_ATITERMID, TD_FIELD(FacilityId), OPTYPE_TEXT, 4, 0, {-1}},
    {KOVA_OP_ATITRANID, TD_FIELD(TriggeredTransId), OPTYPE_TEXT, 4, 0, {-1}},
    {KOVA_OP_TRIGGERLEVEL, TD_FIELD(TriggerLevel), OPTYPE_LONG, 0, 0, {-1}},
    {KOVA_OP_MAXSIZE, TD_FIELD(MaxSize), OPTYPE_LONG, 0, 0, {-1}},
    {KOVA_OP_INDIRECTNAME, TD_FIELD(IndirectQueueId), OPTYPE_TEXT, 4, 0, {-1}},
    {KOVA_OP_OPEN, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {18, -1}},
    {KOVA_OP_CLOSED, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {19, -1}},
    {KOVA_OP_OPENSTATUS, NO_FIELD, OPTYPE_SPECIAL, 0, 8, {18, 19, 1, 1, -1}},
    {KOVA_OP_ENABLESTATUS, NO_FIELD, OPTYPE_SPECIAL, 0, 10, {23, 24, 1, 1, -1}},
    {KOVA_OP_ENABLED, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {23, -1}},
    {KOVA_OP_DISABLED, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {24, -1}},
    {KOVA_OP_EMPTYSTATUS, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {-1}},
    {KOVA_OP_IOTYPE, TD_FIELD(IOMode), OPTYPE_CVDA, 0, 0, {226, 227, -1}},
    {KOVA_OP_NUMITEMS, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {-1}},
    {KOVA_OP_RECORDFORMAT, TD_FIELD(RecordType), OPTYPE_SPECIAL, 0, 0, {0, 1, -1}},
    {KOVA_OP_RECORDLENGTH, TD_FIELD(RecordLen), OPTYPE_UHALF, 0, 0, {-1}},
    {KOVA_OP_RECOVSTATUS, TD_FIELD(RecoveryType), OPTYPE_CVDA, 0, 0, {216, 215, 30, -1}},
    {KOVA_OP_REMOTENAME, TD_FIELD(RemoteName), OPTYPE_TEXT, 4, 0, {-1}},
    {KOVA_OP_REMOTESYSTEM, TD_FIELD(RemoteSysId), OPTYPE_TEXT, 4, 0, {-1}},
    {KOVA_OP_TYPE, TD_FIELD(DestType), OPTYPE_CVDA, 0, 0, {222, 221, 122, 4, -1}},
    {KOVA_OP_ATIUSERID, NO_FIELD, OPTYPE_TEXT, 8, 0, {-1}},
    {KOVA_OP_BLOCKFORMAT, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {-1}},
    {KOVA_OP_PRINTCONTROL, NO_FIELD, OPTYPE_SPECIAL, 0, 0, {-1}},
    {0, NO_FIELD, OPTYPE_END, 0, 0, {-1}},
};
#undef TD_FIELD

// One option to answer or apply: its code, its place in the option list and its mapping row.
struct Request {
    uint32_t OpCode;
    // An index into ArgList rather than a pointer to the value, so a value that readSet rewrites
    // in the list is the one that applyIntra later reads.
    int16_t At;
    int32_t Row;
};

bool accepts(const MapRow &row, int64_t value) {
    // The end mark is tested before the value, so -1 itself is never accepted. With {216, 215, 30,
    // -1}, 30 matches at the third step and 31 runs into the end mark.
    for (int32_t v : row.Values) {
        if (v == -1) return false;
        if (v == value) return true;
    }
    return false;
}

const char *textOf(const PinCA_ArgEntry &a) {
    // A missing text counts as an empty one, so nameOf and applyIntra need no null test of their
    // own.
    return a.Area != nullptr ? static_cast<const char *>(a.Area) : "";
}

// The queue name a program gave: at most 4 characters of its text.
void nameOf(const PinCA_ArgEntry &a, char name[5]) {
    // Clearing five bytes and copying at most four keeps the name terminated: "ABCDE" becomes
    // "ABCD", and "AB" is followed by three zeros.
    std::memset(name, 0, 5);
    std::strncpy(name, textOf(a), 4);
}

void storeFull(const PinCA_ArgEntry &a, int32_t value) {
    // An option given without an area is passed over. The copy is bytewise, so the program's area
    // may have any alignment.
    if (a.Area != nullptr) std::memcpy(a.Area, &value, 4);
}

void storeText(const PincaOptions *o, const PinCA_ArgEntry &a, const char *text, int32_t length) {
    // The width goes along with the text because the program's area has a fixed length: the text
    // may be shorter, even empty, as for the blanks of fixForKind.
    if (a.Area != nullptr) o->OutputConversion(static_cast<char *>(a.Area), text, length);
}

// The text of a field of n characters, terminated at n whatever the entry holds.
void fieldText(const RegTD_IEntry &e, const MapRow &row, char *out) {
    // The caller's buffer needs Length + 1 bytes. answer() gives 16, and the longest text row with
    // a field has 4 characters.
    std::memcpy(out, reinterpret_cast<const char *>(&e) + row.Field, row.Length);
    out[row.Length] = '\0';
}

uint32_t fieldWord(const RegTD_IEntry &e, const MapRow &row) {
    uint32_t v = 0;
    // Reads four bytes whatever the row says, so it is right only for LONG and CVDA rows, whose
    // fields are all 32 bits wide.
    std::memcpy(&v, reinterpret_cast<const char *>(&e) + row.Field, 4);
    return v;
}

// Step 4 of INQUIRE: one request answered from the copy.
void answer(PincaOptions *o, const RegTD_IEntry &e, const Request &r) {
    const MapRow &row = IEntryMapping[r.Row];
    const PinCA_ArgEntry &a = o->ArgList[r.At];
    // The queue's flags and record pointers come from transient data's part of the same copy, so
    // they are as old as the attributes and may have moved on in the installed entry.
    const DamTD_Private *p = DamTD_PrivateOf(&e);
    switch (row.OpType) {
    case OPTYPE_CVDA:
    case OPTYPE_LONG:
        // The entry keeps enumerated attributes as the answer values themselves, so no translation
        // is needed: a DestType of 222 goes out as 222.
        storeFull(a, int32_t(fieldWord(e, row)));
        return;
    case OPTYPE_HALF: {
        int16_t v;
        std::memcpy(&v, reinterpret_cast<const char *>(&e) + row.Field, 2);
        if (a.Area != nullptr) std::memcpy(a.Area, &v, 2);
        return;
    }
    case OPTYPE_UHALF: {
        // RecordLen is signed in the entry but read as unsigned here, then widened to a fullword.
        // A length of 40000 is held as -25536 and still answers 40000.
        uint16_t v;
        std::memcpy(&v, reinterpret_cast<const char *>(&e) + row.Field, 2);
        storeFull(a, int32_t(v));
        return;
    }
    case OPTYPE_TEXT: {
        char text[16] = {};
        if (row.Field != NO_FIELD) fieldText(e, row, text); // ATIUSERID: blanks
        storeText(o, a, text, row.Length);
        return;
    }
    case OPTYPE_SPECIAL:
        switch (row.OpCode) {
        case KOVA_OP_ATIFACILITY:
            // The entry's facility codes are not answer values. Only the file code answers
            // CV_ATI_FILE; the terminal code and the system code both answer CV_ATI_TERMINAL.
            storeFull(a, e.FacilityType == REGTD_FACILITY_FILE ? CV_ATI_FILE : CV_ATI_TERMINAL);
            return;
        case KOVA_OP_ENABLESTATUS:
            storeFull(a, (p->TDFlags & DAMTD_FLAG_DISABLED) != 0 ? CV_DISABLED : CV_ENABLED);
            return;
        case KOVA_OP_OPENSTATUS:
            storeFull(a, (p->TDFlags & DAMTD_FLAG_CLOSED) != 0 ? CV_CLOSED : CV_OPEN);
            return;
        case KOVA_OP_NUMITEMS:
            // The distance between the two pointers is the number of records not yet read: 12
            // written and 5 read gives 7. The intrapartition pointers have a meaning only for that
            // kind, hence the test before they are touched.
            storeFull(a, p->DestType == DAMTD_DESTTYPE_INTRA
                             ? int32_t(p->Intra.WritePointer - p->Intra.ReadPointer)
                             : -1);
            return;
        case KOVA_OP_RECORDFORMAT:
            storeFull(a, e.RecordType == 0 ? CV_RECORDFORMAT_FIXED : CV_RECORDFORMAT_VARIABLE);
            return;
        case KOVA_OP_BLOCKFORMAT:
            storeFull(a, CV_BLOCKFORMAT);
            return;
        case KOVA_OP_PRINTCONTROL:
            storeFull(a, CV_PRINTCONTROL);
            return;
        case KOVA_OP_EMPTYSTATUS:
            // No state of an open extrapartition queue tells whether its file is empty.
            storeFull(a, CV_EMPTY_UNKNOWN);
            return;
        default:
            // OPEN, CLOSED, ENABLED and DISABLED have SPECIAL rows for SET but no case here, so
            // they end up in this abend if an INQUIRE names them.
            SUPER_ABEND_TASK("row.OpCode is a SPECIAL option INQUIRE answers", COMPONENT, 7520,
                             "Invalid OpCode %d for OpType SPECIAL", int(row.OpCode));
            return;
        }
    default:
        SUPER_ABEND_TASK("row.OpType is an option type", COMPONENT, 7521,
                         "Unknown/unexpected value %d in OpType", int(row.OpType));
    }
}

// Step 5 of INQUIRE: what does not apply to the queue's kind, per option.
enum Fix { KEEP, ONE, MINUS_ONE, BLANKS, CLOSED_ONE, CLOSED_MINUS_ONE, EP_MAXSIZE };
struct KindRow {
    uint32_t OpCode;
    // Indexed by the DestType of transient data's part, not by the entry's DestType, whose values
    // such as 222 would lie far outside the four columns.
    Fix ByKind[4]; // intrapartition, extrapartition, indirect, remote
};
// An option without a row here keeps what answer() stored. For RECORDLENGTH, for example, an open
// extrapartition queue keeps its length, a closed one answers -1, and the other three kinds answer
// -1 at all times.
const KindRow BY_KIND[] = {
    {KOVA_OP_ATIFACILITY, {KEEP, ONE, ONE, ONE}},
    {KOVA_OP_ATITERMID, {KEEP, BLANKS, BLANKS, BLANKS}},
    {KOVA_OP_ATITRANID, {KEEP, BLANKS, BLANKS, BLANKS}},
    {KOVA_OP_ATIUSERID, {BLANKS, BLANKS, BLANKS, BLANKS}},
    {KOVA_OP_EMPTYSTATUS, {ONE, CLOSED_ONE, ONE, ONE}},
    {KOVA_OP_ENABLESTATUS, {KEEP, KEEP, ONE, KEEP}},
    {KOVA_OP_INDIRECTNAME, {BLANKS, BLANKS, KEEP, BLANKS}},
    {KOVA_OP_IOTYPE, {ONE, KEEP, ONE, ONE}},
    {KOVA_OP_NUMITEMS, {KEEP, MINUS_ONE, MINUS_ONE, MINUS_ONE}},
    {KOVA_OP_OPENSTATUS, {ONE, KEEP, ONE, ONE}},
    {KOVA_OP_RECORDFORMAT, {ONE, CLOSED_ONE, ONE, ONE}},
    {KOVA_OP_RECORDLENGTH, {MINUS_ONE, CLOSED_MINUS_ONE, MINUS_ONE, MINUS_ONE}},
    {KOVA_OP_RECOVSTATUS, {KEEP, ONE, ONE, ONE}},
    {KOVA_OP_REMOTENAME, {KEEP, KEEP, BLANKS, KEEP}},
    {KOVA_OP_REMOTESYSTEM, {KEEP, KEEP, BLANKS, KEEP}},
    {KOVA_OP_TRIGGERLEVEL, {KEEP, MINUS_ONE, MINUS_ONE, MINUS_ONE}},
    {KOVA_OP_TYPE, {KEEP, KEEP, KEEP, KEEP}},
    {KOVA_OP_BLOCKFORMAT, {ONE, CLOSED_ONE, ONE, ONE}},
    {KOVA_OP_PRINTCONTROL, {ONE, CLOSED_ONE, ONE, ONE}},
    {KOVA_OP_MAXSIZE, {MINUS_ONE, EP_MAXSIZE, MINUS_ONE, MINUS_ONE}},
};

void fixForKind(PincaOptions *o, const RegTD_IEntry &e, const PinCA_ArgEntry &a) {
    const DamTD_Private *p = DamTD_PrivateOf(&e);
    // This value indexes ByKind below, so anything outside the four kinds has to stop here.
    if (p->DestType < DAMTD_DESTTYPE_INTRA || p->DestType > DAMTD_DESTTYPE_REMOTE) {
        SUPER_ABEND_TASK("!(p->DestType < DAMTD_DESTTYPE_INTRA || p->DestType > DAMTD_DESTTYPE_REMOTE)",
                         COMPONENT, 7522, "Invalid queue type %d", int(p->DestType));
        return;
    }
    const bool closed = (p->TDFlags & DAMTD_FLAG_CLOSED) != 0;
    for (const KindRow &k : BY_KIND) {
        // Option codes are unique in the table, and each case returns, so the first match settles
        // the option.
        if (k.OpCode != a.Number) continue;
        switch (k.ByKind[p->DestType]) {
        case KEEP:
            return;
        case ONE:
            return storeFull(a, CV_NOT_APPLICABLE);
        case MINUS_ONE:
            return storeFull(a, -1);
        case BLANKS:
            // The blanks must fill the option's own width: 8 for the user id, 4 for the names and
            // identifiers.
            return storeText(o, a, "", a.Number == KOVA_OP_ATIUSERID ? 8 : 4);
        case CLOSED_ONE:
            if (closed) storeFull(a, CV_NOT_APPLICABLE);
            return;
        case CLOSED_MINUS_ONE:
            if (closed) storeFull(a, -1);
            return;
        case EP_MAXSIZE:
            // MAXSIZE stays only for an extrapartition queue that is not of I/O type 226. For type
            // 227, the one that setExtra locks for writing, the entry's MaxSize is left as
            // answered.
            if (e.IOMode == 226) storeFull(a, -1);
            return;
        }
    }
}

uint32_t mapErrors(uint32_t code) {
    // The current task is passed to fit the exported signature; RegTD_MapErrors works without it
    // and raises the condition on its own.
    return RegTD_MapErrors(&TasTA_MyTCA()->Task, code);
}

} // namespace

KOVA_EXPORT int32_t RegTD_FindMapping(uint32_t OpCode) {
    int32_t i = 0;
    // A linear scan that stops at the END row. After the abend the index returned is that of the
    // END row, still inside the table, so a caller that uses it reads a valid row.
    for (; IEntryMapping[i].OpType != OPTYPE_END; ++i)
        if (IEntryMapping[i].OpCode == OpCode) return i;
    SUPER_ABEND_TASK("IEntryMapping[Index].OpType != REGTD_OPTYPE_END", COMPONENT, 7523,
                     "Invalid pinca option <%d> for Inquiring queues", int(OpCode));
    return i;
}

KOVA_EXPORT int32_t RegTD_IsOptSet(const PincaOptions *Options, uint32_t OpCode) {
    // The raw option list is searched, not the mapping table, so options without a row, such as
    // TDQUEUE, can be asked for too.
    for (int16_t i = 0; i < Options->ListCount; ++i)
        if (Options->ArgList[i].Number == OpCode) return 1;
    return 0;
}

KOVA_EXPORT uint32_t RegTD_MapErrors(TCA_Task *, uint32_t Error) {
    switch (Error) {
    case QMV_OK:
        // Success goes through here as well, so a START or END of a browse gets its normal
        // response from the same call that maps its failures.
        TasTA_RaiseCondition(0);
        return QMV_OK;
    case REGTD_WENTRY_NOTFOUND:
    case REGTD_EKEY_TOO_LONG: // a name the program gave names no queue
    case REGTD_EKEY_INVALID:
        // The second argument is the EIBRESP2. The conditions below that leave it out depend on
        // the default of TasTA_RaiseCondition.
        return TasTA_RaiseCondition(KOVA_RESP_QIDERR, 1);
    case REGTD_WEND_BROWSE:
        return TasTA_RaiseCondition(KOVA_RESP_END);
    case REGTD_WBROWSE_ACTIVE:
    case REGTD_WNO_BROWSE:
        return TasTA_RaiseCondition(KOVA_RESP_ILLOGIC);
    case REGTD_EFREE_FAILED:
        // The abend is only stored here. QMV_ABEND has to reach the caller as the command's result
        // and must not be replaced by a response.
        SupER_StoreAbend(SupER_StrToAb("A751", 0));
        return QMV_ABEND;
    default:
        // The task's fault, not the region's: what reaches here began as a program's command.
        SUPER_ABEND_TASK("Error is a code the command maps", COMPONENT, 7524,
                         "Uncatered for return :Num(%d) Type(%d)", int(Error & 0x1FFFFFu),
                         int((Error >> 21) & 3u));
        return QMV_ABEND;
    }
}

KOVA_EXPORT uint32_t RegTD_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    // One slot per possible list entry. The walk below adds at most one request for each option,
    // so count stays within ListCount.
    Request requests[PINCA_AGMAX];
    int32_t count = 0;
    uint32_t browse = 0;
    int16_t queueAt = -1;
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        // Browse verbs and the queue name are set aside and everything else must have a mapping
        // row, so an unknown option abends the task before any entry is read or browse moved.
        const uint32_t op = Options->ArgList[i].Number;
        if (op == KOVA_OP_START || op == KOVA_OP_NEXT || op == KOVA_OP_END)
            browse = op;
        else if (op == KOVA_OP_TDQUEUE)
            queueAt = i;
        else
            requests[count++] = {op, i, RegTD_FindMapping(op)};
    }
    // START and END answer no options, so they return before a copy is made, and whatever else the
    // list holds is left untouched.
    if (browse == KOVA_OP_START) INFTR_RETURN_RC(mapErrors(RegTD_StartBrowseRun()));
    if (browse == KOVA_OP_END) INFTR_RETURN_RC(mapErrors(RegTD_EndBrowseRun()));

    RegTD_IEntry copy;
    char key[REGDC_KEY_MAX + 1] = {};
    if (browse == KOVA_OP_NEXT) {
        // Queues the user may not see are stepped over without a response, so a browse shows only
        // permitted ones. The loop ends at a permitted queue or at the first code other than
        // QMV_OK; the end of the browse becomes the END condition.
        for (;;) {
            const uint32_t rc = RegTD_NextBrowseRun(key, &copy);
            if (rc != QMV_OK) INFTR_RETURN_RC(mapErrors(rc));
            int32_t allowed = 0;
            RegSE_QuietIsAccessAllowed(&copy, key, REGSE_CLASS_TDQUEUE, &allowed);
            if (allowed) break;
        }
        // The name is an output in a browse, unlike in the branch below, where it selects the
        // queue. It is optional here, since the browse position already determines the entry.
        if (queueAt >= 0) storeText(Options, Options->ArgList[queueAt], key, 4);
    } else {
        // A command that names no queue finds none.
        if (queueAt < 0) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_QIDERR, 1));
        nameOf(Options->ArgList[queueAt], key);
        // A copy is taken instead of a pin, so nothing has to be released on the returns that
        // follow. The lookup comes before the access check, so an unknown name gives QIDERR and
        // not NOTAUTH.
        const uint32_t rc = RegTD_GetRun(key, &copy);
        if (rc != QMV_OK) INFTR_RETURN_RC(mapErrors(rc));
        int32_t allowed = 0;
        RegSE_FastIsAccessAllowed(&copy, key, REGSE_CLASS_TDQUEUE, &allowed);
        if (!allowed) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_NOTAUTH));
    }
    for (int32_t r = count - 1; r >= 0; --r)
        answer(Options, copy, requests[r]);
    // The second pass must follow the first, because it overwrites answers already stored. It
    // skips the options that never became requests.
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const uint32_t op = Options->ArgList[i].Number;
        if (op != KOVA_OP_TDQUEUE && op != KOVA_OP_START && op != KOVA_OP_NEXT && op != KOVA_OP_END)
            fixForKind(Options, copy, Options->ArgList[i]);
    }
    TasTA_RaiseCondition(0);
    INFTR_RETURN_RC(QMV_OK);
}

namespace {

// What a SET asks for, from its option list.
struct SetAsk {
    // Each pair holds whether the state was asked for and which way. Open and Enable mean nothing
    // while the first flag of their pair is false.
    bool OpenClose = false, Open = false;
    bool EnableDisable = false, Enable = false;
    // Set as soon as the option appears, whatever its value. refusal() needs them because an
    // extrapartition queue rejects these options by their presence alone.
    bool Trigger = false, Termid = false, Tranid = false, Userid = false, Facility = false;
    int16_t QueueAt = -1;
    Request Requests[PINCA_AGMAX];
    int32_t Count = 0;
};

// Step 1: the option list walked before anything is pinned. 0, or the EIBRESP2 of an invalid value.
uint32_t readSet(PincaOptions *o, SetAsk &s) {
    for (int16_t i = 0; i < o->ListCount; ++i) {
        PinCA_ArgEntry &a = o->ArgList[i];
        uint32_t op = a.Number;
        switch (op) {
        case KOVA_OP_OPEN:
        case KOVA_OP_CLOSED:
            s.OpenClose = true;
            // The last of several such options wins: OPEN followed by CLOSED leaves Open false.
            // These options go no further than the flags and never become requests.
            s.Open = op == KOVA_OP_OPEN;
            continue;
        case KOVA_OP_ENABLED:
        case KOVA_OP_DISABLED:
            s.EnableDisable = true;
            s.Enable = op == KOVA_OP_ENABLED;
            continue;
        case KOVA_OP_TDQUEUE:
            s.QueueAt = i;
            continue;
        case KOVA_OP_TERMINAL:
        case KOVA_OP_NOTERMINAL:
            // The keyword has no value of its own, so the matching one is written into the
            // caller's option list and the option goes on as ATIFACILITY. It then passes accepts()
            // and applyIntra as if the program had given that value.
            a.Value = op == KOVA_OP_TERMINAL ? CV_ATI_TERMINAL : CV_ATI_FILE;
            op = KOVA_OP_ATIFACILITY;
            break;
        case KOVA_OP_TRIGGERLEVEL:
            s.Trigger = true;
            // A trigger level of -1 leaves the level as it is, so no request is made. Trigger is
            // already set, though, so an extrapartition queue still refuses the option. The second
            // comparison looks at the low fullword alone.
            if (a.Value == -1 || int32_t(a.Value) == -1) continue;
            // 0 and 32767 are both allowed; -1 has been dealt with above, so every other negative
            // value gives EIBRESP2 3.
            if (int32_t(a.Value) < 0 || int32_t(a.Value) > 32767) return 3;
            break;
        default:
            break;
        }
        const int32_t rowAt = RegTD_FindMapping(op);
        const MapRow &row = IEntryMapping[rowAt];
        // Only options with a value list are checked; a text or a number would fail against its
        // empty list. OPENSTATUS with 23, a value of ENABLESTATUS, is refused with 8.
        if ((row.OpType == OPTYPE_CVDA || op == KOVA_OP_ENABLESTATUS || op == KOVA_OP_OPENSTATUS ||
             op == KOVA_OP_ATIFACILITY) &&
            !accepts(row, int32_t(a.Value)))
            return row.Resp2;
        // These two set the same flags as the plain keywords. They also stay among the requests,
        // where applyIntra passes over them because the flags do the work.
        if (op == KOVA_OP_ENABLESTATUS) {
            s.EnableDisable = true;
            s.Enable = int32_t(a.Value) == CV_ENABLED;
        } else if (op == KOVA_OP_OPENSTATUS) {
            s.OpenClose = true;
            s.Open = int32_t(a.Value) == CV_OPEN;
        }
        // Tested on the rewritten code, so TERMINAL and NOTERMINAL count as a facility option as
        // well.
        s.Termid |= op == KOVA_OP_ATITERMID;
        s.Tranid |= op == KOVA_OP_ATITRANID;
        s.Userid |= op == KOVA_OP_ATIUSERID;
        s.Facility |= op == KOVA_OP_ATIFACILITY;
        s.Requests[s.Count++] = {op, i, rowAt};
    }
    return 0;
}

// Step 4: the refusals of the pinned entry, in their order. 0, or the response to give (EIBRESP << 16 |
// EIBRESP2).
uint32_t refusal(const RegTD_IEntry &e, const char *name, const SetAsk &s) {
    // Access is checked first, so a user without it gets NOTAUTH whatever the queue's kind or the
    // options.
    int32_t allowed = 0;
    RegSE_FastIsAccessAllowed(&e, name, REGSE_CLASS_TDQUEUE, &allowed);
    if (!allowed) return KOVA_RESP_NOTAUTH << 16;
    if (e.DestType == REGTD_DESTTYPE_INDIRECT) return KOVA_RESP_INVREQ << 16 | 13;
    if (e.DestType == REGTD_DESTTYPE_INTRAPARTITION && s.OpenClose) return KOVA_RESP_INVREQ << 16 | 9;
    if (e.DestType == REGTD_DESTTYPE_EXTRAPARTITION) {
        // Later tests overwrite earlier ones, so the order of these lines decides the answer:
        // TRIGGERLEVEL with ATIUSERID gives 19, and a facility option added to them gives 6.
        uint32_t resp2 = 0;
        if (s.Trigger) resp2 = 2;
        if (s.Termid) resp2 = 4;
        if (s.Tranid) resp2 = 5;
        if (s.Userid) resp2 = 19;
        if (s.Facility) resp2 = 6;
        if (resp2 != 0) return KOVA_RESP_INVREQ << 16 | resp2;
    }
    // Queues whose names begin with C may be enabled but not disabled. This comes before the
    // remote test, so disabling a remote one gives 11, not 12.
    if (s.EnableDisable && !s.Enable && name[0] == 'C') return KOVA_RESP_INVREQ << 16 | 11;
    if (RegRE_IsRemoteSysId(e.RemoteSysId)) return KOVA_RESP_INVREQ << 16 | 12;
    return 0;
}

// The waits for a queue lock that failed: the use ends and the task abends AKCS.
uint32_t lockFailed(RegDC_UseControl_t *use) {
    // The use has to end on this path too, or the definition would stay in use after the task is
    // gone. The caller must not touch the use or the entry afterwards.
    RegTD_EndUseRun(use);
    SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
    return QMV_ABEND;
}

bool lockWaitFailed(uint32_t rc) {
    // A recursive lock means the lock is already held, so the work may go on. The caller has to
    // remember that code, because such a lock is not its own to release.
    return rc != QMV_OK && rc != DAMTD_ERECURSIVE_LOCK;
}

// Step 6.4: the requests applied to the installed intrapartition entry, last first.
void applyIntra(PincaOptions *o, RegTD_IEntry *e, const SetAsk &s) {
    // Going backwards lets the first of two equal options stand: with ATITRANID "AAAA" and then
    // "BBBB", "BBBB" is stored first and "AAAA" replaces it. The open and enable flags work the
    // other way round.
    for (int32_t r = s.Count - 1; r >= 0; --r) {
        const MapRow &row = IEntryMapping[s.Requests[r].Row];
        const PinCA_ArgEntry &a = o->ArgList[s.Requests[r].At];
        char *field = reinterpret_cast<char *>(e) + row.Field;
        switch (row.OpType) {
        case OPTYPE_LONG: {
            const uint32_t v = uint32_t(a.Value);
            std::memcpy(field, &v, 4);
            break;
        }
        case OPTYPE_TEXT:
            if (row.Field == NO_FIELD) break; // ATIUSERID is not kept
            // The whole field with its terminator is cleared first, so a shorter name leaves no
            // tail of the old one: "AB" over "PAYR" must not read "ABYR".
            std::memset(field, 0, row.Length + 1u);
            std::strncpy(field, textOf(a), row.Length);
            break;
        case OPTYPE_CVDA:
            if (int32_t(a.Value) != CV_NOT_APPLICABLE) {
                const uint32_t v = uint32_t(a.Value);
                std::memcpy(field, &v, 4);
            }
            break;
        case OPTYPE_SPECIAL:
            if (row.OpCode == KOVA_OP_ATIFACILITY) {
                // The answer values are turned back into the entry's own codes. The value 1, which
                // the table also accepts, matches neither line and leaves the facility unchanged.
                if (int32_t(a.Value) == CV_ATI_TERMINAL) e->FacilityType = REGTD_FACILITY_TERMINAL;
                if (int32_t(a.Value) == CV_ATI_FILE) e->FacilityType = REGTD_FACILITY_FILE;
            } else if (row.OpCode != KOVA_OP_ENABLESTATUS && row.OpCode != KOVA_OP_OPENSTATUS) {
                SUPER_HALT_REGION_U5701("row.OpCode is ATIFACILITY, ENABLESTATUS or OPENSTATUS", COMPONENT,
                                        7525, "Invalid special optype %d", int(row.OpCode));
            }
            break;
        default:
            SUPER_HALT_REGION_U5701("row.OpType is LONG, TEXT, CVDA or SPECIAL", COMPONENT, 7526,
                                    "Cannot set option %d", int(row.OpCode));
        }
    }
}

uint32_t setIntra(PincaOptions *o, RegTD_IEntry *e, RegDC_UseControl_t *use, const SetAsk &s, uint32_t owner,
                  int32_t timeout) {
    DamTD_Private *p = DamTD_PrivateOf(e);
    // Both the read and the write lock are held while the entry changes, so neither side of the
    // queue sees it half changed. The two results are kept apart because each decides alone
    // whether its lock is released here.
    const uint32_t read = DamTD_Lock(use, DAMTD_OPERATIONTYPE_SET_READ, owner, timeout);
    // Only a queue with recovery type 216 may find its lock already held; for any other kind that
    // result means the lock state is wrong.
    if (read == DAMTD_ERECURSIVE_LOCK && e->RecoveryType != 216)
        SUPER_ABEND_TASK(
            "IEntry->RecoveryType == REGTD_RECOVERYTYPE_LOGICAL || RetCode != DAMTD_ERECURSIVE_LOCK",
            COMPONENT, 7527, "Should not get recursive lock return for non-LG queue");
    if (lockWaitFailed(read)) return lockFailed(use);
    const uint32_t write = DamTD_Lock(use, DAMTD_OPERATIONTYPE_SET_WRITE, owner, timeout);
    if (write == DAMTD_ERECURSIVE_LOCK && e->RecoveryType != 216)
        SUPER_ABEND_TASK(
            "IEntry->RecoveryType == REGTD_RECOVERYTYPE_LOGICAL || RetCode != DAMTD_ERECURSIVE_LOCK",
            COMPONENT, 7527, "Should not get recursive lock return for non-LG queue");
    if (lockWaitFailed(write)) {
        // The read lock goes back only if this call obtained it. After a recursive result it
        // belongs to earlier work and must stay held.
        if (read == QMV_OK) DamTD_Unlock(use, DAMTD_OPERATIONTYPE_SET_READ, owner);
        return lockFailed(use);
    }
    if (s.EnableDisable) {
        if (s.Enable)
            p->TDFlags &= uint16_t(~DAMTD_FLAG_DISABLED);
        else
            p->TDFlags |= DAMTD_FLAG_DISABLED;
    }
    applyIntra(o, e, s);
    // The unlocks need the use, so it ends after them. A lock that was held before the command
    // remains held.
    if (read == QMV_OK) DamTD_Unlock(use, DAMTD_OPERATIONTYPE_SET_READ, owner);
    if (write == QMV_OK) DamTD_Unlock(use, DAMTD_OPERATIONTYPE_SET_WRITE, owner);
    RegTD_EndUseRun(use);
    TasTA_RaiseCondition(0);
    return QMV_OK;
}

uint32_t setExtra(RegTD_IEntry *e, RegDC_UseControl_t *use, const SetAsk &s, uint32_t owner,
                  int32_t timeout) {
    // Everything that is not intrapartition is sent here, so the kind is checked before the Extra
    // part of the private data is used.
    if (e->DestType != REGTD_DESTTYPE_EXTRAPARTITION)
        SUPER_ABEND_TASK("IEntry->DestType == REGTD_DESTTYPE_EXTRAPARTITION", COMPONENT, 7528,
                         "Queue must be extrapartition (%d), not %d", int(REGTD_DESTTYPE_EXTRAPARTITION),
                         int(e->DestType));
    DamTD_Private *p = DamTD_PrivateOf(e);
    // One lock is enough, as an extrapartition queue goes one way only: type 227 takes the write
    // lock, any other the read lock.
    const uint32_t type =
        e->IOMode == 227 ? DAMTD_OPERATIONTYPE_EP_SET_WRITE : DAMTD_OPERATIONTYPE_EP_SET_READ;
    const uint32_t locked = DamTD_Lock(use, type, owner, timeout);
    if (lockWaitFailed(locked)) return lockFailed(use);
    // Every return after the lock goes through here, so the lock and then the use are given up on
    // success and failure alike. The response is raised before that, as an argument of the call.
    auto finish = [&](uint32_t rc) {
        DamTD_Unlock(use, type, owner);
        RegTD_EndUseRun(use);
        return rc;
    };
    // Enabling comes before the test below, so ENABLED with OPEN in one command works on a
    // disabled queue.
    if (s.EnableDisable && s.Enable) p->TDFlags &= uint16_t(~DAMTD_FLAG_DISABLED);
    if (s.OpenClose && (p->TDFlags & DAMTD_FLAG_DISABLED) != 0)
        return finish(TasTA_RaiseCondition(KOVA_RESP_INVREQ, 15));
    if (s.OpenClose && !s.Open) {
        // Closing changes the entry alone: no file call is made here, the position returns to the
        // start and the queue gets a new serial.
        p->TDFlags |= DAMTD_FLAG_CLOSED;
        p->Extra.LastPosition = 0;
        p->Extra.EPSerial = DamTD_NextEPSerial();
    } else if (s.OpenClose) {
        int32_t fd = -1;
        uint32_t position = 0;
        // The file is tried before the closed flag is cleared, so a failed open does not mark the
        // queue open. The failure also disables the queue, and a later OPEN then gets EIBRESP2 15
        // until the queue is enabled.
        if (DamTD_MaybeOpenEPFile(use, &fd, &position) != QMV_OK) {
            p->TDFlags |= DAMTD_FLAG_DISABLED;
            return finish(TasTA_RaiseCondition(KOVA_RESP_IOERR, 14));
        }
        p->TDFlags &= uint16_t(~DAMTD_FLAG_CLOSED);
    }
    // Disabling comes last, so CLOSED with DISABLED in one command still closes the queue; done
    // earlier, the disabled test would refuse the close.
    if (s.EnableDisable && !s.Enable) p->TDFlags |= DAMTD_FLAG_DISABLED;
    TasTA_RaiseCondition(0);
    return finish(QMV_OK);
}

} // namespace

KOVA_EXPORT uint32_t RegTD_ECSet(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    SetAsk s;
    // Nothing is pinned yet, so an invalid value can return at once without any release.
    if (const uint32_t resp2 = readSet(Options, s); resp2 != 0)
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, resp2));
    if (s.QueueAt < 0) {
        SUPER_ABEND_TASK("Queue != NULL", COMPONENT, 7529, "Must specifiy TDQUEUE");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    char name[5];
    nameOf(Options->ArgList[s.QueueAt], name);
    void *pinned = nullptr;
    // From here to the change into a use below, each way out has to give up the pin.
    if (const uint32_t rc = RegTD_GetPtrRun(name, &pinned, REGDC_DELTAMODE_CANCEL); rc != QMV_OK)
        INFTR_RETURN_RC(mapErrors(rc));
    auto *e = static_cast<RegTD_IEntry *>(pinned);
    if (const uint32_t refused = refusal(*e, name, s); refused != 0) {
        // A refused command changes nothing and drops the pin before it answers. If that fails,
        // its error is reported in place of the refusal.
        if (const uint32_t rc = RegTD_DeltaRun(name, nullptr, REGDC_DELTAMODE_QUICK); rc != QMV_OK)
            INFTR_RETURN_RC(mapErrors(rc));
        // The refusal is unpacked again: INVREQ with 13 gives that response and EIBRESP2 13, while
        // NOTAUTH has a low half of 0 and passes -1 instead.
        INFTR_RETURN_RC(
            TasTA_RaiseCondition(refused >> 16, (refused & 0xFFFFu) != 0 ? int64_t(refused & 0xFFFFu) : -1));
    }
    RegDC_UseControl_t *use = nullptr;
    // The pin becomes a use, which the lock calls take as their argument and which keeps e valid.
    // setIntra and setExtra end it on their ways out, so nothing is released after them.
    if (const uint32_t rc = RegTD_DeltaUseRun(name, nullptr, REGDC_DELTAMODE_QUICK, &use); rc != QMV_OK)
        INFTR_RETURN_RC(mapErrors(rc));
    TCA *tca = TasTA_MyTCA();
    // Locks are owned by the application server that runs the task, and every unlock must pass the
    // same owner.
    const uint32_t owner = uint32_t(tca->AppSrvId);
    const int32_t timeout = tca->Task.DeadLockTimeout;
    // Indirect queues were refused above, so what remains besides intrapartition is meant for
    // setExtra, which checks the kind again.
    if (e->DestType == REGTD_DESTTYPE_INTRAPARTITION)
        INFTR_RETURN_RC(setIntra(Options, e, use, s, owner, timeout));
    INFTR_RETURN_RC(setExtra(e, use, s, owner, timeout));
}
