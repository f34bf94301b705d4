// The per-process pool of converter handles: built once when a region process starts, its mutex closed
// when the process ends. Handles carry no conversion state, so the pool needs nothing else.
#include "sup/os/src/supos_icnvpool.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"

namespace supos {

IcnvPool &icnvPool() {
    static IcnvPool pool;
    return pool;
}

} // namespace supos

void SupOS_IcnvInitProcess(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    supos::IcnvPool &pool = supos::icnvPool();
    pthread_mutex_lock(&pool.Mutex);
    // Built once: a second build while every handle is open would put open handles on the free list.
    if (!pool.Built) {
        for (supos::IcnvHandle &h : pool.Handles) { // the first handle ends up at the tail
            h.Next = pool.Free;
            pool.Free = &h;
        }
        pool.Built = true;
    }
    pool.Open = true;
    pthread_mutex_unlock(&pool.Mutex);
    INFTR_EXIT_VOID();
}

void SupOS_IcnvEndProcess(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    supos::IcnvPool &pool = supos::icnvPool();
    pthread_mutex_lock(&pool.Mutex);
    pool.Open = false;
    pthread_mutex_unlock(&pool.Mutex);
    INFTR_EXIT_VOID();
}
