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

constexpr uint32_t InfEV_RowId(const InfEV_FieldRow &r) {
    return r.Descriptor & 0xFFFu;
}
constexpr uint32_t InfEV_RowType(const InfEV_FieldRow &r) {
    return (r.Descriptor >> 16) & 0xFFu;
}
constexpr uint32_t InfEV_RowGroup(const InfEV_FieldRow &r) {
    return r.Descriptor >> 24;
}
constexpr uint32_t InfEV_RowClock(const InfEV_FieldRow &r) {
    return r.Descriptor & 0xF000u;
}

#define INFEV_FIELD_ROWS 92
#define INFEV_SYSTEM_FIELDS_SIZE 956
// The table (92 rows and its end row), in the order records carry the fields. Defined here, as a constant,
// so that a field of a known id is found at compile time.
KOVA_EXTERN_DATA inline constexpr InfEV_FieldRow InfEV_FieldMappingTable[INFEV_FIELD_ROWS + 1] = {
    {0x0403903F, 88},  // row 0: field 63
    {0x040390C8, 64},  // row 1: field 200
    {0x0403A0C9, 908}, // row 2: field 201
    {0x04010024, 112}, // row 3: field 36
    {0x04010025, 116}, // row 4: field 37
    {0x04010026, 120}, // row 5: field 38
    {0x04010027, 124}, // row 6: field 39
    {0x04010028, 128}, // row 7: field 40
    {0x0401005D, 132}, // row 8: field 93
    {0x03039065, 164}, // row 9: field 101
    {0x03010029, 188}, // row 10: field 41
    {0x0301002A, 192}, // row 11: field 42
    {0x0301002B, 196}, // row 12: field 43
    {0x0301005B, 200}, // row 13: field 91
    {0x0B03900B, 204}, // row 14: field 11
    {0x0B01002C, 228}, // row 15: field 44
    {0x0B01002E, 232}, // row 16: field 46
    {0x0B01002F, 236}, // row 17: field 47
    {0x0B01005C, 240}, // row 18: field 92
    {0x0503900A, 136}, // row 19: field 10
    {0x0501003A, 160}, // row 20: field 58
    {0x02050003, 889}, // row 21: field 3
    {0x02050059, 893}, // row 22: field 89
    {0x02020005, 740}, // row 23: field 5
    {0x02020006, 748}, // row 24: field 6
    {0x02039067, 428}, // row 25: field 103
    {0x02050070, 884}, // row 26: field 112
    {0x06010032, 604}, // row 27: field 50
    {0x06010033, 608}, // row 28: field 51
    {0x06010034, 612}, // row 29: field 52
    {0x0601005A, 616}, // row 30: field 90
    {0x08070021, 356}, // row 31: field 33
    {0x08070057, 292}, // row 32: field 87
    {0x08010036, 388}, // row 33: field 54
    {0x080100CA, 392}, // row 34: field 202
    {0x080100CB, 396}, // row 35: field 203
    {0x08010058, 400}, // row 36: field 88
    {0x0804005F, 364}, // row 37: field 95
    {0x0804006C, 300}, // row 38: field 108
    {0x0803905E, 404}, // row 39: field 94
    {0x0808001D, 756}, // row 40: field 29
    {0x0808001E, 764}, // row 41: field 30
    {0x0808003D, 772}, // row 42: field 61
    {0x07010037, 320}, // row 43: field 55
    {0x07010038, 324}, // row 44: field 56
    {0x07010039, 328}, // row 45: field 57
    {0x07060071, 724}, // row 46: field 113
    {0x07060072, 729}, // row 47: field 114
    {0x07050047, 557}, // row 48: field 71
    {0x07039073, 332}, // row 49: field 115
    {0x0901003C, 576}, // row 50: field 60
    {0x0C050002, 901}, // row 51: field 2
    {0x0C039009, 620}, // row 52: field 9
    {0x0C03900F, 676}, // row 53: field 15
    {0x0C03A010, 700}, // row 54: field 16
    {0x0C010022, 644}, // row 55: field 34
    {0x0C010023, 648}, // row 56: field 35
    {0x0C010043, 652}, // row 57: field 67
    {0x0C010044, 656}, // row 58: field 68
    {0x0C010053, 660}, // row 59: field 83
    {0x0C010054, 664}, // row 60: field 84
    {0x0C010055, 668}, // row 61: field 85
    {0x0C010056, 672}, // row 62: field 86
    {0x01050061, 565}, // row 63: field 97
    {0x010390CF, 0},   // row 64: field 207
    {0x010390D0, 24},  // row 65: field 208
    {0x010100D1, 48},  // row 66: field 209
    {0x010100D2, 52},  // row 67: field 210
    {0x0A050001, 885}, // row 68: field 1
    {0x0A050004, 556}, // row 69: field 4
    {0x0A090007, 812}, // row 70: field 7
    {0x0A090008, 828}, // row 71: field 8
    {0x0A0900D3, 844}, // row 72: field 211
    {0x0A03901B, 452}, // row 73: field 27
    {0x0A039018, 476}, // row 74: field 24
    {0x0A01001F, 552}, // row 75: field 31
    {0x0A01003B, 56},  // row 76: field 59
    {0x0A0800D4, 780}, // row 77: field 212
    {0x0A0800D5, 788}, // row 78: field 213
    {0x0A0800D6, 796}, // row 79: field 214
    {0x0A0800D7, 804}, // row 80: field 215
    {0x0A010040, 384}, // row 81: field 64
    {0x0A039060, 244}, // row 82: field 96
    {0x0A03A0D8, 268}, // row 83: field 216
    {0x0A01006D, 548}, // row 84: field 109
    {0x0A050062, 580}, // row 85: field 98
    {0x0D0390D9, 860}, // row 86: field 217
    {0x010390DA, 932}, // row 87: field 218
    {0x0A0100DB, 736}, // row 88: field 219
    {0x0A0100DC, 60},  // row 89: field 220
    {0x0A0390DD, 500}, // row 90: field 221
    {0x0A0390DE, 524}, // row 91: field 222
    {0xFFFFFFFFu, 0xFFFFFFFFu},
};

struct InfEV_GroupKeyword {
    uint32_t Code; // group code << 24
    char Name[12];
};
#define INFEV_GROUP_KEYWORDS 13
KOVA_EXTERN_DATA const InfEV_GroupKeyword InfEV_GroupKeywords[INFEV_GROUP_KEYWORDS];

// The size of a string field's record entry before rounding: its length plus 12. An id without a length
// halts the region (U5701).
KOVA_EXPORT uint32_t InfEV_StringFieldLength(uint32_t id);

namespace infev_dictionary {
// Row index + 1 of each id (0: none) and the string fields' lengths, by id.
struct Index {
    uint8_t Row[256];
    uint8_t StringLength[256];
};
constexpr Index build() {
    Index x{};
    for (uint32_t i = 0; i < INFEV_FIELD_ROWS; ++i)
        x.Row[InfEV_RowId(InfEV_FieldMappingTable[i])] = uint8_t(i + 1);
    constexpr uint8_t strings[][2] = {{3, 4}, {89, 8}, {112, 1}, {71, 8},  {2, 4},  {97, 8},
                                      {1, 4}, {4, 1},  {98, 21}, {113, 5}, {114, 5}};
    for (const auto &s : strings)
        x.StringLength[s[0]] = s[1];
    return x;
}
inline constexpr Index kIndex = build();
} // namespace infev_dictionary

// The length of a string field's characters, 0 for an id that is not a string field.
constexpr uint32_t InfEV_StringLength(uint32_t id) {
    return id < 256 ? infev_dictionary::kIndex.StringLength[id] : 0;
}
// The row of field id, or null.
constexpr const InfEV_FieldRow *InfEV_FieldRowOf(uint32_t id) {
    const uint32_t row = id < 256 ? infev_dictionary::kIndex.Row[id] : 0;
    return row != 0 ? &InfEV_FieldMappingTable[row - 1] : nullptr;
}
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
