// The TCP/IP listener process until its configuration, sockets and threads are built: it finds its own
// definition as the configuration does, reports ready and waits until the listener manager stops it.
#include "com/ip/comip.h"

#include "kon/co/conco_listn.h"
#include "reg/li/regli.h"
#include "sup/er/super.h"

namespace {
enum : uint32_t { COMPONENT_IP = 44 };
}

KOVA_EXPORT void ComIP_SocketStartListener(void) {
    KOVA_NOT_BUILT("ComIP_SocketStartListener: configuration, sockets and the listener's threads");
    RegLI_IEntry def;
    ConCO_PIB *pib = ConCO_OwnListenerBlock(&def);
    if (pib == nullptr)
        SUPER_HALT_REGION_U5701("((RetCode == QMV_OK) && (Found == TRUE))", COMPONENT_IP, 1,
                                "No suitable listener definition found");
    if (def.Protocol != REGLI_PROTOCOL_TCP)
        SUPER_HALT_REGION_U5701("((IEntry.Protocol == REGLI_PROTOCOL_TCP))", COMPONENT_IP, 2,
                                "Listener definition has wrong protocol");
    ConCO_ListenerReadyWait(pib);
}
