// The SNA listener process until its queues and threads are built: it finds its own definition as the
// configuration does, sets up local SNA with the APPC library it must have, reports ready and waits until
// the listener manager stops it.
#include "com/sn/comsn.h"

#include "kon/co/conco_listn.h"
#include "reg/li/regli.h"
#include "sup/er/super.h"

namespace {
enum : uint32_t { COMPONENT_SN = 63 };
}

KOVA_EXPORT void ComSN_StartListener(void) {
    KOVA_NOT_BUILT("ComSN_StartListener: the schedule, reject and listen threads");
    RegLI_IEntry def;
    ConCO_PIB *pib = ConCO_OwnListenerBlock(&def);
    if (pib == nullptr || def.Protocol != REGLI_PROTOCOL_SNA)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT_SN, 1, "No suitable listener definition found");
    if (SupOS_SNAProcessInit() != 0)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT_SN, 2,
                                "Unable to initialise EBCDIC/ASCII conversion");
    ConCO_ListenerReadyWait(pib);
    SupOS_SNAProcessCleanup();
}
