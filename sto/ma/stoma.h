// Storage pools: one contiguous area per pool, described by a pool handle, whose space the pool heap hands
// out. The region pool (region control area at its head) and the task-shared pool are shared memory at fixed
// addresses, their handles in slots of the storage-pool section of the region control area; each process's
// private pool has its handle in its task control area. This layer hands out raw storage and takes no lock
// around heap operations: callers serialise each pool's heap with a mutex of their own.
#pragma once

#include "base/kovabase.h"
#include "sto/ma/stoma_rca.h"
#include "sup/os/supos_shmem.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct RegRE_IEntry;

// Creates a pool of kind with room for size bytes in its heap; a shared pool is mapped with its start at base
// (ConCO_RegionPoolBase or ConCO_TaskSharedPoolBase), a private one in process memory in its window
// (stoma_window.h). Creating the region pool also creates the region control area at its base and sets
// ConCO_RCAptr; the task-shared pool needs it. count and the region definition have no effect. Returns the
// handle in its slot, STOMA_NULLPOOL (failure reported; nothing left behind) or STOMA_POOL_UNMAPPED (the
// shared pool could not be mapped at base).
PoolHandle *StoMA_Init(uint32_t kind, uint32_t count, uint32_t size, uint32_t base, RegRE_IEntry *def);
// Ends a pool: frees its slot and, for a shared pool, unmaps it and removes it. Nothing of a private pool is
// released. An invalid handle abends the task (A57A). Ending the region pool ends the region control area.
void StoMA_Term(PoolHandle *handle);
// Moves the filled-in template *handle into a slot (setting up the region control area first for the
// region pool); on return *handle is the slot, or null. Returns 1 when a slot was taken, else 0 (reported).
int32_t StoMA_GetRealHandle(PoolHandle **handle);
// 1 when handle is a live slot of the section, or this process's private handle (any handle in the
// application manager, log daemon, recovery manager and listener manager, which end other processes'
// private pools); else 0.
int32_t StoMA_HandleValid(PoolHandle *handle);
// 1 when address is a multiple of 4 and [address, address + length) lies in the pool, head included; else 0.
KOVA_EXPORT int32_t StoMA_ChkAddr(const void *address, uint32_t length, PoolHandle *handle);
// Leak figures: 0 the task-shared heap's bytes in use, 1 this process's GETMAIN heap's, 2 the process's
// memory counter, 3 0xFFFFFFFF, any other 0.
KOVA_EXPORT uint32_t StoMA_GetLeakInfo(int32_t type);
// The test of StoMA_ChkAddr for a pool at base of size bytes, for callers that keep both: in the native
// width and without a sum that could wrap, so an address beyond 4 GiB whose low word falls inside the pool
// is not in it.
inline bool StoMA_InPool(const void *address, uint32_t length, uintptr_t base, uintptr_t size) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    return a % 4 == 0 && a >= base && length <= size && a - base <= size - length;
}

// Raw storage from the pool's heap: at least *size bytes, 8 past a 16-byte boundary, or null (reported).
void *StoMA_Alloc(PoolHandle *handle, const uint32_t *size);
// Returns storage to the heap; size is the caller's record, for the trace only. A refused free is reported.
void StoMA_Free(PoolHandle *handle, void *address, uint32_t size);
// Resizes storage to *newSize bytes; the new address or null (the old block then stays, unless *newSize was
// 0, which frees it). oldSize is for the trace only.
void *StoMA_Realloc(PoolHandle *handle, void *address, uint32_t oldSize, const uint32_t *newSize);

// Makes shared pool id usable in this process at address (its user area); stores the base when base is not
// null. Returns 0 or the system error number.
uint32_t StoMA_Attach(int32_t id, void *address, void **base);
// Makes the pool of a shared handle unusable in this process. Returns 0 or the system error number (EINVAL
// for a private handle).
uint32_t StoMA_Detach(PoolHandle *handle);
// The storage pools' dump routine: part 0 writes the section's first 68 bytes (record 3440) and each of the
// three slots (3441), stopping at the first write that fails; part 1 this process's private handle. Returns
// 0 or the failing write's code; 0x1A200003 for another part; 0x1A200008 when an exception ended the dump.
uint32_t StoMA_Dump(int32_t part);
// Writes one pool handle as a dump record of 88 bytes (3441); the write's result.
uint32_t StoMA_DmpHandle(PoolHandle *handle);
// The dump writer the two use: InfDU_Write (tests record through it).
extern uint32_t (*StoMA_DumpWrite)(uint16_t record, const void *data, uint32_t length);
// Unmaps and removes shared pool id (its name too: the storage manager ends pools only at region end or
// when start-up fails). Returns 1 when removed, 0 on failure (reported).
int32_t StoMA_DestroyShMemId(int32_t id);

// ---- leak debugging ----
// The memory figure leak debugging logs around program runs and commands: type 0 task-shared storage in
// use, 1 task-private storage in use, 2 the process heap in use, 3 the descriptor limits (no figure).
enum : uint32_t {
    STOMA_LEAK_TASKSHARED = 0,
    STOMA_LEAK_TASKPRIVATE = 1,
    STOMA_LEAK_HEAP = 2,
    STOMA_LEAK_FDS = 3
};

// ---- the debug heap's leak records ----
// 1 when one of KOVAHEAPDUMP, KOVADUMPRUNTIME, KOVADUMPSHARED, KOVADUMPAPPSERVER is set.
int32_t StoMA_HeapDumpWanted(void);
// Places the heap-dump block in heap (a shared pool's, serialised by the caller), its address in the
// storage-pool section, and reads which slots are enabled. 1 when the block was made, 0 when the heap had
// no room (nothing else changes). From then on the pools' allocations, frees and resizes keep leak records.
KOVA_EXPORT int32_t StoMA_SetupHeapDump(StoMA_HeapHeader *heap);
// Removes this process's own slot's debug area and, in the process of identity 1, those of slots 31 and 32;
// a line on standard error for each. Nothing without a heap-dump block. Region memory attached.
KOVA_EXPORT void StoMA_CleanUp(void);
