// Trace layouts and trace start: the master trace area (region-wide settings and the two level tables, at the
// head of the task-shared pool), the process trace area with its ring (process memory), the trace record,
// and the operations that build, change and end them. The master area is read by every trace test without a
// lock: writers store single words, and a level update is written into the inactive table before the
// selector flips, so a reader never sees a half-built table.
#pragma once

#include "platform/toolkit/ombrix.h"
#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    INFTR_COMPONENTS = 116,   // component numbers 0-115, the rows of a level table
    INFTR_PROCESS_TYPES = 15, // process type indexes 0-14, its columns
    INFTR_LEVEL_TABLE_SIZE = INFTR_COMPONENTS * INFTR_PROCESS_TYPES,
    INFTR_LEVEL_ROW = 128, // one process type's levels as the hooks read them (InfTR_LevelRow)
    INFTR_LEVELS = 6,      // levels 0-5
    INFTR_MAXSIZE_RECORD = 4096,
    INFTR_HEADER_SIZE = 56,
    INFTR_MAXSIZE_DATA = INFTR_MAXSIZE_RECORD - INFTR_HEADER_SIZE, // 4,040
    INFTR_MIN_RING_SIZE = 4096,
    INFTR_MIN_AUX_SIZE = 4112,
    INFTR_RECORD_MAGIC = 0x68190A06,
};

// ---- the trace record: a file format (ring, ring dumps and trace files hold it, an outside formatter reads
// it), little-endian ----
struct InfTR_TraceHeader {
    uint32_t Magic;    // INFTR_RECORD_MAGIC
    uint32_t Sequence; // record number within the file written; the ring leaves it alone
    uint32_t ProcessId;
    uint32_t ThreadId;   // toolkit thread id of the writer
    char TranId[4];      // four blanks outside a transaction
    uint16_t DataLength; // bytes of data after the header: a multiple of 4, at most INFTR_MAXSIZE_DATA
    uint16_t Component;
    uint16_t Depth;    // the writing thread's nesting depth
    uint16_t FormatId; // selects the data layout for a formatter
    uint32_t Seconds;
    uint32_t NanoSeconds;
    int32_t TimeZone;     // seconds west of UTC
    int32_t Daylight;     // daylight-saving flag of the time-zone settings
    uint32_t CounterHigh; // the high-resolution counter
    uint32_t CounterLow;
    uint32_t Class; // the record class (INFTR_CLASS_*)
};
KOVA_LAYOUT_SIZE(InfTR_TraceHeader, 56);
KOVA_LAYOUT_AT(InfTR_TraceHeader, Sequence, 4);
KOVA_LAYOUT_AT(InfTR_TraceHeader, ProcessId, 8);
KOVA_LAYOUT_AT(InfTR_TraceHeader, ThreadId, 12);
KOVA_LAYOUT_AT(InfTR_TraceHeader, TranId, 16);
KOVA_LAYOUT_AT(InfTR_TraceHeader, DataLength, 20);
KOVA_LAYOUT_AT(InfTR_TraceHeader, Component, 22);
KOVA_LAYOUT_AT(InfTR_TraceHeader, Depth, 24);
KOVA_LAYOUT_AT(InfTR_TraceHeader, FormatId, 26);
KOVA_LAYOUT_AT(InfTR_TraceHeader, Seconds, 28);
KOVA_LAYOUT_AT(InfTR_TraceHeader, NanoSeconds, 32);
KOVA_LAYOUT_AT(InfTR_TraceHeader, TimeZone, 36);
KOVA_LAYOUT_AT(InfTR_TraceHeader, Daylight, 40);
KOVA_LAYOUT_AT(InfTR_TraceHeader, CounterHigh, 44);
KOVA_LAYOUT_AT(InfTR_TraceHeader, CounterLow, 48);
KOVA_LAYOUT_AT(InfTR_TraceHeader, Class, 52);

// One record as a builder fills it: each thread owns one, reused record after record.
struct InfTR_Record {
    InfTR_TraceHeader TraceHeader;
    uint8_t Data[INFTR_MAXSIZE_DATA];
};
KOVA_LAYOUT_SIZE(InfTR_Record, 4096);

// ---- the master trace area (region memory; also written whole into region dumps as record 3177) ----
struct InfTR_MasterTraceArea {
    char Tag[8]; // "QMV49MST"
    uint8_t Reserved_8[60];
    uint32_t TraceFlagAux;      // 1: records go to per-thread auxiliary trace files
    uint32_t TraceFlagBuffer;   // 1: records go to the process's ring
    uint32_t TraceFlagExec;     // API command trace: asks for the command records (InfTR_ExecWanted)
    uint32_t TraceFlagExternal; // recorded at each process's trace start (no record path reads it)
    uint32_t Reserved_84;
    uint32_t TraceFlagMaster;    // 1: trace on at all
    uint32_t TraceFlagSystem;    // 1: function, event and error records are made
    uint32_t TraceFlagUser;      // 1: user trace records are made
    uint32_t TraceMaxSizeAux;    // byte limit of each auxiliary file: 0 none, else at least 4,112
    uint32_t TraceMaxSizeBuffer; // ring size of processes that start later: at least 4,096, a multiple of 4
    uint32_t DumpCounter;        // the region's next ring-dump number; changed under "QMV4901M"
    uint32_t Reserved_112;       // kept with the counter in the process-local copy at process end
    int8_t LevelTable1[INFTR_LEVEL_TABLE_SIZE]; // [component * 15 + process type index] = level 0-5
    int8_t LevelTable2[INFTR_LEVEL_TABLE_SIZE];
    uint8_t Reserved_3596[9];
    char TraceSystemSpec[256]; // zero-terminated
    char TraceDirectorySystem[256];
    char TraceDirectoryUser[256];
    uint8_t Reserved_4373[3];
    uint32_t Selector; // 1: LevelTable1 is active; any other value: LevelTable2
};
KOVA_LAYOUT_SIZE(InfTR_MasterTraceArea, 4380);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceFlagAux, 68);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceFlagBuffer, 72);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceFlagExec, 76);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceFlagExternal, 80);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, Reserved_84, 84);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceFlagMaster, 88);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceFlagSystem, 92); // the trace test reads both flags as one word
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceFlagUser, 96);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceMaxSizeAux, 100);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceMaxSizeBuffer, 104);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, DumpCounter, 108);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, Reserved_112, 112);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, LevelTable1, 116);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, LevelTable2, 1856);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, Reserved_3596, 3596);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceSystemSpec, 3605);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceDirectorySystem, 3861);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, TraceDirectoryUser, 4117);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, Reserved_4373, 4373);
KOVA_LAYOUT_AT(InfTR_MasterTraceArea, Selector, 4376);

// ---- a trace file's state (process memory): one per auxiliary file, two per process for user files ----
enum : uint32_t {
    INFTR_FILESTATUS_UNINIT = 0,
    INFTR_FILESTATUS_CLOSED = 1,
    INFTR_FILESTATUS_OPEN = 2,
    INFTR_FILESTATUS_FULL = 3, // size limit reached with looping off
    INFTR_FILESTATUS_ERROR = 4,
    INFTR_FILESTATUS_TERMINATED = 5,
};

struct InfTR_TraceFile {
    drav_Mutex Mutex;
    uint32_t FileStatus; // INFTR_FILESTATUS_*
    uint32_t FileType;   // 2 auxiliary, 4 task user, 5 public user
    int32_t FileDescriptor;
    uint32_t SizeLimit; // bytes, 0 = none
    uint32_t SpaceRemaining;
    uint32_t RecordCount;  // the last sequence number written
    int64_t FilePosition;  // where the next record goes; kept while the file is closed
    InfTR_TraceFile *Next; // the process's list of auxiliary file states
    int32_t LastError;
    char FileName[256];
    // Auxiliary files: records assembled for the next write, which lie in the file's bytes from
    // FilePosition - PendingBytes (the state's Pending block; null for user files, written at once).
    uint8_t *Pending;
    uint32_t PendingBytes;
    uint32_t PendingRecords;
};

// ---- the ring's header: a file format too (a ring dump is this header and the ring bytes as they lie) ----
struct InfTR_RingBuffer {
    char Tag[8];          // "QMV49RNG"
    uint32_t Size;        // bytes of the ring
    uint32_t WriteOffset; // where the next byte goes
    uint32_t SpaceToEnd;  // bytes from the write offset to the end of the ring
    char RegionName[8];   // blank-padded
    char ProcessName[8];  // blank-padded
    // Size ring bytes follow.
};
KOVA_LAYOUT_SIZE(InfTR_RingBuffer, 36);
KOVA_LAYOUT_AT(InfTR_RingBuffer, Size, 8);
KOVA_LAYOUT_AT(InfTR_RingBuffer, WriteOffset, 12);
KOVA_LAYOUT_AT(InfTR_RingBuffer, SpaceToEnd, 16);
KOVA_LAYOUT_AT(InfTR_RingBuffer, RegionName, 20);
KOVA_LAYOUT_AT(InfTR_RingBuffer, ProcessName, 28);

// The ring bytes behind a ring header.
inline uint8_t *InfTR_RingBytes(InfTR_RingBuffer *ring) {
    return reinterpret_cast<uint8_t *>(ring + 1);
}

// ---- the process trace area (process memory, one per process, published as InfTR_CachePtr) ----
// Lock order: the aux-list mutex before a file state's mutex is taken by control actions; the file writers
// take a state's mutex with the aux-list mutex released; the user-file mutex before the user file states'
// mutexes. The ring mutex is taken alone, for the copy of one record.
struct InfTR_ProcessTraceArea {
    char Tag[8];               // "QMV49PRC"
    drav_Mutex AuxListMutex;   // the list of auxiliary file states and the terminated flag
    drav_Mutex UserFileMutex;  // the user file states
    drav_Mutex RingMutex;      // the ring
    const char *RegionNamePtr; // RegionName below
    int32_t ProcessId;
    uint32_t ProcessTypeIndex; // the level tables' column; 15 or more traces nothing
    int32_t ServerId;          // the application-server id
    char TranId[4];            // kept current by scheduling; four blanks when none
    uint32_t UserTraceFlag;    // user trace on for this process
    uint32_t Terminated;       // the process's trace files are closed for good
    uint32_t UserFileChoice;   // 0 the task user file, 1 the public user file
    uint32_t UserFileInUse;
    InfTR_TraceFile *AuxList;
    InfTR_TraceFile PublicUserFile;
    InfTR_TraceFile TaskUserFile;
    char RegionName[9];
    char ProcessName[9];
    InfTR_RingBuffer Ring; // last: the ring bytes follow it
};

// The process-local area of the master's layout: zeroed and tagged by the main region process at start-up;
// at process end InfTR_TracePtr is pointed at it, with trace off, so that nothing reads region memory any
// more.
extern InfTR_MasterTraceArea InfTR_LocalMaster;

// ---- trace start and end ----
// Main region process, once, during region start-up, after the pools and the region control area exist and
// before any other region process starts: builds the master trace area at the head of the task-shared pool
// from the region definition and the environment, starts this process's trace, and saves the dump counter.
// Failures to start this process's trace abend the task (A57A); a failed save halts the region (U4916).
void InfTR_Init(const char *programPath, const char *regionName, int32_t serverId, int32_t processType);
// Every other region process, at its start, on its first thread: creates the process trace area with its
// ring and the two thread data slots and publishes the region's master area. Without memory or without a
// master area the process traces nothing (reported). Call once per process.
KOVA_EXPORT void InfTR_InitProcess(const char *programPath, const char *regionName, int32_t serverId,
                                   int32_t ignored, int32_t processType);
// The body of InfTR_InitProcess against a given master area (the region's, or one in process memory for a
// process without a region). Returns 0, or nonzero when the process traces nothing.
int32_t InfTR_StartProcessTrace(InfTR_MasterTraceArea *master, const char *programPath,
                                const char *regionName, int32_t serverId, int32_t processType);
// A process without a region (a client or utility), once, at its start: builds a master area in the
// library's own data from the default options ("-d . -u . ", every flag off, "-a 0 -b 131072 -t ALL=0"),
// then KOVATRACE and KOVAEXTERNALTRACE, and starts this process's trace against it (process type 0). A
// failure to start ends the process with exit code 99 after QMV057002E and QMV057006E.
KOVA_EXPORT void InfTR_SInit(const char *programPath, const char *regionName);
// The option text of InfTR_SInit into out (size bytes): the defaults, then the environment's text, left out
// whole (reported) when it does not fit.
void InfTR_SInitOptions(char *out, size_t size);
// A thread's last act: writes the caller's void exit when selected, ends the thread's auxiliary file and
// frees its record buffer. The thread makes no record afterwards.
KOVA_EXPORT void InfTR_ThreadExit(uint16_t component, const char *name, uint32_t kind);
// Every process exit path: ends the process's trace files (trace-control action 4) unless already ended.
KOVA_EXPORT void InfTR_ProcessTerminate(void);
// Orderly region termination: switches master trace off region-wide, then as InfTR_ProcessTerminate.
void InfTR_Terminate(void);

// ---- settings ----
// Applies an option string ("-X value" pairs) to area; bad options are reported and skipped, the rest still
// applies. log 1 reports each new setting. A -t rebuilds the level tables once, after the whole string.
void InfTR_UpdateMasterTrace(InfTR_MasterTraceArea *area, const char *options, int32_t log);
// Rebuilds the inactive level table from area's TraceSystemSpec and flips the selector to it; returns the new
// selector (1 or 2). Bad items are reported and skipped. Concurrent updates of one area are the callers' to
// serialise.
uint32_t InfTR_UpdateTraceSpecTable(InfTR_MasterTraceArea *area);
// Writes the dump counter as the trace component's restart record; a write failure halts the region (U4916).
void InfTR_Save(void);
// The trace component's row of the region dump: record 3176, then for mode 0 or 1 the master area as record
// 3177. Returns the dump writer's result (0 to go on).
uint32_t InfTR_Dump(int32_t mode);

// ---- trace generation ----
// Completes one record (depth, padding, format id, time stamps) and routes it to the ring and the trace files
// as the master area's flags say. A data length over INFTR_MAXSIZE_DATA abends the task (A57A), writing
// nothing. Needs the process trace area (InfTR_CachePtr).
void InfTR_SysTrcgen(InfTR_Record *record);
// Copies the whole record (header and data) into the process's ring, wrapping byte-wise at its end. Takes the
// ring mutex; the caller holds none of the process area's mutexes.
void InfTR_WriteTraceToBuffer(const InfTR_Record *record);
