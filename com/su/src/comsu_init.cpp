// An application server's start of intersystem support: the peer-to-peer executive, started once per server
// with the region's fully qualified LU name.
#include "com/rl/comrl.h"
#include "com/su/comsu.h"

#include "inf/tr/inftr_toolkit.h"
#include "kon/co/conco.h"
#include "platform/wexa/wexa.h"
#include "platform/wexa/wexa_net.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

KOVA_EXPORT uint32_t ComSU_Init(void) {
    const TCA *tca = TasTA_MyTCA();
    const int32_t type = tca != nullptr ? tca->ProcessType : -1;
    if (type != SUPPR_PROCESSTYPE_APPSERV)
        SUPER_ABEND_TASK("(TasTA_MyTCA()->ProcessType == SUPPR_PROCESSTYPE_APPSERV)", 30, 1520,
                         "Process type - %d", int(type));
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    char name[18];
    ComSU_MakeFQLUName(region->LocalNetworkName, region->LocalLUName, name);
    const uint32_t rc = wexa_Init(name);
    WexaNet_SetProver(ComSU_WexaProver());
    // A partner's next attach on a session this server was handed starts here, not through the executive.
    WexaNet_SetHolding(ComSU_WexaProver(), ComRL_StartAttach, nullptr, COMRL_WEXA_HANDSHAKE_MS);
    ComSU_WexaReachPartners();
    InfTR_RestoreOmbrixTrace(); // the executive may have changed the toolkit's trace masks
    return rc == 0 ? QMV_OK : COMSU_WEXA_NOT_STARTED;
}
