// A conversation's state in the codes programs see, the indications held on a conversation for the next
// command, and what a conversation-layer failure becomes: EIB indications, a condition or an abend.
#include "com/dp/src/comdp_int.h"

#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

using namespace comdp;

namespace {

// The DTP state of a provider state, refined by the element's flags; 0 for a value the table lacks.
uint32_t dtpState(uint32_t provider, const ComDP_ConvElem_t *e) {
    // The provider does not know of a deferred INVITE or LAST and still reports 0x0002, so the
    // element's flags decide there: with PendingReceive set the program sees PENDING_RECEIVE, not
    // SEND. For 0x0001, Started tells a conversation that has been used (FREE) from one only
    // allocated.
    switch (provider) {
    case 0x0001:
        return e->Started != 0 ? COMDP_STATE_FREE : COMDP_STATE_ALLOCATED;
    case 0x0002:
        if (e->PendingReceive != 0) return COMDP_STATE_PENDING_RECEIVE;
        if (e->PendingFree != 0) return COMDP_STATE_PENDING_FREE;
        return COMDP_STATE_SEND;
    case 0x0004:
        return COMDP_STATE_RECEIVE;
    case 0x0008:
        return COMDP_STATE_PENDING_RECEIVE;
    case 0x0010:
        return COMDP_STATE_PENDING_FREE;
    case 0x0020:
        return COMDP_STATE_CONFIRM_RECEIVE;
    case 0x0040:
        return COMDP_STATE_CONFIRM_SEND;
    case 0x0080:
        return COMDP_STATE_CONFIRM_FREE;
    case 0x0100:
        return COMDP_STATE_SYNC_RECEIVE;
    case 0x0200:
        return COMDP_STATE_SYNC_SEND;
    case 0x0400:
        return COMDP_STATE_SYNC_FREE;
    case 0x0800:
        return COMDP_STATE_FREE;
    case 0x1000:
        return COMDP_STATE_ROLLBACK;
    default:
        return 0;
    }
}

// The partner's end of the conversation told to the program now: TERMERR.
uint32_t failure(ComDP_ConvElem_t *e, uint32_t sub) {
    // Freed makes later SEND and RECEIVE commands fail their state check, and the deferral flags
    // are cleared because there is no partner left to turn to or to end with.
    SupER_Log(SUPER_CSMT, kova::msg::QMV029001E, 1, e->ConvIdText, sysIdOf(e), tranId(), unsigned(sub));
    EIB &b = eib();
    raise(b.EIBERR);
    raise(b.EIBFREE);
    e->Freed = 1;
    TasTA_SetEIBERRCD(sub);
    e->PendingReceive = 0;
    e->PendingFree = 0;
    return condition(KOVA_RESP_TERMERR);
}

} // namespace

// A non-zero SavedState takes precedence over the provider. RECEIVE stores it when its look-ahead
// meets an error that is held, so the program goes on seeing the state from before that error
// until the indication is delivered. When the provider cannot give a state, State is 0 and the
// result is NOTALLOC.
KOVA_EXPORT uint32_t ComDP_State(ComDP_ConvElem_t *Element, uint32_t *State) {
    uint32_t provider = Element->SavedState;
    if (provider == 0 && !providerState(Element->Handle, &provider)) {
        *State = 0;
        return condition(KOVA_RESP_NOTALLOC);
    }
    *State = dtpState(provider, Element);
    // Each known provider state maps to a non-zero code, so 0 can only mean a value outside the
    // table.
    if (*State == 0)
        SUPER_ABEND_TASK("state is a provider state", COMPONENT, 20, "Unknown state %#x returned",
                         unsigned(provider));
    return QMV_OK;
}

// Returns 1 at the first conversation in a syncpoint or rollback state, else 0. It asks the
// provider directly and ignores SavedState; a conversation whose state cannot be read counts as
// pending.
KOVA_EXPORT int32_t ComDP_SyncpointPending(void) {
    for (auto *e = static_cast<ComDP_ConvElem_t *>(ComDP_MyArea().ConvList.get()); e != nullptr;
         e = e->Next.get()) {
        uint32_t state = 0, sub = 0;
        if (extractState(e->Handle, &state, &sub) != QMV_OK) return 1;
        if (state == 0x0100 || state == 0x0200 || state == 0x0400 || state == 0x1000) return 1;
    }
    return 0;
}

// Delivers an indication that ComDP_ErrorHandling held earlier. QMV_OK means none was held and the
// command goes on. COMDP_INDICATION_DELIVERED means a backout or program error is now in the EIB;
// callers mostly end the command with QMV_OK. Any other held code is the end of the conversation
// and gives TERMERR.
KOVA_EXPORT uint32_t ComDP_CheckPendingError(const char *, ComDP_ConvElem_t *Element,
                                             const PincaOptions *Options) {
    const uint32_t held = Element->PendingError;
    if (held == 0) return QMV_OK;
    EIB &b = eib();
    raise(b.EIBERR);
    TasTA_SetEIBERRCD(held);
    // With SavedState gone, ComDP_State asks the provider again, so this has to come before
    // fillState.
    Element->SavedState = 0;
    Element->PendingReceive = 0;
    Element->PendingFree = 0;
    uint32_t result = COMDP_INDICATION_DELIVERED;
    if (held == COMDL_SENSE_BACKED_OUT) {
        raise(b.EIBSYNRB);
    } else if (held != COMDL_SENSE_PROGRAM_ERROR) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029001E, 2, Element->ConvIdText, sysIdOf(Element), tranId(),
                  unsigned(held));
        raise(b.EIBFREE);
        Element->Freed = 1;
        result = condition(KOVA_RESP_TERMERR);
    }
    // An indication is delivered once; the next command finds nothing held.
    Element->PendingError = 0;
    fillState(Options, Element);
    return result;
}

// Turns a verb's failure into what the program sees. With Immediate 0, as in RECEIVE's look-ahead,
// partner errors and conversation failures are only held, so that the data already received can be
// passed on first. QMV_OK does not mean that nothing happened: the caller must look at EIBERR and
// EIBFREE too.
KOVA_EXPORT uint32_t ComDP_ErrorHandling(uint32_t Code, uint32_t SubCode, const char *CommandName,
                                         ComDP_ConvElem_t *Element, int32_t Immediate) {
    EIB &b = eib();
    auto hold = [&](uint32_t code) {
        Element->PendingError = code;
        return QMV_OK;
    };
    switch (Code) {
    case COMDL_PROGRAM_ERROR:
    case COMDL_BACKED_OUT:
        // Only the sub code is kept; ComDP_CheckPendingError later tells a backout from a program
        // error by that value.
        if (Immediate == 0) return hold(SubCode);
        if (Code == COMDL_BACKED_OUT) raise(b.EIBSYNRB);
        raise(b.EIBERR);
        TasTA_SetEIBERRCD(SubCode);
        Element->PendingReceive = 0;
        Element->PendingFree = 0;
        return QMV_OK;
    case COMDL_CONV_UNUSABLE:
    case COMDL_CONV_FAILURE: {
        // An unusable conversation is reported with the connection-failed code in place of its own
        // sub code.
        const uint32_t sub = Code == COMDL_CONV_UNUSABLE ? COMDL_CONNECTION_FAILED : SubCode;
        return Immediate != 0 ? failure(Element, sub) : hold(sub);
    }
    // The partner's normal end is no error: EIBFREE without EIBERR, whatever Immediate says.
    case COMDL_DEALLOCATED:
        Element->Freed = 1;
        raise(b.EIBFREE);
        return QMV_OK;
    case COMDL_PARAMETER_ERROR:
        // Other parameter errors leave the switch and end as unexpected errors with A29A.
        if (SubCode != COMDL_INVALID_CONVID) break;
        SupER_Log(SUPER_CSMT, kova::msg::QMV029017E, 3, tranId(), Element->ConvIdText, CommandName);
        return condition(KOVA_RESP_NOTALLOC);
    case COMDL_STATE_ERROR:
        ComDP_LogStateError(Element, CommandName);
        return abend("ATCV");
    case COMDL_LOCAL_FAILURE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV029021E, 4, tranId(), unsigned(Code), unsigned(SubCode),
                  Element->ConvIdText, CommandName);
        return abend("A29A");
    default:
        break;
    }
    // The region goes on: a symptom record, the message, and the task's abend.
    SupER_FormatDiag("Unexpected communications error %x/%x", unsigned(Code), unsigned(SubCode));
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV029008E, 5, SUPER_SOURCE_ASSERT,
                       Code, SupER_StrToAb("A29A", 0), SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV029008E, 6, unsigned(Code), unsigned(SubCode), tranId(),
              Element->ConvIdText, sysIdOf(Element), CommandName);
    return abend("A29A");
}

// Writes the message only; the abend is left to the caller. The state is logged as 0 when the
// provider cannot give one.
KOVA_EXPORT void ComDP_LogStateError(ComDP_ConvElem_t *Element, const char *CommandName) {
    uint32_t state = 0;
    ComDP_State(Element, &state);
    SupER_Log(SUPER_CSMT, kova::msg::QMV029005E, 7, tranId(), CommandName, Element->ConvIdText, int(state));
}
