// Intersystem support's section of the region control area: the region's intersystem statistics with their
// mutex "QMV3001M", then the eye-catcher, the transport anchor and the routing start flag with its mutex.
// Layout only: kon/co places it; the counters' ids are shared with the connection definitions' items.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sto/re/store_rca.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

#define COMSU_STAT_ITEMS 33

// The counters interval control keeps, in the region's table and in the local system's connection
// definition alike.
enum : uint32_t {
    COMSU_STAT_QUEUED_ICES = 0x3000Cu,      // interval control elements queued now
    COMSU_STAT_ENQ_RESOURCES = 0x3000Du,    // ENQ lock resources created
    COMSU_STAT_QUEUED_ICES_PEAK = 0x3000Eu, // the most queued at once
    COMSU_STAT_ENQ_WAITS = 0x3000Fu,        // ENQ requests that waited
    COMSU_STAT_LOCK_WAITS = 0x30010u,       // internal lock requests that waited
};

struct ComSU_RCASection {
    SupPR_Mutex StatsMutex; // noncrucial: every change of Stats is made under it
    SUPPR_MUTEX_SIGNATURE(StatsMutex, "QMV3001M");
    StoRE_StatsItem Stats[COMSU_STAT_ITEMS];
    char Eyecatcher[8];    // "QMV30RRD", no terminator
    RegionAddr XData;      // the transport anchor; null until it is made
    uint32_t CFTSStarted;  // 1 once routing scheduled its first run, under CFTSMutex
    SupPR_Mutex CFTSMutex; // noncrucial
    SUPPR_MUTEX_SIGNATURE(CFTSMutex, "QMV3002M");
};
KOVA_LAYOUT_SIZE(ComSU_RCASection, 664);
KOVA_LAYOUT_AT(ComSU_RCASection, Stats, 60);
KOVA_LAYOUT_AT(ComSU_RCASection, Eyecatcher, 588);
