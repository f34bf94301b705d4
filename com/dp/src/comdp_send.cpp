// SEND on a conversation: data, then at most one more verb (a change of direction, a deallocation, a confirm
// or a flush) as INVITE, LAST, CONFIRM and WAIT ask, or the INVITE or LAST deferred to a later command.
#include "com/dp/src/comdp_int.h"

#include "com/su/comsu.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

using namespace comdp;

namespace {

// Option numbers passed to has(); the names are local to SEND and match the options it combines
// below.
enum : uint32_t { CONFIRM = 19, INVITE = 21, LAST = 22, WAIT = 23 };

} // namespace

// INVITE is tested before LAST and WAIT before CONFIRM, so the first one wins when both are set;
// ComDP_Send rules those pairs out before it calls this. The result is a string literal that the
// caller must not free.
KOVA_EXPORT const char *ComDP_GetSendCmdName(const PincaOptions *o) {
    const bool invite = has(o, INVITE), last = has(o, LAST), wait = has(o, WAIT), confirm = has(o, CONFIRM);
    if (invite) return wait ? "SEND INVITE WAIT" : confirm ? "SEND INVITE CONFIRM" : "SEND INVITE";
    if (last) return wait ? "SEND LAST WAIT" : confirm ? "SEND LAST CONFIRM" : "SEND LAST";
    if (confirm) return "SEND CONFIRM";
    if (wait) return "SEND WAIT";
    return "SEND";
}

KOVA_EXPORT uint32_t ComDP_Send(PincaOptions *options, const void *from, int32_t length) {
    const bool invite = has(options, INVITE), last = has(options, LAST), wait = has(options, WAIT),
               confirm = has(options, CONFIRM);
    if (confirm && wait)
        SUPER_ABEND_TASK("!(CONFIRM && WAIT)", COMPONENT, 50, "WAIT and CONFIRM specified on SEND");
    if (invite && last)
        SUPER_ABEND_TASK("!(INVITE && LAST)", COMPONENT, 51, "INVITE and LAST specified on SEND");
    const char *name = ComDP_GetSendCmdName(options);
    ComDP_ConvElem_t *e = nullptr;
    // Without CONVID a missing conversation comes back as COMDP_INVALID_REQUEST and gives INVREQ;
    // a CONVID that is not in the table gives NOTALLOC.
    if (const uint32_t rc =
            ComDP_GetDetails(&task(), name, has(options, OPT_CONVID), 0, options->Values.CONVID.Raw, &e))
        return condition(rc == COMDP_INVALID_REQUEST ? KOVA_RESP_INVREQ : KOVA_RESP_NOTALLOC);
    ComSU_APPCToEIB(e->Handle, eib().EIBRSRCE);
    if (e->Started == 0) {
        ComDP_LogStateError(e, name);
        return abend("ATCV");
    }
    const uint32_t level = syncLevel(e);
    // At this sync level the syncpoint carries out a deferred LAST, so WAIT or CONFIRM may not
    // force the end sooner. That holds for a LAST on this command and for one left by an earlier
    // SEND.
    if (level == COMDL_SYNCLEVEL_SYNCPOINT && (last || e->PendingFree != 0) && (wait || confirm)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029020E, 52, tranId(), name, e->ConvIdText);
        return condition(KOVA_RESP_INVREQ);
    }
    if (level == COMDL_SYNCLEVEL_NONE && confirm) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029010E, 53, tranId(), name, e->ConvIdText);
        eib().EIBRCODE[3] = 0x14;
        return condition(KOVA_RESP_INVREQ);
    }
    if (e->Freed != 0) {
        ComDP_LogStateError(e, name);
        return abend("ATCV");
    }
    // Once an INVITE or LAST is deferred, only a SEND without data may follow, and its WAIT or
    // CONFIRM carries out the deferred verb.
    if (e->PendingReceive != 0 || e->PendingFree != 0) {
        if (invite || last) {
            ComDP_LogStateError(e, name);
            return abend("ATCV");
        }
        if (from != nullptr) {
            uint32_t state = 0;
            ComDP_State(e, &state);
            SupER_Log(SUPER_CSMT, kova::msg::QMV029031E, 54, tranId(), name, e->ConvIdText, int(state));
            return abend("ATCV");
        }
    }
    // A held indication takes the place of this command: nothing is sent, and the program learns
    // of it from the EIB.
    if (const uint32_t rc = ComDP_CheckPendingError(name, e, options))
        return rc == COMDP_INDICATION_DELIVERED ? QMV_OK : rc;

    uint32_t code = QMV_OK, sub = 0, rts = 0;
    // Only the low 16 bits of the length are passed, so a sign-extended halfword of -1 becomes
    // 65535.
    if (from != nullptr) code = sendData(e->Handle, uint32_t(length) & 0xFFFF, from, &rts, &sub);
    const bool wasPendingFree = e->PendingFree != 0;
    bool confirmed = false;
    if (code == QMV_OK) {
        // The option and the flag of an earlier SEND lead to the same verb. SEND INVITE only sets
        // PendingReceive to 1; a later SEND WAIT then arrives here and calls prepareToReceive with
        // type 2, or SEND CONFIRM with type 1.
        if (invite || e->PendingReceive != 0) {
            if (confirm || wait)
                code = prepareToReceive(e->Handle, confirm ? 1 : 2, &sub);
            else
                e->PendingReceive = 1;
        } else if (last || e->PendingFree != 0) {
            if (confirm || wait)
                code = ComDL_Deallocate(e->Handle, confirm ? 5 : 6, &sub);
            else
                e->PendingFree = 1;
        } else if (confirm) {
            uint32_t confirmRts = 0;
            // The comdp:: prefix is needed because the local flag confirm hides the function of
            // that name.
            code = comdp::confirm(e->Handle, &confirmRts, &sub);
            confirmed = code == QMV_OK;
            if (confirmed && confirmRts != 0) rts = 1;
        } else if (wait) {
            code = flush(e->Handle, &sub);
        }
    }
    uint32_t result = QMV_OK;
    if (code != QMV_OK) {
        result = ComDP_ErrorHandling(code, sub, name, e, 1);
    } else if (wait || confirm) {
        // The deferred verb has now run, so its flag goes. After SEND LAST and then SEND WAIT,
        // wasPendingFree is true and Freed becomes 1, which makes the next SEND abend ATCV.
        e->PendingReceive = 0;
        if (wasPendingFree || last) {
            e->PendingFree = 0;
            e->Freed = 1;
        }
    }
    // EIBSIG is raised even after a failure, but SIGNAL becomes the result only when nothing else
    // has, so it does not replace a TERMERR.
    if (rts != 0) {
        raise(eib().EIBSIG);
        ComDP_MyArea().SignalRaised = 1;
        if (result == QMV_OK) result = condition(KOVA_RESP_SIGNAL);
    }
    if (result != QMV_ABEND) fillState(options, e);
    return result;
}
