// The scheduler's section of the region control area (TSRCA), its work items (WI) and server entries (ASE):
// every region process schedules and takes work through these records in the region pool. QueueMutex
// guards the section (but PendingStarts and AMCond, which AMMutex guards) and every linked item and entry;
// QueueMutex comes before AMMutex.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct StoRE_QCPool;

// A circular doubly linked list: a head is the same pair as an element's first two words; an empty list's
// head points to itself both ways.
struct ConTS_Link {
    RegionPtr<ConTS_Link> Next;
    RegionPtr<ConTS_Link> Prev;
};

enum : uint32_t {
    CONTS_CLASSES = 11, // transaction classes 0 (none) to 10
    CONTS_NOOFTASKNUMBERRANGE = 5,
    CONTS_TASKNUMBER_LIMIT = 99999, // task numbers stay below it
    CONTS_STATS_ITEMS = 1 + 60,     // the header item and 6 kinds by 10 classes
};

struct ConTS_ClassCount {
    uint32_t Running; // handed to a server or taken by one, not finished
    uint32_t Queued;  // in the wait queue
};

struct ConTS_StatsItem {
    uint32_t Kind;
    uint32_t Label;
    uint32_t Keep;
    uint32_t Value;
};

struct TSRCA {
    ConTS_Link RunQ;  // taken by a server and not finished, newest first
    ConTS_Link WaitQ; // waiting for a server: descending priority, first in first out within one
    RegionPtr<StoRE_QCPool> WIPool;
    ConTS_ClassCount ClassCount[CONTS_CLASSES];
    SupPR_Mutex QueueMutex;
    SUPPR_MUTEX_SIGNATURE(QueueMutex, "QMV3901M");
    SupPR_Cond DrainCond;
    uint32_t DrainWaiting;
    SupPR_Cond AMCond;
    SupPR_Mutex AMMutex;
    SUPPR_MUTEX_SIGNATURE(AMMutex, "QMV3902M");
    uint16_t PendingStarts;
    uint16_t Reserved_PendingStarts;
    ConTS_Link ServerList; // waiting servers, the one that began waiting last first
    RegionPtr<StoRE_QCPool> ASEPool;
    uint32_t NextTaskNumber;
    uint32_t ItemCount;
    ConTS_StatsItem Stats[CONTS_STATS_ITEMS];
    uint32_t Ranges[CONTS_NOOFTASKNUMBERRANGE];
    uint32_t CurrentIndex;
    uint32_t UpperBound;
};
KOVA_LAYOUT_SIZE(TSRCA, 1396);
KOVA_LAYOUT_AT(TSRCA, QueueMutex, 108);
KOVA_LAYOUT_AT(TSRCA, AMMutex, 308);
KOVA_LAYOUT_AT(TSRCA, NextTaskNumber, 384);
KOVA_LAYOUT_AT(TSRCA, Stats, 392);
KOVA_LAYOUT_AT(TSRCA, Ranges, 1368);
KOVA_LAYOUT_AT(TSRCA, UpperBound, 1392);

// A monitoring clock's slot in a work item: monitoring's 24-byte timer (InfEV_Timer), which lays it out.
struct ConTS_Clock {
    uint32_t Words[6];
};
KOVA_LAYOUT_SIZE(ConTS_Clock, 24);

// Work item states.
enum : uint32_t {
    CONTS_WI_NEW = 0,
    CONTS_WI_RUNNING = 1,
    CONTS_WI_PURGED = 2,
    CONTS_WI_FINISHED = 3,
    CONTS_WI_ABANDONED = 4,
};

// How the task of a folded item told its end (WI.EndKind): not yet; through its send-last data at its end;
// or it never got there and none of its work committed (its server died or it was purged), which the
// requester answers as a failure.
enum : uint8_t {
    CONTS_END_UNTOLD = 0,
    CONTS_END_TOLD = 1,
    CONTS_END_FAILED = 2,
};

// A work item: one scheduled transaction, a cell of WIPool ("QMV39WI").
struct WI {
    ConTS_Link Link; // RunQ, WaitQ or none
    SupPR_Cond DoneCond;
    uint32_t ServerId; // the server that runs it; while it waits, the one it is kept for (0: any)
    uint32_t State;
    uint32_t TaskClass;
    uint32_t TaskNumber;
    uint32_t Priority;
    char TranId[5];
    char UserId[9];
    char DeviceId[5];
    uint8_t Reserved_115;
    uint32_t SystemGroup;
    uint32_t Sync;
    RegionAddr InData;
    RegionAddr Details;
    uint32_t Fold;
    uint32_t DataLen;
    RegionAddr DataBuf;
    uint32_t DataCopied;
    char NextTranId[5];
    uint8_t RetImmOptn;
    char AbendCode[5];
    uint8_t EndKind;
    ConTS_Clock ScheduleClock;
    ConTS_Clock ServerWaitClock;
    ConTS_Clock ClassWaitClock;
    // A synchronous requester's own element on DoneCond while the item runs (Static 1): its waker finds it
    // asleep there, which proves the requester's process is there without a look at it.
    SupPR_EventElement RunWaiter;
};
KOVA_LAYOUT_SIZE(WI, 264);
KOVA_LAYOUT_AT(WI, DoneCond, 8);
KOVA_LAYOUT_AT(WI, TranId, 96);
KOVA_LAYOUT_AT(WI, SystemGroup, 116);
KOVA_LAYOUT_AT(WI, ScheduleClock, 160);
KOVA_LAYOUT_AT(WI, RunWaiter, 232);

// A server entry: one application server waiting for work, a cell of ASEPool ("QMV39ASE").
struct ASE {
    ConTS_Link Link; // ServerList
    SupPR_Cond WorkCond;
    uint32_t ServerId;
    RegionPtr<WI> HandedItem;
    // The server's own element on WorkCond (Static 1): a wait for work takes no region storage.
    SupPR_EventElement Waiter;
};
KOVA_LAYOUT_SIZE(ASE, 116);
KOVA_LAYOUT_AT(ASE, Waiter, 84);
