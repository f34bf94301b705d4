// Monitoring's own layouts: the region's monitoring control area and a task's monitoring area.
#pragma once

#include "base/regionptr.h"
#include "inf/ev/infev.h"
#include "inf/ev/infev_fields.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"

#include <cstdint>

#define INFEV_COMPONENT 50
#define INFEV_OWNER 50
#define INFEV_SELECTION_WORDS 125
// The process's resource usage cannot be read (insert: the transaction id).
#define INFEV_MSG_NO_USAGE 0x0C810046u
// The monitoring definition could not be read at region start.
#define INFEV_MSG_NO_DEFINITION 0x0C81205Eu

struct InfEV_MonitorRCA {
    char Tag[8];       // "QMV50RCA"
    SupPR_Mutex Mutex; // noncrucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV5001M");
    uint32_t Initialised;
    uint32_t DefinitionRead;
    uint32_t MonitorStatus;
    uint32_t AdminConsoleMonitorStatus;
    uint32_t AdminConsoleMonitorPort;
    uint32_t Conversational;
    uint32_t SystemRecordSize;
    char TDQ[5];
    char UserMonitorModule[256];
    uint8_t Reserved[3];
    uint32_t Selection[INFEV_SELECTION_WORDS]; // one nibble per field id
};
KOVA_LAYOUT_SIZE(InfEV_MonitorRCA, 860);
KOVA_LAYOUT_AT(InfEV_MonitorRCA, Initialised, 68);
KOVA_LAYOUT_AT(InfEV_MonitorRCA, MonitorStatus, 76);
KOVA_LAYOUT_AT(InfEV_MonitorRCA, SystemRecordSize, 92);
KOVA_LAYOUT_AT(InfEV_MonitorRCA, TDQ, 96);
KOVA_LAYOUT_AT(InfEV_MonitorRCA, UserMonitorModule, 101);
KOVA_LAYOUT_AT(InfEV_MonitorRCA, Selection, 360);

// The region control area's monitoring section: links to the region blocks.
struct InfEV_RCASection {
    RegionPtr<InfEV_MonitorRCA> Control;
    RegionAddr DumpBlock; // the dump control block, kept by dumps
    uint8_t Reserved[480];
};
KOVA_LAYOUT_SIZE(InfEV_RCASection, 488);

// The region's control area, or null before region start made it.
InfEV_MonitorRCA *InfEV_Control();

inline bool InfEV_Selected(const InfEV_MonitorRCA *c, uint32_t id) {
    return id >= 1 && id <= 255 && ((c->Selection[(id - 1) / 8] >> (4 * ((id - 1) % 8))) & 1u) != 0;
}
inline void InfEV_Select(InfEV_MonitorRCA *c, uint32_t id, bool on) {
    if (id < 1 || id > 255) return;
    const uint32_t bit = 1u << (4 * ((id - 1) % 8));
    if (on)
        c->Selection[(id - 1) / 8] |= bit;
    else
        c->Selection[(id - 1) / 8] &= ~bit;
}

// A task's monitoring area (region storage its process keeps, "QMV50TCA"): the header, then the system
// fields.
struct InfEV_TaskArea {
    char Tag[8];    // "QMV50TCA": the header's two reserved words
    uint32_t State; // 0 monitoring off for the task, 1 on
    uint32_t UserWord;
    uint32_t Entries[3]; // the user module's EnterAPI, WriteRecord and ReStart (function tokens; 0 none)
    uint8_t Fields[INFEV_SYSTEM_FIELDS_SIZE];
};
KOVA_LAYOUT_SIZE(InfEV_TaskArea, 28 + 956);
KOVA_LAYOUT_AT(InfEV_TaskArea, State, 8);
KOVA_LAYOUT_AT(InfEV_TaskArea, Fields, 28);

inline InfEV_TaskArea *InfEV_AreaOf(TCA_Task *task) {
    return static_cast<InfEV_TaskArea *>(task->MonitorArea.get());
}

// Gives every clock of the area its row's type, stopped.
void InfEV_TypeTimers(InfEV_TaskArea *area);
// The word in tca's reserve that holds the monitoring area its process's tasks use (null before the first).
RegionAddr &InfEV_ProcessAreaWord(TCA *tca);

template <typename T> T *InfEV_FieldAt(InfEV_TaskArea *area, uint32_t id) {
    const InfEV_FieldRow *row = InfEV_FieldRowOf(id);
    return reinterpret_cast<T *>(area->Fields + row->Offset);
}

// The counter pairs that the process's usage fills at both ends of a record's period.
inline constexpr uint32_t InfEV_UsagePairs[] = {INFEV_F_MINOR_FAULTS, INFEV_F_MAJOR_FAULTS, INFEV_F_SWAPS,
                                                INFEV_F_VOLUNTARY,    INFEV_F_INVOLUNTARY,  INFEV_F_SIGNALS,
                                                INFEV_F_BLOCK_IO};

// A record's layout for one field selection (InfEV_LayoutFor): the selected fields in mapping-table order,
// each with where its value goes, and the record's image with the length word, the signature and every
// entry's head (a string's value blank, the others 0).
struct InfEV_RecordEntry {
    uint16_t Offset; // the field's, in the system fields area
    uint16_t At;     // its value's, in the record
    uint16_t Id;
    uint8_t Type;
    uint8_t Chars; // a string field's characters
};
struct InfEV_RecordLayout {
    uint32_t Selection[(255 + 7) / 8]; // the selection's words of ids 1-255 it was made for
    uint32_t Size;                     // the record's length without user data
    uint32_t UsageParts;               // SUPOS_USAGE_... that the selected fields hold
    uint32_t Count;
    InfEV_RecordEntry Entries[INFEV_FIELD_ROWS];
    uint8_t Image[12 + INFEV_FIELD_ROWS * (12 + 24)];
};
// The layout of the control area's current selection, made again when the selection changed. A row of a
// type that is not a field type halts the region (U5701).
const InfEV_RecordLayout &InfEV_LayoutFor(const InfEV_MonitorRCA *c);
// The size of row's record entry (head and value), 0 for a type that is not a field type.
uint32_t InfEV_EntrySize(const InfEV_FieldRow &r);

// The current time of the toolkit's clock.
void InfEV_Now(InfEV_Time *now);
// Difference end - start with a borrow of one second.
void InfEV_Subtract(const InfEV_Time &end, const InfEV_Time &start, InfEV_Time *difference);
// The process's resource usage, the parts asked for (SUPOS_USAGE_...); false when it cannot be read.
bool InfEV_Usage(uint32_t parts, SupOS_ResourceUsage *usage);
// The time source of a clock type (elapsed, or one of the CPU kinds): false when it cannot be read.
bool InfEV_ReadClock(uint32_t type, InfEV_Time *now);
// Forgets the region clocks' readings kept from a RETURN's stop (a task that starts or ends).
void InfEV_ForgetKeptReadings(void);
// Pauses (resumes) a running (paused) timer around a record.
void InfEV_WriteClockStop(InfEV_Timer *timer, const InfEV_Time &time);
void InfEV_WriteClockStart(InfEV_Timer *timer, const InfEV_Time &time);

// Switches monitoring of the task to state after an error and logs message id to CSMT (insert: the
// transaction id); the user module's ReStart is told (flag 1) and its entries are forgotten.
void InfEV_DisableMonitoring(TCA_Task *task, uint32_t state, uint32_t id, uint32_t msn);

// The user monitoring module. Its Init entry is the process's (a token at InfEV_TCAPerm + 4, 0 for none); the
// other three are the task's, tokens in its area's header. What the calls pass lives in process memory: one
// task per process, and the module gets native addresses.
struct InfEV_ModuleCall {
    KOVA_EMP_Names Names;
    KOVA_EMP_Entries EntriesOut; // filled by Init
    uint32_t ReturnCode;
    uint32_t ReasonCode;
    uint32_t UserWordCopy;
    void *UserData; // from WriteRecord
    uint32_t UserDataLength;
    KOVA_EMP_EnterParms Enter;
};
InfEV_ModuleCall &InfEV_Module();
enum : uint32_t {
    INFEV_ULM_INIT = 0,
    INFEV_ULM_ENTERAPI = 1,
    INFEV_ULM_WRITERECORD = 2,
    INFEV_ULM_RESTART = 3
};
enum : uint32_t { INFEV_ENTRY_ENTERAPI = 0, INFEV_ENTRY_WRITERECORD = 1, INFEV_ENTRY_RESTART = 2 };
// Calls one entry of the user module (token: Init's or one of the task's entries; flag: ReStart's) with
// region memory released and, while the task's monitoring is on, its user clock (field 217) running. The
// entry's return code, also left in ReturnCode. Region memory that cannot be attached again halts the
// region (U5001).
uint32_t InfEV_InvokeULM(TCA_Task *task, uint32_t function, uint32_t token, uint32_t flag);
// The process's Init entry (a token, 0 for none).
uint32_t InfEV_InitEntry();
// Logs that entry returned rc with the reason code (0x0C81105A) after a code the interface does not know.
void InfEV_BadModuleCode(const char *entry, uint32_t rc);
// Forgets the task's three module entries.
inline void InfEV_ForgetEntries(InfEV_TaskArea *area) {
    area->Entries[0] = area->Entries[1] = area->Entries[2] = 0;
}
// Builds and writes one record of the task ('T', 'C' or 'D').
void InfEV_CommonWrite(TCA_Task *task, char letter);
