// Statistics recording: the record every producer fills and hands to InfST_Write, one record per resource
// (24 bytes and 12 per item), and the format and output-type values the producers are called with. The
// statistics file, the producer table and the production run come with this module's own issue.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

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

// Return codes of the statistics component (51) that producers pass back.
#define INFST_ESTART_BROWSE 0x19A00006u  // the browse of a class could not be started
#define INFST_WNOT_INSTALLED 0x19C00002u // the single resource asked for is not installed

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
    char Key[12];        // padded with NULs; "NONE" when the class has no resource
    uint8_t Zero;
    uint8_t Reserved_21;
    uint16_t ItemCount;
    InfST_Item Items[INFST_MAX_ITEMS];
};
KOVA_LAYOUT_AT(InfST_Record, Key, 8);
KOVA_LAYOUT_AT(InfST_Record, ItemCount, 22);
KOVA_LAYOUT_AT(InfST_Record, Items, 24);
#define INFST_RECORD_LENGTH(items) (24u + 12u * uint32_t(items))

// Writes one record to the destination of the task's statistics context: 0 or the writer's error code.
KOVA_EXPORT uint32_t InfST_Write(InfST_Record *Record);

// Our own seam until the statistics destinations exist: the process's writer of records, or null to drop
// them. Returns the sink it replaces.
typedef uint32_t (*InfST_WriteSink)(const InfST_Record *Record, uint32_t Length);
KOVA_EXPORT InfST_WriteSink InfST_SetWriteSink(InfST_WriteSink Sink);
// An application server's start: fills the statistics producer table of its task control area.
KOVA_EXPORT void InfST_InitAS(void);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of statistics recording.
KOVA_EXPORT void InfST_Init(void);
