// The region definition's pin while the record is not an entry of the definition store: the record that
// region control anchors is the run-time definition, and a pin needs no lock.
#include "kon/co/conco.h"
#include "reg/re/regre.h"

#include <atomic>

namespace {
std::atomic<bool> said{false};
}

KOVA_EXPORT uint32_t RegRE_GetPtrRun(RegRE_RegionDef **def, int32_t) {
    if (!said.exchange(true)) KOVA_NOT_BUILT("RegRE_GetPtrRun");
    RegRE_RegionDef *record = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    if (def != nullptr) *def = record;
    return record != nullptr ? QMV_OK : REGRE_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegRE_DeltaRun(const char *, int32_t) {
    return QMV_OK;
}
