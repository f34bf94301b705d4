// Whether a connection may carry an intersystem request: the region has a system id, the connection is not
// the region's own (but for CCIN), it is in service and usable, and its gateway or listener can carry it; and
// which request kinds a connection type refuses.
#include "com/su/comsu.h"

#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/ga/regga.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

enum : uint32_t {
    MSG_NO_SYSID = 0x07813065u,       // QMV030025E
    MSG_OWN_ENTRY = 0x0781C089u,      // QMV030034E
    MSG_OUT_OF_SERVICE = 0x07812061u, // QMV030024E
    MSG_UNUSABLE = 0x07847179u,       // QMV030094E
    MSG_NO_GATEWAY = 0x0780F055u,     // QMV030021E
    MSG_NO_LISTENER = 0x078270D9u,    // QMV030054E
    MSG_LISTENER_KIND = 0x0784B189u,  // QMV030098E
    MSG_DTP_KOVA_TCP = 0x0784817Du,   // QMV030095E
    MSG_DTP_CLIENT = 0x07849181u,     // QMV030096E
    INSERVICE_NO = 74,
};

int32_t refuse(uint32_t id, uint32_t msn, const char *a, const char *b) {
    SupER_Log(SUPER_CONSOLE, id, msn, a, b);
    return 0;
}

} // namespace

KOVA_EXPORT int32_t ComSU_CheckISCRequest(const RegCO_IEntry *Entry, const char *TranId) {
    const char *local = ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
    if (local[0] == '\0') {
        SupER_Log(SUPER_CONSOLE, MSG_NO_SYSID, 601, TranId);
        return 0;
    }
    if (std::strcmp(Entry->Key, local) == 0 && std::strcmp(TranId, "CCIN") != 0)
        return refuse(MSG_OWN_ENTRY, 602, TranId, Entry->Key);
    if (Entry->InService == INSERVICE_NO) return refuse(MSG_OUT_OF_SERVICE, 605, TranId, Entry->Key);
    if (Entry->ConnectionState == 1) return refuse(MSG_UNUSABLE, 606, TranId, Entry->Key);
    if (Entry->ConnectionType == COMSU_CDTYPE_WEXAGATEWAY) {
        RegGA_IEntry gd;
        if (RegGA_GetRun(Entry->GatewayName, &gd) != 0)
            return refuse(MSG_NO_GATEWAY, 609, Entry->GatewayName, Entry->Key);
        if (ComSU_ValidateGD(Entry->GatewayName, &gd, 1) != QMV_OK) return 0;
    } else if (Entry->ConnectionType == COMSU_CDTYPE_KOVATCP) {
        RegLI_IEntry ld;
        if (RegLI_GetRun(Entry->ListenerName, &ld) != 0)
            return refuse(MSG_NO_LISTENER, 610, Entry->ListenerName, Entry->Key);
        if (ld.Protocol != REGLI_PROTOCOL_TCP && ld.Protocol != REGLI_PROTOCOL_PIPE)
            return refuse(MSG_LISTENER_KIND, 611, Entry->ListenerName, Entry->Key);
    }
    return 1;
}

KOVA_EXPORT int32_t ComSU_DTPAllowedForSysId(const RegCO_IEntry *Entry, const char *TranId) {
    if (Entry->ConnectionType == COMSU_CDTYPE_KOVATCP)
        return refuse(MSG_DTP_KOVA_TCP, 607, TranId, Entry->Key);
    if (Entry->ClientInstall == 1) return refuse(MSG_DTP_CLIENT, 608, TranId, Entry->Key);
    return 1;
}

KOVA_EXPORT int32_t ComSU_FSAllowedForSysId(const RegCO_IEntry *Entry, const char *) {
    return Entry->ClientInstall == 1 ? 0 : 1;
}

KOVA_EXPORT int32_t ComSU_TRAllowedForSysId(const RegCO_IEntry *Entry, const char *) {
    return Entry->ClientInstall == 1 ? 0 : 1;
}
