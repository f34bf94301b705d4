// The front-end programming interface's section of the region control area: its region section (installed
// word, SPI and wait-queue locks, listener state, block segments) and, after it, the table manager's anchor,
// which every process of the region finds at the same address. Layout only: kon/co places it.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ComLU_SegmentHeader;
struct ComLU_TableDesc;

// A lock that one thread of one process may take again while it holds it: the gate stays held from the
// outermost acquire to the matching release; the guard is held only while the owner fields are read or
// written. Both mutexes bear the name of the lock that embeds this one.
struct FEPIRecursiveLock {
    SupPR_Mutex Gate;
    SupPR_Mutex Guard;
    uint32_t OwnerPid; // 0 when free
    uint32_t OwnerTid; // system thread id, 0 when free
    uint32_t Depth;
};
KOVA_LAYOUT_SIZE(FEPIRecursiveLock, 132);
KOVA_LAYOUT_AT(FEPIRecursiveLock, Guard, 60);
KOVA_LAYOUT_AT(FEPIRecursiveLock, OwnerPid, 120);
KOVA_LAYOUT_AT(FEPIRecursiveLock, Depth, 128);

struct FEPIRegionSection {
    uint32_t Installed; // 1 once the listener process has started the interface
    FEPIRecursiveLock SpiLock;
    SUPPR_MUTEX_SIGNATURE(SpiLock, "QMV1094M");
    FEPIRecursiveLock WaitQueueLock;
    SUPPR_MUTEX_SIGNATURE(WaitQueueLock, "QMV1095M");
    char ListenerState; // 'A' active, 'D' down
    uint8_t Reserved_269[3];
    RegionPtr<ComLU_SegmentHeader> PoolMemberSegment;
    RegionPtr<ComLU_SegmentHeader> WaitQueueSegment;
};
KOVA_LAYOUT_SIZE(FEPIRegionSection, 280);
KOVA_LAYOUT_AT(FEPIRegionSection, SpiLock, 4);
KOVA_LAYOUT_AT(FEPIRegionSection, WaitQueueLock, 136);
KOVA_LAYOUT_AT(FEPIRegionSection, ListenerState, 268);
KOVA_LAYOUT_AT(FEPIRegionSection, PoolMemberSegment, 272);
KOVA_LAYOUT_AT(FEPIRegionSection, WaitQueueSegment, 276);

#define COMLU_PROCESS_SLOTS 100
#define COMLU_TABLES 10

// A process registered with the table manager.
struct ComLU_ProcessSlot {
    uint32_t Pid; // 0: the slot is free
    uint32_t Opened[COMLU_TABLES];
};
KOVA_LAYOUT_SIZE(ComLU_ProcessSlot, 44);

// The table manager's anchor.
struct ComLU_Tmab {
    ComLU_ProcessSlot Slots[COMLU_PROCESS_SLOTS];
    RegionPtr<ComLU_TableDesc> Tables[COMLU_TABLES];
    RegionPtr<ComLU_SegmentHeader> FreeList;
    RegionPtr<ComLU_SegmentHeader> InUseList;
    RegionPtr<ComLU_SegmentHeader> TablesChain;
    RegionPtr<ComLU_SegmentHeader> LockWaitChain;
    RegionAddr OrphanBackLink; // takes the unlinking writes of a deleted record's waiters; never read
    FEPIRecursiveLock Lock;
    SUPPR_MUTEX_SIGNATURE(Lock, "QMV1091M");
};
KOVA_LAYOUT_SIZE(ComLU_Tmab, 4592);
KOVA_LAYOUT_AT(ComLU_Tmab, Tables, 4400);
KOVA_LAYOUT_AT(ComLU_Tmab, FreeList, 4440);
KOVA_LAYOUT_AT(ComLU_Tmab, TablesChain, 4448);
KOVA_LAYOUT_AT(ComLU_Tmab, OrphanBackLink, 4456);
KOVA_LAYOUT_AT(ComLU_Tmab, Lock, 4460);

// The whole section: the region section, then the anchor, then reserved bytes.
struct ComLU_RCASection {
    FEPIRegionSection Section;
    ComLU_Tmab Tmab;
    uint8_t Reserved[5084 - 280 - 4592];
};
KOVA_LAYOUT_SIZE(ComLU_RCASection, 5084);
KOVA_LAYOUT_AT(ComLU_RCASection, Tmab, 280);
