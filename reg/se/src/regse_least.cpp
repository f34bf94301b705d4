// The least a task needs of security until the security manager is built. With no security in force every
// user may run every transaction and reach every named resource, in a browse too; a start is checked only
// against the transaction's invocation modes and the region state.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/se/regse.h"
#include "reg/tr/regtr.h"

namespace {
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
    KOVA_NOT_BUILT("security's start checks");
    *allowed = 1;
    return QMV_OK;
}

KOVA_EXPORT int32_t RegSE_CheckStart(const void *definition, uint32_t facilityType, uint32_t startType,
                                     int32_t checkType) {
    KOVA_NOT_BUILT("security's start checks");
    const uint32_t modes = static_cast<const RegTR_IEntry *>(definition)->InvocationMode;
    if ((modes & facilityType) == 0) return 0;
    if (startType != REGSE_STARTTYPE_UNKNOWN && (modes & startType) == 0) return 0;
    // A start request (check type 1) runs no earlier than the region runs: while it starts, it is checked
    // against the running state.
    uint32_t state = ConCO_RCAptr->Perm.RegionState;
    if (checkType == 1 && state == CONCO_STATE_STARTING) state = CONCO_STATE_RUNNING;
    return (modes & stateBit(state)) != 0 ? 1 : 0;
}

KOVA_EXPORT uint32_t RegSE_FastIsAccessAllowed(const void *, const char *, int32_t, int32_t *Allowed) {
    KOVA_NOT_BUILT("RegSE_FastIsAccessAllowed");
    if (Allowed != nullptr) *Allowed = 1;
    return 0;
}

KOVA_EXPORT uint32_t RegSE_QuietIsAccessAllowed(const void *, const char *, int32_t, int32_t *Allowed) {
    KOVA_NOT_BUILT("RegSE_QuietIsAccessAllowed");
    if (Allowed != nullptr) *Allowed = 1;
    return 0;
}

KOVA_EXPORT uint32_t RegSE_IsAccessAllowed(const char *, int32_t, const char *, int32_t *Allowed) {
    KOVA_NOT_BUILT("RegSE_IsAccessAllowed");
    if (Allowed != nullptr) *Allowed = 1;
    return 0;
}
