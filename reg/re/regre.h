// The region definition: the settings of the whole region, one record per region. Region control builds it
// at start-up and the definition store keeps it as the one run-time entry of its class; every region process
// reads it through the region control area (RCA_Perm.RegionRecord).
// This record holds the run-time fields the built components read, in the order of the definition's entry;
// the store's entry header and the other attributes come with the definition store.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"

#include <cstdint>

// The region definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegRE_IEntry {
    RegDC_Private_t Header;
    char Key[1]; // the empty key's terminator
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Modifiable;
    uint32_t StartType;
    char Groups[10][9];
    uint16_t NumGroups; // values given
    char StartupProgList[10][9];
    uint16_t NumStartupProgList; // values given
    char ShutdownProgList1[10][9];
    uint16_t NumShutdownProgList1; // values given
    char ShutdownProgList2[10][9];
    uint16_t NumShutdownProgList2; // values given
    char DefaultUserId[9];
    uint32_t FileSystemType;
    char RDBMSInstance[9];
    uint32_t FileRSLCheck;
    uint32_t TransientDataRSLCheck;
    uint32_t TemporaryStorageRSLCheck;
    uint32_t JournalRSLCheck;
    uint32_t ProgramRSLCheck;
    uint32_t TransactionRSLCheck;
    uint32_t ESMLoad;
    char ESMModule[256];
    uint32_t FileServerProtection[8]; // RPC protection levels, always 1
    char ReleaseNum[5];
    char LocalSysId[5];
    char RegionName[9]; // set by region control at start-up
    char LocalNetworkName[9];
    uint16_t CWASize;
    uint16_t MinServer;
    uint16_t MaxServer;
    uint16_t ClassMaxTasks[10];
    uint16_t NumClassMaxTasks; // values given
    uint16_t ClassMaxTaskLim[10];
    uint16_t NumClassMaxTaskLim; // values given
    uint16_t ServerIdleLimit;
    uint32_t SafetyLevel;
    uint16_t RPCListenerThreads;
    uint16_t TSListeningThreads;
    uint32_t DateForm;
    uint16_t ClassTableSize[15];
    uint16_t NumClassTableSize; // values given
    uint32_t MaxRegionPool;
    uint32_t MaxTaskPrivatePool;
    uint32_t MaxTSHPool;
    uint16_t RegionPoolThreshold;
    uint16_t TaskShPoolThreshold;
    uint32_t TaskSHNumBuckets;
    uint32_t LoadDataNumBuckets;
    uint32_t SysDump;
    uint32_t PCDump;
    uint32_t ABDump;
    char DumpName[256];
    char CoreDumpName[256];
    char TraceDirectorySystem[256];
    char TraceDirectoryUser[256];
    uint32_t TraceFlagAux;
    uint32_t TraceFlagBuffer;
    uint32_t TraceFlagExec;
    uint32_t TraceFlagExternal;
    uint32_t TraceFlagMaster;
    uint32_t TraceFlagSystem;
    uint32_t TraceFlagUser;
    uint32_t TraceMaxSizeAux;
    uint32_t TraceMaxSizeBuffer;
    char TraceSystemSpec[256];
    uint16_t IntrospectInterval;
    uint32_t IntrospectLevel;
    uint16_t ISCDelayMinutes;
    uint16_t CATSDelayMinutes;
    uint16_t CUBSDelayMinutes;
    uint16_t CARPDelayHours;
    uint16_t ProtectPurgeDelayPeriod;
    uint16_t PurgeDelayPeriod;
    uint32_t StatsRecord;
    char StatFile[256];
    uint32_t SufficesSupported;
    uint32_t CheckpointInterval;
    char DefaultFileServer[33];
    char RecTSQFile[33];
    char RecTSQIndex[33];
    char RecTSQVol[33];
    uint32_t RecTSQPrePages;
    uint32_t RecTSQMaxRecs;
    char NonRecTSQFile[33];
    char NonRecTSQIndex[33];
    char NonRecTSQVol[33];
    uint32_t NonRecTSQPrePages;
    uint32_t NonRecTSQMaxRecs;
    char LogicalTDQFile[33];
    char LogicalTDQIndex[33];
    char LogicalTDQVol[33];
    uint32_t LogicalTDQPrePages;
    uint32_t LogicalTDQMaxRecs;
    char PhysicalTDQFile[33];
    char PhysicalTDQIndex[33];
    char PhysicalTDQVol[33];
    uint32_t PhysicalTDQPrePages;
    uint32_t PhysicalTDQMaxRecs;
    char NonRecTDQFile[33];
    char NonRecTDQIndex[33];
    char NonRecTDQVol[33];
    uint32_t NonRecTDQPrePages;
    uint32_t NonRecTDQMaxRecs;
    char LocalQProtectFile[33];
    char LocalQProtectIndex[33];
    char LocalQProtectVol[33];
    uint32_t LocalQProtectPrePages;
    uint32_t LocalQProtectMaxRecs;
    char LocalQFile[33];
    char LocalQIndex[33];
    char LocalQVol[33];
    uint32_t LocalQPrePages;
    uint32_t LocalQMaxRecs;
    uint32_t TSQAgeLimit;
    uint16_t ProgramCacheSize;
    char LocalLUName[9];
    uint32_t RegionPoolBase;
    uint32_t TaskSharedPoolBase;
    uint16_t RoutingCountdown; // runs of CFTS before it next clears shipped terminals
    uint32_t ServerSideTran;
    uint32_t AuthService; // always 1: security validates user ids and passwords
    uint32_t NameService; // always 1: partner bindings come from the endpoint map
    uint32_t AllowDebugging;
    char HTMLBrowser[256];
    uint32_t AutoinstallMode;
    uint32_t MaxConsoleSize;
    uint32_t MaxTaskCPU;
    uint32_t MaxTaskCPUAction;
    uint32_t TransDumpTrace;
    uint32_t PostScanInterval;
    char IIOPObjrefsVersion[256];
    uint32_t IIOPRequestTimeout;
    char IIOPGroupUUID[256];
    char IIOPGroupHost[256];
    char IIOPGroupPort[256];
    char IIOPGroupSSLPort[256];
    int32_t XPRecvTimeout;
    uint32_t TDPurgeInterval;
    uint32_t EAMLoad;
    char EAMModule[256];
    uint16_t ServerMemCheckInterval;
    uint16_t ServerMemCheckLimit;
};
KOVA_LAYOUT_SIZE(RegRE_IEntry, 5348);
KOVA_LAYOUT_AT(RegRE_IEntry, Key, 160);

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
    uint16_t ClassTableSize[15]; // buckets of each run-time class's hash table, 1 to 65535
    uint16_t NumGroups;          // groups installed at a cold start
    char Groups[10][9];
    uint16_t MinServer; // application servers kept running
    uint16_t Reserved_MinServer;
    uint32_t RegionPoolBase;     // mapping address of the region pool
    uint32_t TaskSharedPoolBase; // mapping address of the task-shared pool
    uint32_t FileSystemType;     // REGRE_FS_*: the file server behind the file-control switch
    uint32_t ServerSideTran;     // REGRE_OFF / REGRE_ON: server-side transactions asked for
};
enum : uint32_t { REGRE_FS_JORV = 0, REGRE_FS_QOLM = 1, REGRE_FS_ORACLE = 2 };

// Our own helper until the definition store exists: fills def with the values a first region uses (cold
// start, pools of 32 and 16 MiB with thresholds of 90 percent, GETMAIN pools of 1 MiB, 512 buckets, two
// servers, region memory always attached, trace off, dumps in "dumps" and "dumps/core", 64 buckets for every
// definition class, no groups).
void RegRE_DefaultRecord(RegRE_RegionDef *def);

// The owner's failure while these are not built.
#define REGRE_ENOT_BUILT 0x212001FFu

// Class callbacks the definition store runs.
// self-check of the class.
KOVA_EXPORT uint32_t RegRE_Introspect(int32_t Level);
// Inserts the region record into the definition store (class RD, the empty key): 0, or the store's code.
KOVA_EXPORT uint32_t RegRE_InsertRun(void *IEntry);
