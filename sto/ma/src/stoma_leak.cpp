// Leak figures for program control's leak debugging: what the task-shared heap and this process's GETMAIN
// heap hold, and the process's own heap counter.
#include "sto/ma/stoma.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/ma/src/stoma_heap.h"
#include "sup/os/supos_sysinfo.h"
#include "tas/ta/tasta_tca.h"

namespace {

uint32_t heapInUse(const PoolHandle *pool) {
    return pool != nullptr && pool->Heap ? pool->Heap->BytesInUse : 0;
}

} // namespace

KOVA_EXPORT uint32_t StoMA_GetLeakInfo(int32_t type) {
    switch (type) {
    case 0:
        return ConCO_RCAptr != nullptr ? heapInUse(ConCO_RCAptr->StoRE.TaskShPool.PoolHandle.get()) : 0;
    case 1:
        return TasTA_TheTCA != nullptr ? heapInUse(TasTA_TheTCA->Perm.StoTA.GetmainPoolHandle.get()) : 0;
    case 2:
        return uint32_t(SupOS_GetProcessHeapInfo());
    case 3:
        return 0xFFFFFFFFu;
    default:
        return 0;
    }
}
