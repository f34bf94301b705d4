// The end of a test's or benchmark's region storage. Apart from regionpool.cpp: it calls the storage
// manager's own end, which only programs linked with the region's static library reach.
#include "test/support/regionpool.h"

#include "kon/co/conco.h"
#include "sto/re/store.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_names.h"

namespace kovatest {

void endRegionStorage() {
    if (ConCO_RCAptr != nullptr) StoRE_Terminate();
    for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED}) {
        if (SupOS_ShMemArray[pool].MapHandle >= 0) SupOS_SharedMemDestroy(pool, nullptr);
        SupOS_SharedMemUnlink(pool, nullptr);
    }
    SupOS_MutexArenaRemove(SupPR_GetNames(0));
}

} // namespace kovatest
