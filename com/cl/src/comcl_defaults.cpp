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

KOVA_EXPORT void ComCL_GetDefaultCDAttributes(const RegCO_IEntry *Template, RegCO_IEntry *Entry) {
    clear(Entry->RemoteLUName);
    clear(Entry->GatewayName);
    clear(Entry->ListenerName);
    clear(Entry->RemoteTCPAddress);
    Entry->RemoteTCPPort = 0;
    std::memcpy(Entry->SNAConnectName, Template->SNAConnectName, sizeof Entry->SNAConnectName);
    std::memcpy(Entry->RemoteNetworkName, Template->RemoteNetworkName, sizeof Entry->RemoteNetworkName);
    Entry->AllocateTimeout = Template->AllocateTimeout;
    std::memcpy(Entry->RemoteCodePageTR, Template->RemoteCodePageTR, sizeof Entry->RemoteCodePageTR);
    Entry->InService = Template->InService;
    Entry->OutboundUserIds = Template->OutboundUserIds;
    Entry->RemoteSysSecurity = Template->RemoteSysSecurity;
    std::memcpy(Entry->LinkUserId, Template->LinkUserId, sizeof Entry->LinkUserId);
    Entry->RemoteSysEncrypt = Template->RemoteSysEncrypt;
    Entry->TSLKeyMask = ~uint64_t(0);
    Entry->RSLKeyMask = ~uint32_t(0);
}
