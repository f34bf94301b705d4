// Task storage: the storage a task obtains for itself, from its process's private GETMAIN pool (mapped below
// 4 GiB, so its addresses fit the 32-bit words that keep them) or, when asked, from the task-shared pool.
// Every block is described by a pool descriptor block (PDB, a quickcell of the region pool) on the task's
// chain, ends with the tag "QMV47EST", and is released at task end when the task left it. Shared blocks
// outlive their task and may be released by any task of the region.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct PoolHandle;

// Return codes of task storage (component 47).
enum : uint32_t {
    STOTA_EPOOLINIT = 0x17A00001u,    // the GETMAIN pool could not be created
    STOTA_ENOSTORAGE = 0x17A00002u,   // no storage (or no descriptor)
    STOTA_EINVALIDADDR = 0x17A00004u, // not a live block of this task, nor a live shared block
    STOTA_EINVALIDLEN = 0x17A00006u,  // reallocation to length 0
    STOTA_EOVERWRITE = 0x17A00007u,   // the block's end tag is overwritten
};

// PDB states.
enum : uint32_t {
    STOTA_PDB_PRIVATE = 0,       // in the GETMAIN pool; on the owner's chain
    STOTA_PDB_SHARED = 1,        // in the task-shared pool, owner running; on its chain and the shared list
    STOTA_PDB_SHARED_FREED = 2,  // released by another task; on the owner's chain only
    STOTA_PDB_SHARED_ORPHAN = 3, // the owner task has ended; on the shared list only
    STOTA_PDB_KEPT_NOW = 4,      // private, kept by the running task for the next one; on the kept list
    STOTA_PDB_KEPT = 5,          // private, kept by an earlier task; on the kept list until this task ends
};

// A pool descriptor block: a 36-byte cell of the PDB quickcell pool (StoRE_RCA.PDBPool).
struct StoTA_PDB {
    char Tag[8]; // "QMV47GMP"; while the cell is free its first word links the free list
    uint32_t State;
    RegionPtr<StoTA_PDB> Next;       // the owning task's chain
    RegionPtr<StoTA_PDB> SharedNext; // the shared list
    RegionPtr<StoTA_PDB> SharedPrev;
    RegionAddr Block;
    uint32_t Size; // the length asked for + 8 (the end tag)
    uint32_t Owner;
};
KOVA_LAYOUT_SIZE(StoTA_PDB, 36);
KOVA_LAYOUT_AT(StoTA_PDB, State, 8);
KOVA_LAYOUT_AT(StoTA_PDB, SharedPrev, 20);
KOVA_LAYOUT_AT(StoTA_PDB, Block, 24);
KOVA_LAYOUT_AT(StoTA_PDB, Owner, 32);

// The task storage section of a task control area (in TCAPerm). Belongs to the thread that runs the
// process's task: no lock.
struct StoTA_TCA {
    char Tag[8]; // "QMV47TCA"
    RegionPtr<PoolHandle> GetmainPoolHandle;
    RegionPtr<StoTA_PDB> Chain; // most recent first
    uint16_t ChainCount;
    uint16_t Reserved_18;
    uint32_t ShortOnStorage; // 1 after an allocation failed for lack of storage, until a release
    uint16_t ViolationKind;  // 1 GETMAIN of length 0, 2 FREEMAIN of an unknown or overwritten block
    uint16_t Reserved_26;
    uint32_t ViolationLength;
    RegionAddr ViolationAddress;
};
KOVA_LAYOUT_SIZE(StoTA_TCA, 36);
KOVA_LAYOUT_AT(StoTA_TCA, GetmainPoolHandle, 8);
KOVA_LAYOUT_AT(StoTA_TCA, Chain, 12);
KOVA_LAYOUT_AT(StoTA_TCA, ChainCount, 16);
KOVA_LAYOUT_AT(StoTA_TCA, ShortOnStorage, 20);
KOVA_LAYOUT_AT(StoTA_TCA, ViolationKind, 24);
KOVA_LAYOUT_AT(StoTA_TCA, ViolationLength, 28);
KOVA_LAYOUT_AT(StoTA_TCA, ViolationAddress, 32);

// The private blocks a process's tasks keep for its next task (StoTA_KeepForNextTask), in its task control
// area's per-process part beside StoTA_TCA: off the chain, in no task's occupancy, their storage the GETMAIN
// pool's. Belongs to the thread that runs the process's task, as the section does.
struct StoTA_KeptList {
    RegionPtr<StoTA_PDB> First; // most recent first
    uint16_t Count;
    uint16_t Reserved_6;
};
KOVA_LAYOUT_SIZE(StoTA_KeptList, 8);

#define STOTA_STATS_ITEMS 6

// The statistics items of task storage, by index.
enum : uint32_t {
    STOTA_STAT_ALLOCS = 0,    // successful allocations
    STOTA_STAT_FREES = 1,     // blocks released, garbage collection included
    STOTA_STAT_FAILED = 2,    // allocations refused
    STOTA_STAT_REFUSED = 3,   // releases refused and end tags found overwritten by garbage collection
    STOTA_STAT_ABENDS = 4,    // GETMAIN and FREEMAIN commands that abended
    STOTA_STAT_PROCESSES = 5, // processes whose task storage is set up (a gauge)
};

// The task storage section of the region control area, directly behind StoRE_RCA.
struct StoTA_RCA {
    char Tag[8];            // "QMV47RCA"
    SupPR_Mutex StatsMutex; // noncrucial the statistics items and Initialised
    SUPPR_MUTEX_SIGNATURE(StatsMutex, "QMV4701M");
    uint32_t Initialised; // 1 once the first process set the section up
    StoRE_StatsItem Stats[STOTA_STATS_ITEMS];
    SupPR_Mutex SharedMutex; // noncrucial the shared list and every shared PDB's state
    SUPPR_MUTEX_SIGNATURE(SharedMutex, "QMV4702M");
    RegionPtr<StoTA_PDB> Shared; // doubly linked, most recent first
};
KOVA_LAYOUT_SIZE(StoTA_RCA, 232);
KOVA_LAYOUT_AT(StoTA_RCA, StatsMutex, 8);
KOVA_LAYOUT_AT(StoTA_RCA, Initialised, 68);
KOVA_LAYOUT_AT(StoTA_RCA, Stats, 72);
KOVA_LAYOUT_AT(StoTA_RCA, SharedMutex, 168);
KOVA_LAYOUT_AT(StoTA_RCA, Shared, 228);

// A walk over the current task's blocks of one tag, owned by the caller.
struct StoTA_EnumCursor {
    RegionPtr<StoTA_PDB> Current;
    uint16_t Count;
    uint16_t Index;
    int32_t Restart; // the caller sets 1 before the first call
};
KOVA_LAYOUT_SIZE(StoTA_EnumCursor, 12);

// Sets up task storage for the calling process, whose task control area (TasTA_TheTCA) exists: its GETMAIN
// pool of the region definition's MaxTaskPrivatePool bytes (1 MiB in the main region process) and, in the
// first process, the region section. Returns QMV_OK or STOTA_EPOOLINIT (logged; no pool).
uint32_t StoTA_Initialise(void);
// Ends the task storage of section: collects what its chain holds (clean 1: the calling process's own
// section; 0: another, ended process's, whose private blocks are not freed) and ends its GETMAIN pool.
void StoTA_Terminate(int32_t clean, StoTA_TCA *section);
// Takes length bytes of task storage for component owner, followed by the end tag: from the task-shared pool
// when shared is 1 (never waiting), else from the GETMAIN pool; its first 8 bytes the tag when tag is not
// null; every byte initialByte when initialise is 1. Returns QMV_OK and the block in *result;
// STOTA_ENOSTORAGE (logged); QMV_ABEND (A47D stored: no descriptor). *result is null on failure; a null
// result, or a task without a GETMAIN pool, abends the task (A57A). A process without a task control area
// has no task storage: STOTA_ENOSTORAGE here, STOTA_EINVALIDADDR from the release and the resize.
KOVA_EXPORT uint32_t StoTA_TaskPrivateAllocate(const char *tag, uint32_t length, int32_t initialise,
                                               uint8_t initialByte, void **result, int32_t shared,
                                               uint32_t owner);
// Releases a block of the current task, or a live shared block of any task. Returns QMV_OK;
// STOTA_EINVALIDADDR (nothing changes); STOTA_EOVERWRITE (the end tag is overwritten: reported, the block
// kept); QMV_ABEND (A47D stored: the task-shared release failed).
KOVA_EXPORT uint32_t StoTA_Deallocate(void *address);
// Whether address is a live private block of the current task with its end tag whole, as a release would
// find it, for a caller that keeps the block for its next use instead of releasing it. Returns QMV_OK;
// STOTA_EINVALIDADDR (not such a block); STOTA_EOVERWRITE (reported as a release reports it, the block kept).
KOVA_EXPORT uint32_t StoTA_CheckPrivate(const void *address);
// Releases a private block of the current task as StoTA_Deallocate does (its end tag checked, the release
// counted and taken from the task's occupancy, the same codes), but keeps its storage in the process for the
// next task's StoTA_TakeKept of the same length. A block nobody takes by the end of the next task is freed
// then; one kept while storage is short is freed at once.
KOVA_EXPORT uint32_t StoTA_KeepForNextTask(void *address);
// StoTA_TaskPrivateAllocate(tag, length, 1, 0, result, 0, owner): a private block, every byte 0 but the
// tag, taken from a block of this length that the process kept when there is one (counted as an allocation
// and in the task's occupancy as a new block is).
KOVA_EXPORT uint32_t StoTA_TakeKept(const char *tag, uint32_t length, void **result, uint32_t owner);
// A block of task storage that a command takes for its scope: released once when the scope ends (an abend's
// unwinding included), unless release() handed it on or free() gave it back first.
class StoTA_Block {
  public:
    StoTA_Block() = default;
    // StoTA_TaskPrivateAllocate of a private block: its code in *rc, the block held when QMV_OK.
    StoTA_Block(uint32_t length, uint32_t owner, uint32_t *rc, const char *tag = nullptr,
                int32_t initialise = 0) {
        *rc = StoTA_TaskPrivateAllocate(tag, length, initialise, 0, &block_, 0, owner);
        if (*rc != QMV_OK) block_ = nullptr;
    }
    StoTA_Block(const StoTA_Block &) = delete;
    StoTA_Block &operator=(const StoTA_Block &) = delete;
    ~StoTA_Block() {
        if (block_ != nullptr) (void)StoTA_Deallocate(block_);
    }
    void *get() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }
    // Hands the block on: the caller releases it.
    void *release() {
        void *const b = block_;
        block_ = nullptr;
        return b;
    }
    // Releases the block now: StoTA_Deallocate's code (QMV_OK when none was held).
    uint32_t free() { return block_ != nullptr ? StoTA_Deallocate(release()) : QMV_OK; }

  private:
    void *block_ = nullptr;
};
// Resizes a private block of the current task to newLength; *address receives its new place. Returns
// QMV_OK, STOTA_EINVALIDLEN, STOTA_EINVALIDADDR or STOTA_ENOSTORAGE (the old block stays valid).
KOVA_EXPORT uint32_t StoTA_Reallocate(void **address, uint32_t newLength);
// The next block of the current task whose first 8 characters equal tag (as strings), or null.
KOVA_EXPORT void *StoTA_DoEnumSearch(const char *tag, StoTA_EnumCursor *cursor);
// Releases what a task left on section's chain (null: the current task's): private blocks freed when clean
// and the section is the caller's own, shared blocks left to whoever releases them. At task end.
void StoTA_CollectGarbage(int32_t clean, StoTA_TCA *section);

struct PincaOptions;
// The GETMAIN command: task-private storage (task-shared with SHARED) of LENGTH or FLENGTH bytes, every byte
// INITIMG when given; its address through SET. QMV_OK, QMV_CONDITION (LENGERR for a negative length, NOSTG
// without storage: the task never waits) or QMV_ABEND (A47A for length 0, A47D).
KOVA_EXPORT uint32_t StoTA_Acquire(PincaOptions *options);
// The FREEMAIN command: releases the storage at DATA, or that DATAPOINTER points to. QMV_OK or QMV_ABEND
// (A47B unknown block, A47C end tag overwritten, A47D).
KOVA_EXPORT uint32_t StoTA_Release(PincaOptions *options);

// ---- dumps and statistics ----
// The dump-table entry: part 0 the section and the shared list, part 1 the current task's section and
// blocks. 0, the first failing write's code, or 0x1A200008 when a fault stopped the part.
KOVA_EXPORT uint32_t StoTA_Dump(int32_t part);
// The producer of category STOT (0x2CC16000): one record of the six items for the summary format; an
// interval collection resets the counters. 0, or 0x19A00001 when the record could not be written.
KOVA_EXPORT uint32_t StoTA_ProduceStats(uint32_t category, uint32_t format, const char *key, uint32_t type);
#define QMV51_STOT_CATEGORY 0x2CC16000u
struct InfST_Item;
// Copies stored item into record item; for the interval type a counter (keep 0) is reset. With "QMV4701M".
uint32_t StoTA_GetStat(StoRE_StatsItem *item, InfST_Item *recordItem, uint32_t type);
