// The provider behind each conversation handle (TCP/IP, local SNA, RPC or the peer-to-peer executive) and the
// task-side helpers every DTP command shares.
#include "com/dp/src/comdp_int.h"

#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "msg/msgids.h"
#include "com/sn/comsn.h"
#include "com/su/comsu.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "platform/wexa/wexa_issue.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace comdp {

// Gives the DTP commands one set of conversation verbs whatever provider carries the conversation.
// A command finds its element with lookup, passes the element's handle to a verb, and gets back a
// common code and a sub-code. The verbs written out here pick the provider from the handle's
// control block and translate its raw result through mapped, while others go straight to ComSU or
// ComDL. The helpers that report a condition or an abend only record it and return a code, so the
// command itself must return that code to its caller.
TCA_Task &task() {
    return TasTA_MyTCA()->Task;
}

EIB &eib() {
    return *task().EIBPtr.get();
}

// Unlike task(), this accepts a thread without a TCA and gives an empty name.
const char *tranId() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.TranId : "";
}

const char *sysIdOf(const ComDP_ConvElem_t *e) {
    const ComDL_Attributes_t *a = e != nullptr ? e->Attributes.get() : nullptr;
    return a != nullptr ? a->PartnerName : "";
}

// Returns QMV_OK or a code the command must return unchanged, with EIBRESP already set. Only
// COMDP_INVALID_REQUEST becomes INVREQ; every other failure becomes NOTALLOC. EIBRSRCE is set only
// once the conversation is found.
uint32_t lookup(const PincaOptions *o, const char *name, ComDP_ConvElem_t **e) {
    if (const uint32_t rc = ComDP_GetDetails(&task(), name, has(o, OPT_CONVID), 0, o->Values.CONVID.Raw, e))
        return condition(rc == COMDP_INVALID_REQUEST ? KOVA_RESP_INVREQ : KOVA_RESP_NOTALLOC);
    ComSU_APPCToEIB((*e)->Handle, eib().EIBRSRCE);
    return QMV_OK;
}

uint32_t condition(uint32_t resp) {
    eib().EIBRESP = resp;
    return QMV_CONDITION;
}

uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

void noStorage(const char *diagnosis) {
    SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV029002E, 1, "A29B", 0, SUPER_HALT_TASK,
                           STOTA_ENOSTORAGE, SUPER_CSMT, "%s", diagnosis);
    // The call above must not return with SUPER_HALT_TASK, because reaching this point is
    // undefined behaviour. Callers therefore need no path for failed storage.
    __builtin_unreachable();
}

// Call this after the verb, as WAIT CONVID does, so that the program sees the state the command
// left. The state goes out by memcpy because the program's area need not be aligned.
void fillState(const PincaOptions *o, ComDP_ConvElem_t *e) {
    if (!has(o, OPT_STATE) || o->Values.STATE.Ptr == nullptr) return;
    uint32_t state = 0;
    ComDP_State(e, &state);
    std::memcpy(o->Values.STATE.Ptr, &state, 4);
}

// Without attributes the level is 0.
uint32_t syncLevel(const ComDP_ConvElem_t *e) {
    const ComDL_Attributes_t *a = e != nullptr ? e->Attributes.get() : nullptr;
    return a != nullptr ? a->SyncLevel : 0;
}

namespace {

uint32_t protocol(ComDL_Handle_t h) {
    const ComDL_HCB_t *b = ComDL_HCB(h);
    return b != nullptr ? b->Protocol : 0;
}
uint32_t conv(ComDL_Handle_t h) {
    const ComDL_HCB_t *b = ComDL_HCB(h);
    return b != nullptr ? b->ConvId : 0;
}

// A provider's raw result as a common code, the raw (or the mapper's detail) as the sub-code.
uint32_t mapped(ComDL_Handle_t h, uint32_t rc, uint32_t *sub) {
    *sub = rc;
    if (rc == 0) return QMV_OK;
    // The mapper is chosen by the handle's protocol, so the control block must still be there
    // after the provider call. On success the sub-code is 0, since it was set from the raw result.
    return protocol(h) == COMDL_PROTOCOL_WEXA ? ComDL_IntWexatoDL(h, sub) : ComDL_IntProtToDL(h, sub);
}

} // namespace

uint32_t sendData(ComDL_Handle_t h, uint32_t length, const void *data, uint32_t *rts, uint32_t *sub) {
    // Option 1, the application's data, with every provider.
    return ComSU_SendData(h, length, data, COMIP_SEND_APPLICATION, rts, sub);
}

uint32_t prepareToReceive(ComDL_Handle_t h, uint32_t type, uint32_t *sub) {
    const uint32_t c = conv(h);
    uint32_t rc = 0;
    switch (protocol(h)) {
    case COMDL_PROTOCOL_TCPIP:
        rc = ComIP_PrepareToReceive(c, type);
        break;
    case COMDL_PROTOCOL_SNA:
        rc = ComSN_PrepareToReceive(c, type);
        break;
    case COMDL_PROTOCOL_RPC:
        rc = ComRL_PrepareToReceive(c, type);
        break;
    // Every protocol not named above goes to the executive; there is no error branch for an
    // unknown one.
    default:
        rc = wexa_PrepareToReceive(c, type);
        break;
    }
    return mapped(h, rc, sub);
}

uint32_t flush(ComDL_Handle_t h, uint32_t *sub) {
    const uint32_t c = conv(h);
    uint32_t rc = 0;
    switch (protocol(h)) {
    case COMDL_PROTOCOL_TCPIP:
        rc = ComIP_Flush(c);
        break;
    case COMDL_PROTOCOL_SNA:
        rc = ComSN_Flush(c);
        break;
    case COMDL_PROTOCOL_RPC:
        rc = ComRL_Flush(c);
        break;
    default:
        rc = wexa_Flush(c);
        break;
    }
    return mapped(h, rc, sub);
}

// The request-to-send flag is cleared first because TCP/IP and RPC are refused without a provider
// call that could set it.
uint32_t confirm(ComDL_Handle_t h, uint32_t *rts, uint32_t *sub) {
    *rts = 0;
    switch (protocol(h)) {
    case COMDL_PROTOCOL_SNA:
        return mapped(h, ComSN_Confirm(conv(h), rts), sub);
    case COMDL_PROTOCOL_TCPIP:
    case COMDL_PROTOCOL_RPC:
        *sub = COMDL_VERB_NOT_SUPPORTED;
        return COMDL_NOT_SUPPORTED;
    default:
        return mapped(h, wexa_Confirm(conv(h), rts), sub);
    }
}

uint32_t receive(ComDL_Handle_t h, uint32_t maximum, uint32_t options, void *data, Received *r,
                 uint32_t *sub) {
    return ComSU_Receive(h, maximum, options, data, r, sub);
}

uint32_t converse(ComDL_Handle_t h, uint32_t length, const void *from, uint32_t maximum, void *data,
                  Received *r, uint32_t *sub) {
    // Option 1, the application's data, with every provider.
    return ComSU_Converse(h, length, from, COMIP_SEND_APPLICATION, maximum, data, r, sub);
}

uint32_t requestToSend(ComDL_Handle_t h, uint32_t *sub) {
    // A refused verb returns here with no provider called. The two-way choice below relies on
    // that, since it only tells SNA from the executive.
    if (const uint32_t rc = ComDL_VerbOffered(h, COMDL_VERB_REQUEST_TO_SEND, sub)) return rc;
    const uint32_t c = conv(h);
    return mapped(h, protocol(h) == COMDL_PROTOCOL_SNA ? ComSN_RequestToSend(c) : wexa_RequestToSend(c), sub);
}

uint32_t confirmed(ComDL_Handle_t h, uint32_t *sub) {
    if (const uint32_t rc = ComDL_VerbOffered(h, COMDL_VERB_CONFIRMED, sub)) return rc;
    const uint32_t c = conv(h);
    return mapped(h, protocol(h) == COMDL_PROTOCOL_SNA ? ComSN_Confirmed(c) : wexa_Confirmed(c), sub);
}

uint32_t sendError(ComDL_Handle_t h, uint32_t *rts, uint32_t *sub) {
    *rts = 0;
    if (const uint32_t rc = ComDL_VerbOffered(h, COMDL_VERB_SEND_ERROR, sub)) return rc;
    const uint32_t c = conv(h);
    return mapped(h,
                  protocol(h) == COMDL_PROTOCOL_SNA ? ComSN_SendError(c, 0, nullptr, 0, rts)
                                                    : wexa_SendError(c, 0, nullptr, 0, rts),
                  sub);
}

uint32_t prepareForSyncpoint(ComDL_Handle_t h, uint32_t *sub) {
    // This check must turn away SNA as well, because the call below goes to the executive without
    // looking at the protocol.
    if (const uint32_t rc = ComDL_VerbOffered(h, COMDL_VERB_PREPARE_FOR_SYNCPOINT, sub)) return rc;
    return mapped(h, wexa_PrepareForSyncpoint(conv(h)), sub);
}

uint32_t extractState(ComDL_Handle_t h, uint32_t *state, uint32_t *sub) {
    const ComDL_HCB_t *b = ComDL_HCB(h);
    *state = COMDL_STATE_RESET;
    *sub = 0;
    // No control block or no conversation id is answered as reset with QMV_OK, not as an error.
    if (b == nullptr || b->ConvId == 0) return QMV_OK;
    // A conversation at syncpoint level is also reported as reset when threadTid_IsCertified gives
    // 0, and the provider is not asked.
    if (b->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT && threadTid_IsCertified() == 0) return QMV_OK;
    return ComDL_ExtractState(h, state, sub);
}

// True means the state is usable, not that the provider was asked: the reset answers above give
// true as well.
bool providerState(ComDL_Handle_t h, uint32_t *state) {
    uint32_t sub = 0;
    return extractState(h, state, &sub) == QMV_OK;
}

} // namespace comdp
