// Task-shared storage: raw blocks of the task-shared pool, each followed by the end tag "QMV48END", whose
// bookkeeping lives in a 20-byte descriptor (a region block) found through a hash table keyed by the
// block's address. "QMV4802M" guards the table, the figures and every heap operation on the pool; it is
// never held while a region block is allocated or freed, while programs are purged or while a task waits.
#include "sto/re/store.h"
#include "sto/re/store_faults.h"
#include "sto/re/store_blockcache.h"

#include "base/procwords.h"
#include "inf/ev/infev.h"
#include "sto/re/src/store_region.h"
#include "sto/re/src/store_taskshkeep.h"
#include "sto/re/src/store_tasksh_int.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// A free of an address that is no live task-shared block, by task context.
constexpr uint32_t UNKNOWN_FREE_MESSAGES[3] = {0x0C00300D, 0x0C01D085, 0x0C01E089};
// The task abends: A48A (the wait for storage timed out), A48B (region storage failed the descriptor).
constexpr uint32_t TIMEOUT_MESSAGES[3] = {0x0C00D03D, 0x0C022099, 0x0C02309D};
constexpr uint32_t DESCRIPTOR_MESSAGES[3] = {0x0C00E041, 0x0C0240A1, 0x0C0250A5};

using namespace storets;

StoRE_RCA *taskSharedSection(const char *condition, uint32_t msn, const char *diagnosis) {
    StoRE_RCA *s = ConCO_RCAptr != nullptr ? &ConCO_RCAptr->StoRE : nullptr;
    if (s != nullptr && s->TaskShPool.PoolHandle != STOMA_NULLPOOL) return s;
    SUPER_ABEND_TASK(condition, KOVA_COMP_STORE, msn, "%s", diagnosis);
    return nullptr;
}

// Trace event 2 of the task-shared wait and its failures.
void waitEvent(uint32_t what, uint32_t outcome) {
    if (!InfTR_Selected(KOVA_COMP_STORE, INFTR_CLASS_EVENT)) return;
    const uint32_t data[3] = {uint32_t(getpid()), what, outcome};
    InfTR_TraceEvent(KOVA_COMP_STORE, 2, sizeof data, data);
}

bool waitingAllowed() {
    const uint32_t state = ConCO_RCAptr->Perm.RegionState;
    return state != CONCO_STATE_STARTING && state != CONCO_STATE_IMMEDIATE_SHUTDOWN &&
           state != CONCO_STATE_SECOND_SHUTDOWN;
}

void countFailed(StoRE_TaskShPoolDesc &t) {
    SupPR_MutexLockFP(&t.Mutex);
    t.Stats[STORE_STAT_FAILED].Value += 1;
    SupPR_MutexUnlockFP(&t.Mutex);
}

// A new descriptor from region storage: most come from the thread's cache, which takes them from the region
// pool a few at a time.
uint32_t newDescriptor(StoRE_TaskShDesc **d) {
    void *user = nullptr;
    const uint32_t rc =
        StoRE_RegionAllocateBatched(sizeof(StoRE_TaskShDesc), nullptr, KOVA_COMP_STORE, &user);
    *d = static_cast<StoRE_TaskShDesc *>(user);
    return rc;
}

// The allocation's answer when region storage gave no descriptor (rc its code).
uint32_t descriptorFailed(StoRE_TaskShPoolDesc &t, bool mayWait, uint32_t rc) {
    countFailed(t);
    waitEvent(2, 1);
    // A caller that does not wait answers a shortage itself (GETMAIN SHARED NOSTG, WRITEQ TS NOSPACE); no
    // room for the descriptor is one, not the task's abend.
    if (!mayWait && rc == STORE_ENOSTORAGE) return STORE_ENOSTORAGE;
    StoRE_TaskAbend("StoRE_TaskSharedAllocate", __LINE__, "A48B", DESCRIPTOR_MESSAGES, 401, rc,
                    "Unexpected StoRE failure");
    return QMV_ABEND;
}

// With "QMV4802M" held: keeps d for a later allocation, or frees it once the mutex is released (*freeLater).
void dropDescriptor(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d, StoRE_TaskShDesc **freeLater) {
    *freeLater = StoRE_TaskShKeep(t, d) ? nullptr : d;
}

} // namespace

StoRE_TaskShDesc *storets::FindDescriptor(StoRE_TaskShPoolDesc &t, const void *block,
                                          RegionPtr<StoRE_TaskShDesc> **link) {
    StoRE_HashBucket &b = BucketOf(t, block);
    if (block == nullptr || b.Count == 0) return nullptr;
    RegionPtr<StoRE_TaskShDesc> *at = reinterpret_cast<RegionPtr<StoRE_TaskShDesc> *>(&b.First);
    for (uint32_t seen = 0; *at && seen < b.Count; ++seen) {
        StoRE_TaskShDesc *d = *at;
        if (d->Block.get() == block) {
            *link = at;
            return d;
        }
        at = &d->Next;
    }
    return nullptr;
}

void storets::PushDescriptor(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d) {
    StoRE_HashBucket &b = BucketOf(t, d->Block.get());
    d->Next = static_cast<StoRE_TaskShDesc *>(b.First.get());
    b.First = d;
    b.Count += 1;
    if (b.Count > t.Stats[STORE_STAT_LONGEST].Value) {
        t.Stats[STORE_STAT_LONGEST].Value = b.Count;
        t.Stats[STORE_STAT_LONGEST_AT].Value = uint32_t(&b - &t.HashTable[0]);
    }
}

void storets::Hash(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d, void *block, uint32_t bytes,
                   uint32_t owner) {
    std::memcpy(EndTagOf(block, bytes), END_TAG, END_TAG_SIZE);
    d->Guard = STORE_GUARD;
    d->Block = block;
    d->BlockSize = bytes;
    d->Owner = owner;
    PushDescriptor(t, d);
    t.Stats[STORE_STAT_ALLOCS].Value += 1;
    t.Used += bytes;
    t.Stats[STORE_STAT_ALLOCATED].Value += bytes;
    t.Stats[STORE_STAT_CURRENT].Value = t.Used;
    if (t.Used > t.Stats[STORE_STAT_PEAK].Value) t.Stats[STORE_STAT_PEAK].Value = t.Used;
}

void storets::GiveToHeap(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d, RegionPtr<StoRE_TaskShDesc> *link) {
    void *block = d->Block.get();
    const uint32_t bytes = d->BlockSize;
    *link = d->Next.get();
    BucketOf(t, block).Count -= 1;
    // Atomic: a task about to wait reads it without "QMV4802M".
    std::atomic_ref<uint32_t>(t.Stats[STORE_STAT_FREES].Value)
        .store(t.Stats[STORE_STAT_FREES].Value + 1, std::memory_order_relaxed);
    t.Used -= bytes;
    t.Stats[STORE_STAT_FREED].Value += bytes;
    t.Stats[STORE_STAT_CURRENT].Value = t.Used;
    StoMA_Free(t.PoolHandle, block, bytes);
}

uint32_t storets::Allocate(uint32_t size, const char *tag, void **result, int32_t wait, uint32_t owner,
                           StoRE_TaskShCacheEntry *fill, uint32_t clear) {
    StoRE_RCA *s = taskSharedSection("(StoRE_RCA->TaskShPool.PoolHandle!=STOMA_NULLPOOL)", 400,
                                     "No Task Shared Pool Set Up");
    if (s == nullptr) return QMV_ABEND;
    if (result == nullptr) {
        SUPER_ABEND_TASK("(MemPointer != NULL)", KOVA_COMP_STORE, 400, "No pointer reference passed");
        return QMV_ABEND;
    }
    StoRE_TaskShPoolDesc &t = s->TaskShPool;
    const bool mayWait = wait == 1;
    if (!waitingAllowed()) wait = 0;
    uint32_t bytes = BlockSize(size);
    if (size == 0 || (tag != nullptr && size < 8) || bytes == 0) {
        countFailed(t);
        return STORE_EINVALIDREQ;
    }
    bool purged = false;
    const bool nearShort = uint64_t(t.Used) + bytes >= t.Threshold;
    if (nearShort) {
        StoRE_PurgeProgs(1);
        purged = true;
    }

    // A kept descriptor is taken under the pool's mutex below; a new one only when none looks kept.
    StoRE_TaskShDesc *d = nullptr;
    if (StoRE_TaskShNoneKept(t) || StoRE_FaultArmed()) {
        const uint32_t rc = newDescriptor(&d);
        if (rc != QMV_OK) return descriptorFailed(t, mayWait, rc);
    }
    TCA_Task *monitored = wait == 1 ? InfEV_MonitoredTask() : nullptr;
    if (monitored != nullptr) InfEV_StartClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_SPACE_WAIT));

    // A test's failure is a full pool's after the purge and the wait.
    const bool injected = StoRE_AllocationFails();
    SupPR_MutexLockFP(&t.Mutex);
    if (d == nullptr && (d = StoRE_TaskShTakeKept(t)) == nullptr) {
        // Others took the kept ones since the look.
        SupPR_MutexUnlockFP(&t.Mutex);
        const uint32_t rc = newDescriptor(&d);
        if (rc != QMV_OK) {
            if (monitored != nullptr)
                InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_SPACE_WAIT));
            return descriptorFailed(t, mayWait, rc);
        }
        SupPR_MutexLockFP(&t.Mutex);
    }
    // The threads' cached blocks go back before the pool is short on storage, and when it has no room.
    StoRE_TaskShDesc *unkept = nullptr;
    uint32_t reclaimed = nearShort && AnyCaches(t) ? ReclaimLocked(t, &unkept) : 0;
    void *block = nullptr;
    for (uint32_t tries = 1;; ++tries) {
        block = injected ? nullptr : StoMA_Alloc(t.PoolHandle, &bytes);
        if (block != nullptr) break;
        if (!injected && AnyCaches(t)) {
            const uint32_t more = ReclaimLocked(t, &unkept);
            reclaimed += more;
            if (more != 0) continue;
        }
        if (tries == 1 && !purged && !injected) {
            SupPR_MutexUnlockFP(&t.Mutex);
            StoRE_PurgeProgs(1);
            purged = true;
            SupPR_MutexLockFP(&t.Mutex);
            continue;
        }
        uint32_t waited = STORE_ENOSTORAGE;
        if (wait == 1 && !injected) {
            // A free after this point counts in the frees item, which the wait compares before it sleeps.
            const uint32_t freesSeen = t.Stats[STORE_STAT_FREES].Value;
            SupPR_MutexUnlockFP(&t.Mutex);
            FreeUnkept(unkept);
            unkept = nullptr;
            waited = StoREOutOfTaskShStorage(s, freesSeen);
            SupPR_MutexLockFP(&t.Mutex);
            if (waited == 0) continue;
        }
        t.Stats[STORE_STAT_FAILED].Value += 1;
        if (!StoRE_TaskShKeep(t, d)) {
            d->Next = unkept;
            unkept = d;
        }
        SupPR_MutexUnlockFP(&t.Mutex);
        FreeUnkept(unkept);
        if (reclaimed != 0) StoRE_WakeTaskShWaiters(s);
        if (wait != 1) return STORE_ENOSTORAGE;
        if (monitored != nullptr) InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_SPACE_WAIT));
        waitEvent(2, 0);
        StoRE_TaskAbend("StoRE_TaskSharedAllocate", __LINE__, "A48A", TIMEOUT_MESSAGES, 403, STORE_ENOSTORAGE,
                        "Timed out on task shared storage");
        return QMV_ABEND;
    }

    if (monitored != nullptr) InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_SPACE_WAIT));
    // Cleared up to the end tag, which Hash writes, or as far as the caller asked.
    std::memset(block, 0, std::min(clear, bytes - END_TAG_SIZE));
    if (tag != nullptr) std::memcpy(block, tag, strnlen(tag, 8));
    Hash(t, d, block, bytes, owner);
    const bool shortOnStorage = t.Used > t.Threshold;
    if (shortOnStorage)
        t.Stats[STORE_STAT_SOS].Value += 1;
    else if (fill != nullptr)
        FillAhead(t, *fill);
    SupPR_MutexUnlockFP(&t.Mutex);
    FreeUnkept(unkept);
    if (reclaimed != 0) StoRE_WakeTaskShWaiters(s);
    if (shortOnStorage) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048001I, 402);
        if (TCA_Task *task = InfEV_MonitoredTask()) InfEV_SetException(task, INFEV_EXC_SHORT_ON_STORAGE);
    }
    StoRE_BlockEvent(STORE_OP_ALLOCATED, STORE_EVENT_TASKSHARED_POOL, bytes, block, shortOnStorage);
    *result = block;
    return QMV_OK;
}

KOVA_EXPORT uint32_t StoRE_TaskSharedAllocate(uint32_t size, const char *tag, void **result, int32_t wait,
                                              uint32_t owner) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u, %.8s, %p, %d, %u)", size, tag ? tag : "", static_cast<void *>(result),
                wait, owner);
    INFTR_RETURN_RC(storets::Allocate(size, tag, result, wait, owner, nullptr));
}

uint32_t StoRE_TaskSharedAllocateHead(uint32_t size, const char *tag, void **result, uint32_t owner,
                                      uint32_t head) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u, %.8s, %p, %u, %u)", size, tag ? tag : "", static_cast<void *>(result),
                owner, head);
    INFTR_RETURN_RC(storets::Allocate(size, tag, result, 0, owner, nullptr, std::max(head, 8u)));
}

uint32_t StoRE_TaskSHFree(void *block) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p)", block);
    StoRE_RCA *s = taskSharedSection("StoRE_RCA->TaskShPool.PoolHandle != STOMA_NULLPOOL", 500,
                                     "No Task Shared Pool set up");
    if (s == nullptr) INFTR_RETURN_RC(QMV_ABEND);
    StoRE_TaskShPoolDesc &t = s->TaskShPool;
    const bool wasShort = t.Used >= t.Threshold;
    SupPR_MutexLockFP(&t.Mutex);
    RegionPtr<StoRE_TaskShDesc> *link = nullptr;
    StoRE_TaskShDesc *d = FindDescriptor(t, block, &link);
    if (d == nullptr || d->Guard != STORE_GUARD || d->Owner == STORE_OWNER_CACHED) {
        t.Stats[STORE_STAT_REFUSED].Value += 1;
        SupPR_MutexUnlockFP(&t.Mutex);
        StoRE_BlockEvent(STORE_OP_FREE_REFUSED, STORE_EVENT_TASKSHARED_POOL, 0, block, wasShort);
        StoRE_LogForTask(UNKNOWN_FREE_MESSAGES, 501, block);
        INFTR_RETURN_RC(STORE_EINVALIDADDR);
    }
    const uint32_t bytes = d->BlockSize;
    if (std::memcmp(EndTagOf(block, bytes), END_TAG, END_TAG_SIZE) != 0) {
        t.Stats[STORE_STAT_REFUSED].Value += 1;
        SupPR_MutexUnlockFP(&t.Mutex);
        StoRE_BlockEvent(STORE_OP_FREE_REFUSED, STORE_EVENT_TASKSHARED_POOL, bytes, block, wasShort);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048047E, 504, Word(EndTagOf(block, bytes)), Word(block),
                  Word(d));
        INFTR_RETURN_RC(STORE_EINVALIDADDR);
    }
    GiveToHeap(t, d, link);
    const bool isShort = t.Used >= t.Threshold;
    StoRE_TaskShDesc *unkept = nullptr;
    dropDescriptor(t, d, &unkept);
    SupPR_MutexUnlockFP(&t.Mutex);
    if (wasShort && !isShort) SupER_Log(SUPER_CONSOLE, kova::msg::QMV048005I, 502);
    StoRE_BlockEvent(STORE_OP_FREED, STORE_EVENT_TASKSHARED_POOL, bytes, block, wasShort && isShort);
    StoRE_WakeTaskShWaiters(s);
    if (unkept == nullptr) INFTR_RETURN_RC(QMV_OK);

    unkept->Guard = 0;
    const uint32_t rc = StoRE_RegionDeallocate(unkept, 0);
    if (rc != QMV_OK) {
        StoRE_TaskAbend(__func__, __LINE__, "A48B", DESCRIPTOR_MESSAGES, 503, rc, "Unexpected StoRE failure");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    INFTR_RETURN_RC(QMV_OK);
}

uint32_t StoRE_TaskShReallocate(void **block, uint32_t newSize) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %u)", static_cast<void *>(block), newSize);
    StoRE_RCA *s = taskSharedSection("(StoRE_RCA->TaskShPool.PoolHandle!=STOMA_NULLPOOL)", 1100,
                                     "No Task Shared Pool set up");
    if (s == nullptr) INFTR_RETURN_RC(QMV_ABEND);
    uint32_t bytes = BlockSize(newSize);
    if (newSize == 0 || block == nullptr || bytes == 0) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    StoRE_TaskShPoolDesc &t = s->TaskShPool;
    SupPR_MutexLockFP(&t.Mutex);
    RegionPtr<StoRE_TaskShDesc> *link = nullptr;
    StoRE_TaskShDesc *d = FindDescriptor(t, *block, &link);
    if (d == nullptr || d->Guard != STORE_GUARD || d->Owner == STORE_OWNER_CACHED) {
        SupPR_MutexUnlockFP(&t.Mutex);
        INFTR_RETURN_RC(STORE_EINVALIDADDR);
    }
    void *old = *block;
    const uint32_t oldBytes = d->BlockSize;
    if (std::memcmp(EndTagOf(old, oldBytes), END_TAG, END_TAG_SIZE) != 0) {
        SupPR_MutexUnlockFP(&t.Mutex);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048047E, 1101, Word(EndTagOf(old, oldBytes)), Word(old),
                  Word(d));
        INFTR_RETURN_RC(STORE_EINVALIDADDR);
    }
    void *moved = bytes > oldBytes && StoRE_AllocationFails()
                      ? nullptr
                      : StoMA_Realloc(t.PoolHandle, old, oldBytes, &bytes);
    if (moved == nullptr) {
        SupPR_MutexUnlockFP(&t.Mutex);
        INFTR_RETURN_RC(STORE_ENOSTORAGE);
    }
    if (moved != old) {
        *link = d->Next.get();
        BucketOf(t, old).Count -= 1;
        d->Block = moved;
        PushDescriptor(t, d);
    }
    d->BlockSize = bytes;
    std::memcpy(EndTagOf(moved, bytes), END_TAG, END_TAG_SIZE);
    t.Used -= oldBytes;
    t.Stats[STORE_STAT_FREED].Value += oldBytes;
    t.Used += bytes;
    t.Stats[STORE_STAT_ALLOCATED].Value += bytes;
    t.Stats[STORE_STAT_CURRENT].Value = t.Used;
    SupPR_MutexUnlockFP(&t.Mutex);
    *block = moved;
    INFTR_RETURN_RC(QMV_OK);
}
