// File control's sections of the region and task control areas: DamFI_RCASection (the region-wide
// statistics and their mutex "QMV2101M", the pool FRTEs are taken from) and DamFI_TCASection (the task's
// file-control words: its registration with the unit of work, its task file records and the open it has in
// progress). Layout only: kon/co and tas/ta place them.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sto/re/store_rca.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct DamFI_TaskFile;
struct StoRE_QCPool;

// The seven statistics items of a file and of the region, in this order.
enum : uint32_t {
    DAMFI_STAT_READ = 0,
    DAMFI_STAT_WRITE = 1,
    DAMFI_STAT_BROWSE = 2, // READNEXT and READPREV
    DAMFI_STAT_DELETE = 3,
    DAMFI_STAT_REWRITE = 4,
    DAMFI_STAT_OPEN = 5,
    DAMFI_STAT_CLOSE = 6,
    DAMFI_STAT_ITEMS = 7,
};

// `DamFI_RCA`: counts are increased atomically, so none is lost between servers; Mutex keeps two
// statistics runs apart.
struct DamFI_RCASection {
    SupPR_Mutex Mutex; // noncrucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV2101M");
    StoRE_StatsItem RegionStats[DAMFI_STAT_ITEMS];
    RegionPtr<StoRE_QCPool> FRTEPool; // "QMV21FRP": FRTEs of keys up to DAMFI_FRTE_POOLED_KEY bytes
};
KOVA_LAYOUT_SIZE(DamFI_RCASection, 176);
KOVA_LAYOUT_AT(DamFI_RCASection, RegionStats, 60);
KOVA_LAYOUT_AT(DamFI_RCASection, FRTEPool, 172);

// `TCA_DamFI`: its region address is the data word of file control's unit-of-work registration.
struct DamFI_TCASection {
    uint32_t Initialised;              // DamFI_TaskInit ran for this task
    uint32_t Registered;               // registered with the task's current unit of work
    RegionPtr<DamFI_TaskFile> TCAList; // the task's file records, newest first
    RegionAddr OpenInProgress;         // use control of the file this task is opening, or null
};
KOVA_LAYOUT_SIZE(DamFI_TCASection, 16);
