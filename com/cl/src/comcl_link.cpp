// The install exchange's conversation over its provider: TCP/IP, or the RPC listener's conversations with
// its clients. CCIN and the new partner's install reach the provider only through these.
#include "com/cl/src/comcl_partner.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"

#include <ctime>

namespace {

// How long a TCP/IP partner has for each message of the exchange.
constexpr int32_t INSTALL_WAIT = 10;

} // namespace

comcl::Link comcl::linkOf(uint32_t handle) {
    const ComDL_HCB_t *h = ComDL_HCB(handle);
    if (h == nullptr) return {};
    return {h->Protocol, h->ConvId};
}

bool comcl::Link::known() const {
    return Protocol == COMDL_PROTOCOL_TCPIP || Protocol == COMDL_PROTOCOL_RPC;
}

uint32_t comcl::Link::send(uint32_t length, const void *data) const {
    uint32_t rts = 0;
    if (Protocol == COMDL_PROTOCOL_RPC)
        return ComRL_SendData(Conv, length, data, COMIP_SEND_APPLICATION, &rts);
    return ComIP_SendData(Conv, length, data, COMIP_SEND_APPLICATION, &rts);
}

uint32_t comcl::Link::receive(uint8_t *into, uint32_t room, uint32_t *got, uint32_t *wd, uint32_t *wc) const {
    if (Protocol == COMDL_PROTOCOL_RPC) {
        // The provider's own wait: a purge ends it, a silent client is pinged and its loss ends it.
        uint32_t rts = 0;
        return ComRL_Receive(Conv, room, 0, into, got, &rts, wd, wc);
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        uint32_t rts = 0;
        const uint32_t rc = ComIP_Receive(Conv, room, COMIP_RECEIVE_NOWAIT, into, got, &rts, wd, wc);
        if (rc != 0 || *wd != COMIP_WD_NONE) return rc;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= INSTALL_WAIT) return COMIP_SENSE_DEALLOC_PROGRAM;
        const timespec slice{0, 20 * 1000 * 1000};
        nanosleep(&slice, nullptr);
    }
}

uint32_t comcl::Link::assign(const char *sysId, uint32_t option, uint32_t client) const {
    if (Protocol == COMDL_PROTOCOL_RPC) return ComRL_Assign(Conv, sysId, option, client);
    return ComIP_Assign(Conv, sysId, option, client);
}
