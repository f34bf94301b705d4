// The one-word state machine of an APPC conversation: moved after each verb by its return code or the
// control indication received; a move the table forbids records ATCV and leaves 0.
#include "com/su/comsu_appc.h"

#include "com/dl/comdl.h"
#include "sup/er/super.h"

namespace {

// Keeps a conversation's state in a single word that names one of nine states, or 0 after a
// forbidden move. ComSU_SMCheckState asks the table whether a verb may run, and ComSU_SMSetState
// then moves the state by the verb's return code; a receive goes through ComSU_SMSetRecvState,
// which also follows the control indicator. Neither setter holds back a bad move: it is logged and
// the result is stored all the same.
constexpr uint32_t R = COMSU_SM_RESET, S = COMSU_SM_SEND, V = COMSU_SM_RECEIVE, PR = COMSU_SM_PENDRECEIVE,
                   PF = COMSU_SM_PENDFREE, F = COMSU_SM_FREE;
// The order must match the columns of TABLE, because the index found here is the column read
// there.
constexpr uint32_t STATES[9] = {R, S, V, PR, PF, COMSU_SM_CONFRECEIVE, COMSU_SM_CONFSEND, COMSU_SM_CONFFREE,
                                F};
// Verb x column: the new state, 0 where the verb is not allowed.
constexpr uint32_t TABLE[12][9] = {
    {S, 0, 0, 0, 0, 0, 0, 0, 0},  // allocate
    {V, 0, 0, 0, 0, 0, 0, 0, 0},  // attach
    {0, S, 0, V, R, 0, 0, 0, 0},  // confirm
    {0, 0, 0, 0, 0, V, S, F, 0},  // confirmed
    {0, PF, 0, 0, 0, 0, 0, 0, 0}, // deallocate
    {R, R, R, 0, 0, R, R, R, R},  // deallocate abnormal
    {0, 0, 0, 0, 0, 0, 0, 0, R},  // deallocate local
    {0, S, 0, V, R, 0, 0, 0, 0},  // flush
    {0, PR, 0, 0, 0, 0, 0, 0, 0}, // prepare to receive
    {0, 0, V, 0, 0, 0, 0, 0, 0},  // receive
    {0, S, 0, 0, 0, 0, 0, 0, 0},  // send data
    {0, S, S, 0, 0, S, S, S, 0},  // send error
};

// A verb from 12 up gives 0. Receive, row 9, in state V, column 2, gives V.
uint32_t entry(uint32_t verb, uint32_t state) {
    return verb < 12 ? TABLE[verb][ComSU_SMConvertState(state)] : 0;
}

// The state a verb's return code leads to, from state.
uint32_t byReturnCode(uint32_t verb, uint32_t state, uint32_t rc) {
    switch (rc) {
    case QMV_OK:
    case COMDL_WARNING:
        return entry(verb, state);
    // From here down to the default, the code sets the state whatever the verb or the table says;
    // without a session the conversation is back at reset.
    case COMDL_NO_SESSION:
    case COMDL_ALLOCATE_FAILED:
        return R;
    case COMDL_SENSE_PROGRAM_ERROR:
        return V;
    case COMDL_DEALLOCATED_NORMAL:
    case COMDL_SENSE_DEALLOC_ABEND_PROG:
    case COMDL_SENSE_DEALLOC_ABEND_SVC:
    case COMDL_SENSE_DEALLOC_ABEND_TIMER:
    case COMDL_SENSE_TPN_NOT_RECOGNISED:
    case COMDL_SENSE_TP_NOT_AVAIL_RETRY:
    case COMDL_SENSE_TP_NOT_AVAIL_NO_RETRY:
    case COMDL_SENSE_SECURITY_NOT_VALID:
    case COMDL_SENSE_PIP_NOT_ALLOWED:
    case COMDL_SENSE_PIP_NOT_CORRECT:
    case COMDL_SENSE_CONV_TYPE_MISMATCH:
    case COMDL_SENSE_SYNCLEVEL_NOT_SUPPORTED:
    case COMDL_PROVIDER_FAILED:
    case COMDL_CONNECTION_FAILED:
        return F;
    // An unlisted code counts as no move and leaves the state as it was.
    default:
        return state;
    }
}

} // namespace

KOVA_EXPORT uint32_t ComSU_SMCreate(ComSU_SM_t *SM) {
    *SM = R;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_SMGetState(const ComSU_SM_t *SM) {
    return *SM;
}

KOVA_EXPORT uint32_t ComSU_SMCheckState(const ComSU_SM_t *SM, uint32_t Verb) {
    return entry(Verb, *SM) != 0 ? QMV_OK : COMSU_SM_EVERB;
}

// An unknown state yields 0, which is also the reset column, so the result alone does not show
// that the state was a known one.
KOVA_EXPORT uint32_t ComSU_SMConvertState(uint32_t State) {
    for (uint32_t i = 0; i < 9; ++i)
        if (STATES[i] == State) return i;
    return 0;
}

KOVA_EXPORT uint32_t ComSU_SMSetState(ComSU_SM_t *SM, uint32_t Verb, uint32_t RC) {
    const uint32_t was = *SM, now = byReturnCode(Verb, was, RC);
    // Logging comes before the store because the message prints the old word from SM.
    if (was == 0 || now == 0) ComSU_SMLogInvalidState(SM, Verb, 0, RC, was, now);
    *SM = now;
    return now;
}

KOVA_EXPORT uint32_t ComSU_SMSetRecvState(ComSU_SM_t *SM, uint32_t Verb, uint32_t WCR, uint32_t RC) {
    // A receive from send state first gives up the turn: prepare to receive leads S to PR and
    // flush leads PR to V, the only state the receive row allows.
    if (*SM == S) {
        ComSU_SMSetState(SM, COMSU_VERB_PREPARE_TO_RECEIVE, RC);
        ComSU_SMSetState(SM, COMSU_VERB_FLUSH, RC);
    } else if (*SM == PR) {
        ComSU_SMSetState(SM, COMSU_VERB_FLUSH, RC);
    }
    const uint32_t was = *SM;
    if (RC != 0 || WCR == 5) return ComSU_SMSetState(SM, COMSU_VERB_RECEIVE, RC);
    uint32_t now = was;
    // The indicator sets the state directly, without the table; 10 to 12 keep the state as it was.
    switch (WCR) {
    case 6:
        now = S;
        break;
    case 7:
        now = COMSU_SM_CONFRECEIVE;
        break;
    case 8:
        now = COMSU_SM_CONFSEND;
        break;
    case 9:
        now = COMSU_SM_CONFFREE;
        break;
    case 13:
        now = F;
        break;
    default:
        break;
    }
    if (was == 0 || now == 0) ComSU_SMLogInvalidState(SM, Verb, WCR, RC, was, now);
    *SM = now;
    return now;
}

// Reads the word without changing it; the setters store the new state themselves and ignore the
// code returned here.
KOVA_EXPORT uint32_t ComSU_SMLogInvalidState(ComSU_SM_t *SM, uint32_t Verb, uint32_t WCR, uint32_t RC,
                                             uint32_t IState, uint32_t NState) {
    SupER_FormatDiag("Unexpected state detected by APPC: Handle: %#lx, State: %x, Verb: %d, WCR: %d, RC: %d, "
                     "IState: %x, NState: %x",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(SM)), unsigned(*SM), int(Verb),
                     int(WCR), int(RC), unsigned(IState), unsigned(NState));
    return ComSU_APPCFailure("ATCV", COMSU_SM_EVERB, 3501);
}
