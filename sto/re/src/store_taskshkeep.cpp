// Kept task-shared descriptors: a block's descriptor is a region block, and taking a new one from the region
// pool costs its mutex and heap. A free puts its descriptor on the kept list under "QMV4802M", which it holds
// anyway, and the next allocation takes it from there under the same hold. A kept descriptor stays a block
// of the region pool (on its chain, in its figures), marked cached so that no free takes it; the region
// pool's statistics count it as it left the pool and as it goes back.
#include "sto/re/src/store_taskshkeep.h"

#include "sto/re/store_blockcache.h"
#include "sto/re/store_faults.h"
#include "sto/re/src/store_block_int.h"
#include "sto/re/src/store_region.h"
#include "sup/pr/suppr_mutex.h"

namespace {

// Only while the region pool has room: what is kept never leaves it short.
bool mayKeep(StoRE_TaskShPoolDesc &t) {
    const StoRE_RegionPoolDesc *r = StoRE_RegionPool();
    return StoRE_TaskShKept(t).Count < STORE_TASKSH_KEPT_MAX && r != nullptr && r->Used < r->Threshold &&
           !StoRE_FaultArmed() && !storeblk::CheckLocksOnFree();
}

} // namespace

StoRE_TaskShDesc *StoRE_TaskShTakeKept(StoRE_TaskShPoolDesc &t) {
    StoRE_HashBucket &kept = StoRE_TaskShKept(t);
    if (kept.Count == 0 || StoRE_FaultArmed()) return nullptr;
    auto *d = static_cast<StoRE_TaskShDesc *>(kept.First.get());
    kept.First = d->Next.get();
    kept.Count -= 1;
    storeblk::HeaderOf(d)->Owner = KOVA_COMP_STORE;
    return d;
}

bool StoRE_TaskShKeep(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d) {
    if (!mayKeep(t)) return false;
    StoRE_HashBucket &kept = StoRE_TaskShKept(t);
    d->Guard = 0;
    d->Block = nullptr;
    d->BlockSize = 0;
    d->Owner = 0;
    d->Next = static_cast<StoRE_TaskShDesc *>(kept.First.get());
    storeblk::HeaderOf(d)->Owner = STORE_OWNER_CACHED;
    kept.First = d;
    kept.Count += 1;
    return true;
}

uint32_t StoRE_TaskShDropKept() {
    StoRE_RCA *s = ConCO_RCAptr != nullptr ? &ConCO_RCAptr->StoRE : nullptr;
    if (s == nullptr || !s->TaskShPool.HashTable || StoRE_TaskShNoneKept(s->TaskShPool)) return 0;
    StoRE_TaskShPoolDesc &t = s->TaskShPool;
    if (!SupPR_MutexTryLockFP(&t.Mutex)) return 0;
    StoRE_HashBucket &kept = StoRE_TaskShKept(t);
    auto *d = static_cast<StoRE_TaskShDesc *>(kept.First.get());
    const uint32_t count = kept.Count;
    kept.First = nullptr;
    kept.Count = 0;
    SupPR_MutexUnlockFP(&t.Mutex);
    uint32_t freed = 0;
    for (uint32_t n = 0; n < count && d != nullptr; ++n) {
        StoRE_TaskShDesc *next = d->Next;
        storeblk::HeaderOf(d)->Owner = KOVA_COMP_STORE;
        if (StoRE_RegionDeallocate(d, 0) == QMV_OK) freed += 1;
        d = next;
    }
    return freed;
}
