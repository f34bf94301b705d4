// The region definition: the settings of the whole region, one record per region. Region control builds it
// at start-up (RegRE_InitRecord) and the definition store keeps it as the one run-time entry of class RD
// (RegRE_InsertRun); every region process reads it through the region control area (RCA_Perm.RegionRecord)
// or through the class module's run-time access members.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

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
    // Our own: whether the RPC listener serves callers that prove no identity (as DefaultUserId); 0 no.
    uint32_t RPCAllowAnonymous;
    // Our own: whether a terminal whose client asks for a sign-on first (the TN3270 gateway's) runs other
    // transactions than the sign-on ones while nobody is signed on at it; 0 no.
    uint32_t TerminalAllowAnonymous;
    // Our own: failed sign-ons and password checks of one user id in a row that lock it (0: 5), and for how
    // many seconds (0: 300).
    uint16_t SignOnFailureLimit;
    uint16_t SignOnLockSeconds;
};
KOVA_LAYOUT_SIZE(RegRE_IEntry, 5360);
KOVA_LAYOUT_AT(RegRE_IEntry, Key, 160);
// Fields that other components and the attribute table read by offset.
KOVA_LAYOUT_AT(RegRE_IEntry, AmendCounter, 192);
KOVA_LAYOUT_AT(RegRE_IEntry, StartType, 200);
KOVA_LAYOUT_AT(RegRE_IEntry, Groups, 204);
KOVA_LAYOUT_AT(RegRE_IEntry, DefaultUserId, 572);
KOVA_LAYOUT_AT(RegRE_IEntry, FileSystemType, 584);
KOVA_LAYOUT_AT(RegRE_IEntry, FileServerProtection, 884);
KOVA_LAYOUT_AT(RegRE_IEntry, ReleaseNum, 916);
KOVA_LAYOUT_AT(RegRE_IEntry, RegionName, 926);
KOVA_LAYOUT_AT(RegRE_IEntry, MinServer, 946);
KOVA_LAYOUT_AT(RegRE_IEntry, MaxServer, 948);
KOVA_LAYOUT_AT(RegRE_IEntry, SafetyLevel, 996);
KOVA_LAYOUT_AT(RegRE_IEntry, ClassTableSize, 1008);
KOVA_LAYOUT_AT(RegRE_IEntry, MaxRegionPool, 1040);
KOVA_LAYOUT_AT(RegRE_IEntry, RegionPoolBase, 3484);
KOVA_LAYOUT_AT(RegRE_IEntry, TaskSharedPoolBase, 3488);
KOVA_LAYOUT_AT(RegRE_IEntry, MaxConsoleSize, 3772);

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
// FileSystemType: the file server behind the file-control switch.
enum : uint32_t { REGRE_FS_JORV = 0, REGRE_FS_QOLM = 1, REGRE_FS_ORACLE = 2 };

// Our own helper for tests and benchmarks that need a record without stanza files: fills def with the
// values a first region uses (cold start, pools of 32 and 16 MiB with thresholds of 90 percent, GETMAIN pools
// of 1 MiB, 512 buckets, two servers, region memory always attached, trace off, dumps in "dumps" and
// "dumps/core", 64 buckets for every definition class, no groups).
void RegRE_DefaultRecord(RegRE_IEntry *def);

// Class callbacks the definition store runs.
// self-check of the class: the store's walk of class RD, its code re-stamped with component 74.
KOVA_EXPORT uint32_t RegRE_Introspect(int32_t Level);
// The dump table's row of class RD: DumpKind 0 the whole class, 1 the dumping task's part. The store's code.
KOVA_EXPORT uint32_t RegRE_Dump(int32_t DumpKind);

// ---- run-time access (component 74): the class's one entry, whose key is empty; no browse ----
REGDC_FRONT_CODES(REGRE, 74);
KOVA_EXPORT uint32_t RegRE_GetRun(void *IEntry);
KOVA_EXPORT uint32_t RegRE_GetPtrRun(void **IEntryPtr, int32_t Mode);
KOVA_EXPORT uint32_t RegRE_DeltaRun(void *Status, int32_t Mode);
KOVA_EXPORT uint32_t RegRE_DeltaUseRun(void *Status, int32_t Mode, RegDC_UseControl_t **UsePtr);
KOVA_EXPORT uint32_t RegRE_UseRun(RegDC_UseControl_t **UsePtr);
KOVA_EXPORT uint32_t RegRE_ExclusivePtrRun(RegDC_UseControl_t *UsePtr, void **IEntryPtr, int32_t Mode);
REGDC_DECLARE_COMMON_ACCESS(RegRE)

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegRE)

// Builds the region definition in Record (a buffer of sizeof(RegRE_IEntry)) from the class's stanza files
// and Overrides (attribute lines "Name=value"): an auto start from the recovery image when one exists, else a
// cold start from the permanent stanza. Main region process, before any pool or task control area exists;
// nothing else may convert class RD in the process meanwhile. 0, or the first failure re-stamped with
// component 74 (0x25200003 for a missing attribute or an empty DefaultUserId). Reserved: 0.
KOVA_EXPORT uint32_t RegRE_InitRecord(void *Record, uint32_t Reserved, int32_t OverrideCount,
                                      const char *const *Overrides);
// Inserts the built record as the run-time region definition (the empty key): 0, or the store's code
// re-stamped.
KOVA_EXPORT uint32_t RegRE_InsertRun(void *IEntry);
// Creates the recovery-image stanza file of class RD with Record as its entry: 0, or the store's code
// re-stamped.
KOVA_EXPORT uint32_t RegRE_InitAutoStanza(void *Record);
// The hidden fields that every reader sees at 1, whatever the stanzas say: the file-server protection levels
// (only the first without allProtection) and the two service fields (the name service only with it).
void RegRE_SetFixedFields(RegRE_IEntry *def, bool allProtection);

// ---- the permanent stanza (the class's one definition, the empty key) ----
REGDC_MAINT_CODES(REGRE, 74);
// Reads the permanent region definition into IEntry, with its hidden fields set to 1.
KOVA_EXPORT uint32_t RegRE_GetPerm(void *IEntry);
// Rewrites it over the stanza IEntry was read from (its AmendCounter): REGRE_EAMEND_CONFLICT with the
// stored definition in IEntry when another amend came first.
KOVA_EXPORT uint32_t RegRE_AmendPerm(void *IEntry);

// ---- INQUIRE SYSTEM (function code 42) and SET SYSTEM (110) ----
struct PincaOptions;
struct TCA_Task;
// INQUIRE SYSTEM: answers each listed option from a copy of the run-time region definition, the region
// control area and the region's fixed answers. QMV_OK, or RegRE_MapErrors of a failed copy. A browse option
// or one the command does not have abends the task (A57A).
KOVA_EXPORT uint32_t RegRE_ECInquire(PincaOptions *Options);
// SET SYSTEM: checks every listed value, then changes MinServer, MaxServer, XPRecvTimeout, SysDump,
// CheckpointInterval and MaxTaskCPU together (starting or ending servers for the two limits), each change
// logged. QMV_OK, or QMV_CONDITION with EIBRESP and EIBRESP2 of the last failed check and nothing changed.
// Holds the region definition's entry lock throughout; outputs reach the program's areas after its release.
KOVA_EXPORT uint32_t RegRE_ECSet(PincaOptions *Options);
// A failed copy of the region definition: 0 QMV_OK; REGRE_WENTRY_NOTFOUND stores abend A741 and gives
// QMV_ABEND; any other code QMV_CONDITION with the EIB as it is.
KOVA_EXPORT uint32_t RegRE_MapErrors(TCA_Task *Task, uint32_t Code);
// The row of INQUIRE SYSTEM's option table for option OpCode; an option without a row abends the task.
KOVA_EXPORT int32_t RegRE_FindMapping(uint32_t OpCode);
// Logs to the console that attribute AttrName changes, when OldValue and NewValue differ.
KOVA_EXPORT void RegRE_ECConsole(const char *AttrName, int32_t OldValue, int32_t NewValue);
// ---- the local system ----
// 1 when SysId names another system than this region: it is not empty and its first 4 characters differ
// from the run-time region definition's LocalSysId; 0 otherwise (also while no region definition is set).
KOVA_EXPORT int32_t RegRE_IsRemoteSysId(const char *SysId);
