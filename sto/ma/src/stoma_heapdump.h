// The debug heap's leak records (internal to the storage manager; set-up and clean-up are in stoma.h): the
// heap-dump block "QMV60HDB" (in a shared heap, its address in the storage-pool section), one slot per pool
// (1 to 30 the private pools of the processes with those identities, 31 the region pool, 32 the task-shared
// pool), and per enabled slot a shared debug area of one record per live block. The debug heap operations do
// the plain heap operation and keep the records.
#pragma once

#include "base/kovabase.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/ma/src/stoma_heap.h"
#include "sto/ma/stoma.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_procmutex.h"

#include <cstdint>

enum : uint32_t {
    STOMA_SLOT_RUNTIME = 31,           // the region pool's slot
    STOMA_SLOT_TASK_SHARED = 32,       // the task-shared pool's slot
    STOMA_LAST_PRIVATE_SLOT = 30,      // private pools of identities 1 to 30; others keep no records
    STOMA_DEBUG_RECORDS = 65536,       // records in a debug area
    STOMA_DEBUG_AREA_SIZE = 0x2900000, // 65,536 records of 656 bytes
    STOMA_DEBUG_KIND_ALLOC = 1,        // a record made by an allocation
    STOMA_DEBUG_KIND_REALLOC = 2,      // made by a resize
    STOMA_DEBUG_TRACE_SIZE = 640,
};

// One pool's slot (region memory, in the heap-dump block).
struct StoMA_HeapDumpSlot {
    SupPR_ProcMutex Lock; // serialises the slot's debug area across the region's processes
    uint32_t Enabled;     // 1 while leak records are kept for the slot
    int32_t ShMemId;      // the slot number once the debug area exists, 0 before
    uint32_t Reserved[2];
    uint32_t RecordCount; // STOMA_DEBUG_RECORDS once the area exists
    // Nonzero (the slot number) while a process has the area mapped for an operation. The area's address
    // is that process's own and stays in its pool table: no other process could follow it.
    uint32_t Base;
};
KOVA_LAYOUT_SIZE(StoMA_HeapDumpSlot, 44);

struct StoMA_HeapDumpBlock {
    char Signature[8];    // "QMV60HDB"
    uint32_t GeneralFlag; // 1 when KOVAHEAPDUMP was set at set-up; nothing consults it
    StoMA_HeapDumpSlot Slots[STOMA_NUMHEAPDUMPSLOTS]; // slot n at index n - 1
};
KOVA_LAYOUT_SIZE(StoMA_HeapDumpBlock, 1420);

// One live block of a debug area (65,536 of them back to back).
struct StoMA_DebugRecord {
    uint32_t Kind;                         // STOMA_DEBUG_KIND_*
    uint32_t Address;                      // the caller's address of the block
    uint32_t Size;                         // the requested size
    uint32_t Time;                         // seconds when the record was made; 0 marks a free record
    uint8_t Trace[STOMA_DEBUG_TRACE_SIZE]; // for the stack-walk hook, which records nothing here
};
KOVA_LAYOUT_SIZE(StoMA_DebugRecord, 656);
static_assert(sizeof(StoMA_DebugRecord) * STOMA_DEBUG_RECORDS == STOMA_DEBUG_AREA_SIZE);

// The heap-dump block, or null while there is none (the usual case: then the debug operations are the plain
// ones, and callers on a hot path go to those straight away).
inline StoMA_HeapDumpBlock *StoMA_HeapDumpBlockNow() {
    return ConCO_RCAptr != nullptr ? static_cast<StoMA_HeapDumpBlock *>(ConCO_RCAptr->StoMA.HeapDump.get())
                                   : nullptr;
}

// The plain heap operations (the caller serialises the heap) with the slot's leak records kept, under the
// slot's lock; their results are the plain operations'. Without a heap-dump block they are the plain ones.
KOVA_EXPORT uint32_t StoMA_HeapDebugMalloc(StoMA_HeapHeader *heap, uint32_t size, void **result);
KOVA_EXPORT uint32_t StoMA_HeapDebugFree(StoMA_HeapHeader *heap, void *address);
KOVA_EXPORT uint32_t StoMA_HeapDebugRealloc(StoMA_HeapHeader *heap, void *address, uint32_t size,
                                            void **result);
// Creates slot n's debug area, mapped in this process (the caller holds the slot's lock). 1 when created,
// else 0.
KOVA_EXPORT int32_t StoMA_InitDebugArea(uint32_t slot);
