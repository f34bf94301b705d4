// Partners of the peer-to-peer executive: the names an allocate over a wexa_tcp or wexa_gateway connection
// uses, the partner's registration under an alias (the string binding of the partner's server when the
// endpoint map has one, else its directory name), and the requestor record made ready for the connection
// install transaction.
#include "com/su/comsu.h"

#include "com/dl/comdl.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "platform/wexa/wexa.h"
#include "reg/co/regco.h"
#include "reg/ga/regga.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_rpcbind.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum : uint32_t {
    COMPONENT = 30,
    EVENT_ADDED = 11,
    EVENT_NAMES = 12,
    EVENT_DELETED = 13,
    FLAGS_TCP = 0x54,
    FLAGS_GATEWAY = 0x8054,
};
// Longest alias in characters; the buffers built from it are one byte longer for the NUL.
constexpr size_t ALIAS_MAX = 103;
// The cell prefix every connection definition gets at its install.
constexpr const char *CD_CELL = "/.:/";

// Abends the task for a connection type that is neither wexa_tcp nor wexa_gateway. Both callers
// still return 0 after it, so no path goes on with names that were not set.
void unsupported(const RegCO_IEntry *e) {
    SUPER_ABEND_TASK("(CDEntry->ConnectionType == COMSU_CDTYPE_WEXATCP || CDEntry->ConnectionType == "
                     "COMSU_CDTYPE_WEXAGATEWAY)",
                     COMPONENT, 3205, "Unsupported ConnectionType <%d> in CD entry <%s>",
                     int(e->ConnectionType), e->Key);
}

// from into to (size bytes), cut to fit.
void copyOut(char *to, size_t size, std::string_view from) {
    // size must be at least 1, since size - 1 would wrap at 0. With size 15, up to 14 characters
    // are kept and the NUL follows them; bytes after the NUL keep their old content.
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

} // namespace

// Answers 1 with the three names set, or 0 when the gateway is not found, and then PartnerLU has
// already been written. The caller provides at least 15 bytes for PartnerLU, 33 for PartnerKey and
// 18 for LocalLU. PartnerKey comes from the same field that ComSU_AddWexaAlias registers under, so
// a change to one must be made to the other.
KOVA_EXPORT int32_t ComSU_GetWexaAlias(const RegCO_IEntry *Entry, char *LocalLU, char *PartnerLU,
                                       char *PartnerKey) {
    if (Entry->ConnectionType == COMSU_CDTYPE_WEXAGATEWAY) {
        copyOut(PartnerLU, 15,
                Entry->SNAConnectName[0] != '\0' ? Entry->SNAConnectName : Entry->RemoteLUName);
        RegGA_IEntry gd;
        if (RegGA_GetRun(Entry->GatewayName, &gd) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030021E, 3204, Entry->GatewayName, Entry->Key);
            return 0;
        }
        copyOut(LocalLU, 18, gd.GatewayLUName);
        copyOut(PartnerKey, 33, gd.GatewayCDSName);
    } else if (Entry->ConnectionType == COMSU_CDTYPE_WEXATCP) {
        // There is no gateway to stand for this side, so the local name is made from the region's
        // own network and region names.
        const RegRE_IEntry &region = *ConCO_RCAptr->Perm.RegionRecord.get();
        ComSU_MakeFQLUName(region.LocalNetworkName, region.RegionName, LocalLU);
        copyOut(PartnerLU, 15, Entry->RemoteLUName);
        copyOut(PartnerKey, 33, Entry->RemoteLUName);
    } else {
        unsupported(Entry);
        return 0;
    }
    if (INFTR_WANTED(COMPONENT, INFTR_CLASS_EVENT)) {
        // Zeroed first, so a name shorter than its field is followed by zeros. The fields start at
        // fixed offsets: connection key 0, partner key 5, local name 38, partner name 71.
        uint8_t data[104] = {};
        std::memcpy(data, Entry->Key, strnlen(Entry->Key, 5));
        std::memcpy(data + 5, PartnerKey, strnlen(PartnerKey, 33));
        std::memcpy(data + 38, LocalLU, strnlen(LocalLU, 9));
        std::memcpy(data + 71, PartnerLU, strnlen(PartnerLU, 9));
        InfTR_TraceEvent(COMPONENT, EVENT_NAMES, sizeof data, data);
    }
    return 1;
}

// Builds the partner's directory name, replaces it by a string binding where one is known, and
// registers the result under key. Answers 1 only when wexa_AddPartner gave status 0; each failure
// that returns is logged and answers 0.
KOVA_EXPORT int32_t ComSU_AddWexaAlias(const RegCO_IEntry *Entry) {
    char alias[ALIAS_MAX + 1] = {};
    const char *key = Entry->RemoteLUName;
    uint32_t flags = FLAGS_TCP, msn = 3201;
    // Declared outside the gateway branch because key may point into it until the method returns.
    RegGA_IEntry gd;
    if (Entry->ConnectionType == COMSU_CDTYPE_WEXATCP) {
        // A RemoteLUName of PART1 gives /.:/kova/PART1/ts.
        copyOut(alias, sizeof alias, std::string(CD_CELL) + "kova/" + Entry->RemoteLUName + "/ts");
    } else if (Entry->ConnectionType == COMSU_CDTYPE_WEXAGATEWAY) {
        if (RegGA_GetRun(Entry->GatewayName, &gd) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030021E, 3202, Entry->GatewayName, Entry->Key);
            return 0;
        }
        // A name that starts with a slash is taken as complete. Otherwise it is placed below the
        // gateway's own cell: GW1 in cell /.:/ becomes /.:/kova/wexa/gateway/GW1.
        if (gd.GatewayCDSName[0] == '/')
            copyOut(alias, sizeof alias, gd.GatewayCDSName);
        else
            copyOut(alias, sizeof alias, std::string(gd.DCECell) + "kova/wexa/gateway/" + gd.GatewayCDSName);
        key = gd.GatewayCDSName;
        flags = FLAGS_GATEWAY;
        msn = 3203;
    } else {
        unsupported(Entry);
        return 0;
    }
    if (Entry->ConnectionType == COMSU_CDTYPE_WEXATCP && Entry->RemoteTCPPort != 0) {
        // The partner's executive listens where the connection says (127.0.0.1 unless it names another).
        std::snprintf(alias, sizeof alias, "tcp:%.64s:%u",
                      Entry->RemoteTCPAddress[0] != '\0' ? Entry->RemoteTCPAddress : "127.0.0.1",
                      unsigned(Entry->RemoteTCPPort));
        ComSU_WexaLearnPartner(Entry);
    } else {
        // The partner's server in the endpoint map: its string binding, when it fits, stands for the name.
        char binding[ALIAS_MAX + 1] = {};
        // The lookup writes to a buffer of its own, so a failed or empty answer leaves the
        // directory name in alias and the partner is still registered under that.
        if (SupPR_BindingStringFromAnnotation(nullptr, nullptr, nullptr, alias, binding, sizeof binding) ==
                0 &&
            binding[0] != '\0')
            copyOut(alias, sizeof alias, binding);
    }
    const uint32_t status = wexa_AddPartner(key, flags, alias);
    if (status != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030020E, msn, key, unsigned(flags), alias, Entry->Key,
                  unsigned(status), SupER_OmbrixStatusToString(status));
        return 0;
    }
    if (INFTR_WANTED(COMPONENT, INFTR_CLASS_EVENT)) {
        // Connection key at 0, partner key at 5, flags at 40, alias at 44. Only the first 33
        // characters of the alias are traced, though it may have 103.
        uint8_t data[80] = {};
        std::memcpy(data, Entry->Key, strnlen(Entry->Key, 5));
        std::memcpy(data + 5, key, strnlen(key, 35));
        std::memcpy(data + 40, &flags, 4);
        std::memcpy(data + 44, alias, strnlen(alias, 33));
        InfTR_TraceEvent(COMPONENT, EVENT_ADDED, sizeof data, data);
    }
    return 1;
}

// PartnerKey must be the key the partner was registered under. The status is not returned to the
// caller; it goes into the trace record, at offset 36 behind the 35 bytes kept for the key.
KOVA_EXPORT void ComSU_DeleteDCELiteWexaAlias(const char *PartnerKey) {
    const uint32_t status = wexa_DeletePartner(PartnerKey);
    uint8_t data[40] = {};
    std::memcpy(data, PartnerKey, strnlen(PartnerKey, 35));
    std::memcpy(data + 36, &status, 4);
    INFTR_EVENT(COMPONENT, EVENT_DELETED, sizeof data, data);
}

// Rewrites the requestor record of the calling thread's area in place; without an area it does
// nothing.
KOVA_EXPORT void ComSU_QueryRequestor(void) {
    ComDL_THA *area = ComDL_MyArea();
    if (area == nullptr) return;
    ComDL_Requestor_t &r = area->Requestor;
    char network[COMSU_FQLUNAME_MAX + 1], lu[COMSU_FQLUNAME_MAX + 1];
    // The split below reads both names as strings, so they are terminated first in case they fill
    // their fields.
    r.LocalLUName[sizeof r.LocalLUName - 1] = r.PartnerLUName[sizeof r.PartnerLUName - 1] = '\0';
    ComSU_SplitFQLUName(r.LocalLUName, network, lu);
    // The parts are split into locals and copied back afterwards, since the source of the split is
    // the field being replaced.
    copyOut(r.LocalLUName, sizeof r.LocalLUName, lu);
    ComSU_SplitFQLUName(r.PartnerLUName, network, lu);
    copyOut(r.PartnerLUName, sizeof r.PartnerLUName, lu);
    // network now holds the partner's part, because the second split overwrote the local one. This
    // copy must therefore stay after that split.
    copyOut(r.PartnerNetworkName, sizeof r.PartnerNetworkName, network);
    std::memset(r.SNAConnectName, 0, sizeof r.SNAConnectName);
    std::memset(r.GatewayName, 0, sizeof r.GatewayName);
    // The record names no gateway, so it is looked up by the local LU name, which must already be
    // without its network part to compare equal.
    if (r.Kind == COMSU_CDTYPE_WEXAGATEWAY) {
        if (const uint32_t rc = RegGA_StartBrowseRun())
            SUPER_ABEND_TASK("(RegRC == QMV_OK)", COMPONENT, 902,
                             "Problem browsing Gateway database; reason code <%#x>", unsigned(rc));
        char key[8];
        RegGA_IEntry gd;
        // Stops at the first definition whose LU name matches, so the earliest in browse order
        // wins among duplicates, or when the browse has no more to give. Empty LU names are passed
        // over, so that an empty local name does not match one.
        while (r.GatewayName[0] == '\0' && RegGA_NextBrowseRun(key, &gd) == 0)
            if (gd.GatewayLUName[0] != '\0' && std::strcmp(gd.GatewayLUName, r.LocalLUName) == 0)
                copyOut(r.GatewayName, sizeof r.GatewayName, key);
        RegGA_EndBrowseRun();
        // No match is only a warning: the gateway name stays empty and the rest of the record is
        // still prepared.
        if (r.GatewayName[0] == '\0')
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030097W, 901, r.LocalLUName, r.PartnerLUName);
    }
    // Cleared for both connection types, so nothing the record held before reaches the install as
    // a listener or an address.
    std::memset(r.ListenerName, 0, sizeof r.ListenerName);
    std::memset(r.AddressText, 0, sizeof r.AddressText);
    r.IPv4 = 0;
    r.Port = 0;
}
