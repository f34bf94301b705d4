// The definition store's hooks of connection, gateway and transaction definitions installed while the
// region runs: the entry checked (with its messages) and prepared, or refused; a transaction's TPN offered
// to the peer-to-peer gateways and the SNA listener.
#include "com/su/comsu.h"

#include "com/sn/comsn_setup.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/ga/regga.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint32_t REFUSED = 0x1120000Eu;

// Entries installed while the region starts are prepared by its start-up (ComSU_InitRegion), not here.
bool starting() {
    return ConCO_RCAptr == nullptr || ConCO_RCAptr->Perm.RegionState == CONCO_STATE_STARTING;
}
} // namespace

KOVA_EXPORT uint32_t ComSU_AddSystem(const char *Key, void *IEntry) {
    auto *entry = static_cast<RegCO_IEntry *>(IEntry);
    if (starting()) return 0;
    if (entry == nullptr || ComSU_ValidateCD(Key, entry, 1) != QMV_OK) return REFUSED;
    // A new entry's run-time words are its own, whatever the record it was made from held.
    std::memset(static_cast<void *>(&entry->ConnectionMutex), 0, sizeof entry->ConnectionMutex);
    std::memset(static_cast<void *>(&entry->ConnectionCond), 0, sizeof entry->ConnectionCond);
    entry->AcquireWaiters = 0;
    ComSU_SetPartnerInfo(entry);
    if (entry->ConnectionType == COMSU_CDTYPE_KOVATCP)
        return ComSU_InitKOVATCPSystem(entry) == QMV_OK ? 0 : REFUSED;
    entry->ConnectionState = 2;
    SupPR_MutexInit(&entry->ConnectionMutex, SUPPR_MUTEXTYPE_NONCRUCIAL,
                    RegCO_IEntry::ConnectionMutexSignature);
    return 0;
}

KOVA_EXPORT uint32_t ComSU_AddGateway(const char *Key, void *IEntry) {
    auto *entry = static_cast<RegGA_IEntry *>(IEntry);
    if (starting()) return 0;
    if (entry == nullptr) return REFUSED;
    const RegRE_IEntry *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    if (entry->GatewayLUName[0] == '\0' && region != nullptr)
        std::snprintf(entry->GatewayLUName, sizeof entry->GatewayLUName, "%s", region->LocalLUName);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030006I, 802, Key, entry->GatewayLUName);
    if (ComSU_ValidateGD(Key, entry, 1) != QMV_OK) return REFUSED;
    ComSU_ConfigWexaGwy(entry);
    return 0;
}

KOVA_EXPORT uint32_t ComSU_DeleteGateway(const char *, void *IEntry) {
    if (IEntry != nullptr) ComSU_UnConfigWexaGwy(static_cast<RegGA_IEntry *>(IEntry));
    return 0;
}

// The gateways are configured with every transaction once the region runs (CGWY): a transaction installed
// while it starts is not offered one by one.
KOVA_EXPORT uint32_t ComSU_AddSNATPN(const char *, void *IEntry) {
    if (IEntry == nullptr) return 0;
    if (!starting()) ComSU_ConfigWexaGwyAddTPN(static_cast<const RegTR_IEntry *>(IEntry));
    ComSN_AddTPN(static_cast<const RegTR_IEntry *>(IEntry));
    return 0;
}

KOVA_EXPORT uint32_t ComSU_DeleteSNATPN(const char *, void *IEntry) {
    if (IEntry == nullptr) return 0;
    ComSU_ConfigWexaGwyDelTPN(static_cast<const RegTR_IEntry *>(IEntry));
    ComSN_DeleteTPN(static_cast<const RegTR_IEntry *>(IEntry));
    return 0;
}
