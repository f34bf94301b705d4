// LU names: the fully qualified form "network.lu" built and split, the local LU name the region shows on a
// connection, and whether a name is one of the region's own (its LU name, its name, a gateway's LU name, a
// listener's net name).
#include "com/su/comsu.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/ga/regga.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
    COMPONENT = 30,
    EVENT_FQ_NAME = 1,
    EVENT_LOCAL_NAME = 2,
    TYPE_LOCAL_SNA = 1,
    TYPE_WEXA_GATEWAY = 4,
};

const RegRE_IEntry &regionRecord() {
    return *ConCO_RCAptr->Perm.RegionRecord.get();
}

// The length includes the terminator, so even an empty name is traced as one byte.
void traceName(uint32_t event, const char *name) {
    INFTR_EVENT(COMPONENT, event, uint32_t(std::strlen(name) + 1), name);
}

bool aGatewayIs(const char *name) {
    if (const uint32_t rc = RegGA_StartBrowseRun())
        SUPER_ABEND_TASK("(RegRC == QMV_OK)", COMPONENT, 402,
                         "Problem browsing Gateway database; reason code <%#x>", unsigned(rc));
    char key[8];
    RegGA_IEntry gd;
    bool found = false;
    // A gateway without an LU name is skipped, or an empty name would match it. The loop stops at
    // the first match, and the browse is ended either way.
    while (!found && RegGA_NextBrowseRun(key, &gd) == 0)
        found = gd.GatewayLUName[0] != '\0' && std::strcmp(gd.GatewayLUName, name) == 0;
    RegGA_EndBrowseRun();
    return found;
}

bool aListenerNetNameIs(const char *name) {
    if (const uint32_t rc = RegLI_StartBrowseRun())
        SUPER_ABEND_TASK("(RegRC == QMV_OK)", COMPONENT, 403,
                         "Problem browsing Listener database; reason code <%#x>", unsigned(rc));
    char key[16];
    RegLI_IEntry ld;
    bool found = false;
    while (!found && RegLI_NextBrowseRun(key, &ld) == 0) {
        // The listener's net names lie end to end in slots of 9 bytes, so the third starts at
        // offset 18. A listener may have no list at all, hence the null test in the loop.
        const auto *names = static_cast<const char *>(ld.Share.NetNameList.get());
        // Comparing 9 bytes takes in the terminator after a full 8-character name, so ABC does not
        // match ABCD.
        for (uint16_t i = 0; names != nullptr && i < ld.Share.AddressCount && !found; ++i)
            found = strncmp(names + 9 * i, name, 9) == 0;
    }
    RegLI_EndBrowseRun();
    return found;
}

} // namespace

// The name buffer must hold 18 bytes: 8 for the network, the dot, 8 for the LU name and the
// terminator. Longer parts are cut to 8. Without a network the result is the LU name alone with no
// dot, and a null lu counts as empty.
KOVA_EXPORT void ComSU_MakeFQLUName(const char *network, const char *lu, char *name) {
    if (name == nullptr) SUPER_ABEND_TASK("(FQLUName)", COMPONENT, 404, "FQLUName is NULL");
    if (network != nullptr && network[0] != '\0')
        std::snprintf(name, 18, "%.8s.%.8s", network, lu != nullptr ? lu : "");
    else
        std::snprintf(name, 18, "%.8s", lu != nullptr ? lu : "");
    traceName(EVENT_FQ_NAME, name);
}

// Splits at the last dot: NETA.LU1 gives NETA and LU1, while LU1 alone gives an empty network.
// Both outputs need COMSU_FQLUNAME_MAX + 1 bytes, because a name without a dot is copied whole
// into lu. A null or empty name leaves both empty.
KOVA_EXPORT void ComSU_SplitFQLUName(const char *name, char *network, char *lu) {
    network[0] = lu[0] = '\0';
    if (name == nullptr || name[0] == '\0') return;
    char copy[COMSU_FQLUNAME_MAX + 1];
    // The split writes a terminator over the dot, so it works on a copy, cut to the size that the
    // outputs can hold.
    std::snprintf(copy, sizeof copy, "%s", name);
    char *dot = std::strrchr(copy, '.');
    if (dot == nullptr) {
        std::strcpy(lu, copy);
        return;
    }
    *dot = '\0';
    std::strcpy(network, copy);
    std::strcpy(lu, dot + 1);
}

// The name shown depends on the connection type: the region's LU name for local SNA, the gateway's
// LU name for a gateway, and the region name for the rest. The buffer needs 9 bytes.
KOVA_EXPORT void ComSU_GetLocalLUName(const void *Connection, char *name) {
    const auto *cd = static_cast<const RegCO_IEntry *>(Connection);
    const RegRE_IEntry &region = regionRecord();
    // Stays empty if the gateway's definition can't be read; that case is logged, and the caller
    // sees only the empty name.
    name[0] = '\0';
    if (cd->ConnectionType == TYPE_LOCAL_SNA) {
        std::snprintf(name, 9, "%s", region.LocalLUName);
    } else if (cd->ConnectionType == TYPE_WEXA_GATEWAY) {
        RegGA_IEntry gd;
        if (RegGA_GetRun(cd->GatewayName, &gd) == 0)
            std::snprintf(name, 9, "%s", gd.GatewayLUName);
        else
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030021E, 401, cd->GatewayName, cd->Key);
    } else {
        std::snprintf(name, 9, "%s", region.RegionName);
    }
    traceName(EVENT_LOCAL_NAME, name);
}

// The two names in the region record are compared first, since they cost no browse. Gateways are
// browsed next, and listeners only if no gateway matched.
KOVA_EXPORT int32_t ComSU_IsThisMyLocalLUName(const char *name) {
    const RegRE_IEntry &region = regionRecord();
    if (std::strcmp(name, region.LocalLUName) == 0 || std::strcmp(name, region.RegionName) == 0) return 1;
    return aGatewayIs(name) || aListenerNetNameIs(name) ? 1 : 0;
}
