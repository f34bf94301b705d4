// One send on a conversation through the provider its handle names, for callers that take no DTP command's
// options: the remote scheduler's requests and replies.
#include "com/dl/comdl.h"

#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "platform/wexa/wexa.h"

KOVA_EXPORT uint32_t ComDL_SendData(ComDL_Handle_t Handle, const void *Data, uint32_t Length, uint32_t Option,
                                    uint32_t *SubCode) {
    const ComDL_HCB_t *h = ComDL_HCB(Handle);
    *SubCode = 0;
    if (h == nullptr || h->ConvId == 0) return COMDL_PROGRAM_ERROR;
    uint32_t rts = 0, rc = 0;
    switch (h->Protocol) {
    case COMDL_PROTOCOL_TCPIP:
        rc = ComIP_SendData(h->ConvId, Length, Data, Option, &rts);
        break;
    case COMDL_PROTOCOL_SNA:
        rc = ComSN_SendData(h->ConvId, Length, Data, Option, &rts);
        break;
    case COMDL_PROTOCOL_RPC:
        rc = ComRL_SendData(h->ConvId, Length, Data, Option, &rts);
        break;
    default:
        rc = wexa_SendData(h->ConvId, uint16_t(Length), Data, Option, &rts);
        break;
    }
    *SubCode = rc;
    if (rc == 0) return QMV_OK;
    return h->Protocol == COMDL_PROTOCOL_WEXA ? ComDL_IntWexatoDL(Handle, SubCode)
                                              : ComDL_IntProtToDL(Handle, SubCode);
}

KOVA_EXPORT uint32_t ComDL_Confirmed(ComDL_Handle_t Handle, uint32_t *SubCode) {
    const ComDL_HCB_t *h = ComDL_HCB(Handle);
    *SubCode = 0;
    if (h == nullptr || h->ConvId == 0) return COMDL_PROGRAM_ERROR;
    // Only local SNA confirms here: the executive, TCP/IP and RPC have no confirmed verb.
    if (h->Protocol != COMDL_PROTOCOL_SNA) {
        *SubCode = COMDL_VERB_NOT_SUPPORTED;
        return COMDL_NOT_SUPPORTED;
    }
    *SubCode = ComSN_Confirmed(h->ConvId);
    return *SubCode == 0 ? uint32_t(QMV_OK) : ComDL_IntProtToDL(Handle, SubCode);
}
