// The SNA listener process: its configuration from its own listener definition and local SNA set up with the
// APPC library it must have. Until its queues and threads are built it then reports ready and waits until
// the listener manager stops it.
#include "com/sn/comsn.h"
#include "com/sn/comsn_listn.h"

#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/conco_rca.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"

#include <cstdio>

namespace {

enum : uint32_t {
    COMPONENT_SN = 63,
    MSG_NO_DEFINITION = 0x0FC64005u, // QMV063001E
};

} // namespace

KOVA_EXPORT uint32_t SupOS_SNAGetServerCfg(const RegLI_IEntry *) {
    return 0;
}

KOVA_EXPORT uint32_t ComSN_Configure(ComSN_Config_t *Config) {
    RegLI_IEntry def;
    ConCO_PIB *pib = ConCO_OwnListenerBlock(&def);
    if (pib == nullptr || def.Protocol != REGLI_PROTOCOL_SNA) {
        SupER_Log(SUPER_CSMT, MSG_NO_DEFINITION, 1);
        return COMSN_ECONFIG;
    }
    Config->Pib = pib;
    std::snprintf(Config->ListenerName, sizeof Config->ListenerName, "%s", def.Key);
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    Config->LocalLUName = region != nullptr ? region->LocalLUName : "";
    return SupOS_SNAGetServerCfg(&def) == 0 ? QMV_OK : COMSN_ECONFIG;
}

KOVA_EXPORT void ComSN_StartListener(void) {
    ComSN_Config_t config{};
    if (ComSN_Configure(&config) != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT_SN, 1, "No suitable listener definition found");
    if (SupOS_SNAProcessInit() != 0)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT_SN, 2,
                                "Unable to initialise EBCDIC/ASCII conversion");
    KOVA_NOT_BUILT("ComSN_StartListener: the schedule, reject and listen threads");
    ConCO_ListenerReadyWait(config.Pib);
    SupOS_SNAProcessCleanup();
}
