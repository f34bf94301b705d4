// EXTRACT TCPIP: where the client of a task that a client connection started over TCP/IP is, and where the
// region met it, from the task's start data.
#include "com/dp/comdp.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "pin/ca/pinca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "sup/os/supos_netdb.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Answers EXTRACT TCPIP for the running task. It reads the client record into a ClientInfo and
// refuses a task that no client connection started. One table then drives the four text options,
// each paired with its length option, and the numeric addresses and ports follow. A missing length
// option, an unusable area or a failed name lookup ends the command at once. A truncated text is
// only remembered, so the remaining options are still filled before the condition is raised.
constexpr uint32_t COMPONENT = 29;

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask >> bit & 1u) != 0;
}

// The client record's fields (ComIP_QueryClientInfo).
struct ClientInfo {
    uint32_t ServerAddr, ClientAddr;
    char ClientText[256], ServerText[256];
    uint16_t ServerPort, ClientPort;
};

// The texts start at 12 and 268 and each takes a 256-byte slot, which puts the ports at 524 and
// 526. Only 255 bytes of each text are copied, so the last byte keeps the zero from the
// initialiser and the text is always terminated.
ClientInfo infoOf(const uint8_t *r) {
    ClientInfo i{};
    std::memcpy(&i.ServerAddr, r + 4, 4);
    std::memcpy(&i.ClientAddr, r + 8, 4);
    std::memcpy(i.ClientText, r + 12, 255);
    std::memcpy(i.ServerText, r + 268, 255);
    std::memcpy(&i.ServerPort, r + 524, 2);
    std::memcpy(&i.ClientPort, r + 526, 2);
    return i;
}

// Any missing link on the way from the task's TCA to its connection entry counts as no client
// connection, so the caller raises INVREQ instead of following a null pointer.
bool clientConnection() {
    const TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return false;
    const auto *use = static_cast<const RegDC_UseControl_t *>(tca->Task.TCA_ComSUBET.UsePtr.get());
    const auto *cd = use != nullptr ? reinterpret_cast<const RegCO_IEntry *>(use->IEntry.get()) : nullptr;
    return cd != nullptr && cd->ClientConnection != 0;
}

// One text option into an area of size bytes: 0 when filled whole (its length stored), else its
// truncation's EIBRESP2 (the length left as it was).
int32_t putText(void *area, int16_t size, void *lengthAt, const char *text, int32_t truncated) {
    // Neither a terminator nor padding is written. With size 10 and a 12-character text, 10
    // characters are copied and the truncation code comes back; with size 12 the text fits and 12
    // is stored as its length.
    const auto n = int16_t(strnlen(text, 255));
    if (size < n) {
        std::memcpy(area, text, size_t(size));
        return truncated;
    }
    std::memcpy(area, text, size_t(n));
    std::memcpy(lengthAt, &n, sizeof n);
    return 0;
}

// The official name of IPv4 address addr (network order) into name: false when it has none.
bool hostName(uint32_t addr, char *name, size_t size) {
    hostent host{};
    int32_t error = 0;
    if (SupOS_gethostbyaddr_r(&addr, 4, 2, &host, &error) != 0 || host.h_name == nullptr) return false;
    std::snprintf(name, size, "%s", host.h_name);
    return true;
}

} // namespace

KOVA_EXPORT uint32_t ComDP_ExtractTcpip(PincaOptions *Options) {
    PincaValues &v = Options->Values;
    uint8_t record[COMIP_CLIENT_INFO_LENGTH];
    // The query comes before the connection check, so its two failures are reported as EIBRESP2 2
    // and 5 ahead of 7.
    const uint32_t rc = ComIP_QueryClientInfo(record);
    if (rc == COMDL_NOT_INITIALISED) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 2);
    if (rc == COMDL_PROVIDER_FAILED) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 5);
    if (!clientConnection()) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 7);
    const ClientInfo info = infoOf(record);
    int32_t lengErr = 0;
    struct Text {
        uint32_t bit, lengthBit;
        void *area;
        int16_t size;
        void *lengthAt;
        bool name; // a host name looked up, else the address text
        uint32_t addr;
        const char *text;
        int32_t truncated, lookupFailed;
        const char *diagnostic;
    } texts[] = {
        {KOVA_BIT_EXTRACT_TCPIP_CLIENTADDR, KOVA_BIT_EXTRACT_TCPIP_CADDRLENGTH, v.CLIENTADDR.Ptr,
         v.CADDRLENGTH.Half, v.CADDRLENGTH_2.Ptr, false, 0, info.ClientText, 3, 0,
         "CLIENTADDR specified without CADDRLENGTH"},
        {KOVA_BIT_EXTRACT_TCPIP_SERVERADDR, KOVA_BIT_EXTRACT_TCPIP_SADDRLENGTH, v.SERVERADDR.Ptr,
         v.SADDRLENGTH.Half, v.SADDRLENGTH_2.Ptr, false, 0, info.ServerText, 4, 0,
         "SERVERADDR specified without SADDRLENGTH"},
        {KOVA_BIT_EXTRACT_TCPIP_CLIENTNAME, KOVA_BIT_EXTRACT_TCPIP_CNAMELENGTH, v.CLIENTNAME.Ptr,
         v.CNAMELENGTH.Half, v.CNAMELENGTH_2.Ptr, true, info.ClientAddr, nullptr, 6, 9,
         "CLIENTNAME specified without CNAMELENGTH"},
        {KOVA_BIT_EXTRACT_TCPIP_SERVERNAME, KOVA_BIT_EXTRACT_TCPIP_SNAMELENGTH, v.SERVERNAME.Ptr,
         v.SNAMELENGTH.Half, v.SNAMELENGTH_2.Ptr, true, info.ServerAddr, nullptr, 7, 9,
         "SERVERNAME specified without SNAMELENGTH"},
    };
    // Options are handled in table order. When several texts are cut the last one decides
    // EIBRESP2: CLIENTADDR (3) and SERVERNAME (7) both cut give 7.
    for (const Text &t : texts) {
        if (!has(Options, t.bit)) continue;
        if (!has(Options, t.lengthBit)) {
            SUPER_ABEND_TASK("(PinCA_IsOptSet(Opts,EXTRACT_TCPIP_LENGTH))", COMPONENT, 60, "%s",
                             t.diagnostic);
            return QMV_ABEND;
        }
        if (t.area == nullptr || t.lengthAt == nullptr || t.size <= 0)
            return TasTA_RaiseCondition(KOVA_RESP_LENGERR, 1);
        char name[NI_MAXHOST] = "";
        // A failed lookup returns at once with EIBRESP2 9, leaving later options unset and an
        // earlier truncation unreported.
        if (t.name && !hostName(t.addr, name, sizeof name))
            return TasTA_RaiseCondition(KOVA_RESP_LENGERR, t.lookupFailed);
        const int32_t r = putText(t.area, t.size, t.lengthAt, t.name ? name : t.text, t.truncated);
        if (r != 0) lengErr = r;
    }
    // Addresses are stored in network byte order, just as the record holds them, unlike the port
    // below.
    if (has(Options, KOVA_BIT_EXTRACT_TCPIP_CLIENTADDRNU) && v.CLIENTADDRNU.Ptr != nullptr)
        std::memcpy(v.CLIENTADDRNU.Ptr, &info.ClientAddr, 4);
    if (has(Options, KOVA_BIT_EXTRACT_TCPIP_SERVERADDRNU) && v.SERVERADDRNU.Ptr != nullptr)
        std::memcpy(v.SERVERADDRNU.Ptr, &info.ServerAddr, 4);
    // The port as the region took it from the connection, in host byte order.
    const uint32_t port = ntohs(info.ClientPort);
    // Six bytes hold the longest port, 65535, and its terminator.
    if (has(Options, KOVA_BIT_EXTRACT_TCPIP_PORTNUMBER) && v.PORTNUMBER.Ptr != nullptr)
        std::snprintf(static_cast<char *>(v.PORTNUMBER.Ptr), 6, "%" PRIu32, port);
    if (has(Options, KOVA_BIT_EXTRACT_TCPIP_PORTNUMNU) && v.PORTNUMNU.Ptr != nullptr)
        std::memcpy(v.PORTNUMNU.Ptr, &port, 4);
    return lengErr != 0 ? TasTA_RaiseCondition(KOVA_RESP_LENGERR, lengErr) : QMV_OK;
}
