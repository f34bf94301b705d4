// The purge of another application server's task, until task control's purge road is built.
#include "sto/re/store.h"
#include "tas/ta/tasta.h"

KOVA_EXPORT uint32_t TasTA_PurgeASTask(int32_t, int32_t, void *argument) {
    KOVA_NOT_BUILT("TasTA_PurgeASTask");
    if (argument != nullptr) StoRE_RegionDeallocate(argument, 0);
    return 0x07200004u;
}
