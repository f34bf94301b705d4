// The defaults of the connections client installs make: the class's default stanza (the empty key) when the
// store has one, else built-in defaults; a new entry takes them from the region's own entry.
#include "com/cl/comcl.h"

#include "reg/co/regco.h"
#include "sup/er/super.h"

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
    clear(entry->RemoteLUName);
    clear(entry->GatewayName);
    clear(entry->ListenerName);
    clear(entry->RemoteTCPAddress);
    entry->RemoteTCPPort = 0;
    std::memset(entry->ClientUUID, 0, sizeof entry->ClientUUID);
    // The class's default stanza, when the store has one; else the built-in defaults.
    RegCO_IEntry stanza;
    std::memset(static_cast<void *>(&stanza), 0, sizeof stanza);
    if (RegCO_GetPerm("", &stanza) == QMV_OK) {
        std::memcpy(entry->RemoteNetworkName, stanza.RemoteNetworkName, sizeof entry->RemoteNetworkName);
        std::memcpy(entry->SNAConnectName, stanza.SNAConnectName, sizeof entry->SNAConnectName);
        entry->AllocateTimeout = stanza.AllocateTimeout;
        std::memcpy(entry->RemoteCodePageTR, stanza.RemoteCodePageTR, sizeof entry->RemoteCodePageTR);
        entry->InService = stanza.InService;
        entry->OutboundUserIds = stanza.OutboundUserIds;
        entry->RemoteSysSecurity = stanza.RemoteSysSecurity;
        std::memcpy(entry->LinkUserId, stanza.LinkUserId, sizeof entry->LinkUserId);
        entry->RemoteSysEncrypt = stanza.RemoteSysEncrypt;
        return;
    }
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
