// Open listener: the control block and registry that open-listener programs (outside the region) keep in
// the region pool, the clean-up of a listener's entry, the stop event an open listener takes at shutdown and
// the note on a dead server that ran an open-listener request. The records' layouts are fixed: outside
// programs read and write them.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct TCA;

enum : uint32_t { KOVA_COMP_OL = 106 };
enum : uint32_t { COMOL_CHAINS = 100 };

struct ComOL_ListenerEntry_t;

// One per region, anchored in the region control area (ComOL_Anchor); never freed.
struct ComOL_RegionArea_t {
    char Tag[8];       // "QMV106RC"
    SupPR_Mutex Mutex; // crucial: the listener chain (head and every entry's links)
    // The TCP/IP region area holds "QMV1061M": one signature names one mutex.
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1062M");
    RegionPtr<ComOL_ListenerEntry_t> First;
    char RegionName[9]; // nine zeros when the name is not known
    uint8_t Reserved[3];
};
KOVA_LAYOUT_AT(ComOL_RegionArea_t, Mutex, 8);
KOVA_LAYOUT_AT(ComOL_RegionArea_t, First, 68);
KOVA_LAYOUT_AT(ComOL_RegionArea_t, RegionName, 72);
KOVA_LAYOUT_SIZE(ComOL_RegionArea_t, 84);

// One request a listener has in progress; only these fields are the region's to read.
struct ComOL_RequestBlock_t {
    char Tag[8];
    uint8_t Listener1[84];
    RegionAddr Owned; // a region block owned by the request, or null
    uint8_t Listener2[20];
    RegionPtr<ComOL_RequestBlock_t> Next;
};
KOVA_LAYOUT_AT(ComOL_RequestBlock_t, Owned, 92);
KOVA_LAYOUT_AT(ComOL_RequestBlock_t, Next, 116);
KOVA_LAYOUT_SIZE(ComOL_RequestBlock_t, 120);

// One per running open-listener process, chained both ways from the area.
struct ComOL_ListenerEntry_t {
    char Tag[8];
    int32_t ProcessId; // the key
    uint8_t Listener1[4];
    RegionPtr<ComOL_RequestBlock_t> Chains[COMOL_CHAINS];
    uint8_t Listener2[52];
    RegionPtr<ComOL_ListenerEntry_t> Prev;
    RegionPtr<ComOL_ListenerEntry_t> Next;
};
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, ProcessId, 8);
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, Chains, 16);
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, Prev, 468);
KOVA_LAYOUT_AT(ComOL_ListenerEntry_t, Next, 472);
KOVA_LAYOUT_SIZE(ComOL_ListenerEntry_t, 476);

// Region start: makes the area and anchors it; a region without it halts (A401).
KOVA_EXPORT void ComOL_Initialise(void);
// For an open-listener program as it ends: unlinks the entry of processId and frees it with every request
// block still chained from it. A process id without an entry does nothing. The records are the listener's:
// an entry or block that is not a live region block is left alone and ends its walk.
KOVA_EXPORT void ComOL_CleanUpOPENListener(int32_t processId);
// Frees one request block and the block it owns (processId is not used).
KOVA_EXPORT void ComOL_CleanUpRequestBlock(ComOL_RequestBlock_t *block, int32_t processId);
// Event 11 in an open-listener process: calls the stop callback its process block records with 1. pib is the
// block's region word; a block that is not this process's is refused.
KOVA_EXPORT void ComOL_StopListener(uint32_t pib, uint32_t eventWord);
// After an application server died: a line on standard error when it was running an open-listener request.
KOVA_EXPORT void ComOL_ASTerminated(TCA *tca);
