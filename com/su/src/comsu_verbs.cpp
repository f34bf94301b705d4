// The data verbs of a conversation of any provider (TCP/IP, local SNA, RPC, the peer-to-peer executive): one
// send, receive or converse, its result as a common conversation code with the provider's own as sub-code.
#include "com/su/comsu.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "platform/wexa/wexa.h"

namespace {

// The provider's raw result as the common code, the raw one in *SubCode.
uint32_t mapped(uint32_t Handle, uint32_t protocol, uint32_t rc, uint32_t *SubCode) {
    *SubCode = rc;
    if (rc == 0) return QMV_OK;
    return protocol == COMDL_PROTOCOL_WEXA ? ComDL_IntWexatoDL(Handle, SubCode)
                                           : ComDL_IntProtToDL(Handle, SubCode);
}

// What a receive gives the caller: nothing on a failure, and the executive's length is not to be trusted
// when no data came.
void settled(uint32_t protocol, uint32_t rc, ComSU_Received *Got) {
    if (rc != 0 || (protocol == COMDL_PROTOCOL_WEXA && Got->What == COMIP_WD_NONE)) Got->Length = 0;
}

} // namespace

KOVA_EXPORT uint32_t ComSU_SendData(uint32_t Handle, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t *RequestToSend, uint32_t *SubCode) {
    *RequestToSend = 0;
    const ComDL_HCB_t *h = ComDL_HCB(Handle);
    const uint32_t protocol = h != nullptr ? h->Protocol : 0;
    const uint32_t conv = h != nullptr ? h->ConvId : 0;
    uint32_t rc = 0;
    switch (protocol) {
    case COMDL_PROTOCOL_TCPIP:
        rc = ComIP_SendData(conv, Length, Data, Options, RequestToSend);
        break;
    case COMDL_PROTOCOL_SNA:
        rc = ComSN_SendData(conv, Length, Data, Options, RequestToSend);
        break;
    case COMDL_PROTOCOL_RPC:
        rc = ComRL_SendData(conv, Length, Data, Options, RequestToSend);
        break;
    default:
        rc = wexa_SendData(conv, Length, Data, Options, RequestToSend);
        break;
    }
    return mapped(Handle, protocol, rc, SubCode);
}

KOVA_EXPORT uint32_t ComSU_Receive(uint32_t Handle, uint32_t Maximum, uint32_t Options, void *Into,
                                   ComSU_Received *Got, uint32_t *SubCode) {
    *Got = ComSU_Received{};
    const ComDL_HCB_t *h = ComDL_HCB(Handle);
    const uint32_t protocol = h != nullptr ? h->Protocol : 0;
    const uint32_t conv = h != nullptr ? h->ConvId : 0;
    uint32_t *length = &Got->Length, *rts = &Got->RequestToSend, *what = &Got->What, *status = &Got->Status;
    uint32_t rc = 0;
    switch (protocol) {
    case COMDL_PROTOCOL_TCPIP:
        rc = ComIP_Receive(conv, Maximum, Options, Into, length, rts, what, status);
        break;
    case COMDL_PROTOCOL_SNA:
        rc = ComSN_Receive(conv, Maximum, Options, Into, length, rts, what, status);
        break;
    case COMDL_PROTOCOL_RPC:
        rc = ComRL_Receive(conv, Maximum, Options, Into, length, rts, what, status);
        break;
    default:
        rc = wexa_Receive(conv, Maximum, Options, Into, length, rts, what, status);
        break;
    }
    settled(protocol, rc, Got);
    return mapped(Handle, protocol, rc, SubCode);
}

KOVA_EXPORT uint32_t ComSU_Converse(uint32_t Handle, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t Maximum, void *Into, ComSU_Received *Got, uint32_t *SubCode) {
    *Got = ComSU_Received{};
    const ComDL_HCB_t *h = ComDL_HCB(Handle);
    const uint32_t protocol = h != nullptr ? h->Protocol : 0;
    const uint32_t conv = h != nullptr ? h->ConvId : 0;
    uint32_t *length = &Got->Length, *rts = &Got->RequestToSend, *what = &Got->What, *status = &Got->Status;
    uint32_t rc = 0;
    switch (protocol) {
    case COMDL_PROTOCOL_TCPIP:
        rc = ComIP_Converse(conv, Length, Data, Options, 0, Maximum, Into, length, rts, what, status);
        break;
    case COMDL_PROTOCOL_SNA:
        rc = ComSN_Converse(conv, Length, Data, Options, 0, Maximum, Into, length, rts, what, status);
        break;
    case COMDL_PROTOCOL_RPC:
        rc = ComRL_Converse(conv, Length, Data, Options, 0, Maximum, Into, length, rts, what, status);
        break;
    default:
        rc = wexa_Converse(conv, Length, Data, Options, 0, Maximum, Into, length, rts, what, status);
        break;
    }
    settled(protocol, rc, Got);
    return mapped(Handle, protocol, rc, SubCode);
}
