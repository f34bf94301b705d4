// The checks a connection or gateway definition must pass for its connection type: errors make it invalid,
// warnings only say that an attribute is ignored or a neighbour definition is missing. Each finding is logged
// only when the caller asks; all checks run whatever an earlier one found.
#include "com/su/comsu.h"

#include "com/sn/comsn.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/ga/regga.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// Checks connection and gateway definitions attribute by attribute and explains a refused LU name.
// ComSU_ValidateCD and ComSU_ValidateGD each collect their results in one Findings: an error sets
// bad, a warning does not, and both log only if asked. The answer is COMSU_EINVALID_NAME for an
// error of any kind, not just a bad name. ComSU_LogInvalidLUName stands apart: it returns nothing
// and logs the causes it finds in the entry and the running gateway definitions.
const char CD_WORD[] = "Communications Definition (CD)";
const char GD_WORD[] = "Gateway Definition (GD)";

// One definition's findings: whether any was an error, and whether they are logged.
struct Findings {
    const char *key;
    const char *word;
    bool log;
    bool bad = false;

    // Sets bad before logging is considered, so a caller that passes Log as 0 still gets the same
    // answer.
    void error(uint32_t id, uint32_t msn, auto... inserts) {
        bad = true;
        warn(id, msn, inserts...);
    }
    void warn(uint32_t id, uint32_t msn, auto... inserts) const {
        if (log) SupER_Log(SUPER_CONSOLE, id, msn, inserts...);
    }
    void required(const char *value, const char *name, uint32_t msn) {
        if (value[0] == '\0') error(kova::msg::QMV030031E, msn, name, word, key);
    }
    // An empty name passes here, so a name that must be given needs required() as well. LU01
    // passes; 1LU fails on its first character, unless the environment switch of
    // ComSU_ValidateSNAName is set.
    void sna(const char *value, const char *name, uint32_t msn) {
        if (ComSU_ValidateSNAName(value) != QMV_OK) error(kova::msg::QMV030032E, msn, name, value, word, key);
    }
    // An attribute the connection type does not use.
    void ignored(const char *value, const char *name, const char *type, uint32_t msn) const {
        if (value[0] != '\0') warn(kova::msg::QMV030057W, msn, name, value, key, type);
    }
    void serverSide(uint32_t msn) {
        if (TasLU_ServerSideTransEnabled() == 1) error(kova::msg::QMV030103E, msn, word, key);
    }
};

// A listener that is missing, or of a protocol other than TCP or pipe, only brings a warning; the
// definition stays valid. ld is read only after a lookup that answered 0.
void checkListener(Findings &f, const RegCO_IEntry &e) {
    RegLI_IEntry ld;
    if (RegLI_GetRun(e.ListenerName, &ld) != 0)
        f.warn(kova::msg::QMV030019W, 345, e.ListenerName, f.key);
    else if (ld.Protocol != REGLI_PROTOCOL_TCP && ld.Protocol != REGLI_PROTOCOL_PIPE)
        f.warn(kova::msg::QMV030018W, 346, e.ListenerName, f.key);
}

} // namespace

KOVA_EXPORT uint32_t ComSU_ValidateCD(const char *Key, const RegCO_IEntry *Entry, int32_t Log) {
    Findings f{Key, CD_WORD, Log != 0};
    const RegCO_IEntry &e = *Entry;
    // An entry CCIN installed still goes through the RemoteLUName, SNA syntax and code page
    // checks; everything else is skipped.
    const bool full = e.CCINInstalled == 0; // the starred checks: not for entries CCIN installed
    f.required(e.RemoteLUName, "RemoteLUName", 301);
    switch (e.ConnectionType) {
    case COMSU_CDTYPE_WEXATCP:
        // The partner's executive listens at RemoteTCPAddress and RemoteTCPPort; ListenerName names the
        // definition this region's executive listens on.
        if (full) {
            f.ignored(e.GatewayName, "GatewayName", "wexa_tcp", 304);
            f.serverSide(354);
        }
        break;
    case COMSU_CDTYPE_RPCCLIENT:
        if (full) {
            f.ignored(e.RemoteTCPAddress, "RemoteTCPAddress", "wexa_tcp", 302);
            f.ignored(e.ListenerName, "ListenerName", "wexa_tcp", 303);
            f.ignored(e.GatewayName, "GatewayName", "wexa_tcp", 304);
        }
        break;
    case COMSU_CDTYPE_KOVATCP:
        if (full) {
            f.required(e.RemoteTCPAddress, "RemoteTCPAddress", 306);
            if (e.ListenerName[0] == '\0')
                f.required(e.ListenerName, "ListenerName", 307);
            else
                checkListener(f, e);
            f.ignored(e.GatewayName, "GatewayName", "kova_tcp", 308);
        }
        break;
    case COMSU_CDTYPE_LOCALSNA:
        f.sna(e.RemoteLUName, "RemoteLUName", 311);
        f.sna(e.RemoteNetworkName, "RemoteNetworkName", 312);
        if (full) {
            f.ignored(e.RemoteTCPAddress, "RemoteTCPAddress", "local_sna", 313);
            f.ignored(e.GatewayName, "GatewayName", "local_sna", 315);
            if (ComSN_QueryLocalSNA() == 0) f.warn(kova::msg::QMV030056W, 309, Key);
        }
        break;
    // Any type without a case above is checked as a gateway connection too.
    default: // wexa_gateway
        f.sna(e.RemoteLUName, "RemoteLUName", 317);
        f.sna(e.RemoteNetworkName, "RemoteNetworkName", 318);
        if (full) {
            // Filled but not read: only whether the gateway is defined matters. A missing
            // definition is a warning, while no gateway name at all is an error.
            RegGA_IEntry gd;
            if (e.GatewayName[0] == '\0')
                f.required(e.GatewayName, "GatewayName", 319);
            else if (RegGA_GetRun(e.GatewayName, &gd) != 0)
                f.warn(kova::msg::QMV030033W, 319, e.GatewayName, Key);
            f.ignored(e.RemoteTCPAddress, "RemoteTCPAddress", "wexa_gateway", 320);
            f.ignored(e.ListenerName, "ListenerName", "wexa_gateway", 321);
            f.serverSide(355);
        }
        break;
    }
    if (full && e.RemoteLUName[0] != '\0' && ComSU_IsThisMyLocalLUName(e.RemoteLUName) == 1)
        f.warn(kova::msg::QMV030026W, 322, Key, e.RemoteLUName);
    // Tested for every type and for CCIN's entries as well; an empty value makes the definition
    // invalid.
    if (e.RemoteCodePageTR[0] == '\0') f.error(kova::msg::QMV030058W, 324, "RemoteCodePageTR", CD_WORD, Key);
    return f.bad ? COMSU_EINVALID_NAME : QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_ValidateGD(const char *Key, const RegGA_IEntry *Entry, int32_t Log) {
    Findings f{Key, GD_WORD, Log != 0};
    const RegGA_IEntry &g = *Entry;
    f.required(g.GatewayCDSName, "GatewayCDSName", 341);
    f.required(g.DCECell, "DCECell", 342);
    f.sna(g.GatewayLUName, "GatewayLUName", 343);
    // A gateway may share the region's own LU name unless local SNA is available; the query is
    // made only when the names are equal.
    if (std::strcmp(g.GatewayLUName, ConCO_RCAptr->Perm.RegionRecord->LocalLUName) == 0 &&
        ComSN_QueryLocalSNA() == 1)
        f.error(kova::msg::QMV030059E, 344, Key, g.GatewayLUName);
    f.serverSide(356);
    return f.bad ? COMSU_EINVALID_NAME : QMV_OK;
}

KOVA_EXPORT void ComSU_LogInvalidLUName(const char *LocalLU, const char *PartnerLU,
                                        const RegCO_IEntry *Entry) {
    if (Entry->ConnectionType != COMSU_CDTYPE_WEXAGATEWAY) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030100E, 353, LocalLU, PartnerLU, Entry->Key);
        return;
    }
    // Set once a specific cause has been logged; the general QMV030101E is for when neither test
    // below finds one.
    bool found = false;
    if (ComSU_ValidateSNAName(Entry->SNAConnectName) != QMV_OK) {
        found = true;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030032E, 350, "SNAConnectName", Entry->SNAConnectName, CD_WORD,
                  Entry->Key);
    }
    if (RegGA_StartBrowseRun() == 0) {
        char key[8];
        RegGA_IEntry gd;
        // The browse runs to the end, so each clashing gateway gets its own message. With LocalLU
        // LUA, a connection naming GW1 and a gateway GW2 whose LU is also LUA, the message names
        // GW1, LUA and GW2.
        while (RegGA_NextBrowseRun(key, &gd) == 0)
            if (std::strcmp(key, Entry->GatewayName) != 0 && std::strcmp(gd.GatewayLUName, LocalLU) == 0) {
                found = true;
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV030055E, 351, Entry->GatewayName, gd.GatewayLUName,
                          key);
            }
        RegGA_EndBrowseRun();
    }
    if (!found)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030101E, 352, LocalLU, PartnerLU, Entry->Key,
                  Entry->GatewayName);
}
