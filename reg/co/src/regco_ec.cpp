// INQUIRE CONNECTION and SET CONNECTION: the store's engine driven by the class's two mapping tables. The
// region's own connection (LocalSysId) never shows in a browse. Most properties the commands name have no
// counterpart in a definition: INQUIRE answers fixed or derived values, SET checks the values and changes
// only the in-service state.
#include "reg/co/regco.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc_ec.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint16_t COMPONENT = 69;
// Both commands give the engine this key length; the browse filter below compares ids over the
// same four characters.
constexpr int16_t KEY_LENGTH = 4;

#define CO_FIELD(f) int32_t(offsetof(RegCO_IEntry, f))
// The field offset stays 0 because the row names no field of the entry: the special handler gets
// the row and works by its op code.
#define SPECIAL(op)                                                                                          \
    { op, 0, REGRE_OPTYPE_SPECIAL, 1, 1, 0, 0, {-1}, 0, 0 }
#define SET_ONLY(op)                                                                                         \
    { op, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0 }

// Only NETNAME and SERVSTATUS name a field of the entry. A SPECIAL row added here needs a case in
// RegCO_SpecialInqOptHndlr as well, since an op code that handler does not know abends the task.
// The END row closes the table, which is passed without a count.
const IEntryMapping kInquire[] = {
    SPECIAL(KOVA_OP_ACCESSMETHOD),
    SPECIAL(KOVA_OP_ACQSTATUS),
    SPECIAL(KOVA_OP_AUTOCONNECT),
    SPECIAL(KOVA_OP_CONNSTATUS),
    SPECIAL(KOVA_OP_CONNTYPE),
    SPECIAL(KOVA_OP_EXITTRACING),
    {KOVA_OP_NETNAME, CO_FIELD(RemoteLUName), REGRE_OPTYPE_STRING, 0, 1, 8, 0, {-1}, 0, 0},
    SPECIAL(KOVA_OP_PENDSTATUS),
    SPECIAL(KOVA_OP_PROTOCOL),
    SPECIAL(KOVA_OP_RECEIVECOUNT),
    SPECIAL(KOVA_OP_SENDCOUNT),
    {KOVA_OP_SERVSTATUS, CO_FIELD(InService), REGRE_OPTYPE_CVDA, 0, 0, 0, 4, {73, 74, 1, -1}, 0, 0},
    SPECIAL(KOVA_OP_XLNSTATUS),
    SPECIAL(KOVA_OP_ZCPTRACING),
    {0, 0, REGRE_OPTYPE_END, 0, 0, 0, 0, {0}, 0, 0},
};

// SERVSTATUS names the InService field directly, while the keywords INSERVICE and OUTSERVICE reach
// the same field through RegCO_SpecialSetOptHndlr. The other rows go to that handler too and
// change nothing there; their values are checked beforehand in RegCO_ECSet.
const IEntryMapping kSet[] = {
    SET_ONLY(KOVA_OP_ACQSTATUS),
    SET_ONLY(KOVA_OP_CONNSTATUS),
    SET_ONLY(KOVA_OP_ACQUIRED),
    SET_ONLY(KOVA_OP_RELEASED),
    SET_ONLY(KOVA_OP_EXITTRACING),
    SET_ONLY(KOVA_OP_EXITTRACE),
    SET_ONLY(KOVA_OP_NOEXITTRACE),
    SET_ONLY(KOVA_OP_PENDSTATUS),
    SET_ONLY(KOVA_OP_NOTPENDING),
    SET_ONLY(KOVA_OP_PURGETYPE),
    SET_ONLY(KOVA_OP_FORCEPURGE),
    SET_ONLY(KOVA_OP_PURGE),
    {KOVA_OP_SERVSTATUS, CO_FIELD(InService), REGRE_OPTYPE_CVDA, 0, 0, 0, 4, {73, 74, 1, -1}, 0, 0},
    SET_ONLY(KOVA_OP_INSERVICE),
    SET_ONLY(KOVA_OP_OUTSERVICE),
    SET_ONLY(KOVA_OP_ZCPTRACING),
    SET_ONLY(KOVA_OP_NOZCPTRACE),
    SET_ONLY(KOVA_OP_ZCPTRACE),
    {0, 0, REGRE_OPTYPE_END, 0, 0, 0, 0, {0}, 0, 0},
};

#undef SET_ONLY
#undef SPECIAL
#undef CO_FIELD

void put32(void *area, int32_t value) {
    // A null area is skipped, and the byte copy asks no alignment of the area.
    if (area != nullptr) std::memcpy(area, &value, 4);
}

// The SYSIDERR named here is the response RegCO_ECInquire looks for when it decides to browse on,
// so the two must change together.
const RegDC_ECErrorMap kErrors = {COMPONENT, KOVA_RESP_SYSIDERR, "A691"};

uint32_t mapErrors(uint32_t Code, uint32_t Resp2) {
    return RegDC_ECMapClassErrors(&kErrors, Code, Resp2);
}

// Sets INVREQ with the given RESP2 and returns QMV_CONDITION, so a caller can return the result as
// it is.
uint32_t refused(uint32_t resp2) {
    RegDC_ECSetResp(KOVA_RESP_INVREQ, resp2, 1);
    return QMV_CONDITION;
}

bool listed(int32_t value, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed)
        if (a == value) return true;
    return false;
}

} // namespace

KOVA_EXPORT uint32_t RegCO_ECMapErrors(uint32_t Code, uint32_t Resp2) {
    return mapErrors(Code, Resp2);
}

KOVA_EXPORT uint32_t RegCO_NextNotLocalBrowseRun(char *Key, void *IEntry) {
    // The browse moves on before the id is compared, so asking again after a not-found answer for
    // the region's own connection yields the one behind it.
    const uint32_t rc = RegCO_NextBrowseRun(Key, IEntry);
    if (rc != QMV_OK) return rc;
    // Without the region's control area or its region record there is no local id to compare with,
    // and no entry is held back.
    const RegRE_IEntry *def = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    const auto *e = static_cast<const RegCO_IEntry *>(IEntry);
    return def != nullptr && std::strncmp(e->Key, def->LocalSysId, 4) == 0 ? uint32_t(REGCO_WENTRY_NOTFOUND)
                                                                           : rc;
}

KOVA_EXPORT uint32_t RegCO_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    const auto &e = *static_cast<const RegCO_IEntry *>(IEntry);
    void *area = Options->ArgList[AgIndex].Area;
    const uint32_t type = e.ConnectionType;
    // Types 1, 4 and 8 share their PROTOCOL and ZCPTRACING answers; types 2 and 16 get 1 for both.
    const bool snaLike = type == 1 || type == 4 || type == 8;
    switch (uint32_t(Row->OpCode)) {
    case KOVA_OP_ACCESSMETHOD: {
        const int32_t method = type == 1    ? 60
                               : type == 2  ? 802
                               : type == 4  ? 1504
                               : type == 8  ? 1505
                               : type == 16 ? 1500
                                            : 0;
        // A type outside the five known ones leaves the caller's area untouched instead of storing
        // 0.
        if (method != 0) put32(area, method);
        return 0;
    }
    case KOVA_OP_ACQSTATUS:
    case KOVA_OP_CONNSTATUS: {
        // Indexed by ConnectionState: state 2 answers 70 and state 4 answers 69, the two values
        // that RegCO_ECSet also accepts for this option.
        static const int32_t byState[6] = {1, 359, 70, 96, 69, 94};
        // This must come before the table is indexed, which has entries for 0 to 5 only. The state
        // is unsigned, so the upper bound is enough.
        SUPER_ASSERT(e.ConnectionState <= 5, COMPONENT, 6901, "A57A", SUPER_HALT_TASK,
                     "Unrecognised connection state <%d> in CONNSTATE special handler",
                     int(e.ConnectionState));
        put32(area, byState[e.ConnectionState]);
        return 0;
    }
    case KOVA_OP_AUTOCONNECT:
        put32(area, 170);
        return 0;
    case KOVA_OP_CONNTYPE:
    case KOVA_OP_XLNSTATUS:
        put32(area, 1);
        return 0;
    case KOVA_OP_EXITTRACING:
        put32(area, type == 1 || type == 4 ? 363 : 1);
        return 0;
    case KOVA_OP_PENDSTATUS:
        put32(area, type == 4 || type == 8 ? 127 : 1);
        return 0;
    case KOVA_OP_PROTOCOL:
        put32(area, snaLike ? 124 : 1);
        return 0;
    case KOVA_OP_RECEIVECOUNT:
    case KOVA_OP_SENDCOUNT:
        // The counts do not come from the entry: a connection installed by a client answers 0, any
        // other -1.
        put32(area, e.ClientConnection != 0 ? 0 : -1);
        return 0;
    case KOVA_OP_ZCPTRACING:
        put32(area, snaLike ? 365 : 1);
        return 0;
    default:
        // Reached when a table row is marked special but has no case above.
        SUPER_ABEND_TASK("Row->OpCode is a special option", COMPONENT, 6902,
                         "Non-special pinca option <%d> passed to special option handler", int(Row->OpCode));
        return 0;
    }
}

KOVA_EXPORT uint32_t RegCO_SpecialSetOptHndlr(PincaOptions *, int16_t, void *IEntry,
                                              const IEntryMapping *Row) {
    auto &e = *static_cast<RegCO_IEntry *>(IEntry);
    // Only these two op codes change the entry; any other special row returns 0 with nothing done.
    if (uint32_t(Row->OpCode) == KOVA_OP_INSERVICE) e.InService = 73;
    if (uint32_t(Row->OpCode) == KOVA_OP_OUTSERVICE) e.InService = 74;
    return 0;
}

KOVA_EXPORT uint32_t RegCO_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    // Only a browse may be repeated: without NEXT, a SYSIDERR is the final answer for the
    // connection asked for.
    bool next = false;
    for (int16_t i = 0; i < Options->ListCount; ++i)
        next = next || Options->ArgList[i].Number == REGDC_OPT_NEXT;
    RegCO_IEntry entry;
    uint32_t rc;
    // QMV_CONDITION alone does not tell which condition was raised, so the loop reads EIBRESP as
    // well. Each further round fills the same entry again from the next connection.
    do {
        rc = RegDC_ECInquire(Options, &entry, kInquire, -1, KOVA_OP_CONNECTION, KEY_LENGTH, mapErrors,
                             RegCO_GetRun, RegCO_StartBrowseRun, RegCO_NextNotLocalBrowseRun,
                             RegCO_EndBrowseRun, RegCO_SpecialInqOptHndlr);
        // The region's own connection, which the browse has moved past: the next one.
    } while (next && rc == QMV_CONDITION && TasTA_MyTCA()->Task.EIBPtr->EIBRESP == KOVA_RESP_SYSIDERR);
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t RegCO_ECSet(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    bool acquire = false, outOfService = false;
    // The options are checked before the engine is called, so a refusal leaves the definition
    // unchanged. The first bad value met decides the RESP2.
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        // Only the low 32 bits of the argument count, read as a signed number.
        const int32_t v = int32_t(uint32_t(a.Value));
        switch (a.Number) {
        case KOVA_OP_ACQSTATUS:
        case KOVA_OP_CONNSTATUS:
            // The value 1 passes here as in the other lists below, and asks for nothing.
            if (!listed(v, {69, 70, 1})) INFTR_RETURN_RC(refused(3));
            // The flag is only ever raised, so a later option cannot withdraw a request to
            // acquire.
            acquire = acquire || v == 69;
            break;
        case KOVA_OP_EXITTRACING:
            if (!listed(v, {362, 363, 1})) INFTR_RETURN_RC(refused(12));
            break;
        case KOVA_OP_PENDSTATUS:
            if (!listed(v, {127, 1})) INFTR_RETURN_RC(refused(8));
            break;
        case KOVA_OP_ZCPTRACING:
            if (!listed(v, {364, 365, 1})) INFTR_RETURN_RC(refused(13));
            break;
        case KOVA_OP_SERVSTATUS:
            if (!listed(v, {73, 74, 1})) INFTR_RETURN_RC(refused(4));
            outOfService = outOfService || v == 74;
            break;
        case KOVA_OP_PURGETYPE:
            if (!listed(v, {237, 236, 1})) INFTR_RETURN_RC(refused(7));
            break;
        // The keyword forms carry no value to check; ACQUIRED and OUTSERVICE matter only for the
        // combination tested after the loop.
        case KOVA_OP_ACQUIRED:
            acquire = true;
            break;
        case KOVA_OP_OUTSERVICE:
            outOfService = true;
            break;
        default:
            break;
        }
    }
    // Tested after the loop because the two options may come in either order. CONNSTATUS 69 with
    // SERVSTATUS 74, for example, passes both single checks and is refused here with RESP2 2.
    if (acquire && outOfService) INFTR_RETURN_RC(refused(2));
    RegCO_IEntry entry;
    // Where INQUIRE hands the engine RegCO_GetRun, SET hands it RegCO_GetPtrRun to reach the entry
    // and RegCO_DeltaRun for the change.
    INFTR_RETURN_RC(RegDC_ECSet(Options, &entry, kSet, -1, KOVA_OP_CONNECTION, KEY_LENGTH, mapErrors,
                                RegCO_GetPtrRun, RegCO_DeltaRun, RegCO_SpecialSetOptHndlr, nullptr));
}
