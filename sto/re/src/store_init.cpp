// Storage manager start-up and shutdown: the main region process creates both shared pools and the region
// storage section at region start and ends them at region end; every other process opens the pools.
// Start-up runs before any other region process exists and shutdown after all have ended: neither locks.
#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/src/store_halt.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstring>

namespace {

enum : uint32_t {
    REGION_POOL_FAILURE = 0x0C00A031u, // QMV048012E
    TASKSH_POOL_FAILURE = 0x0C009029u, // QMV048010E
};

constexpr uint32_t MAX_BUCKETS = 32768; // the bucket count is a 16-bit field

// The statistics items of the two pools: kind, label and keep flag of each, in their order in the descriptor.
struct ItemDef {
    uint32_t Kind, Label, Keep;
};
constexpr ItemDef REGION_ITEMS[STORE_STATS_ITEMS] = {
    {0x00080000, 0x2CC8C000, 1}, {0x00080001, 0x2CC8D000, 1}, {0x00080016, 0x2CC8E000, 1},
    {0x00080014, 0x2CC8F000, 1}, {0x00080002, 0x2CC90000, 0}, {0x00080018, 0x2CC91000, 0},
    {0x00080003, 0x2CC92000, 0}, {0x00080004, 0x2CC93000, 0}, {0x00080005, 0x2CC94000, 0},
    {0x00080006, 0x2CC95000, 0}, {0x00080007, 0x2CC96000, 0}, {0x00080008, 0x2CC97000, 1},
    {0x00080012, 0x2CCA4000, 1},
};
constexpr ItemDef TASKSH_ITEMS[STORE_STATS_ITEMS] = {
    {0x00080009, 0x2CC98000, 1}, {0x0008000A, 0x2CC99000, 1}, {0x00080017, 0x2CC9A000, 1},
    {0x00080015, 0x2CC9B000, 1}, {0x0008000B, 0x2CC9C000, 0}, {0x00080019, 0x2CC9D000, 0},
    {0x0008000C, 0x2CC9E000, 0}, {0x0008000D, 0x2CC9F000, 0}, {0x0008000E, 0x2CCA0000, 0},
    {0x0008000F, 0x2CCA1000, 0}, {0x00080010, 0x2CCA2000, 0}, {0x00080011, 0x2CCA3000, 1},
    {0x00080013, 0x2CCA5000, 1},
};

// Items 0 and 1 hold the pool size wanted and the threshold in bytes; every other item starts at 0.
void setItems(StoRE_StatsItem (&items)[STORE_STATS_ITEMS], const ItemDef (&defs)[STORE_STATS_ITEMS],
              uint32_t wanted, uint32_t threshold) {
    for (int i = 0; i < STORE_STATS_ITEMS; ++i)
        items[i] = {defs[i].Kind, defs[i].Label, defs[i].Keep, 0};
    items[0].Value = wanted;
    items[1].Value = threshold;
}

// The integer part of size / 100 * percent, computed in double precision.
uint32_t thresholdBytes(uint32_t size, uint16_t percent) {
    return static_cast<uint32_t>(static_cast<double>(size) / 100.0 * percent);
}

// The smallest power of two from 512 that is at least wanted; 0 above 32,768, the largest a 16-bit count
// holds.
uint32_t bucketCount(uint32_t wanted) {
    if (wanted > MAX_BUCKETS) return 0;
    uint32_t count = 512;
    while (count < wanted)
        count *= 2;
    return count;
}

bool percentValid(uint16_t percent) {
    return percent >= 1 && percent <= 99;
}

// The six region mutexes of the section, in the order they are set up and ended.
void sectionMutexes(StoRE_RCA &s, SupPR_Mutex *(&out)[6]) {
    out[0] = &s.RegionPool.Mutex;
    out[1] = &s.TaskShPool.Mutex;
    out[2] = &s.TaskShPool.WaitMutex;
    out[3] = &s.TaskShPool.FirstWaiterMutex;
    out[4] = &s.LoadDataMutex;
    out[5] = &s.PurgeMutex;
}
constexpr const char *MUTEX_NAMES[6] = {
    StoRE_RegionPoolDesc::MutexSignature,     StoRE_TaskShPoolDesc::MutexSignature,
    StoRE_TaskShPoolDesc::WaitMutexSignature, StoRE_TaskShPoolDesc::FirstWaiterMutexSignature,
    StoRE_RCA::LoadDataMutexSignature,        StoRE_RCA::PurgeMutexSignature};

} // namespace

void StoRE_Initialise(RegRE_IEntry *def, int32_t *regShmId) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p)", static_cast<void *>(def), static_cast<void *>(regShmId));
    if (regShmId == nullptr) {
        SUPER_HALT_REGION_U5701("(RegShmId != NULL)", KOVA_COMP_STORE, 100, "No pointer ref for shared id");
        INFTR_RETURN_VOID();
    }
    if (def == nullptr) {
        SUPER_HALT_REGION_U5701("(RegionDef != NULL)", KOVA_COMP_STORE, 112, "No region definition");
        INFTR_RETURN_VOID();
    }
    StoRE_QCCacheForget();
    // The load-data table lies in the region pool, the task-shared table serves the task-shared pool: a
    // bucket count beyond 16 bits is a bad parameter of that pool.
    const uint32_t taskShBuckets = bucketCount(def->TaskSHNumBuckets);
    const uint32_t loadBuckets = bucketCount(def->LoadDataNumBuckets);
    if (def->MaxRegionPool == 0 || !percentValid(def->RegionPoolThreshold) || loadBuckets == 0) {
        STORE_HALT_REGION(REGION_POOL_FAILURE, 101, "U4803", STORE_EINIT,
                          "Bad Region Pool startup parameters");
        INFTR_RETURN_VOID();
    }
    if (def->MaxTSHPool == 0 || !percentValid(def->TaskShPoolThreshold) || taskShBuckets == 0) {
        STORE_HALT_REGION(TASKSH_POOL_FAILURE, 102, "U4803", STORE_EINIT,
                          "Bad Task Shared Pool startup parameters");
        INFTR_RETURN_VOID();
    }
    // Three slots behind the task-shared buckets: the kept descriptors' anchor (store_taskshkeep.h), the
    // threads' block caches' (store_taskshcache.h) and the count of waiting tasks (store_tasksh_int.h).
    uint32_t taskShTableBytes = (taskShBuckets + 3) * sizeof(StoRE_HashBucket);
    // The load-data buckets, and behind them the exchange between the threads' block caches.
    uint32_t loadTableBytes = loadBuckets * sizeof(StoRE_HashBucket) + sizeof(StoRE_BlockExchange);

    // Objects that a crashed region left under this region's names would give the pools their old
    // contents. This process holds the region lock, so no live process of the region uses them. One that
    // cannot be removed is another user's (the service log names the owner): the region does not start on it.
    if (SupOS_SharedMemUnlink(SUPOS_POOL_REGION, nullptr) != 0) {
        STORE_HALT_REGION(REGION_POOL_FAILURE, 115, "U4803", STORE_EINIT,
                          "Unable to remove stale Region Pool shared memory");
        INFTR_RETURN_VOID();
    }
    if (SupOS_SharedMemUnlink(SUPOS_POOL_TASK_SHARED, nullptr) != 0) {
        STORE_HALT_REGION(TASKSH_POOL_FAILURE, 116, "U4803", STORE_EINIT,
                          "Unable to remove stale Task Shared Pool shared memory");
        INFTR_RETURN_VOID();
    }

    // A pool size past 32 bits is refused, never wrapped into a small pool.
    const uint64_t regionBytes = uint64_t(def->MaxRegionPool) + taskShTableBytes + loadTableBytes;
    PoolHandle *region =
        regionBytes <= UINT32_MAX
            ? StoMA_Init(STOMA_TYPE_KOVA_RUNTIME, 1, uint32_t(regionBytes), ConCO_RegionPoolBase, def)
            : STOMA_NULLPOOL;
    if (region == STOMA_NULLPOOL) {
        STORE_HALT_REGION(REGION_POOL_FAILURE, 103, "U4803", STORE_EINIT,
                          "Unable to acquire Region Pool memory");
        INFTR_RETURN_VOID();
    }
    if (region == STOMA_POOL_UNMAPPED) {
        STORE_HALT_REGION(REGION_POOL_FAILURE, 110, "U4803", STORE_EATTACH,
                          "Unable to attach Region Pool shared memory");
        INFTR_RETURN_VOID();
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV048042I, 107, region->Base.word());

    RCA *rca = ConCO_RCAptr;
    std::memcpy(rca->Perm.Signature, "QMV10RCA", 8);
    StoRE_RCA &s = rca->StoRE;
    std::memcpy(s.Signature, "QMV48RCA", 8);
    s.RegionPool.PoolHandle = region;
    s.RegionPool.ChainHead = nullptr;
    s.RegionPool.BlockCount = 0;
    s.RegionPool.Used = 0;
    s.RegionPool.Threshold = thresholdBytes(def->MaxRegionPool, def->RegionPoolThreshold);
    setItems(s.RegionPool.Stats, REGION_ITEMS, def->MaxRegionPool, s.RegionPool.Threshold);

    PoolHandle *taskShared =
        StoMA_Init(STOMA_TYPE_TASK_SHARED, 1, def->MaxTSHPool, ConCO_TaskSharedPoolBase, def);
    if (taskShared == STOMA_NULLPOOL || taskShared == STOMA_POOL_UNMAPPED) {
        StoMA_Term(region);
        if (taskShared == STOMA_NULLPOOL)
            STORE_HALT_REGION(TASKSH_POOL_FAILURE, 105, "U4803", STORE_EINIT,
                              "Unable to acquire Task Shared Pool memory");
        else
            STORE_HALT_REGION(TASKSH_POOL_FAILURE, 111, "U4803", STORE_EATTACH,
                              "Unable to attach Task Shared Pool memory");
        INFTR_RETURN_VOID();
    }

    // The hash tables are raw heap storage of the region pool, not guarded blocks.
    void *taskShTable = StoMA_Alloc(region, &taskShTableBytes);
    void *loadTable = StoMA_Alloc(region, &loadTableBytes);
    if (taskShTable == nullptr || loadTable == nullptr) {
        StoMA_Term(taskShared);
        StoMA_Term(region);
        STORE_HALT_REGION(REGION_POOL_FAILURE, 106, "U4803", STORE_EINIT,
                          "Unable to get memory for hash tables");
        INFTR_RETURN_VOID();
    }
    std::memset(taskShTable, 0, taskShTableBytes);
    std::memset(loadTable, 0, loadTableBytes);
    // Leak records, when asked for: the block lies in the region pool, where every process finds it.
    if (StoMA_HeapDumpWanted() && StoMA_SetupHeapDump(region->Heap) == 0)
        SupER_ServiceLog("No room in the Region Pool for the heap-dump block: no leak records are kept");

    StoRE_TaskShPoolDesc &t = s.TaskShPool;
    t.PoolHandle = taskShared;
    t.HashTable = static_cast<StoRE_HashBucket *>(taskShTable);
    t.NumBuckets = uint16_t(taskShBuckets);
    t.BucketModulus = uint16_t(taskShBuckets - 1);
    t.Used = 0;
    t.Threshold = thresholdBytes(def->MaxTSHPool, def->TaskShPoolThreshold);
    setItems(t.Stats, TASKSH_ITEMS, def->MaxTSHPool, t.Threshold);
    s.LoadDataHashTable = static_cast<StoRE_HashBucket *>(loadTable);
    s.LoadDataModulus = uint16_t(loadBuckets - 1);
    s.LoadDataNumBuckets = uint16_t(loadBuckets);

    SupPR_Mutex *mutexes[6];
    sectionMutexes(s, mutexes);
    for (int i = 0; i < 6; ++i)
        SupPR_MutexInit(mutexes[i], SUPPR_MUTEXTYPE_CRUCIAL, MUTEX_NAMES[i]);
    SupPR_CondInit(&t.WaitCond);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV048043I, 108, taskShared->Base.word());

    const uint32_t m = def->MaxServer < 2 ? 2 : def->MaxServer > 10 ? 10 : def->MaxServer;
    StoRE_QCPool *pdbPool = nullptr;
    if (StoRE_QCInit(6 * m, 36, 3 * m, "QMV48PDB", &pdbPool) != 0 || pdbPool == nullptr) {
        STORE_HALT_REGION(REGION_POOL_FAILURE, 109, "U4803", STORE_EINIT,
                          "Unable to get memory for quickcell pool");
        INFTR_RETURN_VOID();
    }
    s.PDBPool = pdbPool;
    *regShmId = region->ShMemId;
    INFTR_RETURN_VOID();
}

void StoRE_Terminate(void) {
    INFTR_ENTRY(KOVA_COMP_STORE, "()");
    StoRE_QCCacheForget();
    StoRE_RCA *s = ConCO_RCAptr ? &ConCO_RCAptr->StoRE : nullptr;
    if (s == nullptr || s->RegionPool.PoolHandle == STOMA_NULLPOOL) {
        SUPER_HALT_REGION_U5701("StoRE_RCA->RegionPool.PoolHandle != STOMA_NULLPOOL", KOVA_COMP_STORE, 113,
                                "No Region Pool set up");
        INFTR_RETURN_VOID();
    }
    if (s->TaskShPool.PoolHandle == STOMA_NULLPOOL) {
        SUPER_HALT_REGION_U5701("StoRE_RCA->TaskShPool.PoolHandle != STOMA_NULLPOOL", KOVA_COMP_STORE, 114,
                                "No Task Shared Pool set up");
        INFTR_RETURN_VOID();
    }
    SupPR_Mutex *mutexes[6];
    sectionMutexes(*s, mutexes);
    for (SupPR_Mutex *m : mutexes)
        SupPR_MutexTerminate(m);
    SupPR_CondTerminate(&s->TaskShPool.WaitCond);
    // The quickcell pool, the hash tables and every block go with the pools.
    PoolHandle *region = s->RegionPool.PoolHandle;
    StoMA_Term(s->TaskShPool.PoolHandle);
    StoMA_Term(region);
    INFTR_RETURN_VOID();
}

uint32_t StoRE_OpenPools(void *rca, int32_t memKey, void *taskSharedBase, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %d, %p, %p)", rca, memKey, taskSharedBase, static_cast<void *>(error));
    StoRE_QCCacheForget();
    int32_t e = 0;
    void *userArea = nullptr;
    if (SupOS_SharedMemOpen(rca, &userArea, memKey, memKey, &e) != 0) {
        if (error != nullptr) *error = e;
        INFTR_RETURN_RC(STORE_EATTACH);
    }
    RCA *area = static_cast<RCA *>(userArea);
    if (area->Perm.SizeofRCA != sizeof(RCA)) {
        ConCO_RCAptr = area;
        INFTR_RETURN_RC(STORE_EINIT);
    }
    const PoolHandle *taskShared = area->StoRE.TaskShPool.PoolHandle;
    uint32_t rc = 0;
    if (taskShared == nullptr)
        rc = SUPOS_SHMEM_ECREATE, e = ENOENT; // start-up has not made it yet
    else
        rc = SupOS_SharedMemOpen(taskSharedBase, nullptr, taskShared->ShMemId, taskShared->ShMemId, &e);
    if (rc != 0) {
        SupOS_SharedMemDestroy(memKey, nullptr);
        if (error != nullptr) *error = e;
        INFTR_RETURN_RC(STORE_EATTACH);
    }
    ConCO_RCAptr = area;
    INFTR_RETURN_RC(0);
}
