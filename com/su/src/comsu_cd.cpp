// Connection definitions as intersystem support prepares them: the checks an entry must pass, and the
// preparation of a kova_tcp entry (its partner's address resolved, its mutex and condition made).
#include "com/su/comsu.h"

#include "com/ip/comip.h"
#include "reg/co/regco.h"
#include "sup/er/super.h"

#include <cstdio>

namespace {

enum : uint32_t {
    MSG_REQUIRED = 0x0781907Du,    // QMV030031E
    MSG_BAD_SNA = 0x0781A081u,     // QMV030032E
    MSG_NO_CODEPAGE = 0x0782B0EAu, // QMV030058W
    MSG_SEVERAL = 0x0784316Au,     // QMV030090W
    MSG_UNKNOWN = 0x0784416Du,     // QMV030091E
    MSG_AGAIN = 0x07845171u,       // QMV030092E
    MSG_UNRESOLVED = 0x07846175u,  // QMV030093E
    TYPE_LOCAL_SNA = 1,
    TYPE_KOVA_TCP = 2,
    TYPE_WEXA_TCP = 8,
    TYPE_CLIENT = 16,
};

} // namespace

KOVA_EXPORT uint32_t ComSU_ValidateCD(const char *Key, const RegCO_IEntry *Entry, int32_t Log) {
    KOVA_NOT_BUILT("ComSU_ValidateCD: the warnings and the checks against listener and gateway definitions");
    bool bad = false;
    auto required = [&](const char *value, const char *name, uint32_t msn) {
        if (value[0] != '\0') return;
        bad = true;
        if (Log != 0) SupER_Log(SUPER_CONSOLE, MSG_REQUIRED, msn, name, "(CD)", Key);
    };
    auto sna = [&](const char *value, const char *name, uint32_t msn) {
        if (ComSU_ValidateSNAName(value) == QMV_OK) return;
        bad = true;
        if (Log != 0) SupER_Log(SUPER_CONSOLE, MSG_BAD_SNA, msn, name, value, "(CD)", Key);
    };
    const bool client = Entry->CCINInstalled != 0;
    required(Entry->RemoteLUName, "RemoteLUName", 301);
    switch (Entry->ConnectionType) {
    case TYPE_WEXA_TCP:
    case TYPE_CLIENT:
        break;
    case TYPE_KOVA_TCP:
        if (!client) {
            required(Entry->RemoteTCPAddress, "RemoteTCPAddress", 306);
            required(Entry->ListenerName, "ListenerName", 307);
        }
        break;
    case TYPE_LOCAL_SNA:
        sna(Entry->RemoteLUName, "RemoteLUName", 311);
        sna(Entry->RemoteNetworkName, "RemoteNetworkName", 312);
        break;
    default:
        sna(Entry->RemoteLUName, "RemoteLUName", 317);
        sna(Entry->RemoteNetworkName, "RemoteNetworkName", 318);
        if (!client) required(Entry->GatewayName, "GatewayName", 319);
        break;
    }
    if (Entry->RemoteCodePageTR[0] == '\0') {
        bad = true;
        if (Log != 0) SupER_Log(SUPER_CONSOLE, MSG_NO_CODEPAGE, 324, "RemoteCodePageTR", "(CD)", Key);
    }
    return bad ? COMSU_EINVALID_NAME : QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_InitKOVATCPSystem(RegCO_IEntry *Entry) {
    if (Entry->CCINInstalled == 0) {
        if (Entry->RemoteTCPAddress[0] == '\0') {
            Entry->PartnerIPAddress = 0;
            Entry->ConnectionState = 1;
            return COMSU_ENO_PARTNER;
        }
        const uint32_t rc = ComIP_GetIPAddress(Entry->RemoteTCPAddress, &Entry->PartnerIPAddress);
        if (rc == COMIP_WNAME_SEVERAL) {
            const auto *b = reinterpret_cast<const uint8_t *>(&Entry->PartnerIPAddress);
            char dotted[16];
            std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            SupER_Log(SUPER_CONSOLE, MSG_SEVERAL, 803, Entry->RemoteTCPAddress, Entry->Key, dotted);
        } else if (rc != QMV_OK) {
            const uint32_t message = rc == COMIP_ENAME_UNKNOWN ? MSG_UNKNOWN
                                     : rc == COMIP_ENAME_AGAIN ? MSG_AGAIN
                                                               : MSG_UNRESOLVED;
            const uint32_t msn = rc == COMIP_ENAME_UNKNOWN ? 804 : rc == COMIP_ENAME_AGAIN ? 805 : 806;
            SupER_Log(SUPER_CONSOLE, message, msn, Entry->RemoteTCPAddress, Entry->Key);
            Entry->PartnerIPAddress = 0;
            Entry->ConnectionState = 1;
            return COMSU_ENO_PARTNER;
        }
    }
    Entry->ConnectionState = 2;
    Entry->AcquireWaiters = 0;
    SupPR_MutexInit(&Entry->ConnectionMutex, SUPPR_MUTEXTYPE_NONCRUCIAL,
                    RegCO_IEntry::ConnectionMutexSignature);
    SupPR_CondInit(&Entry->ConnectionCond);
    return QMV_OK;
}

// A prepared entry (state 2 and above, as region start leaves it) ends its mutex, and a kova_tcp one its
// condition; the store discards no entry a task still uses, so nobody waits on them.
KOVA_EXPORT uint32_t ComSU_DeleteSystem(const char *, void *IEntry) {
    auto *entry = static_cast<RegCO_IEntry *>(IEntry);
    if (entry == nullptr || entry->ConnectionState < 2) return 0;
    if (entry->ConnectionMutex.Type != 0) SupPR_MutexTerminate(&entry->ConnectionMutex);
    if (entry->ConnectionType == TYPE_KOVA_TCP && entry->ConnectionCond.Mutex.Type != 0)
        SupPR_CondTerminate(&entry->ConnectionCond);
    return 0;
}
