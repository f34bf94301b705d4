// Connection definitions as intersystem support prepares them: a kova_tcp entry's partner address resolved,
// its mutex and condition made.
#include "com/su/comsu.h"
#include "pin/db/pindb.h"

#include "com/fs/comfs_tca.h"
#include "com/ip/comip.h"
#include "reg/co/regco.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>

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
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030090W, 803, Entry->RemoteTCPAddress, Entry->Key, dotted);
        } else if (rc != QMV_OK) {
            const uint32_t message = rc == COMIP_ENAME_UNKNOWN ? kova::msg::QMV030091E
                                     : rc == COMIP_ENAME_AGAIN ? kova::msg::QMV030092E
                                                               : kova::msg::QMV030093E;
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

KOVA_EXPORT void ComSU_SetPartnerInfo(RegCO_IEntry *Entry) {
    const bool region = Entry->ConnectionType == COMSU_CDTYPE_KOVATCP;
    Entry->PartnerKnown = region ? 1 : 0;
    Entry->PartnerDataFormat = region ? COMFS_PLATFORM_INTEL : 0;
    Entry->PartnerCodePageKnown = region && Entry->RemoteCodePageTR[0] != '\0' ? 1 : 0;
}

// Debugger attach forgets the connection; a prepared entry (state 2 and above, as region start leaves it)
// ends its mutex, and a kova_tcp one its condition; the store discards no entry a task still uses, so nobody
// waits on them. A partner's entry that CCIN installed was prepared at its add, whatever state its removal
// left: a mutex left chained in freed storage would loop the chain once the storage is reused.
KOVA_EXPORT uint32_t ComSU_DeleteSystem(const char *Key, void *IEntry) {
    auto *entry = static_cast<RegCO_IEntry *>(IEntry);
    if (entry != nullptr) PinDB_DeleteEntry(PINDB_KIND_SYSTEM, Key, &entry->DebugBlock);
    if (entry == nullptr || (entry->ConnectionState < 2 && entry->CCINInstalled == 0)) return 0;
    if (entry->ConnectionMutex.Type != 0) SupPR_MutexTerminate(&entry->ConnectionMutex);
    if (entry->ConnectionType == COMSU_CDTYPE_KOVATCP && entry->ConnectionCond.Mutex.Type != 0)
        SupPR_CondTerminate(&entry->ConnectionCond);
    return 0;
}
