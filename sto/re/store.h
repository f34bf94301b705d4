// Region storage: guarded, tagged blocks of the region pool that every process of the region reaches at the
// same address, quickcell pools of fixed-size cells carved from such blocks, the storage manager's section of
// the region control area (store_rca.h), and the start-up and shutdown that create and end both shared pools.
// The main region process creates the pools once; every other process opens them at the same addresses and
// finds everything through ConCO_RCAptr.
#pragma once

#include "sto/ma/stoma.h"
#include "sto/re/store_rca.h"
#include "sup/er/super.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct RegRE_IEntry;
struct StoRE_BlockHeader;
struct StoRE_QCPool;
struct StoRE_TaskShDesc;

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
    STORE_ENOPROGRAM = 0x18200005u,   // no such definition, a type the caller does not take, no file
    STORE_ENOTAUTH = 0x18200006u,     // the user may not use the program, or the process may not read it
    STORE_EDISABLED = 0x18200008u,    // the definition is disabled, or its copy is damaged
    STORE_EREAD = 0x1820000Cu,        // the image file could not be opened, sized or read
    STORE_ENOTLOADED = 0x1820000Du,   // RELEASE of a program the task has not loaded and none holds
    STORE_ETRANSIENT = 0x1820000Eu,   // transient file errors outlasted the back-off
    STORE_EBUSY = 0x18400001u,        // another task is reading the image: try again
    STORE_REPAIRED = 0x5400001u,      // the self-check repaired something
};

// Region start-up, main region process, before any other region process exists: removes stale pools of the
// region (a crashed region leaves them), creates the region pool with the region control area at its head
// (ConCO_RCAptr) at ConCO_RegionPoolBase and the task-shared pool at ConCO_TaskSharedPoolBase, sized from
// def, and sets up the section; stores the region pool's shared-memory id through regShmId. Every failure
// halts the region.
void StoRE_Initialise(RegRE_IEntry *def, int32_t *regShmId);
// Region end, after every other process has ended: ends the section's mutexes and condition and both pools
// (their objects are removed). Afterwards the region control area no longer exists (ConCO_RCAptr is null).
void StoRE_Terminate(void);
// Start-up of every other region process, our own step: opens the region pool with its region control area
// at rca (memKey its shared-memory id) and sets ConCO_RCAptr, then the task-shared pool at taskSharedBase
// with the id the section records. Returns 0; STORE_EATTACH when a pool cannot be opened or mapped (error
// receives the system error; nothing stays mapped); STORE_EINIT when the region control area is not of this
// build's layout (SizeofRCA differs: the region pool stays mapped so the caller can report it).
uint32_t StoRE_OpenPools(void *rca, int32_t memKey, void *taskSharedBase, int32_t *error);

// ---- region storage blocks ----

#define STORE_GUARD 0xF48DF48Du

// The header of a region block: the block is this header, the user area (its first 8 bytes the storage tag
// when one was given) and a trailing guard word. Callers keep the user area's address.
struct StoRE_BlockHeader {
    uint32_t Guard;                    // STORE_GUARD; 0 once the block is freed
    RegionPtr<StoRE_BlockHeader> Next; // the next older block on the chain (circular)
    RegionPtr<StoRE_BlockHeader> Prev; // the next newer block (circular)
    uint32_t TotalSize;                // header, user area rounded up to 4 and trailing guard
    uint32_t Owner;                    // owner component
    uint32_t Guard2;                   // STORE_GUARD
};
KOVA_LAYOUT_SIZE(StoRE_BlockHeader, 24);

// Takes a zero-filled block of size bytes from the region pool for owner component (48 for the storage
// manager's own blocks), its first 8 bytes the storage tag when tag is not null ("QMV", the owner's two
// digits and up to three letters; a shorter tag ends with its zero). Takes "QMV4801M". Returns QMV_OK and the
// user area in *result; STORE_EINVALIDREQ for size 0, a tag with a size below 8 or a null result;
// STORE_ENOSTORAGE when the pool has no room (logged). *result is null on every failure.
KOVA_EXPORT uint32_t StoRE_RegionAllocate(uint32_t size, const char *tag, uint32_t component, void **result);
// Frees the block of user area address. Takes "QMV4801M". An address that is not that of a live block, or a
// block whose trailing guard is overwritten, is logged and left as it is: with halt 1 the region halts, else
// STORE_EINVALIDADDR is returned. Returns QMV_OK once the block is back in the pool.
KOVA_EXPORT uint32_t StoRE_RegionDeallocate(void *address, int32_t halt);
// Resizes the block whose user area *address names to newSize bytes, keeping its owner, tag and content (new
// bytes are zero); *address receives the block's new user area. Takes "QMV4801M". Returns QMV_OK;
// STORE_EINVALIDREQ (newSize 0, no pointer), STORE_EINVALIDADDR (not a live block, or its trailing guard
// overwritten) or STORE_ENOSTORAGE (no room: the block stays as it was).
KOVA_EXPORT uint32_t StoRE_Reallocate(void **address, uint32_t newSize);

// A walk over the blocks of one tag, owned by the caller: region blocks newest first, then the task-shared
// blocks bucket by bucket.
struct StoRE_EnumCursor {
    RegionAddr Current;   // the next block header or task-shared descriptor to look at
    uint16_t Count;       // entries of the chain being walked
    uint16_t Position;    // entries of that chain already looked at
    uint16_t Bucket;      // the task-shared bucket being walked
    uint16_t BucketCount; // task-shared buckets
    int32_t Phase;        // STORE_ENUM_REGION, STORE_ENUM_TASKSHARED; any other value: the walk has ended
    int32_t Start;        // the caller sets 1 before the first call
};
KOVA_LAYOUT_SIZE(StoRE_EnumCursor, 20);

enum : int32_t {
    STORE_ENUM_TASKSHARED = 0,
    STORE_ENUM_ENDED = 1,
    STORE_ENUM_REGION = 2,
};

// The next block whose first 8 characters equal tag (compared as strings of at most 8 characters): a
// region block's user area, or a task-shared block; null when none is left, and on every call after. Takes no
// lock: each chain is walked for at most the entries it had when its walk began.
KOVA_EXPORT void *StoRE_DoEnumSearch(const char *tag, StoRE_EnumCursor *cursor);
// One step of that walk along one chain (phase STORE_ENUM_REGION: block headers, else task-shared
// descriptors) from *current, looking at no more than *count - *position entries; the cursor fields move on.
void *StoRE_GetNextStruct(int32_t phase, const char *tag, RegionAddr *current, uint16_t *count,
                          uint16_t *position);
// Calls visit with the user area of each live region block of tag, newest first, until it returns 0, all
// under one hold of "QMV4801M", so that no block another process takes or frees meanwhile is missed or met
// freed: visit only reads, takes no lock and frees nothing. For rare walks that must see every block (the
// clean-up after a dead process).
void StoRE_VisitRegionBlocks(const char *tag, int32_t (*visit)(void *user, void *argument), void *argument);
// 1 when the region pool's used figure is at or above its threshold, else 0. Takes no lock.
int32_t StoRE_IsSOS(void);
// 1 when [address, address + length) overlaps the region pool, else 0.
int32_t StoRE_Overlap(const void *address, uint32_t length);
// 1 when address is the user area of a live region block of at least length bytes, else 0: the check of an
// address that outside input supplies before it is read or freed. Takes no lock.
KOVA_EXPORT int32_t StoRE_IsRegionBlock(const void *address, uint32_t length);

// A task-shared block's descriptor, a region block of 20 user bytes chained in its hash bucket (or kept).
struct StoRE_TaskShDesc {
    uint32_t Guard; // STORE_GUARD once the block is allocated
    RegionPtr<StoRE_TaskShDesc> Next;
    RegionAddr Block;   // the task-shared block: its first 8 bytes the tag, its last 8 "QMV48END"
    uint32_t BlockSize; // size asked for + 8
    uint32_t Owner;     // owner component
};
KOVA_LAYOUT_SIZE(StoRE_TaskShDesc, 20);

// Takes size bytes of the task-shared pool for component owner, followed by the end tag "QMV48END", zeroed
// but for the tag (when given) and the end tag. When the pool is full, unused program images are purged
// and, with wait 1 (treated as 0 while the region starts or shuts down), the task waits for a free: the
// first waiter at most 300 seconds. Takes "QMV4802M", never while allocating region storage, purging or
// waiting. Returns QMV_OK and the block in *result; STORE_EINVALIDREQ (size 0, a tag with a size below 8,
// or a size that does not fit 32 bits with the end tag); STORE_ENOSTORAGE (no room, wait 0: *result
// untouched; with wait 0 also when the region pool has no room for the block's descriptor); QMV_ABEND (A48A:
// the wait timed out; A48B: no region storage for the descriptor of a caller that waits).
KOVA_EXPORT uint32_t StoRE_TaskSharedAllocate(uint32_t size, const char *tag, void **result, int32_t wait,
                                              uint32_t owner);
// StoRE_TaskSharedAllocate with wait 0 whose block is zeroed only in its first head bytes (and tagged): for
// a caller that writes every byte beyond them before anything reads it (a chunk laid out slot by slot).
uint32_t StoRE_TaskSharedAllocateHead(uint32_t size, const char *tag, void **result, uint32_t owner,
                                      uint32_t head);
// Frees a task-shared block and wakes every task waiting for task-shared storage. Returns QMV_OK;
// STORE_EINVALIDADDR (not a live block, or its end tag overwritten: reported, the block kept); QMV_ABEND
// (A48B: the descriptor could not be freed).
uint32_t StoRE_TaskSHFree(void *block);
// Resizes the task-shared block *block to newSize bytes (the old content first); *block receives its new
// address. Returns QMV_OK, STORE_EINVALIDREQ, STORE_EINVALIDADDR or STORE_ENOSTORAGE (the block kept).
uint32_t StoRE_TaskShReallocate(void **block, uint32_t newSize);
// With "QMV4802M" released after an allocation failed while the frees item read freesSeen: waits until a
// free wakes the task (at once when a free came meanwhile), the first waiter for at most
// StoRE_TaskShWaitLimit seconds. Returns 0 when woken, STORE_ENOSTORAGE when the wait timed out or failed.
uint32_t StoREOutOfTaskShStorage(StoRE_RCA *section, uint32_t freesSeen);
// After a free: wakes every task waiting for task-shared storage, under "QMV4803M" only when one waits: a
// task about to wait counts itself before its last look at the frees item, so it cannot miss the wake-up.
void StoRE_WakeTaskShWaiters(StoRE_RCA *section);
// The first waiter's limit in seconds (300); tests shorten it.
extern int32_t StoRE_TaskShWaitLimit;

// ---- program loading ----

// A load descriptor block: one region-wide cached copy of a table or map-set image (region block, owner 48,
// no tag), chained circularly in its load-data hash bucket. Guarded by "QMV4805M".
struct StoRE_LDB {
    uint32_t Guard; // STORE_GUARD
    RegionPtr<StoRE_LDB> Next;
    RegionPtr<StoRE_LDB> Prev;
    uint32_t Kind; // 0 map set, 1 table
    uint32_t ImageSize;
    char Key[42]; // program name, for a map set followed by the locale name; terminated
    uint16_t NameLength;
    RegionAddr Image; // in the task-shared pool; 0 while there is none
    uint32_t Hold;
    uint32_t Damaged;
    uint32_t Loading;
    uint32_t Generation; // the definition's copy generation when the image was read
    uint16_t UseCount;   // program-use elements that refer to this LDB
    uint16_t Reserved_86;
};
KOVA_LAYOUT_SIZE(StoRE_LDB, 88);
KOVA_LAYOUT_AT(StoRE_LDB, Key, 20);
KOVA_LAYOUT_AT(StoRE_LDB, NameLength, 62);
KOVA_LAYOUT_AT(StoRE_LDB, Image, 64);
KOVA_LAYOUT_AT(StoRE_LDB, Generation, 80);
KOVA_LAYOUT_AT(StoRE_LDB, UseCount, 84);

// A task's use of a loaded copy (region block of 16 bytes, owner 48).
struct StoRE_ProgUse {
    uint32_t Guard; // STORE_GUARD
    RegionPtr<StoRE_LDB> LDB;
    uint16_t Count; // loads by this task
    uint16_t Reserved_10;
    RegionPtr<StoRE_ProgUse> Next;
};
KOVA_LAYOUT_SIZE(StoRE_ProgUse, 16);

// Region storage's part of a task control area (TCAPerm): the task's program-use list, newest first.
struct StoRE_TCA {
    RegionPtr<StoRE_ProgUse> ProgUseHead;
    uint16_t ProgUseCount;
    uint16_t Reserved_6;
};
KOVA_LAYOUT_SIZE(StoRE_TCA, 8);

// Removes every cached copy that no task uses and none holds; logs the start and the number removed when
// verbose. Only one purge runs at a time: another that finds one running returns at once. Takes "QMV4806M",
// then "QMV4805M"; the caller holds neither, nor "QMV4801M" or "QMV4802M".
void StoRE_PurgeProgs(int32_t verbose);
// With "QMV4805M" held: unlinks ldb from load-data bucket bucket and frees its image and the LDB. A null
// ldb abends the task (A57A).
void StoRE_CleanUpLoad(StoRE_LDB *ldb, uint32_t bucket);

struct PincaOptions;
// The LOAD command: the load point, entry point and length of a table or map set, shared by every task of
// the region; a program definition of type program only counts a use (PGMIDERR 4). QMV_OK, QMV_CONDITION
// (PGMIDERR, NOTAUTH, LENGERR) or QMV_ABEND (ABMM, A48C, A48B). A LOAD that another task's read keeps busy
// for 300 seconds abends A48C.
KOVA_EXPORT uint32_t StoRE_Load(PincaOptions *options);
// The RELEASE command: gives back one load of the task, or clears another task's hold. QMV_OK,
// QMV_CONDITION (PGMIDERR, NOTAUTH) or QMV_ABEND (APCN: not loaded; A48B).
KOVA_EXPORT uint32_t StoRE_Release(PincaOptions *options);
// The loader: pins the definition of name, checks its type against mode (0 any, 1 map set, which may be
// autoinstalled, 2 table, 3 program), and hands out the region's copy of its image, read once per key and
// copy generation; the task's program-use list counts the load. hold keeps the copy from purges until a
// RELEASE. loadPoint and entry may be null; length is required. Takes the definition's entry lock before
// "QMV4805M" and neither during the read. Returns QMV_OK or a STORE_E* code; STORE_EBUSY while another
// task reads the image (an LDB whose reader's process ended is removed first, so the retry reads anew).
uint32_t StoRE_LoadProg(const char *name, int32_t mode, int32_t hold, void **loadPoint, void **entry,
                        uint32_t *length);
// Gives back one load of name by the current task and clears the copy's hold. QMV_OK, STORE_ENOPROGRAM,
// STORE_EDISABLED or STORE_ENOTLOADED.
uint32_t StoRE_RelProg(const char *name);
// Reads the image file of path (entity type 7 table, 8 map set; locale the map-set subdirectory) whole
// into a new task-shared block: *image and *size. Returns QMV_OK, STORE_ENOPROGRAM (not found),
// STORE_ENOTAUTH, STORE_EREAD, STORE_EATTACH (empty, or not a map set) or STORE_ETRANSIENT; no block is
// left on failure.
uint32_t StoRE_ReadImage(const char *path, uint32_t entityType, const char *locale, uint32_t *size,
                         void **image);
// Task end (and process shutdown): gives back every load the current task still has; the copies stay
// cached. QMV_OK, or STORE_EFREEFAILED when an element could not be freed (the list then starts with it).
uint32_t StoRE_CollectGarbage(void);
// The storage manager's self-check at level 0 (other levels check nothing): 0, or STORE_REPAIRED when a
// count, an end tag or a map-set copy was mended. Broken guards and links halt the region (U4801).
KOVA_EXPORT uint32_t StoRE_Introspect(uint32_t level);

// ---- dumps and statistics ----
// The dump-table entry: part 0 the region's structures, part 1 the current task's loads. 0, a dump code,
// 0x1A200003 for another part, 0x1A200008 when a fault stopped the part.
KOVA_EXPORT uint32_t StoRE_Dump(int32_t part);
// The two parts of StoRE_Dump, unguarded: 0 or the first failing write's code.
uint32_t StoRE_Do_Dump_My_RCA(int32_t part);
uint32_t StoRE_Do_Dump_My_TCA(void);
// The producer of category STOR (0x2CC15000): the region-pool and task-shared records for the summary
// format; an interval collection resets the counters. 0, or 0x19A00001 when a record could not be written.
KOVA_EXPORT uint32_t StoRE_ProduceStats(uint32_t category, uint32_t format, const char *key, uint32_t type);
#define QMV51_STOR_CATEGORY 0x2CC15000u
#define STORE_STATS_EWRITE 0x19A00001u

// The current task's context for the three-way task messages: 0 a transaction with a terminal, 1 a
// transaction without one, 2 no transaction (or no task control area); the ids as terminated texts.
struct StoRE_TaskInserts {
    int32_t Context;
    char Tran[5];
    char Term[5];
};
StoRE_TaskInserts StoRE_TaskContext(void);

// ---- quickcell pools ----
// Fixed-size cells carved from segments of region storage, kept on a free list once given back. A taker or
// giver holds the pool's mutex ("QMV4807M", taken before "QMV4801M") for the few pointer moves of a take or a
// give-back (StoRE_QCGetCell, StoRE_QCFreeCell do them); the routines below run only to grow, shrink, create
// and end a pool.

struct StoRE_QCSegment;

// A slot of a segment: its pool, its segment, then the cell, whose address users keep. While the cell is
// free its first word links the free list.
struct StoRE_QCSlot {
    RegionPtr<StoRE_QCPool> Pool; // the first slot's of the newest segment is the pool's validity mark
    RegionPtr<StoRE_QCSegment> Segment;
};
KOVA_LAYOUT_SIZE(StoRE_QCSlot, 8);

// A segment: a region block of Cells x stride + 28 bytes with the pool's tag; the slots follow this header,
// and 8 spare bytes hold the pool word of the slot past the last.
struct StoRE_QCSegment {
    char Tag[8];
    RegionPtr<StoRE_QCSegment> Next; // the next older segment
    uint32_t Cells;
    uint32_t FreeCells; // this segment's cells on the free list
};
KOVA_LAYOUT_SIZE(StoRE_QCSegment, 20);

// The pool header: a region block of 104 bytes with the pool's tag, owner component 48.
struct StoRE_QCPool {
    char Tag[8];                       // first byte 0 when the pool has none
    RegionAddr FreeList;               // the first free cell
    RegionPtr<StoRE_QCSegment> Newest; // head of the segment list, newest first
    RegionPtr<StoRE_QCSlot> Carve;     // the next slot of the newest segment not yet handed out
    SupPR_Mutex Mutex;                 // noncrucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4807M");
    uint32_t Initial;  // cells of the first segment
    uint32_t Growth;   // cells of every further segment
    uint32_t CellSize; // as asked for
    uint32_t Stride;   // slot size: cell size + 8 rounded up to 4
    uint32_t Uncarved; // cells of the newest segment not yet handed out
    uint32_t Segments;
};
KOVA_LAYOUT_SIZE(StoRE_QCPool, 104);
KOVA_LAYOUT_AT(StoRE_QCPool, FreeList, 8);
KOVA_LAYOUT_AT(StoRE_QCPool, Mutex, 20);
KOVA_LAYOUT_AT(StoRE_QCPool, Initial, 80);
KOVA_LAYOUT_AT(StoRE_QCPool, Segments, 100);

// Prepares a cell when it is first carved: 0 when it is ready, else a code that the take returns.
typedef uint32_t (*StoRE_QCConstructor)(void *cell, uint32_t cellSize, void *argument);
// Ends a cell whose segment is released or whose pool ends; its result is ignored.
typedef uint32_t (*StoRE_QCDestructor)(void *cell, uint32_t cellSize, void *argument);

// Creates a pool of cells of cellSize bytes with a first segment of initial cells, growing by growth cells,
// tagged tag (or untagged); *pool receives it. Needs no lock: a pool is created before anybody uses it.
// Returns QMV_OK; STORE_EINVALIDREQ (cell size 0 or no pointer); STORE_EQCSTORAGE (no region storage: the
// region allocation logged it; no pool exists and *pool is null).
uint32_t StoRE_QCInit(uint32_t initial, uint32_t cellSize, uint32_t growth, const char *tag,
                      StoRE_QCPool **pool);
// With the pool's mutex held and its free list empty: hands out the next never-used cell in *cell, adding a
// segment of the growth count first when none is left, after constructor (when given) accepted it.
// Returns QMV_OK; STORE_EQCSTORAGE (no room for a segment, pool unchanged) or the constructor's code (the
// slot is offered again next time); *cell is null on failure.
uint32_t StoRE_QCCellPrep(StoRE_QCPool *pool, StoRE_QCConstructor constructor, void *argument, void **cell);
// With the pool's mutex held: adds a segment of cells and makes it the one cells are carved from. Returns
// QMV_OK or the region allocation's code (pool unchanged).
uint32_t StoRE_QCPoolAlloc(StoRE_QCPool *pool, uint32_t cells);
// With the pool's mutex held, after a give-back made every cell of segment free: releases the segment (its
// cells leave the free list, destructor runs on each) unless it is the newest. Returns 1 when released, 0
// when kept. A segment that is not the pool's halts the region.
int32_t StoRE_QCPoolDeAlloc(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument,
                            StoRE_QCSegment *segment);
// Ends a pool nobody uses any more (no mutex): destructor runs on the cells on the free list, then every
// segment and the header are freed. Without force a pool with cells in use (or never carved) is left as it is
// and STORE_EQCINUSE returned. An invalid pool halts the region. Returns QMV_OK.
uint32_t StoRE_QCTerm(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, int32_t force);
// Halts the region for an invalid cell given back (msn 0) or an invalid pool or segment (msn: the caller's
// place). Does not return.
void StoRE_QCAbend(const void *address, uint32_t msn);

// A take: locks the pool's mutex, takes the first free cell or carves one (constructor as for
// StoRE_QCCellPrep) and unlocks. Returns StoRE_QCCellPrep's codes; *cell is the cell or null.
uint32_t StoRE_QCGetCell(StoRE_QCPool *pool, StoRE_QCConstructor constructor, void *argument, void **cell);
// A give-back: locks the pool's mutex, puts cell on the free list (its first word is overwritten) and, when
// that frees a whole segment, offers the segment to StoRE_QCPoolDeAlloc; unlocks. A cell that is not the
// pool's halts the region.
void StoRE_QCFreeCell(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell);
// StoRE_QCFreeCell for a pool whose cells are dear to construct: a segment that comes back whole is kept,
// its cells free and still constructed, while the wholly free segments besides the newest hold at most
// keepCells cells; past that it is released as StoRE_QCFreeCell releases it.
void StoRE_QCFreeCellKeeping(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell,
                             uint32_t keepCells);
// Calls visit(cell, argument) for every cell of every segment of pool, free and in use, newest segment first,
// and stops at the first non-zero result, which it returns (0 after the last cell). Takes no lock: for
// dumps, which read cells whatever they hold; a segment outside the region pool ends the walk.
uint32_t StoRE_QCForEachCell(StoRE_QCPool *pool, uint32_t (*visit)(void *cell, void *argument),
                             void *argument);

// ---- quickcell caches ----
// A thread's cache in front of the pools' free lists, for callers that take and give back cells often
// (StoRE_QCGetCellCached, StoRE_QCFreeCellCached): a take or give-back that the cache can serve takes no
// lock. Cells in a cache count as in use: no other taker gets them, their segments stay, and a dump sees
// them in the cache's record. Each thread's cache is a region block of its own, tagged "QMV48QCC" with the
// process and thread ids, so that the cells of a process that died can be given back
// (StoRE_QCCacheCleanUp). A pool that may not grow (growth 0) is never cached.
#define STORE_QCCACHE_TAG "QMV48QCC"
#define STORE_QCCACHE_POOLS 8 // a task thread takes cells of about six pools a call
#define STORE_QCCACHE_CELLS 8

struct StoRE_QCCacheEntry {
    RegionPtr<StoRE_QCPool> Pool; // null: unused
    uint32_t Serial;              // the pool mutex's serial when the entry was made: another, the pool ended
    uint32_t Count;               // cells in Cells, the newest last
    RegionAddr Cells[STORE_QCCACHE_CELLS];
};
KOVA_LAYOUT_SIZE(StoRE_QCCacheEntry, 44);

struct StoRE_QCCache {
    char Tag[8];      // "QMV48QCC", the block's storage tag
    uint32_t Process; // the owning process's id
    uint32_t Thread;  // the owning thread's kernel thread id
    StoRE_QCCacheEntry Entries[STORE_QCCACHE_POOLS];
};
KOVA_LAYOUT_SIZE(StoRE_QCCache, 368);
KOVA_LAYOUT_AT(StoRE_QCCache, Entries, 16);

// A take through the calling thread's cache: a cached cell when it has one, else a few free cells of the
// pool move into the cache under the pool's mutex, else one is carved (constructor as for StoRE_QCCellPrep).
// Codes as StoRE_QCGetCell's.
uint32_t StoRE_QCGetCellCached(StoRE_QCPool *pool, StoRE_QCConstructor constructor, void *argument,
                               void **cell);
// A give-back into the calling thread's cache; a full cache gives its older half back to the pool first
// (destructor as for StoRE_QCFreeCell; keepCells as for StoRE_QCFreeCellKeeping). A cell that is not the
// pool's, or that is in the cache already, halts the region.
void StoRE_QCFreeCellCached(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell,
                            uint32_t keepCells = 0);
// Gives every cell of the calling thread's cache back to its pool and frees the cache's block. A thread
// that ends does this itself.
void StoRE_QCCacheFlush(void);
// Gives back the cells cached by the threads of a process that ended (processId: its process id) and
// frees their blocks; cells of pools that ended since are dropped. Run by the process that cleans up after
// it, never for a live process. Returns the number of caches given back.
uint32_t StoRE_QCCacheCleanUp(uint32_t processId);
// A new region mapping in this process (start-up, opening the pools, shutdown): caches of the region
// before are forgotten, never touched again.
void StoRE_QCCacheForget(void);

// ---- program definitions being deleted ----
// ValidDelete of class PD: 0 allows the delete; 0x1120000E refuses it for a map or table that is loaded.
KOVA_EXPORT uint32_t StoRE_DeleteProgChk(const char *Key, void *IEntry);
// ProcessDelete of class PD: frees what the storage manager keeps of the deleted definition's program.
KOVA_EXPORT uint32_t StoRE_DeleteProgDo(const char *Key, void *IEntry);

// ---- address checks ----
// 1 when [address, address + length) lies inside the region pool or the task-shared pool (dumps check every
// block before they copy it); 0 otherwise, and without a region control area.
KOVA_EXPORT int32_t StoRE_InRegionStorage(const void *address, uint32_t length);
