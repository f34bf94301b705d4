// Statistics recording: the record every producer fills and hands to InfST_Write, one record per resource
// (24 bytes and 12 per item), the format and output-type values the producers are called with, the
// production run that writes a statistics file or fills a task buffer, and the per-task context and region
// area it keeps its state in.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum : uint32_t {
    INFST_FORMAT_SUMMARY = 0,
    INFST_FORMAT_ALL_DETAILS = 1,
    INFST_FORMAT_ONE_DETAIL = 2,
    INFST_OUTPUTTYPE_REQUESTED = 0, // nothing is reset
    INFST_OUTPUTTYPE_INTERVAL = 1,  // counters whose keep flag is 0 are cleared once written
};

// Categories (the title message id of the category's records).
enum : uint32_t {
    INFST_STATCAT_TASK = 0x2CC17000u,
    INFST_STATCAT_PROG = 0x2CC13000u,
};

// Return codes of the statistics component (51).
#define INFST_EWRITE 0x19A00001u            // a record could not be written or the buffer could not grow
#define INFST_ETOO_MANY_DETAILS 0x19A00003u // more than 40 items
#define INFST_ENOSTORAGE 0x19A00004u        // no task buffer
#define INFST_EOPEN 0x19A00005u             // the statistics file cannot be opened
#define INFST_ESTART_BROWSE 0x19A00006u     // the browse of a class could not be started
#define INFST_WNOT_INSTALLED 0x19C00002u    // the single resource asked for is not installed

// Record types (upper half of a record id): 1-14 the categories, then the production's own records.
enum : uint32_t {
    INFST_CATEGORIES = 14,
    INFST_ALL_CATEGORIES = 0x3FFFu, // category k is bit k - 1
    INFST_TYPE_INTERVAL = 15,
    INFST_TYPE_END_OF_DAY = 16,
    INFST_TYPE_UNSOLICITED = 17,
    INFST_TYPE_REQUESTED_RESET = 18,
    INFST_TYPE_REQUESTED = 19,
    INFST_TYPE_SHUTDOWN = 20,
    INFST_TYPE_TRAILER = 21,
    INFST_ITEM_NO_TIME = 22,
    INFST_ITEM_START_TIME = 23,
    INFST_ITEM_END_TIME = 24,
    INFST_TYPE_SECTION_SUMMARY = 25,
    INFST_TYPE_SECTION_ALL = 26,
    INFST_TYPE_SECTION_ONE = 27,
    INFST_TYPE_LAST = 27,
};
// The title message id of record type t (1-27; 0 for any other).
KOVA_EXPORT uint32_t InfST_TypeTitle(uint32_t t);

// Production kinds (InfST_ProduceStats): each chooses the production header's type.
enum : uint32_t {
    INFST_KIND_REQUESTED_RESET = 0,
    INFST_KIND_REQUESTED = 1,
    INFST_KIND_END_OF_DAY = 2,
    INFST_KIND_INTERVAL = 3,
    INFST_KIND_UNSOLICITED = 4,
    INFST_KIND_SHUTDOWN = 5,
};

// Where a production goes: the statistics file (Path, input) or a task buffer (Buffer, output: a u32 record
// count, then the records back to back).
enum : uint32_t { INFST_DEST_FILE = 1, INFST_DEST_BUFFER = 2 };
struct InfST_Destination {
    uint32_t Kind;
    const char *Path;
    void *Buffer;
};

#define INFST_MAX_ITEMS 40

struct InfST_Item {
    uint32_t Id;
    uint32_t Label; // message id of the item's label
    uint32_t Value;
};
KOVA_LAYOUT_SIZE(InfST_Item, 12);

// One statistics record; the writer writes 24 + 12 * ItemCount bytes of it.
struct InfST_Record {
    uint32_t RecordType; // category << 16, filled in by the writer
    uint32_t Title;      // message id of the category's title
    // The resource name, NUL-terminated in the 14 bytes 8-21 (Key, Zero, Reserved_21): empty in summary
    // records and the production's own; an all-details run of a class without resources writes "NONE".
    char Key[12];
    uint8_t Zero;
    uint8_t Reserved_21;
    uint16_t ItemCount;
    InfST_Item Items[INFST_MAX_ITEMS];
};
KOVA_LAYOUT_AT(InfST_Record, Key, 8);
KOVA_LAYOUT_AT(InfST_Record, ItemCount, 22);
KOVA_LAYOUT_AT(InfST_Record, Items, 24);
#define INFST_RECORD_LENGTH(items) (24u + 12u * uint32_t(items))

// The statistics context of a task (TCA_Task.InfST_Destination, cleared with it at task end). The buffer is
// task-private storage (below 4 GiB); the destination is the caller's, its native address is kept by the
// process (one task per process) and only its low 32 bits here, for dumps.
struct InfST_Context {
    uint32_t RecordId;    // copied into word 0 of every record written
    int32_t Fd;           // the open statistics file
    RegionAddr Buffer;    // the task's statistics buffer, or 0
    uint32_t UsedLength;  // buffer: bytes in use with the count word; file: bytes written in this production
    uint32_t Destination; // low 32 bits of the running production's destination
    uint32_t BufferSize;  // the size of the task's own buffer (it may be smaller than the region's size)
    uint8_t Reserved_24[16];
};
KOVA_LAYOUT_SIZE(InfST_Context, 40);
#define INFST_CONTEXT_DUMP_LENGTH 20u

// The statistics region area, at the head of the region control area's statistics section.
struct InfST_RegionArea {
    SupPR_Mutex ProductionMutex; // productions are serialised region-wide
    SUPPR_MUTEX_SIGNATURE(ProductionMutex, "QMV5101M");
    uint32_t BufferSize; // task buffers are allocated with this size; grows by 16384
};
KOVA_LAYOUT_SIZE(InfST_RegionArea, 64);
#define INFST_BUFFER_STEP 16384u

// The region control area's statistics section: the region area, then statistics control's block and the
// offset of the statistics clock.
struct InfST_Section {
    InfST_RegionArea Region;
    RegionAddr Control; // InfCS_Control
    // Seconds added to the real-time clock for every time statistics read: 0 unless a test pinned the time
    // of day at region start (KOVA_STATS_CLOCK).
    int32_t ClockOffset;
    uint8_t Reserved_72[28];
};
KOVA_LAYOUT_SIZE(InfST_Section, 100);
KOVA_LAYOUT_AT(InfST_Section, Control, 64);
KOVA_EXPORT InfST_Section *InfST_StatisticsSection(void);
// The statistics clock, seconds since 1970: 0 and *Seconds, or -1 when the time cannot be read.
KOVA_EXPORT int32_t InfST_Now(uint32_t *Seconds);

// Writes one record to the destination of the task's statistics context: QMV_OK, INFST_ETOO_MANY_DETAILS,
// INFST_EWRITE or QMV_ABEND (AKCS stored: transient write errors outlasted their retries). Only producers
// call it, while a production runs; a call outside one abends the task (A57A).
KOVA_EXPORT uint32_t InfST_Write(InfST_Record *Record);
// Creates the statistics file or truncates it to length 0 (with truncate 0, keeps what it holds); a failure
// halts the region (U5104).
KOVA_EXPORT void InfST_InitFile(const char *Path, int32_t truncate = 1);
// One production run of the categories (bit map) in Format (Key names the resource of a one-detail run)
// with OutputType handed to each producer, Kind choosing the header; Dest says where it goes. Returns
// QMV_OK, a producer's first failing code, INFST_EOPEN, INFST_EWRITE, INFST_ENOSTORAGE or QMV_ABEND.
KOVA_EXPORT uint32_t InfST_ProduceStats(uint32_t Categories, uint32_t Format, const char *Key,
                                        uint32_t OutputType, uint32_t Kind, InfST_Destination *Dest);
// The statistics region area, and the calling task's context (null without a task control area).
KOVA_EXPORT InfST_RegionArea *InfST_Region(void);
KOVA_EXPORT InfST_Context *InfST_TaskContext(void);

// An application server's start: fills the statistics producer table of its task control area.
KOVA_EXPORT void InfST_InitAS(void);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of statistics recording.
KOVA_EXPORT void InfST_Init(void);

// Reads the record at *Offset of a statistics file's Size bytes into *Out and moves *Offset past it: 1; 0 at
// the end; -1 when the rest is not a whole record (shorter than its header or its items, or more than 40
// items), *Offset left on it.
KOVA_EXPORT int32_t InfST_ReadRecord(const void *Data, size_t Size, size_t *Offset, InfST_Record *Out);

// Prints a statistics file's Size bytes to Out: each production's kind and times, each record's title and
// resource name and its items as label = value, titles and labels from the message catalogue (the id in hex
// where it has none); with Csv one row per item instead. 0, or -1 with *BadOffset at the first byte that is
// not a whole record (the records before it printed).
KOVA_EXPORT int32_t InfST_PrintFile(FILE *Out, const void *Data, size_t Size, int32_t Csv, size_t *BadOffset);

// The dump routine: record 3224, then for Part 0 the region area (3225), for Part 1 the producer table
// (3228), the task's context (3226) and the used part of its buffer (3227). 0, the first failing write's
// code, or 0x1A200008 when a fault ended the task's records.
KOVA_EXPORT uint32_t InfST_Dump(int32_t Part);
