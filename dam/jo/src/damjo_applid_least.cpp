// The region's application id until the recovery log keeps its own: the region's name from the region
// instance name, NUL-padded, so that every process of one region builds the same toolkit application id.
#include "dam/jo/damjo.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"

#include <cstring>

KOVA_EXPORT void DamJO_GetRegionApplId(char applId[19]) {
    KOVA_NOT_BUILT("DamJO_GetRegionApplId");
    std::memset(applId, 0, 19);
    if (ConCO_RCAptr == nullptr) return;
    const char *name = ConCO_RCAptr->Perm.RegionInstanceName;
    // The instance name is the region name (8 characters) and the start time: the name alone.
    std::memcpy(applId, name, strnlen(name, 8));
}
