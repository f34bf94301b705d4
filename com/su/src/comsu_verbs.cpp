// The data verbs of a conversation of any provider (TCP/IP, local SNA, RPC, the peer-to-peer executive): one
// send, receive or converse, its result as a common conversation code with the provider's own as sub-code.
#include "com/su/comsu.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "platform/wexa/wexa.h"

namespace {

// The provider's entry of a verb for the conversation's protocol (any other is the executive's).
template <typename Verb> Verb pick(uint32_t protocol, Verb tcpip, Verb sna, Verb rpc, Verb wexa) {
    switch (protocol) {
    case COMDL_PROTOCOL_TCPIP:
        return tcpip;
    case COMDL_PROTOCOL_SNA:
        return sna;
    case COMDL_PROTOCOL_RPC:
        return rpc;
    default:
        return wexa;
    }
}

struct Provider {
    uint32_t Protocol = 0, Conv = 0;
    explicit Provider(uint32_t Handle) {
        if (const ComDL_HCB_t *h = ComDL_HCB(Handle); h != nullptr) Protocol = h->Protocol, Conv = h->ConvId;
    }
    // The raw result as the common code, the raw one in *SubCode.
    uint32_t mapped(uint32_t Handle, uint32_t rc, uint32_t *SubCode) const {
        *SubCode = rc;
        if (rc == 0) return QMV_OK;
        return Protocol == COMDL_PROTOCOL_WEXA ? ComDL_IntWexatoDL(Handle, SubCode)
                                               : ComDL_IntProtToDL(Handle, SubCode);
    }
    // What a receive gives the caller: nothing on a failure, and the executive's length is not to be
    // trusted when no data came.
    uint32_t received(uint32_t Handle, uint32_t rc, ComSU_Received *Got, uint32_t *SubCode) const {
        if (rc != 0 || (Protocol == COMDL_PROTOCOL_WEXA && Got->What == COMIP_WD_NONE)) Got->Length = 0;
        return mapped(Handle, rc, SubCode);
    }
};

} // namespace

KOVA_EXPORT uint32_t ComSU_SendData(uint32_t Handle, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t *RequestToSend, uint32_t *SubCode) {
    *RequestToSend = 0;
    const Provider p(Handle);
    const auto send = pick(p.Protocol, ComIP_SendData, ComSN_SendData, ComRL_SendData, wexa_SendData);
    return p.mapped(Handle, send(p.Conv, Length, Data, Options, RequestToSend), SubCode);
}

KOVA_EXPORT uint32_t ComSU_Receive(uint32_t Handle, uint32_t Maximum, uint32_t Options, void *Into,
                                   ComSU_Received *Got, uint32_t *SubCode) {
    *Got = ComSU_Received{};
    const Provider p(Handle);
    const auto receive = pick(p.Protocol, ComIP_Receive, ComSN_Receive, ComRL_Receive, wexa_Receive);
    const uint32_t rc =
        receive(p.Conv, Maximum, Options, Into, &Got->Length, &Got->RequestToSend, &Got->What, &Got->Status);
    return p.received(Handle, rc, Got, SubCode);
}

KOVA_EXPORT uint32_t ComSU_Converse(uint32_t Handle, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t Maximum, void *Into, ComSU_Received *Got, uint32_t *SubCode) {
    *Got = ComSU_Received{};
    const Provider p(Handle);
    const auto converse = pick(p.Protocol, ComIP_Converse, ComSN_Converse, ComRL_Converse, wexa_Converse);
    const uint32_t rc = converse(p.Conv, Length, Data, Options, 0, Maximum, Into, &Got->Length,
                                 &Got->RequestToSend, &Got->What, &Got->Status);
    return p.received(Handle, rc, Got, SubCode);
}
