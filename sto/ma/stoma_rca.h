// The storage-pool section of the region control area, StoMA_RCA, and the pool handle it holds (also kept in
// each task control area for the process's private pool). Layout only, for the control areas and the readers
// of the section; the operations are in stoma.h.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct StoMA_HeapHeader;

// Pool kinds.
enum : uint32_t {
    STOMA_TYPE_TASK_SHARED = 0,  // pool 32; head: the master trace area
    STOMA_TYPE_TASK_PRIVATE = 1, // process memory
    STOMA_TYPE_KOVA_RUNTIME = 2, // pool 31; head: the region control area
};

// Bytes at a pool's head that its heap never hands out.
enum : uint32_t {
    STOMA_RUNTIME_HEAD = 21632,        // the region control area rounded up to 16
    STOMA_TASKSHARED_HEAD = 4380,      // the master trace area
    STOMA_MAIN_PRIVATE_SIZE = 1048576, // the main region process's private pool, whatever was asked
};

// A pool handle (region memory).
struct PoolHandle {
    SupPR_Mutex Mutex; // crucial held only while the heap is set up
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV6002M");
    uint32_t InUse; // 1 while the slot holds a live handle
    uint32_t Kind;
    uint32_t Size; // bytes from Base, reserved head included
    uint32_t Reserved;
    RegionAddr Base; // start of the pool; for the region pool also the region control area
    int32_t ShMemId; // pool number of a shared pool, -1 for a private one
    RegionPtr<StoMA_HeapHeader> Heap;
};
KOVA_LAYOUT_SIZE(PoolHandle, 88);

using StoMA_PoolHandlePtr = RegionPtr<PoolHandle>;

#define STOMA_NULLPOOL (static_cast<PoolHandle *>(nullptr))
// StoMA_Init's answer when a shared pool cannot be mapped at its fixed address: not a handle.
#define STOMA_POOL_UNMAPPED (reinterpret_cast<PoolHandle *>(uintptr_t(1)))

#define STOMA_HANDLE_SLOTS 3

// The storage-pool section of the region control area.
struct StoMA_RCA {
    char Signature[8]; // "QMV60MBP"
    SupPR_Mutex Mutex; // noncrucial guards the slots' in-use words
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV6001M");
    PoolHandle Slots[STOMA_HANDLE_SLOTS];
    RegionAddr HeapDump; // the heap-dump block "QMV60HDB", or 0
};
KOVA_LAYOUT_SIZE(StoMA_RCA, 336);
KOVA_LAYOUT_AT(StoMA_RCA, Slots, 68);
