// Whether a block lies in one of the region's two shared pools: the check a dump makes before it copies a
// block it found by following links that other threads may be changing.
#include "sto/re/store.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/ma/stoma.h"

#include <initializer_list>

KOVA_EXPORT int32_t StoRE_InRegionStorage(const void *address, uint32_t length) {
    if (ConCO_RCAptr == nullptr) return 0;
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    for (PoolHandle *h : {s.RegionPool.PoolHandle.get(), s.TaskShPool.PoolHandle.get()})
        if (h != nullptr && StoMA_ChkAddr(address, length, h)) return 1;
    return 0;
}
