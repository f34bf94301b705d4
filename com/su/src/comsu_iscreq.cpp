// Whether a connection may carry an intersystem request: the region has a system id, the connection is not
// the region's own (but for CCIN), it is in service and usable, and its gateway or listener can carry it; and
// which request kinds a connection type refuses.
#include "com/su/comsu.h"

#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_again.h"
#include "reg/ga/regga.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t {
    INSERVICE_NO = 74,
};

// The listener definition of the thread's last request, copied again only once it changed: a server's
// attaches name the same one.
struct KeptListener {
    RegDC_KeptCopy Kept;
    RegLI_IEntry Entry;
};
thread_local KeptListener keptListener;

int32_t refuse(uint32_t id, uint32_t msn, const char *a, const char *b) {
    SupER_Log(SUPER_CONSOLE, id, msn, a, b);
    return 0;
}

} // namespace

KOVA_EXPORT int32_t ComSU_CheckISCRequest(const RegCO_IEntry *Entry, const char *TranId) {
    const char *local = ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
    if (local[0] == '\0') {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030025E, 601, TranId);
        return 0;
    }
    if (std::strcmp(Entry->Key, local) == 0 && std::strcmp(TranId, "CCIN") != 0)
        return refuse(kova::msg::QMV030034E, 602, TranId, Entry->Key);
    if (Entry->InService == INSERVICE_NO) return refuse(kova::msg::QMV030024E, 605, TranId, Entry->Key);
    if (Entry->ConnectionState == 1) return refuse(kova::msg::QMV030094E, 606, TranId, Entry->Key);
    if (Entry->ConnectionType == COMSU_CDTYPE_WEXAGATEWAY) {
        RegGA_IEntry gd;
        if (RegGA_GetRun(Entry->GatewayName, &gd) != 0)
            return refuse(kova::msg::QMV030021E, 609, Entry->GatewayName, Entry->Key);
        if (ComSU_ValidateGD(Entry->GatewayName, &gd, 1) != QMV_OK) return 0;
    } else if (Entry->ConnectionType == COMSU_CDTYPE_KOVATCP) {
        KeptListener &k = keptListener;
        const RegLI_IEntry &ld = k.Entry;
        if (RegDC_GetRunKept(REGDC_CLASS_LI, Entry->ListenerName, &k.Kept, &k.Entry) != 0)
            return refuse(kova::msg::QMV030054E, 610, Entry->ListenerName, Entry->Key);
        if (ld.Protocol != REGLI_PROTOCOL_TCP && ld.Protocol != REGLI_PROTOCOL_PIPE)
            return refuse(kova::msg::QMV030098E, 611, Entry->ListenerName, Entry->Key);
    }
    return 1;
}

KOVA_EXPORT int32_t ComSU_DTPAllowedForSysId(const RegCO_IEntry *Entry, const char *TranId) {
    if (Entry->ConnectionType == COMSU_CDTYPE_KOVATCP)
        return refuse(kova::msg::QMV030095E, 607, TranId, Entry->Key);
    if (Entry->ClientInstall == 1) return refuse(kova::msg::QMV030096E, 608, TranId, Entry->Key);
    return 1;
}

KOVA_EXPORT int32_t ComSU_FSAllowedForSysId(const RegCO_IEntry *Entry, const char *) {
    return Entry->ClientInstall == 1 ? 0 : 1;
}

KOVA_EXPORT int32_t ComSU_TRAllowedForSysId(const RegCO_IEntry *Entry, const char *) {
    return Entry->ClientInstall == 1 ? 0 : 1;
}
