// What a TCP/IP back end knows of its partner, from the attach block of its start data: the requestor record
// of the task control area (for the install transactions) and EXTRACT TCPIP's client information.
#include "com/ip/comip_conv.h"
#include "com/ip/src/comip_dotted.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_attach.h"
#include "com/ip/comip_session.h"
#include "tas/ta/tasta.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t REQUESTOR_TCPIP = 2; // the requestor kind of a TCP/IP partner

struct Attach {
    uint32_t LocalAddr = 0, RemoteAddr = 0, Pipe = 0;
    uint16_t LocalPort = 0, RemotePort = 0;
    char Listener[13] = "";
};

// The task's attach block: 0, or the code for start data that are missing, short, or not TCP/IP's.
uint32_t attachOf(Attach *a, uint32_t missing) {
    const TCA *tca = TasTA_MyTCA();
    const auto *d = tca != nullptr ? static_cast<const uint8_t *>(tca->Task.InputData.get()) : nullptr;
    const uint32_t n = tca != nullptr ? tca->Task.InputLength : 0;
    if (d == nullptr || n < 2) return missing;
    if (d[COMIP_ATTACH_MARKER] != '?' || n < COMIP_ATTACH_LENGTH) return COMDL_PROVIDER_FAILED;
    std::memcpy(&a->LocalAddr, d + COMIP_ATTACH_LOCAL_ADDR, 4);
    std::memcpy(&a->RemoteAddr, d + COMIP_ATTACH_REMOTE_ADDR, 4);
    std::memcpy(&a->LocalPort, d + COMIP_ATTACH_LOCAL_PORT, 2);
    std::memcpy(&a->RemotePort, d + COMIP_ATTACH_REMOTE_PORT, 2);
    std::memcpy(a->Listener, d + COMIP_ATTACH_LISTENER, 12);
    std::memcpy(&a->Pipe, d + COMIP_ATTACH_PIPE, 4);
    return 0;
}

void dotted(uint32_t addr, char *text, size_t size) {
    char t[comip::DOTTED_QUAD_SIZE];
    comip::dottedQuad(addr, t);
    std::snprintf(text, size, "%s", t);
}

} // namespace

KOVA_EXPORT uint32_t ComIP_QueryRequestor(void) {
    ComDL_THA *area = ComDL_MyArea();
    Attach a;
    if (area == nullptr) return COMDL_PROVIDER_FAILED;
    if (const uint32_t rc = attachOf(&a, COMDL_PROVIDER_FAILED); rc != 0) return rc;
    ComDL_Requestor_t &r = area->Requestor;
    std::memset(&r, 0, sizeof r);
    r.Kind = REQUESTOR_TCPIP;
    char net[9] = "";
    ComIP_GetNetName(a.LocalAddr, a.LocalPort, net);
    std::snprintf(r.PartnerLUName, sizeof r.PartnerLUName, "%s", net);
    std::snprintf(r.ListenerName, sizeof r.ListenerName, "%s", a.Listener);
    dotted(a.RemoteAddr, r.AddressText, sizeof r.AddressText);
    r.IPv4 = a.RemoteAddr;
    r.Port = a.RemotePort;
    return 0;
}

KOVA_EXPORT uint32_t ComIP_QueryClientInfo(uint8_t *Result) {
    std::memset(Result, 0, COMIP_CLIENT_INFO_LENGTH);
    Attach a;
    if (const uint32_t rc = attachOf(&a, COMDL_NOT_INITIALISED); rc != 0) return rc;
    const uint32_t kind = 2;
    uint32_t rc = 0;
    if (a.Pipe == 0)
        std::memcpy(Result, &kind, 4);
    else
        rc = COMDL_PROVIDER_FAILED;
    std::memcpy(Result + 4, &a.LocalAddr, 4);
    std::memcpy(Result + 8, &a.RemoteAddr, 4);
    dotted(a.RemoteAddr, reinterpret_cast<char *>(Result + 12), 256);
    dotted(a.LocalAddr, reinterpret_cast<char *>(Result + 268), 256);
    std::memcpy(Result + 524, &a.LocalPort, 2);
    std::memcpy(Result + 526, &a.RemotePort, 2);
    return rc;
}
