// Statistics control: when statistics are produced (at intervals counted back from the end of day, at the end
// of day, on request, when a definition is deleted, at shutdown), the settings that say so and survive a
// restart, the built-in transaction CAUT that runs the timed productions, and the statistics commands.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct PincaOptions;

// Statistics categories of the definition classes' unsolicited records.
enum : uint32_t {
    INFCS_CATEGORY_FILES = 0x2,
    INFCS_CATEGORY_CONNECTIONS = 0x4,
    INFCS_CATEGORY_JOURNALS = 0x8,
    INFCS_CATEGORY_PROGRAMS = 0x20,
    INFCS_CATEGORY_TERMINALS = 0x400,
    INFCS_CATEGORY_TDQUEUES = 0x800,
    INFCS_CATEGORY_TRANSACTIONS = 0x1000,
};

// A time of day as the control area keeps it.
struct InfCS_Time {
    uint32_t Hours, Minutes, Seconds;
};

// The statistics control area, a region block; its image is also the warm-start record of module 53, whose
// mutex bytes are ignored when it is read back.
struct InfCS_Control {
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV5301M");
    uint32_t Recording; // 1 on
    InfCS_Time Interval;
    InfCS_Time EndOfDay;
    InfCS_Time LastRun;   // the last CAUT run, the last change of the end of day, or region start
    InfCS_Time LastReset; // counters last reset
    InfCS_Time Next;      // the pending CAUT run's time
    uint32_t NextIsEndOfDay;
    uint32_t Skip; // the next CAUT run only clears this
};
KOVA_LAYOUT_SIZE(InfCS_Control, 132);
KOVA_LAYOUT_AT(InfCS_Control, Recording, 60);
KOVA_LAYOUT_AT(InfCS_Control, EndOfDay, 76);
KOVA_LAYOUT_AT(InfCS_Control, Next, 112);
KOVA_LAYOUT_AT(InfCS_Control, Skip, 128);

// The region's statistics control area (null before InfCS_Init).
KOVA_EXPORT InfCS_Control *InfCS_Area(void);

// The scheduling rule: from the time of day now, the end of day and the interval (seconds; an interval of 0
// counts as a day), the seconds to the next run and whether it is the end-of-day run; *Next is its time.
KOVA_EXPORT uint32_t InfCS_NextRun(uint32_t Now, uint32_t EndOfDay, uint32_t Interval, uint32_t *Next,
                                   uint32_t *IsEndOfDay);
// CAUT's rescheduling, counted from Base (the end of day after an end-of-day run, else the run's own
// scheduled time): the same outputs.
KOVA_EXPORT uint32_t InfCS_NextRunFrom(uint32_t Now, uint32_t Base, uint32_t EndOfDay, uint32_t Interval,
                                       uint32_t *Next, uint32_t *IsEndOfDay);

// A time group of SET STATISTICS: the options given (bit 1 packed, 2 hours, 4 minutes, 8 seconds), their
// values, and the time they come to once valid.
struct InfCS_Group {
    uint32_t Flags;
    uint8_t Packed[4];
    int32_t Hours, Minutes, Seconds;
};
enum : uint32_t {
    INFCS_GIVEN_PACKED = 1,
    INFCS_GIVEN_HOURS = 2,
    INFCS_GIVEN_MINUTES = 4,
    INFCS_GIVEN_SECONDS = 8
};
// Validates Group as an interval (IsInterval 1) or end of day: 1 and *Out set, or 0.
KOVA_EXPORT int32_t InfCS_ScanOptions(const InfCS_Group *Group, int32_t IsInterval, InfCS_Time *Out);

// The statistics commands' handlers: QMV_OK, QMV_CONDITION (EIBRESP, EIBRESP2 set) or QMV_ABEND.
KOVA_EXPORT uint32_t InfCS_Set(PincaOptions *Options);
KOVA_EXPORT uint32_t InfCS_Inquire(PincaOptions *Options);
KOVA_EXPORT uint32_t InfCS_Perform(PincaOptions *Options);
KOVA_EXPORT uint32_t InfCS_Collect(PincaOptions *Options);

// CAUT, the built-in transaction of interval and end-of-day statistics; it schedules its next run. 0.
KOVA_EXPORT int32_t InfCS_CAUT(int32_t, char **);

// When statistics recording is on, writes the unsolicited statistics record of the resource Key of Category
// (its values are cleared as at an interval). A failure is logged, never returned.
KOVA_EXPORT void InfCS_CollectUnsol(uint32_t Category, const char *Key);
// Region start-up, shutdown and clean-up (called by region control).
// Region start of statistics control: the settings (restored at an auto start), the statistics file and the
// first CAUT.
KOVA_EXPORT void InfCS_Init(void);
// The shutdown statistics, from CROW once the region had started.
KOVA_EXPORT void InfCS_Term(void);
