// The region definition: the settings of the whole region, one record per region. Region control builds it
// at start-up and the definition store keeps it as the one run-time entry of its class; every region process
// reads it through the region control area (RCA_Perm.RegionRecord).
// This record holds the run-time fields the built components read, in the order of the definition's entry;
// the store's entry header and the other attributes come with the definition store.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    REGRE_START_COLD = 0,
    REGRE_START_AUTO = 1,
};

enum : uint32_t {
    REGRE_SAFETY_NORMAL = 0,
    REGRE_SAFETY_GUARD = 1, // detaching region memory protects only its first and last pages
    REGRE_SAFETY_NONE = 2,  // region memory stays attached for good
};

enum : uint32_t {
    REGRE_OFF = 0,
    REGRE_ON = 1,
};

struct RegRE_RegionDef {
    uint32_t StartType; // REGRE_START_*
    uint16_t MaxServer; // most application servers, 1 to 65535
    uint16_t Reserved_6;
    uint32_t SafetyLevel;         // REGRE_SAFETY_*
    uint32_t MaxRegionPool;       // bytes of the region pool
    uint32_t MaxTSHPool;          // bytes of the task-shared pool
    uint16_t RegionPoolThreshold; // percent in use at which the region pool is short on storage
    uint16_t TaskShPoolThreshold; // the same for the task-shared pool
    uint32_t TaskSHNumBuckets;    // buckets of the task-shared hash table
    uint32_t LoadDataNumBuckets;  // buckets of the load-data hash table
    char DumpName[256];           // dump directory below the region directory
    char CoreDumpName[256];       // its core-dump subdirectory, where tracebacks go
    char TraceDirectorySystem[256];
    char TraceDirectoryUser[256];
    uint32_t TraceFlagAux; // REGRE_OFF / REGRE_ON
    uint32_t TraceFlagBuffer;
    uint32_t TraceFlagExec;
    uint32_t TraceFlagExternal;
    uint32_t TraceFlagMaster;
    uint32_t TraceFlagSystem;
    uint32_t TraceFlagUser;
    uint32_t TraceMaxSizeAux;    // bytes
    uint32_t TraceMaxSizeBuffer; // bytes
    char TraceSystemSpec[256];   // trace levels by component
    uint32_t MaxConsoleSize;     // bytes of a console or symptom file, 0 for no limit
    uint32_t MaxTaskPrivatePool; // bytes of each process's GETMAIN pool (the main region process: 1 MiB)
};

// Our own helper until the definition store exists: fills def with the values a first region uses (cold
// start, pools of 32 and 16 MiB with thresholds of 90 percent, GETMAIN pools of 1 MiB, 512 buckets, two
// servers, region memory always attached, trace off, dumps in "dumps" and "dumps/core").
void RegRE_DefaultRecord(RegRE_RegionDef *def);
