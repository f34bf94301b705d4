// The storage manager's section of the region control area, StoRE_RCA, and the records it holds: the region
// pool's and the task-shared pool's descriptors with their statistics items. Layout only, for the region
// control area and the readers of the section; the operations are in store.h.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sto/ma/stoma_rca.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct StoRE_BlockHeader;
struct StoRE_QCPool;

// A statistics item: kind (category << 16 | item), label message id, keep flag (1: a gauge that interval
// collection does not reset), value.
struct StoRE_StatsItem {
    uint32_t Kind;
    uint32_t Label;
    uint32_t Keep;
    uint32_t Value;
};
KOVA_LAYOUT_SIZE(StoRE_StatsItem, 16);

#define STORE_STATS_ITEMS 13

// The statistics items of a pool descriptor, by index.
enum : uint32_t {
    STORE_STAT_WANTED = 0,      // pool size wanted
    STORE_STAT_THRESHOLD = 1,   // short-on-storage threshold in bytes
    STORE_STAT_CURRENT = 2,     // used figure
    STORE_STAT_PEAK = 3,        // highest used figure
    STORE_STAT_ALLOCATED = 4,   // bytes allocated
    STORE_STAT_FREED = 5,       // bytes freed
    STORE_STAT_ALLOCS = 6,      // allocations
    STORE_STAT_FAILED = 7,      // failed allocations
    STORE_STAT_FREES = 8,       // frees
    STORE_STAT_REFUSED = 9,     // refused frees
    STORE_STAT_SOS = 10,        // short-on-storage events
    STORE_STAT_LONGEST = 11,    // longest hash chain (task-shared pool)
    STORE_STAT_LONGEST_AT = 12, // the bucket of the longest chain (task-shared pool)
};

// A hash-table bucket: the first entry of its chain and the chain's length.
struct StoRE_HashBucket {
    RegionAddr First;
    uint16_t Count;
    uint16_t Reserved;
};
KOVA_LAYOUT_SIZE(StoRE_HashBucket, 8);

// `RegionPool`: the region pool's descriptor.
struct StoRE_RegionPoolDesc {
    SupPR_Mutex Mutex; // crucial the chain, the figures and every heap operation on the pool
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4801M");
    StoMA_PoolHandlePtr PoolHandle;
    RegionPtr<StoRE_BlockHeader> ChainHead; // the newest region block
    uint16_t BlockCount;
    uint16_t Reserved_70;
    uint32_t Used;      // heap bytes of region blocks in use
    uint32_t Threshold; // bytes in use at which the pool is short on storage
    StoRE_StatsItem Stats[STORE_STATS_ITEMS];
};
KOVA_LAYOUT_SIZE(StoRE_RegionPoolDesc, 288);

// `TaskShPool`: the task-shared pool's descriptor.
struct StoRE_TaskShPoolDesc {
    SupPR_Mutex Mutex; // crucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4802M");
    StoMA_PoolHandlePtr PoolHandle;
    RegionPtr<StoRE_HashBucket> HashTable; // buckets of StoRE_TaskShDesc chains
    SupPR_Mutex FirstWaiterMutex;          // crucial held by the first task waiting for storage
    SUPPR_MUTEX_SIGNATURE(FirstWaiterMutex, "QMV4804M");
    uint32_t FirstWaiter;  // 1 while a task is the first waiter
    SupPR_Mutex WaitMutex; // crucial the first-waiter flag and the wait condition
    SUPPR_MUTEX_SIGNATURE(WaitMutex, "QMV4803M");
    SupPR_Cond WaitCond; // tasks waiting for task-shared storage
    uint16_t NumBuckets;
    uint16_t BucketModulus; // NumBuckets - 1
    uint32_t Used;          // bytes of task-shared blocks in use
    uint32_t Threshold;
    StoRE_StatsItem Stats[STORE_STATS_ITEMS];
};
KOVA_LAYOUT_SIZE(StoRE_TaskShPoolDesc, 480);

// `StoRE_RCA`: the section, zeroed with the region control area when the region pool is created.
struct StoRE_RCA {
    char Signature[8]; // "QMV48RCA"
    StoRE_RegionPoolDesc RegionPool;
    StoRE_TaskShPoolDesc TaskShPool;
    SupPR_Mutex LoadDataMutex; // crucial the load-data table and the load descriptor blocks
    SUPPR_MUTEX_SIGNATURE(LoadDataMutex, "QMV4805M");
    RegionPtr<StoRE_HashBucket> LoadDataHashTable;
    SupPR_Mutex PurgeMutex; // crucial one program purge at a time (try-lock)
    SUPPR_MUTEX_SIGNATURE(PurgeMutex, "QMV4806M");
    uint16_t LoadDataModulus;
    uint16_t LoadDataNumBuckets;
    RegionPtr<StoRE_QCPool> PDBPool; // quickcell pool of pool descriptor blocks "QMV48PDB"
};
KOVA_LAYOUT_SIZE(StoRE_RCA, 908);
KOVA_LAYOUT_AT(StoRE_RCA, RegionPool, 8);
KOVA_LAYOUT_AT(StoRE_RCA, RegionPool.PoolHandle, 68);
KOVA_LAYOUT_AT(StoRE_RCA, RegionPool.Stats, 88);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool, 296);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.PoolHandle, 356);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.HashTable, 360);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.FirstWaiterMutex, 364);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.FirstWaiter, 424);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.WaitMutex, 428);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.WaitCond, 488);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.NumBuckets, 556);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.BucketModulus, 558);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.Used, 560);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.Threshold, 564);
KOVA_LAYOUT_AT(StoRE_RCA, TaskShPool.Stats, 568);
KOVA_LAYOUT_AT(StoRE_RCA, LoadDataMutex, 776);
KOVA_LAYOUT_AT(StoRE_RCA, LoadDataHashTable, 836);
KOVA_LAYOUT_AT(StoRE_RCA, PurgeMutex, 840);
KOVA_LAYOUT_AT(StoRE_RCA, LoadDataModulus, 900);
KOVA_LAYOUT_AT(StoRE_RCA, LoadDataNumBuckets, 902);
KOVA_LAYOUT_AT(StoRE_RCA, PDBPool, 904);
