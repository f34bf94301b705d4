// Region storage: the storage manager's section of the region control area (the region pool's and the
// task-shared pool's descriptors, the load-data table, the pool-descriptor quickcells) and the start-up and
// shutdown that create and end both shared pools. The main region process creates them once; every other
// process opens them at the same addresses and finds everything through ConCO_RCAptr.
#pragma once

#include "sto/ma/stoma.h"
#include "sup/os/kovabase.h"
#include "sup/pr/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct RegRE_RegionDef;
struct StoRE_QCPool;

// Return codes of region storage.
enum : uint32_t {
    STORE_ENOSTORAGE = 0x18200001u,   // the pool has no room (or a task-shared wait timed out)
    STORE_EINVALIDREQ = 0x18200002u,  // size 0, a tag with a size below 8, or no pointer given
    STORE_EFREEFAILED = 0x18200003u,  // garbage collection could not free a block
    STORE_EINVALIDADDR = 0x18200004u, // not the address of a live block, or a guard or end tag overwritten
    STORE_EATTACH = 0x1820000Au,      // a pool could not be mapped at its address
    STORE_EINIT = 0x1820000Bu,        // bad start-up parameters or no memory at start-up
    STORE_EQCSTORAGE = 0x1820000Fu,   // no region storage for a quickcell pool or segment
    STORE_EQCINVALID = 0x18200010u,   // an invalid quickcell pool or cell
    STORE_EQCINUSE = 0x18200011u,     // a quickcell pool still has cells in use
};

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

// A hash-table bucket: the first entry of its chain and the chain's length.
struct StoRE_HashBucket {
    RegionAddr First;
    uint16_t Count;
    uint16_t Reserved;
};
KOVA_LAYOUT_SIZE(StoRE_HashBucket, 8);

// `RegionPool`: the region pool's descriptor.
struct StoRE_RegionPoolDesc {
    SupPR_Mutex Mutex; // crucial "QMV4801M": the chain, the figures and every heap operation on the pool
    StoMA_PoolHandlePtr PoolHandle;
    RegionAddr ChainHead; // the newest region block
    uint16_t BlockCount;
    uint16_t Reserved_70;
    uint32_t Used;      // heap bytes of region blocks in use
    uint32_t Threshold; // bytes in use at which the pool is short on storage
    StoRE_StatsItem Stats[STORE_STATS_ITEMS];
};
KOVA_LAYOUT_SIZE(StoRE_RegionPoolDesc, 288);

// `TaskShPool`: the task-shared pool's descriptor.
struct StoRE_TaskShPoolDesc {
    SupPR_Mutex Mutex; // crucial "QMV4802M"
    StoMA_PoolHandlePtr PoolHandle;
    RegionPtr<StoRE_HashBucket> HashTable;
    SupPR_Mutex FirstWaiterMutex; // crucial "QMV4804M": held by the first task waiting for storage
    uint32_t FirstWaiter;         // 1 while a task is the first waiter
    SupPR_Mutex WaitMutex;        // crucial "QMV4803M": the first-waiter flag and the wait condition
    SupPR_Cond WaitCond;          // tasks waiting for task-shared storage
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
    SupPR_Mutex LoadDataMutex; // crucial "QMV4805M": the load-data table and the load descriptor blocks
    RegionPtr<StoRE_HashBucket> LoadDataHashTable;
    SupPR_Mutex PurgeMutex; // crucial "QMV4806M": one program purge at a time (try-lock)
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

// Region start-up, main region process, before any other region process exists: removes stale pools of the
// region (a crashed region leaves them), creates the region pool with the region control area at its head
// (ConCO_RCAptr) at ConCO_RegionPoolBase and the task-shared pool at ConCO_TaskSharedPoolBase, sized from
// def, and sets up the section; stores the region pool's shared-memory id through regShmId. Every failure
// halts the region.
void StoRE_Initialise(RegRE_RegionDef *def, int32_t *regShmId);
// Region end, after every other process has ended: ends the section's mutexes and condition and both pools
// (their objects are removed). Afterwards the region control area no longer exists (ConCO_RCAptr is null).
void StoRE_Terminate(void);
// Start-up of every other region process, our own step: opens the region pool with its region control area
// at rca (memKey its shared-memory id) and sets ConCO_RCAptr, then the task-shared pool at taskSharedBase
// with the id the section records. Returns 0; STORE_EATTACH when a pool cannot be opened or mapped (error
// receives the system error; nothing stays mapped); STORE_EINIT when the region control area is not of this
// build's layout (SizeofRCA differs: the region pool stays mapped so the caller can report it).
uint32_t StoRE_OpenPools(void *rca, int32_t memKey, void *taskSharedBase, int32_t *error);

// Quickcell pools: a region-wide pool of cells of one size in the region pool. Creates one with initial
// cells of cellSize bytes, growing by growth cells, tagged tag; *pool receives it. Returns 0 or
// STORE_EQCSTORAGE.
uint32_t StoRE_QCInit(uint32_t initial, uint32_t cellSize, uint32_t growth, const char *tag,
                      StoRE_QCPool **pool);
