// Monitoring fields: the layout of a task's system fields area, its timers and the field mapping table that
// names and places each field. A user monitoring module reads all of them by offset, so they are pinned.
#pragma once

#include "base/kovabase.h"
#include "inf/ev/kova_emp.h"

#include <cstdint>

struct TCA_Task;

// The layouts a user monitoring module reads (kova_emp.h), under the region's names.
enum : uint32_t {
    INFEV_TYPE_COUNT = KOVA_EMP_TYPE_COUNT,
    INFEV_TYPE_TIMESTAMP = KOVA_EMP_TYPE_TIMESTAMP,
    INFEV_TYPE_CLOCK = KOVA_EMP_TYPE_CLOCK,
    INFEV_TYPE_OCCUPANCY = KOVA_EMP_TYPE_OCCUPANCY,
    INFEV_TYPE_STRING = KOVA_EMP_TYPE_STRING,
    INFEV_TYPE_ABEND = KOVA_EMP_TYPE_ABEND,
    INFEV_TYPE_PEAK = KOVA_EMP_TYPE_PEAK,
    INFEV_TYPE_PAIR = KOVA_EMP_TYPE_PAIR,
    INFEV_TYPE_INTERVAL = KOVA_EMP_TYPE_INTERVAL,
};
enum : uint32_t {
    INFEV_CLOCK_ELAPSED = KOVA_EMP_CLOCK_ELAPSED,
    INFEV_CLOCK_CPU = KOVA_EMP_CLOCK_CPU,
    INFEV_CLOCK_SYSTEM_CPU = KOVA_EMP_CLOCK_SYSTEM_CPU,
    INFEV_CLOCK_USER_CPU = KOVA_EMP_CLOCK_USER_CPU,
};
enum : uint16_t {
    INFEV_TIMER_RUNNING = KOVA_EMP_TIMER_RUNNING,
    INFEV_TIMER_STOPPED = KOVA_EMP_TIMER_STOPPED,
    INFEV_TIMER_RESTARTED = KOVA_EMP_TIMER_RESTARTED,
    INFEV_TIMER_STOPPED_IDLE = KOVA_EMP_TIMER_STOPPED_IDLE,
    INFEV_TIMER_PAUSED = KOVA_EMP_TIMER_PAUSED,
};

typedef KOVA_EMP_Time InfEV_Time;
KOVA_LAYOUT_SIZE(InfEV_Time, 8);
typedef KOVA_EMP_Timer InfEV_Timer;
KOVA_LAYOUT_SIZE(InfEV_Timer, 24);
KOVA_LAYOUT_AT(InfEV_Timer, Flags, 16);
KOVA_LAYOUT_AT(InfEV_Timer, Type, 20);
typedef KOVA_EMP_Occupancy InfEV_Occupancy;
KOVA_LAYOUT_SIZE(InfEV_Occupancy, 20);
typedef KOVA_EMP_FieldRow InfEV_FieldRow;
KOVA_LAYOUT_SIZE(InfEV_FieldRow, 8);
KOVA_LAYOUT_SIZE(KOVA_EMP_Names, 19);
KOVA_LAYOUT_SIZE(KOVA_EMP_EnterParms, 20);
KOVA_LAYOUT_AT(KOVA_EMP_EnterParms, Data, 12);

inline uint32_t InfEV_RowId(const InfEV_FieldRow &r) {
    return r.Descriptor & 0xFFFu;
}
inline uint32_t InfEV_RowType(const InfEV_FieldRow &r) {
    return (r.Descriptor >> 16) & 0xFFu;
}
inline uint32_t InfEV_RowGroup(const InfEV_FieldRow &r) {
    return r.Descriptor >> 24;
}
inline uint32_t InfEV_RowClock(const InfEV_FieldRow &r) {
    return r.Descriptor & 0xF000u;
}

#define INFEV_FIELD_ROWS 92
#define INFEV_SYSTEM_FIELDS_SIZE 956
// The table (92 rows and its end row), in the order records carry the fields.
KOVA_EXTERN_DATA const InfEV_FieldRow InfEV_FieldMappingTable[INFEV_FIELD_ROWS + 1];

struct InfEV_GroupKeyword {
    uint32_t Code; // group code << 24
    char Name[12];
};
#define INFEV_GROUP_KEYWORDS 13
KOVA_EXTERN_DATA const InfEV_GroupKeyword InfEV_GroupKeywords[INFEV_GROUP_KEYWORDS];

// The size of a string field's record entry before rounding: its length plus 12. An id without a length
// halts the region (U5701).
KOVA_EXPORT uint32_t InfEV_StringFieldLength(uint32_t id);
// The length of a string field's characters, 0 for an id that is not a string field.
uint32_t InfEV_StringLength(uint32_t id);
// The row of field id, or null.
const InfEV_FieldRow *InfEV_FieldRowOf(uint32_t id);
// Field ids the platform cannot supply, ended by 0 (none here).
KOVA_EXTERN_DATA const uint32_t SupOS_NotSupportableFields[1];

// Field ids the region's components update.
enum : uint32_t {
    INFEV_F_TRANID = 1,
    INFEV_F_TERMID = 2,
    INFEV_F_OPID = 3,
    INFEV_F_START_LETTER = 4,
    INFEV_F_PERIOD_START = 5,
    INFEV_F_RECORD_TIME = 6,
    INFEV_F_ELAPSED = 7,
    INFEV_F_USER_CPU = 8,
    INFEV_F_JOURNAL_CLOCK = 10,
    INFEV_F_TS_CLOCK = 11,
    INFEV_F_SCHEDULE_CLOCK = 24,
    INFEV_F_SUSPEND = 27,
    INFEV_F_MINOR_FAULTS = 29,
    INFEV_F_MAJOR_FAULTS = 30,
    INFEV_F_TASK_NUMBER = 31,
    INFEV_F_COMMAREA_PEAK = 33,
    INFEV_F_PRIN_INPUTS = 34,
    INFEV_F_PRIN_OUTPUTS = 35,
    INFEV_F_FILE_READS = 36,
    INFEV_F_FILE_REWRITES = 37,
    INFEV_F_FILE_BROWSES = 38,
    INFEV_F_FILE_WRITES = 39,
    INFEV_F_FILE_DELETES = 40,
    INFEV_F_TD_READS = 41,
    INFEV_F_TD_WRITES = 42,
    INFEV_F_TD_DELETES = 43,
    INFEV_F_TS_READS = 44,
    INFEV_F_TS_AUX_WRITES = 46,
    INFEV_F_TS_MAIN_WRITES = 47,
    INFEV_F_GETMAIN = 54,
    INFEV_F_LINKS = 55,
    INFEV_F_XCTLS = 56,
    INFEV_F_LOADS = 57,
    INFEV_F_JOURNAL_REQUESTS = 58,
    INFEV_F_SYNCPOINTS = 60,
    INFEV_F_SWAPS = 61,
    INFEV_F_FILE_CLOCK = 63,
    INFEV_F_EXCEPTIONS = 64,
    INFEV_F_OTHER_INPUTS = 67,
    INFEV_F_OTHER_OUTPUTS = 68,
    INFEV_F_PROGRAM = 71,
    INFEV_F_PRIN_CHARS_IN = 83,
    INFEV_F_PRIN_CHARS_OUT = 84,
    INFEV_F_OTHER_CHARS_IN = 85,
    INFEV_F_OTHER_CHARS_OUT = 86,
    INFEV_F_DATALENGTH_PEAK = 87,
    INFEV_F_FREEMAIN_BYTES = 88,
    INFEV_F_USERID = 89,
    INFEV_F_TD_REQUESTS = 91,
    INFEV_F_TS_REQUESTS = 92,
    INFEV_F_FILE_REQUESTS = 93,
    INFEV_F_PURGE = 94,
    INFEV_F_TASK_OCCUPANCY = 95,
    INFEV_F_REGION_TIME = 96,
    INFEV_F_NETNAME = 97,
    INFEV_F_UOW_ID = 98,
    INFEV_F_TD_CLOCK = 101,
    INFEV_F_SPACE_WAIT = 103,
    INFEV_F_PROGRAM_OCCUPANCY = 108,
    INFEV_F_RUN_VALUE = 109,
    INFEV_F_RECORD_TYPE = 112,
    INFEV_F_FIRST_ABEND = 113,
    INFEV_F_LATEST_ABEND = 114,
    INFEV_F_LOAD_CLOCK = 115,
    INFEV_F_DATA_STORE = 200,
    INFEV_F_ALLOCATE_CLOCK = 207,          // around an intersystem allocate
    INFEV_F_PROVIDER_ALLOCATE_CLOCK = 208, // around its provider's part
    INFEV_F_CONV_BYTES_IN = 209,           // bytes received on intersystem conversations
    INFEV_F_CONV_BYTES_OUT = 210,          // bytes sent on intersystem conversations
    INFEV_F_FREEMAIN = 202,
    INFEV_F_GETMAIN_BYTES = 203,
    INFEV_F_SYSTEM_CPU = 211,
    INFEV_F_VOLUNTARY = 212,
    INFEV_F_INVOLUNTARY = 213,
    INFEV_F_SIGNALS = 214,
    INFEV_F_BLOCK_IO = 215,
    INFEV_F_REGION_CPU = 216,
    INFEV_F_USER_MODULE = 217,
    INFEV_F_PROCESS_ID = 219,
    INFEV_F_DELAY_TOTAL = 220,
    INFEV_F_SERVER_WAIT_CLOCK = 221,
    INFEV_F_CLASS_WAIT_CLOCK = 222,
};
