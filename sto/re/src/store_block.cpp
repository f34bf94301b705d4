// Region storage blocks: guarded, tagged blocks of the region pool on one circular chain, newest at the head,
// with the pool's used figure and statistics. "QMV4801M" guards the chain, the figures and every heap
// operation on the region pool; messages are logged after it is released. A block is checked against the
// pool's bounds before any of its words is read, so a bad address is refused, never followed.
#include "sto/re/store.h"
#include "base/regionptr.h"
#include "sto/re/store_faults.h"

#include "inf/ev/infev.h"
#include "sto/re/src/store_block_int.h"
#include "sto/re/src/store_halt.h"
#include "sto/re/src/store_region.h"
#include "sto/re/src/store_taskshkeep.h"
#include "sto/re/src/store_threadcache.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>

namespace {

// An invalid address freed, by task context: with a terminal, with a transaction only, neither.
constexpr uint32_t INVALID_FREE_MESSAGES[3] = {0x0C004011, 0x0C01F08D, 0x0C020091};

using storeblk::HEADER;
using storeblk::HeaderOf;
using storeblk::TotalSize;
using storeblk::UserOf;

// The heap's block size for a block: the unit of the used figure and the byte statistics.
uint32_t heapSize(uint32_t total) {
    return (total + 8 + 15) & ~15u;
}
uint32_t *trailerOf(StoRE_BlockHeader *block) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(block) + block->TotalSize - 4);
}

enum class Block { Live, BadHeader, BadTrailer };

// What the user area address is: a live block, one whose header guards are wrong (or no block of the pool at
// all), or one whose trailing guard is overwritten (or whose size is, so that its end is nowhere to be read).
// A block kept in a thread's cache was freed: it counts as one whose header is wrong.
Block examine(PoolHandle *pool, void *address) {
    if (reinterpret_cast<uintptr_t>(address) < HEADER || pool == nullptr) return Block::BadHeader;
    const uintptr_t base = pool->Base.word(), size = pool->Size;
    StoRE_BlockHeader *b = HeaderOf(address);
    if (!StoMA_InPool(b, HEADER, base, size)) return Block::BadHeader;
    if (b->Guard != STORE_GUARD || b->Guard2 != STORE_GUARD || b->Owner == STORE_OWNER_CACHED)
        return Block::BadHeader;
    if (b->TotalSize < HEADER + 8 || b->TotalSize % 4 != 0 || !StoMA_InPool(b, b->TotalSize, base, size))
        return Block::BadTrailer;
    return *trailerOf(b) == STORE_GUARD ? Block::Live : Block::BadTrailer;
}

// The chain: circular, the head the newest block, Next towards older blocks.
void linkAtHead(StoRE_RegionPoolDesc &d, StoRE_BlockHeader *b) {
    StoRE_BlockHeader *head = d.ChainHead;
    if (head == nullptr) {
        b->Next = b;
        b->Prev = b;
    } else {
        b->Prev = head->Prev;
        b->Next = head;
        b->Prev->Next = b;
        head->Prev = b;
    }
    d.ChainHead = b;
    d.BlockCount += 1;
}

void unlink(StoRE_RegionPoolDesc &d, StoRE_BlockHeader *b) {
    if (b->Next.get() == b) {
        d.ChainHead = nullptr;
    } else {
        b->Next->Prev = b->Prev;
        b->Prev->Next = b->Next;
        if (d.ChainHead.get() == b) d.ChainHead = b->Next;
    }
    d.BlockCount -= 1;
}

// After a move from old: the neighbours (or, alone, the block itself) point at the new place.
void relink(StoRE_RegionPoolDesc &d, StoRE_BlockHeader *old, StoRE_BlockHeader *b) {
    if (b->Next.get() == old) {
        b->Next = b;
        b->Prev = b;
    } else {
        b->Prev->Next = b;
        b->Next->Prev = b;
    }
    if (d.ChainHead.get() == old) d.ChainHead = b;
}

// The region pool's descriptor; before start-up (or without a region control area) the task abends.
StoRE_RegionPoolDesc *regionPool(uint32_t msn) {
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d != nullptr && d->PoolHandle != STOMA_NULLPOOL) return d;
    SUPER_ABEND_TASK("(StoRE_RCA->RegionPool.PoolHandle!=STOMA_NULLPOOL)", KOVA_COMP_STORE, msn,
                     "No Region Pool set up");
    return nullptr;
}

StoRE_StatsItem &item(StoRE_RegionPoolDesc &d, uint32_t index) {
    return d.Stats[index];
}

// With "QMV4801M" held: takes live block b off the chain and gives it back to the pool, with the figures.
// Returns whether the pool is short on storage afterwards.
bool releaseLocked(StoRE_RegionPoolDesc &d, StoRE_BlockHeader *b, uint32_t *bytesFreed) {
    unlink(d, b);
    b->Guard = 0; // a second free of the address is refused
    const uint32_t total = b->TotalSize;
    if (storeblk::CheckLocksOnFree()) StoRE_CheckLocksOnFree(b, &d.Mutex);
    StoMA_Free(d.PoolHandle, b, total);
    const uint32_t bytes = heapSize(total);
    item(d, STORE_STAT_FREES).Value += 1;
    d.Used -= bytes;
    item(d, STORE_STAT_FREED).Value += bytes;
    item(d, STORE_STAT_CURRENT).Value = d.Used;
    *bytesFreed = bytes;
    return d.Used >= d.Threshold;
}

} // namespace

bool storeblk::IsLive(PoolHandle *pool, void *address) {
    return examine(pool, address) == Block::Live;
}

KOVA_EXPORT int32_t StoRE_IsRegionBlock(const void *address, uint32_t length) {
    const StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d == nullptr || d->PoolHandle == STOMA_NULLPOOL) return 0;
    void *user = const_cast<void *>(address);
    if (examine(d->PoolHandle, user) != Block::Live) return 0;
    return uint64_t(HeaderOf(user)->TotalSize) >= uint64_t(HEADER) + length + 4 ? 1 : 0;
}

bool storeblk::CheckLocksOnFree() {
    static const bool on = std::getenv("KOVA_CHECKLOCKS_ON_FREE") != nullptr;
    return on;
}

bool storeblk::GiveBack(StoRE_BlockCacheEntry &e, uint32_t n, bool tryOnly) {
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d == nullptr || d->PoolHandle == STOMA_NULLPOOL) return true;
    const bool wasShort = d->Used >= d->Threshold;
    if (!storetc::LockForGiveBack(&d->Mutex, tryOnly)) return false;
    StoRE_BlockHeader *blocks[STORE_BLOCKCACHE_BLOCKS];
    storeblk::TakeOldest(e, n, blocks);
    bool isShort = wasShort;
    for (uint32_t i = 0; i < n; ++i) {
        StoRE_BlockHeader *b = blocks[i];
        uint32_t bytes = 0;
        // What a killed owner may have left half done is not given back: a block lost, never one freed twice.
        if (b == nullptr || !StoMA_ChkAddr(b, HEADER, d->PoolHandle) || b->Guard != STORE_GUARD ||
            b->Guard2 != STORE_GUARD || b->Owner != STORE_OWNER_CACHED)
            continue;
        isShort = releaseLocked(*d, b, &bytes);
    }
    SupPR_MutexUnlockFP(&d->Mutex);
    if (wasShort && !isShort) SupER_Log(SUPER_CONSOLE, kova::msg::QMV048006I, 302);
    return true;
}

namespace {

// With "QMV4801M" held: a new live block of total bytes from the pool, tagged (tag may be null) and linked
// at the chain's head, with the figures; null when the heap has no room. *bytes receives its heap size,
// *shortOnStorage whether the pool is at or above its threshold now (every such allocation counts again).
StoRE_BlockHeader *takeLocked(StoRE_RegionPoolDesc &d, uint32_t total, uint32_t component, const char *tag,
                              uint32_t *bytes, bool *shortOnStorage) {
    void *storage = StoMA_Alloc(d.PoolHandle, &total);
    if (storage == nullptr) return nullptr;
    std::memset(storage, 0, total);
    StoRE_BlockHeader *b = static_cast<StoRE_BlockHeader *>(storage);
    b->Guard = STORE_GUARD;
    b->TotalSize = total;
    b->Owner = component;
    b->Guard2 = STORE_GUARD;
    *trailerOf(b) = STORE_GUARD;
    if (tag != nullptr) storeblk::CopyTag(UserOf(b), tag);
    linkAtHead(d, b);
    *bytes = heapSize(total);
    item(d, STORE_STAT_ALLOCS).Value += 1;
    d.Used += *bytes;
    item(d, STORE_STAT_ALLOCATED).Value += *bytes;
    item(d, STORE_STAT_CURRENT).Value = d.Used;
    if (d.Used > item(d, STORE_STAT_PEAK).Value) item(d, STORE_STAT_PEAK).Value = d.Used;
    *shortOnStorage = d.Used >= d.Threshold;
    if (*shortOnStorage) item(d, STORE_STAT_SOS).Value += 1;
    return b;
}

} // namespace

uint32_t storeblk::Refill(StoRE_BlockCacheEntry &e, uint32_t n) {
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d == nullptr || d->PoolHandle == STOMA_NULLPOOL) return 0;
    const uint32_t first = e.Count, bytes = heapSize(e.TotalSize);
    SupPR_MutexLockFP(&d->Mutex);
    // Only while the pool stays below its threshold: a block taken for a cache never makes it short.
    while (e.Count - first < n && e.Count < STORE_BLOCKCACHE_BLOCKS &&
           uint64_t(d->Used) + bytes < d->Threshold) {
        uint32_t taken = 0;
        bool shortOnStorage = false;
        StoRE_BlockHeader *b = takeLocked(*d, e.TotalSize, STORE_OWNER_CACHED, STORE_BLOCKCACHE_FREE_TAG,
                                          &taken, &shortOnStorage);
        if (b == nullptr) break;
        e.Blocks[e.Count++] = b;
    }
    SupPR_MutexUnlockFP(&d->Mutex);
    for (uint32_t i = first; i < e.Count; ++i)
        StoRE_BlockEvent(STORE_OP_ALLOCATED, STORE_EVENT_REGION_POOL, bytes, UserOf(e.Blocks[i]), false);
    return e.Count - first;
}

KOVA_EXPORT uint32_t StoRE_RegionAllocate(uint32_t size, const char *tag, uint32_t component, void **result) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u, %.8s, %u, %p)", size, tag ? tag : "", component,
                static_cast<void *>(result));
    if (result == nullptr) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    *result = nullptr;
    if (size == 0 || (tag != nullptr && size < 8)) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    StoRE_RegionPoolDesc *d = regionPool(200);
    if (d == nullptr) INFTR_RETURN_RC(STORE_ENOSTORAGE);

    const uint32_t total = TotalSize(size);
    if (total == 0) INFTR_RETURN_RC(STORE_EINVALIDREQ); // never wrapped into a small block
    uint32_t bytes = 0;
    bool shortOnStorage = false;
    const bool injected = StoRE_AllocationFails();
    // The descriptors that task-shared frees kept are given back before the pool is short or full for them.
    if (!injected && uint64_t(d->Used) + heapSize(total) >= d->Threshold) {
        StoRE_TaskShDropKept();
        StoRE_BlockExchangeDrain();
    }
    SupPR_MutexLockFP(&d->Mutex);
    StoRE_BlockHeader *b =
        injected ? nullptr : takeLocked(*d, total, component, tag, &bytes, &shortOnStorage);
    if (b == nullptr && !injected) {
        SupPR_MutexUnlockFP(&d->Mutex);
        const bool dropped = StoRE_TaskShDropKept() + StoRE_BlockExchangeDrain() != 0;
        SupPR_MutexLockFP(&d->Mutex);
        if (dropped) b = takeLocked(*d, total, component, tag, &bytes, &shortOnStorage);
    }
    if (b == nullptr) item(*d, STORE_STAT_FAILED).Value += 1;
    SupPR_MutexUnlockFP(&d->Mutex);
    if (b == nullptr) {
        StoRE_BlockEvent(STORE_OP_ALLOC_FAILED, STORE_EVENT_REGION_POOL, total, nullptr, true);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048014I, 201);
        INFTR_RETURN_RC(STORE_ENOSTORAGE);
    }
    char *user = UserOf(b);
    if (shortOnStorage) {
        if (TCA_Task *task = InfEV_MonitoredTask()) InfEV_SetException(task, INFEV_EXC_SHORT_ON_STORAGE);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048002I, 202);
    }
    StoRE_BlockEvent(STORE_OP_ALLOCATED, STORE_EVENT_REGION_POOL, bytes, user, shortOnStorage);
    *result = user;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t StoRE_RegionDeallocate(void *address, int32_t halt) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %d)", address, halt);
    StoRE_RegionPoolDesc *d = regionPool(300);
    if (d == nullptr) INFTR_RETURN_RC(STORE_EINVALIDADDR);
    const bool wasShort = d->Used >= d->Threshold;
    SupPR_MutexLockFP(&d->Mutex);
    storeblk::CheckLocksOnFree(); // read by the first free of the process, and fixed for the rest of its life

    const Block state = examine(d->PoolHandle, address);
    if (state != Block::Live) {
        item(*d, STORE_STAT_REFUSED).Value += 1;
        const uint32_t total = state == Block::BadTrailer ? HeaderOf(address)->TotalSize : 0;
        SupPR_MutexUnlockFP(&d->Mutex);
        if (state == Block::BadTrailer)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV048046E, 304, RegionWord(address) - HEADER + total - 4,
                      RegionWord(address), total);
        else
            StoRE_LogForTask(INVALID_FREE_MESSAGES, 301, address);
        StoRE_BlockEvent(STORE_OP_FREE_REFUSED, STORE_EVENT_REGION_POOL, total, address, wasShort);
        if (halt == 1)
            STORE_HALT_REGION(kova::msg::QMV048008E, 303, "U4802", STORE_EINVALIDADDR,
                              "Invalid region pool address being freed.");
        INFTR_RETURN_RC(STORE_EINVALIDADDR);
    }

    uint32_t bytes = 0;
    const bool isShort = releaseLocked(*d, HeaderOf(address), &bytes);
    SupPR_MutexUnlockFP(&d->Mutex);
    if (wasShort && !isShort) SupER_Log(SUPER_CONSOLE, kova::msg::QMV048006I, 302);
    StoRE_BlockEvent(STORE_OP_FREED, STORE_EVENT_REGION_POOL, bytes, address, wasShort && isShort);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t StoRE_Reallocate(void **address, uint32_t newSize) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %u)", static_cast<void *>(address), newSize);
    StoRE_RegionPoolDesc *d = regionPool(1000);
    if (d == nullptr) INFTR_RETURN_RC(STORE_EINVALIDADDR);
    if (newSize == 0 || address == nullptr) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    uint32_t total = TotalSize(newSize);
    if (total == 0) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    SupPR_MutexLockFP(&d->Mutex);
    const Block state = examine(d->PoolHandle, *address);
    if (state == Block::BadHeader) {
        SupPR_MutexUnlockFP(&d->Mutex);
        INFTR_RETURN_RC(STORE_EINVALIDADDR);
    }
    StoRE_BlockHeader *old = HeaderOf(*address);
    const uint32_t oldTotal = old->TotalSize;
    if (state == Block::BadTrailer) {
        SupPR_MutexUnlockFP(&d->Mutex);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048046E, 1001, RegionWord(old) + oldTotal - 4,
                  RegionWord(*address), oldTotal);
        INFTR_RETURN_RC(STORE_EINVALIDADDR);
    }
    if (total > oldTotal && StoRE_AllocationFails()) {
        SupPR_MutexUnlockFP(&d->Mutex);
        INFTR_RETURN_RC(STORE_ENOSTORAGE);
    }
    // The heap may leave the old header's words where the block was: they must not pass for a live block.
    old->Guard = 0;
    StoRE_BlockHeader *b =
        static_cast<StoRE_BlockHeader *>(StoMA_Realloc(d->PoolHandle, old, oldTotal, &total));
    if (b == nullptr) {
        old->Guard = STORE_GUARD;
        SupPR_MutexUnlockFP(&d->Mutex);
        INFTR_RETURN_RC(STORE_ENOSTORAGE);
    }
    b->Guard = STORE_GUARD;
    if (b != old) relink(*d, old, b);
    // Grown bytes read as zero, like those of a new block (the old trailing guard lies among them).
    if (total > oldTotal) std::memset(reinterpret_cast<char *>(b) + oldTotal - 4, 0, total - oldTotal);
    b->TotalSize = total;
    *trailerOf(b) = STORE_GUARD;

    const uint32_t oldBytes = heapSize(oldTotal), newBytes = heapSize(total);
    d->Used -= oldBytes;
    item(*d, STORE_STAT_FREED).Value += oldBytes;
    d->Used += newBytes;
    item(*d, STORE_STAT_ALLOCATED).Value += newBytes;
    item(*d, STORE_STAT_CURRENT).Value = d->Used;
    *address = UserOf(b);
    SupPR_MutexUnlockFP(&d->Mutex);
    INFTR_RETURN_RC(QMV_OK);
}

int32_t StoRE_IsSOS(void) {
    INFTR_ENTRY_FINE(KOVA_COMP_STORE, "()");
    const StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    INFTR_RETURN_RC(d != nullptr && d->PoolHandle != STOMA_NULLPOOL && d->Used >= d->Threshold ? 1 : 0);
}

int32_t StoRE_Overlap(const void *address, uint32_t length) {
    INFTR_ENTRY_FINE(KOVA_COMP_STORE, "(%p, %u)", address, length);
    const StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d == nullptr || d->PoolHandle == STOMA_NULLPOOL) INFTR_RETURN_RC(0);
    // In the native width and without a sum that could wrap: the range may be process memory anywhere,
    // beyond 4 GiB too, where a low word inside the pool means nothing.
    const uintptr_t a = reinterpret_cast<uintptr_t>(address), base = d->PoolHandle->Base.word();
    const uintptr_t size = d->PoolHandle->Size;
    INFTR_RETURN_RC((a < base && length > base - a) || (a >= base && a - base < size) ? 1 : 0);
}
