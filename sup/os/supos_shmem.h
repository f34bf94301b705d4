// Shared-memory pools: numbered POSIX shared-memory objects that every region process maps at the same fixed
// address, so addresses stored inside them hold in all processes; page protection keeps a mapped pool out of
// reach of application code. Also free-standing named mappings.
// Every pool but 32 begins with a 4-byte word holding the mapping's size: callers work with the user area 4
// bytes after the start of the mapping (pool 32: the mapping itself).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define STOMA_NUMHEAPDUMPSLOTS 32 // highest pool number

enum : int32_t {
    SUPOS_POOL_DEBUG =
        1, // the first heap-debugging area (pools 1 to 30), mapped by an attach without address
    SUPOS_POOL_REGION = 31,      // the region pool: its user area begins with the region control area
    SUPOS_POOL_TASK_SHARED = 32, // the task-shared pool: no header word
};

// Return codes; each also stores the system error number through the error argument when one is given.
enum : uint32_t {
    SUPOS_SHMEM_ECREATE = 0x1D200032u, // creating or opening the object failed
    SUPOS_SHMEM_EMAP = 0x1D200033u,    // mapping it, or making its pages accessible, failed
    SUPOS_SHMEM_EDETACH = 0x1D200034u, // making its pages inaccessible failed
    SUPOS_SHMEM_ECLOSE = 0x1D200035u,  // unmapping, closing or unlinking it failed
};

// Text size that holds any mapping name, terminator included.
#define SUPOS_SHMEM_NAME_SIZE 288

// One pool as this process has it. Process memory.
struct SupOS_ShMemSlot {
    uint32_t Size = 0;      // bytes of the mapping, header word included
    void *Base = nullptr;   // start of the mapping in this process
    int32_t MapHandle = -1; // descriptor of the object, -1 while none is open
};
// Indexed by pool number 0 to STOMA_NUMHEAPDUMPSLOTS. Used by process start-up and shutdown on one thread,
// and for pool 31 under the memory share lock; not guarded otherwise.
KOVA_EXTERN_DATA SupOS_ShMemSlot SupOS_ShMemArray[STOMA_NUMHEAPDUMPSLOTS + 1];

// A named mapping, owned by the caller (process memory; 280 bytes with 32-bit handles, 288 here).
struct SupOS_NamedShMem {
    int32_t MapHandle; // descriptor of the object
    uint32_t Reserved; // left alone by these operations
    void *View;        // the mapped address
    uint32_t Size;     // bytes; set by the caller before creation, set by an open to the object's size
    char Name[260];
    uint32_t Created; // 1 when the creation made a new object, 0 when one of that name existed
};

// Writes "KOVA_NAMEDMEM_<name>" when named is nonzero, else the pool name "KOVA_<region>_<pool>_POOL", into
// buffer (SUPOS_SHMEM_NAME_SIZE bytes). Returns buffer.
KOVA_EXPORT char *SupOS_SharedMemName(int32_t pool, char *buffer, const char *name, int32_t named);

// Creates pool `pool` with a user area of size bytes, its mapping starting at address (0: the system chooses;
// below 2 GiB for pools 31 and 32), and records it in the pool's slot. An object of the name that exists is
// used as it is (start-up removes stale ones first, SupOS_SharedMemUnlink). Stores the user area and the id
// (the pool number). Returns 0, SUPOS_SHMEM_ECREATE (also when the memory cannot be had) or SUPOS_SHMEM_EMAP
// (the address range is in use: nothing is left mapped or open, the slot is unchanged).
// A pool number outside 0 to 32 halts the region.
KOVA_EXPORT uint32_t SupOS_SharedMemCreate(uint32_t size, void *address, void **userArea, int32_t pool,
                                           int32_t *id, int32_t *error);
// Maps the existing pool `pool` with its user area at userArea (0: the system chooses) and records it.
// id must equal pool (else the region halts). Returns 0, SUPOS_SHMEM_ECREATE or SUPOS_SHMEM_EMAP.
KOVA_EXPORT uint32_t SupOS_SharedMemOpen(void *userArea, void **userAreaResult, int32_t pool, int32_t id,
                                         int32_t *error);
// Makes the pool's pages inaccessible to this process. For pool 31 the region definition's SafetyLevel
// (through ConCO_RCAptr) is read first: nonzero protects only the first and the last 4096 bytes. userArea
// must be the pool's recorded user area (else the region halts). Returns 0 or SUPOS_SHMEM_EDETACH.
KOVA_EXPORT uint32_t SupOS_SharedMemDetach(int32_t id, void *userArea, int32_t *error);
// Makes the pages accessible (read and write) again, as the last detach of this process protected them.
// With userArea 0, maps pool id (a heap-debugging area, 1 to 30) by name wherever the system chooses when
// this process has not mapped it yet, and returns its user area; pools 31 and 32 are refused (EINVAL).
// Returns 0 or SUPOS_SHMEM_EMAP.
KOVA_EXPORT uint32_t SupOS_SharedMemAttach(int32_t id, void *userArea, void **userAreaResult, int32_t *error);
// Does nothing; returns 0.
KOVA_EXPORT uint32_t SupOS_SharedMemAttachInRdMode(int32_t id, void *userArea, void **userAreaResult,
                                                   int32_t *error);
// Unmaps the pool and closes its object in this process; the object lives on while another process has it
// mapped, and its name until SupOS_SharedMemUnlink. Returns 0 or SUPOS_SHMEM_ECLOSE (also for a pool that
// this process has not open).
KOVA_EXPORT uint32_t SupOS_SharedMemDestroy(int32_t id, int32_t *error);
// Removes the pool's name, so that the object goes once no process has it mapped and the next creation starts
// from a fresh, zeroed object. A name that does not exist counts as removed. Returns 0 or SUPOS_SHMEM_ECLOSE.
KOVA_EXPORT uint32_t SupOS_SharedMemUnlink(int32_t pool, int32_t *error);

// Creates (or opens, Created 0) the named mapping of record->Size bytes and maps it into View. The error
// argument receives EEXIST when the object existed and 0 when it was made. Returns 0, SUPOS_SHMEM_ECREATE or
// SUPOS_SHMEM_EMAP.
KOVA_EXPORT uint32_t SupOS_NamedSharedMemCreate(SupOS_NamedShMem *record, int32_t *error);
// Opens the existing named mapping and maps it whole into View, setting Size. Returns 0, SUPOS_SHMEM_ECREATE
// or SUPOS_SHMEM_EMAP.
KOVA_EXPORT uint32_t SupOS_NamedSharedMemOpen(SupOS_NamedShMem *record, int32_t *error);
// Unmaps View (its Size bytes) and closes the object. Returns 0 or SUPOS_SHMEM_ECLOSE.
KOVA_EXPORT uint32_t SupOS_NamedSharedMemClose(SupOS_NamedShMem *record, int32_t *error);
// Removes the mapping's name (it outlives its last user otherwise). Returns 0 or SUPOS_SHMEM_ECLOSE.
KOVA_EXPORT uint32_t SupOS_NamedSharedMemUnlink(const SupOS_NamedShMem *record, int32_t *error);
