// The defaults of the connections client installs make. The class's default stanza is not read yet: every
// connection gets the built-in defaults.
#include "com/cl/comcl.h"

#include "reg/co/regco.h"

#include <cstring>

namespace {

enum : uint32_t {
    INSERVICE_YES = 73,
    OUTBOUND_SENT = 3,
    REMOTESYS_LOCAL = 0,
    ENCRYPT_NONE = 1,
};

template <size_t N> void clear(char (&field)[N]) {
    std::memset(field, 0, N);
}

} // namespace

KOVA_EXPORT void ComCL_SetDefaultCDAttributes(RegCO_IEntry *entry) {
    KOVA_NOT_BUILT("ComCL_SetDefaultCDAttributes: the default stanza is not read");
    clear(entry->RemoteLUName);
    clear(entry->GatewayName);
    clear(entry->ListenerName);
    clear(entry->RemoteTCPAddress);
    entry->RemoteTCPPort = 0;
    clear(entry->RemoteNetworkName);
    clear(entry->SNAConnectName);
    entry->AllocateTimeout = 0;
    clear(entry->RemoteCodePageTR);
    entry->InService = INSERVICE_YES;
    entry->OutboundUserIds = OUTBOUND_SENT;
    entry->RemoteSysSecurity = REMOTESYS_LOCAL;
    clear(entry->LinkUserId);
    entry->RemoteSysEncrypt = ENCRYPT_NONE;
}
