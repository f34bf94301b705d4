// The exchange between the threads' region block caches: one line of slots a total size, each slot a cached
// block or 0. A put fills an empty slot by compare-and-swap, a take empties a full one by an exchange, so
// no slot's block has two holders and no list can be cut by a stale link. A block leaves the thread's entry
// before it enters a slot and leaves its slot before it enters the taker's entry: a process killed in
// between loses that block, never hands it out twice.
#include "sto/re/src/store_blockexchange.h"

#include "kon/co/conco_rca.h"
#include "sto/re/src/store_block_int.h"
#include "sto/re/src/store_region.h"

#include <atomic>

namespace {

StoRE_BlockExchange *exchange() {
    if (ConCO_RCAptr == nullptr) return nullptr;
    StoRE_RCA &s = ConCO_RCAptr->StoRE;
    StoRE_HashBucket *table = s.LoadDataHashTable;
    return table != nullptr ? reinterpret_cast<StoRE_BlockExchange *>(table + s.LoadDataNumBuckets) : nullptr;
}

std::atomic_ref<uint32_t> word(uint32_t &w) {
    return std::atomic_ref<uint32_t>(w);
}

// The class of total in x, claimed when claim is set and a class is free; -1 when it has none.
int classOf(StoRE_BlockExchange &x, uint32_t total, bool claim) {
    for (int i = 0; i < STORE_EXCHANGE_SIZES; ++i) {
        uint32_t seen = word(x.TotalSize[i]).load(std::memory_order_acquire);
        if (seen == total) return i;
        if (seen != 0) continue;
        if (!claim) return -1; // classes are claimed in order: none of total lies beyond an unclaimed one
        if (word(x.TotalSize[i]).compare_exchange_strong(seen, total, std::memory_order_acq_rel) ||
            seen == total)
            return i;
    }
    return -1;
}

// How many slots of a class may hold blocks of total bytes.
uint32_t slotsFor(uint32_t total) {
    const uint32_t n = STORE_EXCHANGE_BYTES / total;
    return n < STORE_EXCHANGE_SLOTS ? n : STORE_EXCHANGE_SLOTS;
}

// Whether b, just taken from a slot, is the cached block of total bytes a put left there.
bool isCachedBlock(StoRE_RegionPoolDesc &d, StoRE_BlockHeader *b, uint32_t total) {
    return StoMA_ChkAddr(b, storeblk::HEADER, d.PoolHandle) && b->Guard == STORE_GUARD &&
           b->Guard2 == STORE_GUARD && b->Owner == STORE_OWNER_CACHED && b->TotalSize == total;
}

StoRE_BlockHeader *blockAt(uint32_t w) {
    return reinterpret_cast<StoRE_BlockHeader *>(static_cast<uintptr_t>(w));
}

} // namespace

void storexch::PutOrGiveBack(StoRE_BlockCacheEntry &e, uint32_t n) {
    if (n == 0) return; // an entry given up empty holds nothing to hand on
    StoRE_BlockExchange *x = exchange();
    const int k = x != nullptr ? classOf(*x, e.TotalSize, false) : -1;
    if (k < 0) {
        storeblk::GiveBack(e, n, false);
        return;
    }
    StoRE_BlockCacheEntry left{};
    left.TotalSize = e.TotalSize;
    StoRE_BlockHeader *blocks[STORE_BLOCKCACHE_BLOCKS];
    storeblk::TakeOldest(e, n, blocks);
    uint32_t *slots = x->Slots[k];
    const uint32_t room = slotsFor(e.TotalSize);
    uint32_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = RegionWord(blocks[i]);
        bool put = false;
        for (; at < room && !put; ++at) {
            uint32_t empty = 0;
            put = word(slots[at]).compare_exchange_strong(empty, w, std::memory_order_release,
                                                          std::memory_order_relaxed);
        }
        if (!put) left.Blocks[left.Count++] = blocks[i];
    }
    if (left.Count != 0) storeblk::GiveBack(left, left.Count, false);
}

uint32_t storexch::Take(StoRE_BlockCacheEntry &e) {
    StoRE_BlockExchange *x = exchange();
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    const int k = x != nullptr && d != nullptr ? classOf(*x, e.TotalSize, true) : -1;
    if (k < 0) return 0;
    uint32_t *slots = x->Slots[k];
    const uint32_t room = slotsFor(e.TotalSize), first = e.Count;
    for (uint32_t i = 0; i < room && e.Count < STORE_BLOCKCACHE_BLOCKS; ++i) {
        if (word(slots[i]).load(std::memory_order_relaxed) == 0) continue;
        StoRE_BlockHeader *b = blockAt(word(slots[i]).exchange(0, std::memory_order_acquire));
        // A slot that a damaged record filled is let go: a block lost, never a stray one handed out.
        if (b != nullptr && isCachedBlock(*d, b, e.TotalSize)) e.Blocks[e.Count++] = b;
    }
    return e.Count - first;
}

uint32_t StoRE_BlockExchangeDrain(void) {
    StoRE_BlockExchange *x = exchange();
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (x == nullptr || d == nullptr || d->PoolHandle == STOMA_NULLPOOL) return 0;
    uint32_t drained = 0;
    for (int k = 0; k < STORE_EXCHANGE_SIZES; ++k) {
        const uint32_t total = word(x->TotalSize[k]).load(std::memory_order_acquire);
        if (total == 0) break;
        StoRE_BlockCacheEntry e{};
        e.TotalSize = total;
        for (uint32_t i = 0; i < STORE_EXCHANGE_SLOTS; ++i) {
            if (word(x->Slots[k][i]).load(std::memory_order_relaxed) == 0) continue;
            StoRE_BlockHeader *b = blockAt(word(x->Slots[k][i]).exchange(0, std::memory_order_acquire));
            if (b == nullptr) continue;
            e.Blocks[e.Count++] = b;
            if (e.Count == STORE_BLOCKCACHE_BLOCKS) {
                drained += e.Count;
                storeblk::GiveBack(e, e.Count, false);
            }
        }
        drained += e.Count;
        if (e.Count != 0) storeblk::GiveBack(e, e.Count, false);
    }
    return drained;
}
