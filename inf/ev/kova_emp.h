/* User monitoring modules: the interface between the region and an installation's library that adds its own
 * data to monitoring records. The monitoring definition names the library (UserMonitorModule); every
 * application server loads it and resolves "KOVA_EMP_Init", which the region calls at each task start. Init
 * hands back the task's three other entries: EnterAPI (ENTER PERFORM), WriteRecord (before each record) and
 * ReStart (after it). A C header for module writers; the region builds it as C++ too.
 *
 * A module is called with region memory released: it must not touch region memory. What it may read is passed
 * by address: the task's system fields area (956 bytes, laid out by the field mapping table), the table
 * itself, the EIB (Init) and the ENTER parameters (EnterAPI). Numbers are little-endian. */
#ifndef KOVA_EMP_H
#define KOVA_EMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of every entry. */
enum {
    KOVA_EMP_ACCEPTED = 0,
    KOVA_EMP_NOT_AGAIN = 1, /* the module is not called again for this task */
    KOVA_EMP_STOP = 2,      /* monitoring of the task stops */
    KOVA_EMP_WRITE_NOW = 3, /* EnterAPI only: a record is written now */
};

/* Field types of a mapping row (bits 16-23 of its descriptor). */
enum {
    KOVA_EMP_TYPE_COUNT = 1,     /* uint32 */
    KOVA_EMP_TYPE_TIMESTAMP = 2, /* KOVA_EMP_Time */
    KOVA_EMP_TYPE_CLOCK = 3,     /* KOVA_EMP_Timer */
    KOVA_EMP_TYPE_OCCUPANCY = 4, /* KOVA_EMP_Occupancy */
    KOVA_EMP_TYPE_STRING = 5,    /* characters, not terminated */
    KOVA_EMP_TYPE_ABEND = 6,     /* an abend code's characters */
    KOVA_EMP_TYPE_PEAK = 7,      /* uint32 peak, uint32 current */
    KOVA_EMP_TYPE_PAIR = 8,      /* uint32 at the start of the period, uint32 at its end */
    KOVA_EMP_TYPE_INTERVAL = 9,  /* KOVA_EMP_Time start, KOVA_EMP_Time end */
};
/* Clock types of a timer. */
enum {
    KOVA_EMP_CLOCK_ELAPSED = 0x9000,
    KOVA_EMP_CLOCK_CPU = 0xA000, /* user plus system CPU time of the process */
    KOVA_EMP_CLOCK_SYSTEM_CPU = 0xB000,
    KOVA_EMP_CLOCK_USER_CPU = 0xC000,
};
/* Timer flags. */
enum {
    KOVA_EMP_TIMER_RUNNING = 0x1,
    KOVA_EMP_TIMER_STOPPED = 0x2,
    KOVA_EMP_TIMER_RESTARTED = 0x4,    /* started again while running */
    KOVA_EMP_TIMER_STOPPED_IDLE = 0x8, /* stopped while not running */
    KOVA_EMP_TIMER_PAUSED = 0x10,      /* stopped by the record writer, resumed after the record */
};

typedef struct KOVA_EMP_Time {
    uint32_t Seconds;
    uint32_t Microseconds;
} KOVA_EMP_Time;

typedef struct KOVA_EMP_Timer {
    KOVA_EMP_Time Start;  /* 0 while stopped */
    uint32_t Count;       /* completed measurements */
    uint32_t Accumulated; /* microseconds, modulo 2^32 */
    uint16_t Flags;
    uint16_t Reserved;
    uint32_t Type;
} KOVA_EMP_Timer;

typedef struct KOVA_EMP_Occupancy {
    KOVA_EMP_Time LastChange;
    uint32_t Size;            /* bytes now */
    uint32_t SumLow, SumHigh; /* sum of (microseconds x bytes) >> 10 over the period */
} KOVA_EMP_Occupancy;

/* A row of the field mapping table: descriptor {field id bits 0-11, clock nibble 12-15, type 16-23, group
 * 24-31} and the field's offset in the system fields area. The last row holds 0xFFFFFFFF in both words. */
typedef struct KOVA_EMP_FieldRow {
    uint32_t Descriptor;
    uint32_t Offset;
} KOVA_EMP_FieldRow;

/* What Init is told: the region's name, its release and the transaction, each blank-padded, then a NUL. */
typedef struct KOVA_EMP_Names {
    char RegionName[9];
    char Release[5];
    char TranId[5];
} KOVA_EMP_Names;

/* ENTER PERFORM's parameters: TRACEID, ENTRYNAME (blank-padded; "USER    " when not given) and the first 8
 * bytes of FROM. */
typedef struct KOVA_EMP_EnterParms {
    uint16_t TracePoint;
    char EntryName[8];
    uint8_t Reserved[2];
    uint8_t Data[8];
} KOVA_EMP_EnterParms;

/* The user word is the module's own: what Init, EnterAPI and WriteRecord leave in it comes back at the next
 * call of the task; what ReStart leaves does not. The reason code goes into the region's message when an
 * entry refuses. */
typedef uint32_t KOVA_EMP_EnterAPIEntry(KOVA_EMP_EnterParms *parms, uint32_t *userWord, uint32_t *reasonCode);
/* May store the address and length of data to append to the record (the record stays below 32,767 bytes, or
 * the data is dropped). notSupportable: field ids the platform cannot supply, ended by 0. */
typedef uint32_t KOVA_EMP_WriteRecordEntry(void **userData, uint32_t *userDataLength, void *systemFields,
                                           const uint32_t *notSupportable, uint32_t *userWord,
                                           uint32_t *reasonCode, const KOVA_EMP_FieldRow *mappingTable);
/* flag 1 after a task-end record and when monitoring of the task is being switched off, 0 after others. */
typedef uint32_t KOVA_EMP_ReStartEntry(uint32_t flag, uint32_t *userWord, uint32_t *reasonCode);

typedef struct KOVA_EMP_Entries {
    KOVA_EMP_EnterAPIEntry *EnterAPI; /* null: not called */
    KOVA_EMP_WriteRecordEntry *WriteRecord;
    KOVA_EMP_ReStartEntry *ReStart;
} KOVA_EMP_Entries;

/* The module's "KOVA_EMP_Init": called at each task start of a monitored task. */
typedef uint32_t KOVA_EMP_InitEntry(const KOVA_EMP_Names *names, KOVA_EMP_Entries *entries,
                                    uint32_t *userWord, uint32_t *reasonCode, void *systemFields, void *eib,
                                    const KOVA_EMP_FieldRow *mappingTable);

/* Services of the region a module may call: the time the monitoring clocks read, and end - start with a
 * borrow of one second. */
void KOVA_EMP_GetTime(KOVA_EMP_Time *time);
void KOVA_EMP_SubtractTime(const KOVA_EMP_Time *end, const KOVA_EMP_Time *start, KOVA_EMP_Time *difference);

#ifdef __cplusplus
}
#endif

#endif
