// One send on a conversation of any provider, its result as a common conversation code.
#include "com/su/comsu.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "platform/wexa/wexa.h"

// Routes a send to the provider named by the handle's control block. A handle without a block gets
// protocol 0 and conversation 0, and a protocol with no case of its own goes to wexa_SendData. A
// zero result returns QMV_OK with SubCode 0; RequestToSend is zeroed before the provider is
// called.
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
    *SubCode = rc;
    if (rc == 0) return QMV_OK;
    // SubCode holds the provider's raw code at this point, and the translators receive it by
    // pointer.
    return protocol == COMDL_PROTOCOL_WEXA ? ComDL_IntWexatoDL(Handle, SubCode)
                                           : ComDL_IntProtToDL(Handle, SubCode);
}
