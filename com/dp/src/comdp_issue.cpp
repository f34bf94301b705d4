// The ISSUE commands: a control indication on a conversation instead of data (the right to send asked for,
// a confirmation answered, an error reported, the partner asked to prepare, the conversation abended).
#include "com/dp/src/comdp_int.h"

#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

using namespace comdp;

namespace {

// Skeleton steps 1 and 2: the element, its token in EIBRSRCE; non-zero ends the command.
uint32_t stateError(ComDP_ConvElem_t *e, const char *name) {
    ComDP_LogStateError(e, name);
    return abend("ATCV");
}

// Steps 6 to 8: a verb's failure through the error handling, then STATE.
uint32_t finish(PincaOptions *o, ComDP_ConvElem_t *e, const char *name, uint32_t code, uint32_t sub,
                uint32_t result = QMV_OK) {
    if (code != QMV_OK) result = ComDP_ErrorHandling(code, sub, name, e, 1);
    fillState(o, e);
    return result;
}

// The skeleton for a command whose checks are Started and no deferred LAST (nor INVITE, when asked).
uint32_t simple(PincaOptions *o, const char *name, bool refusePendingReceive,
                uint32_t (*verb)(ComDL_Handle_t, uint32_t *)) {
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, name, &e)) return rc;
    if (e->Started == 0 || e->PendingFree != 0 || (refusePendingReceive && e->PendingReceive != 0))
        return stateError(e, name);
    if (const uint32_t rc = ComDP_CheckPendingError(name, e, o))
        return rc == COMDP_INDICATION_DELIVERED ? QMV_OK : rc;
    uint32_t sub = 0;
    const uint32_t code = verb(e->Handle, &sub);
    return finish(o, e, name, code, sub);
}

uint32_t prepareRefused(ComDP_ConvElem_t *e) {
    uint32_t state = 0;
    ComDP_State(e, &state);
    SupER_Log(SUPER_CSMT, kova::msg::QMV029009E, 80, tranId(), e->ConvIdText, int(state));
    return condition(KOVA_RESP_INVREQ);
}

} // namespace

KOVA_EXPORT uint32_t ComDP_IssSig(PincaOptions *o) {
    return simple(o, "ISSUE SIGNAL", false, requestToSend);
}

KOVA_EXPORT uint32_t ComDP_IssConf(PincaOptions *o) {
    return simple(o, "ISSUE CONFIRMATION", true, confirmed);
}

KOVA_EXPORT uint32_t ComDP_IssError(PincaOptions *o) {
    static const char *const name = "ISSUE ERROR";
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, name, &e)) return rc;
    if (e->Started == 0 || e->PendingFree != 0) return stateError(e, name);
    e->PendingReceive = 0;
    uint32_t before = 0;
    ComDP_State(e, &before);
    if (const uint32_t rc = ComDP_CheckPendingError(name, e, o)) {
        if (rc != COMDP_INDICATION_DELIVERED) return rc;
        // The partner's own error report, held while receiving, gives way to this program's.
        if (eib().EIBERR == 0 || TasTA_GetEIBERRCD() != COMDL_SENSE_PROGRAM_ERROR ||
            before != COMDP_STATE_RECEIVE)
            return QMV_OK;
        eib().EIBERR = 0;
        TasTA_SetEIBERRCD(0);
    }
    uint32_t sub = 0, rts = 0;
    const uint32_t code = sendError(e->Handle, &rts, &sub);
    uint32_t result = QMV_OK;
    if (rts != 0) {
        raise(eib().EIBSIG);
        ComDP_MyArea().SignalRaised = 1;
        if (code == QMV_OK) result = condition(KOVA_RESP_SIGNAL);
    }
    return finish(o, e, name, code, sub, result);
}

KOVA_EXPORT uint32_t ComDP_IssPrepare(PincaOptions *o) {
    static const char *const name = "ISSUE PREPARE";
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, name, &e)) return rc;
    if (e->Started == 0) return prepareRefused(e);
    const uint32_t level = syncLevel(e);
    if (level != COMDL_SYNCLEVEL_SYNCPOINT) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029006E, 81, tranId(), e->ConvIdText, int(level) - 1);
        return condition(KOVA_RESP_INVREQ);
    }
    if (const uint32_t rc = ComDP_CheckPendingError(name, e, o))
        return rc == COMDP_INDICATION_DELIVERED ? QMV_OK : rc;
    uint32_t code = QMV_OK, sub = 0;
    if (e->PendingReceive != 0) {
        code = prepareToReceive(e->Handle, 3, &sub);
        e->PendingReceive = 0;
    } else if (e->PendingFree != 0) {
        code = ComDL_Deallocate(e->Handle, 8, &sub);
        e->PendingFree = 0;
    }
    if (code == QMV_OK) code = prepareForSyncpoint(e->Handle, &sub);
    if (code == COMDL_STATE_ERROR) return prepareRefused(e);
    return finish(o, e, name, code, sub);
}

KOVA_EXPORT uint32_t ComDP_IssAbend(PincaOptions *o) {
    static const char *const name = "ISSUE ABEND";
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, name, &e)) return rc;
    if (e->Started == 0) return stateError(e, name);
    if (e->PendingError == COMDL_SENSE_BACKED_OUT || e->PendingError == COMDL_SENSE_PROGRAM_ERROR) {
        // A backout or error report from the partner means nothing once this side abends.
        e->SavedState = 0;
        e->PendingError = 0;
    } else if (e->PendingError != 0) {
        return ComDP_CheckPendingError(name, e, o);
    }
    uint32_t sub = 0;
    const uint32_t code = ComDL_Deallocate(e->Handle, 1, &sub);
    uint32_t result = QMV_OK;
    if (code != QMV_OK) result = ComDP_ErrorHandling(code, sub, name, e, 1);
    e->Active = 0;
    fillState(o, e);
    return result;
}
