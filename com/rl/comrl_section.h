// The RPC listener's section of the region control area: the call accounting every manager of the listener
// performs, its limits and its statistics items, and the client tree's root. The counters and items change
// by atomic steps, as every call takes and gives back its share; Mutex serialises the set-up and the
// statistics' output; ClientMutex guards the tree. All live in region memory, shared by every process of
// the region.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ComRL_StatItem_t {
    uint32_t Id;
    uint32_t Label; // message id of the item's title
    uint32_t Keep;  // 1: a gauge that interval statistics leave alone; 0: a counter they reset
    uint32_t Value;
};
KOVA_LAYOUT_SIZE(ComRL_StatItem_t, 16);

enum : uint32_t {
    COMRL_STAT_SYNC_FULL = 0, // a synchronous call brought SyncCalls up to SyncLimit
    COMRL_STAT_SYNC = 1,      // SyncCalls, copied when produced
    COMRL_STAT_ASYNC = 2,     // AsyncCalls, copied when produced
    COMRL_STAT_PEAK = 3,      // PeakCalls, copied when produced
    COMRL_STAT_PEAK_FULL = 4, // PeakCalls grew to SyncLimit + AsyncLimit
    COMRL_STAT_REQUESTS = 5,  // requests received
    COMRL_STAT_NONZERO = 6,   // requests that ended with a non-zero result
    COMRL_STAT_ITEMS = 7,
    COMRL_MAX_CALLS = 1000, // the most concurrent calls the listener serves
    COMRL_DEFAULT_MULTIPLE = 10,
};

struct ComRL_CCB_t;

struct ComRL_RegionSection_t {
    SupPR_Mutex Mutex; // noncrucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4101M");
    int32_t SyncCalls;
    int32_t AsyncCalls;
    int32_t SyncLimit;
    int32_t AsyncLimit;
    int32_t PeakCalls; // since the listener started; statistics never reset it
    ComRL_StatItem_t Stats[COMRL_STAT_ITEMS];
    SupPR_Mutex ClientMutex; // crucial
    SUPPR_MUTEX_SIGNATURE(ClientMutex, "QMV4102M");
    RegionPtr<ComRL_CCB_t> ClientTree;
    int32_t Calls; // SyncCalls + AsyncCalls, counted in one word, so that the peak follows it exactly
};
KOVA_LAYOUT_SIZE(ComRL_RegionSection_t, 260);
KOVA_LAYOUT_AT(ComRL_RegionSection_t, SyncCalls, 60);
KOVA_LAYOUT_AT(ComRL_RegionSection_t, PeakCalls, 76);
KOVA_LAYOUT_AT(ComRL_RegionSection_t, Stats, 80);
KOVA_LAYOUT_AT(ComRL_RegionSection_t, ClientMutex, 192);
KOVA_LAYOUT_AT(ComRL_RegionSection_t, ClientTree, 252);
KOVA_LAYOUT_AT(ComRL_RegionSection_t, Calls, 256);

// The section in this process's attached region control area.
KOVA_EXPORT ComRL_RegionSection_t *ComRL_Section(void);

// The most concurrent calls: threads when not 0, else maxServer times multiple (the decimal text of the
// multiplier setting; null, empty, 0 or not a number: 10); at most COMRL_MAX_CALLS.
KOVA_EXPORT uint32_t ComRL_MaxCalls(uint16_t threads, uint16_t maxServer, const char *multiple);
// Sets up the section for a listener serving max calls: the items at 0 with their ids, labels and keep
// flags, the mutex, no calls, AsyncLimit a tenth of max (at least 1) and SyncLimit the rest.
KOVA_EXPORT void ComRL_InitSection(ComRL_RegionSection_t *section, uint32_t max);
// Admission of one call; sync < 0 takes the default rule (synchronous while SyncCalls is below SyncLimit).
// Returns whether the call was admitted as synchronous, which ComRL_Release must be given back.
KOVA_EXPORT int32_t ComRL_Admit(ComRL_RegionSection_t *section, int32_t sync);
KOVA_EXPORT void ComRL_Release(ComRL_RegionSection_t *section, int32_t sync, int32_t result);

// Sets up and ends the client part of the section (the tree and its mutex); QMV_OK.
KOVA_EXPORT uint32_t ComRL_RegionInit(void);
KOVA_EXPORT uint32_t ComRL_RegionCleanUp(void);

struct InfST_Item;
// The terminal category's producer of the listener's seven items: the live counts copied into their items,
// then {id, label, value} of each into items; interval output (type 1) zeroes the counters afterwards.
// Returns 0. A category other than the terminal one, a format other than summary or an unknown type halt
// the region (U5701).
KOVA_EXPORT uint32_t ComRL_ProduceStats(uint32_t category, uint32_t format, const char *key, uint32_t type,
                                        InfST_Item *items);
#define COMRL_TERM_CATEGORY 0x2CC18000u
