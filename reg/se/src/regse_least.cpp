// The least the start of a task needs of security until the security manager is built: with no security in
// force every user may run every transaction, and a start is checked only against the transaction's
// invocation modes and the region state.
#include "kon/co/conco.h"
#include "reg/se/regse.h"
#include "reg/tr/regtr.h"

#include <atomic>

namespace {
std::atomic<bool> said{false};
void notBuilt() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("security's start checks");
}

// The InvocationMode bit of each region state.
uint32_t stateBit(uint32_t state) {
    switch (state) {
    case CONCO_STATE_STARTING:
        return 0x100;
    case CONCO_STATE_RUNNING:
        return 0x200;
    case CONCO_STATE_NORMAL_SHUTDOWN:
        return 0x400;
    case CONCO_STATE_SECOND_SHUTDOWN:
        return 0x800;
    case CONCO_STATE_IMMEDIATE_SHUTDOWN:
        return 0x1000;
    default:
        return 0;
    }
}
} // namespace

KOVA_EXPORT uint32_t RegSE_InitTransaction(const char *, const void *, const char *, const char *,
                                           int32_t *allowed) {
    notBuilt();
    *allowed = 1;
    return QMV_OK;
}

KOVA_EXPORT int32_t RegSE_CheckStart(const void *definition, uint32_t facilityType, uint32_t startType,
                                     int32_t) {
    notBuilt();
    const uint32_t modes = static_cast<const RegTR_IEntry *>(definition)->InvocationMode;
    if ((modes & facilityType) == 0) return 0;
    if (startType != REGSE_STARTTYPE_UNKNOWN && (modes & startType) == 0) return 0;
    return (modes & stateBit(ConCO_RCAptr->Perm.RegionState)) != 0 ? 1 : 0;
}
