// The log-file manager: write-ahead logs kept as a control file and numbered extent files in one log
// directory, their records, read cursors, truncation of the tail and the space cushion of the directory.
// Every operation returns a log status (DAMJO_LOG_*), shown with DamJO_LogStatusToString.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_sharelock.h"

#include <cstdint>

// A record's place: extent number, then byte offset in that extent file; 0.0 is no record.
struct DamJO_LSN {
    uint32_t Extent;
    uint32_t Offset;
};
KOVA_LAYOUT_SIZE(DamJO_LSN, 8);

inline constexpr DamJO_LSN DAMJO_LSN_LAST = {0xFFFFFFFFu, 0xFFFFFFFFu};
inline constexpr DamJO_LSN DAMJO_LSN_TAIL = {0xFFFFFFFFu, 0xFFFFFFFEu};

inline bool operator==(DamJO_LSN a, DamJO_LSN b) {
    return a.Extent == b.Extent && a.Offset == b.Offset;
}
inline bool operator<(DamJO_LSN a, DamJO_LSN b) {
    return a.Extent < b.Extent || (a.Extent == b.Extent && a.Offset < b.Offset);
}
inline bool DamJO_LsnIsNull(DamJO_LSN a) {
    return a.Extent == 0 && a.Offset == 0;
}

// Statuses.
inline constexpr uint32_t DAMJO_LOG_SUCCESS = 0;
inline constexpr uint32_t DAMJO_LOG_NOT_INITIALISED = 1;
inline constexpr uint32_t DAMJO_LOG_OPEN_FAILURE = 2;
inline constexpr uint32_t DAMJO_LOG_READ_FAILURE = 3;
inline constexpr uint32_t DAMJO_LOG_DATA_CORRUPTED = 4;
inline constexpr uint32_t DAMJO_LOG_INVALID_HANDLE = 5;
inline constexpr uint32_t DAMJO_LOG_WRITE_FAILURE = 7;
inline constexpr uint32_t DAMJO_LOG_CLOSE_FAILURE = 8;
inline constexpr uint32_t DAMJO_LOG_TOO_MANY_BUFFERS = 9;
inline constexpr uint32_t DAMJO_LOG_TOO_LARGE = 10;
inline constexpr uint32_t DAMJO_LOG_NO_SPACE = 11;
inline constexpr uint32_t DAMJO_LOG_NO_MEMORY = 12;
inline constexpr uint32_t DAMJO_LOG_FORCE_FAILURE = 13;
inline constexpr uint32_t DAMJO_LOG_INVALID_LSN = 14;
inline constexpr uint32_t DAMJO_LOG_TAIL_TOO_HIGH = 15;
inline constexpr uint32_t DAMJO_LOG_TAIL_TOO_LOW = 16;
inline constexpr uint32_t DAMJO_LOG_INVALID_TAIL = 17;
inline constexpr uint32_t DAMJO_LOG_INTERNAL_ERROR = 18;
inline constexpr uint32_t DAMJO_LOG_NO_RESTART = 19;
inline constexpr uint32_t DAMJO_LOG_INVALID_CURSOR = 20;
inline constexpr uint32_t DAMJO_LOG_END_OF_CURSOR = 21;
inline constexpr uint32_t DAMJO_LOG_FS_ACCESS = 22;
inline constexpr uint32_t DAMJO_LOG_INVALID_PROCESS = 23;
// The texts of 24-26 name other conditions than the ones these numbers carry.
inline constexpr uint32_t DAMJO_LOG_BAD_TYPE = 24;
inline constexpr uint32_t DAMJO_LOG_BAD_MODE = 25;
inline constexpr uint32_t DAMJO_LOG_READ_ONLY = 26;

// Record types the region writes, write modes, truncation modes.
inline constexpr uint32_t DAMJO_REC_START_CKPT = 0;
inline constexpr uint32_t DAMJO_REC_INDV_CKPT = 1;
inline constexpr uint32_t DAMJO_REC_END_CKPT = 2;
inline constexpr uint32_t DAMJO_REC_NEW_JRNL = 3;
inline constexpr uint32_t DAMJO_REC_CLOSED_JRNL = 4;
inline constexpr uint32_t DAMJO_REC_MARKER = 65535;
inline constexpr uint32_t DAMJO_REC_EXTENT_SWITCH = 65536;
inline constexpr uint32_t DAMJO_LOG_BUFFER = 0;
inline constexpr uint32_t DAMJO_LOG_FORCE = 1;
inline constexpr uint32_t DAMJO_TAIL_NOT_INCLUSIVE = 0;
inline constexpr uint32_t DAMJO_TAIL_INCLUSIVE = 1;

inline constexpr uint32_t DAMJO_EXTENT_SIZE = 4194304;
inline constexpr uint32_t DAMJO_MAX_RECORD_TOTAL = 4194224; // data + header + trailer
inline constexpr uint32_t DAMJO_MAX_BUFFERS = 20;
inline constexpr uint32_t DAMJO_MAX_RESTART = 4064;
inline constexpr uint32_t DAMJO_CONTROL_SIZE = 12288;
inline constexpr uint32_t DAMJO_CUSHION_SIZE = 40960;

// Bytes 0-23 of the control file.
struct DamJO_ControlRecord {
    DamJO_LSN LastLSN;
    DamJO_LSN TailLSN;
    DamJO_LSN NextLSN;
};
KOVA_LAYOUT_SIZE(DamJO_ControlRecord, 24);

// Each restart slot starts with this header and repeats it after the data.
struct DamJO_RestartHeader {
    uint32_t SlotOffset; // 4096 or 8192
    uint32_t Length;
    int32_t Stamp[2]; // toolkit time, first word more significant
};
KOVA_LAYOUT_SIZE(DamJO_RestartHeader, 16);

// A record: this header, the data, then the LSN again as trailer.
struct DamJO_RecordHeader {
    uint32_t RecordType;
    DamJO_LSN Lsn;
    DamJO_LSN PrevLSN;
    DamJO_LSN NextLSN;
    uint32_t DataLength;
};
KOVA_LAYOUT_SIZE(DamJO_RecordHeader, 32);

// The log manager's section of the recovery-log area (region memory; process memory outside a region).
struct DamJO_LogManagerArea {
    uint32_t Initialised;
    uint32_t ReadOnly;
    SupPR_Mutex Mutex; // OpenLogs, CushionPresent and the cushion file
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV2404M");
    RegionAddr OpenLogs;
    uint32_t CushionPresent;
    char LogDirectory[256];
};
KOVA_LAYOUT_SIZE(DamJO_LogManagerArea, 332);

struct DamJO_ExtentDescriptor {
    char EyeCatcher[8]; // "QMV24LED"
    RegionPtr<DamJO_ExtentDescriptor> Self;
    uint32_t ExtentNumber;
    int32_t Fd; // the owner's descriptor
    uint32_t Dirty;
    RegionPtr<DamJO_ExtentDescriptor> Next, Prev;
};
KOVA_LAYOUT_SIZE(DamJO_ExtentDescriptor, 32);

struct DamJO_LogCursor;

// One per open log, in region memory; its descriptors and latch belong to the owning process alone.
struct DamJO_LogDescriptor {
    char EyeCatcher[8]; // "QMV24LFD"
    RegionPtr<DamJO_LogDescriptor> Self;
    char LogName[200];
    int32_t ControlFd;
    SupPR_ThreadLatch Latch; // "QMV24L01"
    uint32_t OwnerProcess;
    DamJO_ControlRecord Control;
    RegionPtr<DamJO_LogDescriptor> Next, Prev;
    RegionPtr<DamJO_ExtentDescriptor> Extents[16];
    uint32_t RestartLength;
    uint32_t RestartSlot;
    uint32_t UnforcedCount;
    uint32_t SOSfunction; // function token
    RegionPtr<DamJO_LogCursor> Cursors;
    uint32_t Preallocated;
};
KOVA_LAYOUT_SIZE(DamJO_LogDescriptor, 408);
KOVA_LAYOUT_AT(DamJO_LogDescriptor, ControlFd, 212);
KOVA_LAYOUT_AT(DamJO_LogDescriptor, Latch, 216);
KOVA_LAYOUT_AT(DamJO_LogDescriptor, Control, 288);
KOVA_LAYOUT_AT(DamJO_LogDescriptor, Extents, 320);
KOVA_LAYOUT_AT(DamJO_LogDescriptor, Preallocated, 404);

struct DamJO_LogCursor {
    char EyeCatcher[8]; // "QMV24LCD"
    RegionPtr<DamJO_LogCursor> Self;
    RegionPtr<DamJO_LogDescriptor> Log;
    DamJO_LSN Start, End, Current;
    uint32_t Direction; // 0 forward, 1 backward
    RegionPtr<DamJO_LogCursor> Next, Prev;
    uint32_t Started;
};
KOVA_LAYOUT_SIZE(DamJO_LogCursor, 56);

typedef DamJO_LogDescriptor *DamJO_LogHandle;
// Told with command 1 when the cushion cannot be made again.
typedef void (*DamJO_SOSFunction)(uint32_t command);

// ---- files (the log directory, opening and closing) ----
// Once per region: the log directory (checked for read, or read and write), emptied of the region's log
// files at a cold start, and its cushion made unless read-only.
KOVA_EXPORT uint32_t DamJO_LogInit(int32_t coldStart, int32_t readOnly, const char *directory);
// Opens log name, making it when it does not exist (*created 1); the log's true end is found again.
KOVA_EXPORT uint32_t DamJO_LogOpen(const char *name, DamJO_SOSFunction sos, int32_t *created,
                                   DamJO_LogHandle *handle);
KOVA_EXPORT uint32_t DamJO_LogClose(DamJO_LogHandle handle);
// Frees the descriptor of a log whose owner died, touching none of its files.
KOVA_EXPORT uint32_t DamJO_LogCleanUp(DamJO_LogHandle handle);
// Removes the log files of the directory (control files, extents, the cushion); other names are reported
// on the service log and kept.
KOVA_EXPORT uint32_t DamJO_LogClearDirectory(const char *directory);
KOVA_EXPORT uint32_t DamJO_LogRemoveFileDescriptor(DamJO_LogHandle handle, int32_t processOwnsLatch);
KOVA_EXPORT DamJO_ExtentDescriptor *DamJO_LogLocateExtent(DamJO_LogHandle handle, uint32_t extent);
// The extent descriptor of lsn's extent (opened, and made when create is set), its file seeked to lsn
// offset + extra.
KOVA_EXPORT uint32_t DamJO_LogPositionFilePointer(DamJO_LogHandle handle, DamJO_LSN lsn, uint32_t extra,
                                                  int32_t create, DamJO_ExtentDescriptor **extent);
// Writes the control record into the cache, unflushed: the open scans forward from its LastLSN through
// whole records, so a force flushes the records alone.
KOVA_EXPORT uint32_t DamJO_LogWriteControlFile(DamJO_LogHandle handle);
// Whether slot 1 or 2 of the control file at fd holds a whole restart record: *length 0 when not.
KOVA_EXPORT uint32_t DamJO_LogCheckRestart(int fd, uint32_t slot, uint32_t *length, int32_t stamp[2]);
// Reserves size bytes of disk from fd's position (which stays): a byte at each end of every page.
KOVA_EXPORT uint32_t DamJO_LogAllocFileStorage(int fd, uint32_t size);
KOVA_EXPORT uint32_t DamJO_LogFreeFileStorage(DamJO_LogHandle handle, DamJO_LSN lsn);
KOVA_EXPORT const char *DamJO_LogStatusToString(uint32_t status);
// Dump records of the manager's state (2588-2593).
KOVA_EXPORT uint32_t DamJO_LogDump(void);

// ---- records and the restart area ----
KOVA_EXPORT uint32_t DamJO_WriteLog(DamJO_LogHandle handle, uint32_t numBuffers, const void *const *buffers,
                                    const uint32_t *lengths, uint32_t recordType, uint32_t reserveLength,
                                    uint32_t writeMode, DamJO_LSN *lsn);
KOVA_EXPORT uint32_t DamJO_LogWriteRecord(DamJO_LogHandle handle, uint32_t numBuffers,
                                          const void *const *buffers, const uint32_t *lengths,
                                          uint32_t recordType, uint32_t writeMode, DamJO_LSN *lsn);
// Reads the record at lsn: 10 with *length the room needed when the buffer is too small.
KOVA_EXPORT uint32_t DamJO_LogReadRecord(DamJO_LogHandle handle, DamJO_LSN lsn, void *buffer, uint32_t size,
                                         uint32_t *length, uint32_t *recordType);
// Makes every record up to lsn durable (extents only).
KOVA_EXPORT uint32_t DamJO_LogCheckLSN(DamJO_LogHandle handle, DamJO_LSN lsn);
KOVA_EXPORT uint32_t DamJO_LogWriteRestart(DamJO_LogHandle handle, const void *data, uint32_t length);
KOVA_EXPORT uint32_t DamJO_LogReadRestart(DamJO_LogHandle handle, void *buffer, uint32_t size,
                                          uint32_t *length);

// ---- cursors ----
// Forward when start < end, else backward; special LSNs are taken at the first read.
KOVA_EXPORT uint32_t DamJO_LogOpenCursor(DamJO_LogHandle handle, DamJO_LSN start, DamJO_LSN end,
                                         DamJO_LogCursor **cursor);
KOVA_EXPORT uint32_t DamJO_LogReadCursor(DamJO_LogCursor *cursor, void *buffer, uint32_t size,
                                         uint32_t *length, uint32_t *recordType, DamJO_LSN *lsn);
KOVA_EXPORT uint32_t DamJO_LogCloseCursor(DamJO_LogCursor *cursor);

// ---- truncation and the cushion ----
KOVA_EXPORT uint32_t DamJO_LogTruncate(DamJO_LogHandle handle, DamJO_LSN lsn, uint32_t mode);
KOVA_EXPORT void DamJO_LogFreeCushion(void);
KOVA_EXPORT uint32_t DamJO_LogRestoreCushion(int32_t regionInitialisation, DamJO_SOSFunction sos);
