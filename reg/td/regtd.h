// Transient-data queue definitions (class TDD): the run-time entry that the class and transient data share,
// and the class module's members over the definition store's shared fronts (component 75).
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// What a queue's trigger starts its transaction against (FacilityType).
enum : uint32_t {
    REGTD_FACILITY_TERMINAL = 0,
    REGTD_FACILITY_SYSTEM = 1,
    REGTD_FACILITY_FILE = 2,
};

// The transient-data queue definition's run-time entry: the store's header, the key, then the attributes in
// the order of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegTD_IEntry {
    REGDC_ENTRY_HEAD(5);
    char RemoteSysId[5];
    char RemoteName[5];
    uint32_t RSLKey;
    uint32_t DestType;
    uint32_t IOMode;
    char ExtrapartitionFile[128];
    uint32_t WhenOpened;
    uint32_t OpenMode;
    uint32_t RecordType;
    int16_t RecordLen;
    uint8_t RecordTerminator;
    char IndirectQueueId[5];
    uint32_t FacilityType; // REGTD_FACILITY_*
    uint32_t RecoveryType;
    char TriggeredTransId[5];
    uint32_t TriggerLevel;
    char FacilityId[5];
    uint32_t MaxSize;
    StoRE_StatsItem Stats[2];
    uint32_t TemplateDefined;
    RegionAddr ConvTemplate; // loaded conversion template, 0 until then
    // Transient data's part ("QMV22PRV" first), laid out as DamTD_Private in transient data's header.
    alignas(4) uint8_t DamTDPrivate[320];
};
KOVA_LAYOUT_SIZE(RegTD_IEntry, 784);
KOVA_LAYOUT_AT(RegTD_IEntry, Key, 160);

// Values of DestType.
enum : uint32_t {
    REGTD_DESTTYPE_REMOTE = 4,
    REGTD_DESTTYPE_INDIRECT = 122,
    REGTD_DESTTYPE_EXTRAPARTITION = 221,
    REGTD_DESTTYPE_INTRAPARTITION = 222,
};

// The statistics items of a definition: records read, records written.
#define REGTD_NUM_STAT_ITEMS 2

// RegTD_InsertRun's refusal of an extrapartition queue without a file (component 75, warning 54), and its
// console message (insert: the key).
#define REGTD_WNO_EXTRAPARTITION_FILE 0x25C00036u
#define REGTD_MSG_NO_EXTRAPARTITION_FILE 0x12C04026u

// self-check of the class: the store's walk of class TDD, re-stamped with component 75.
KOVA_EXPORT uint32_t RegTD_Introspect(int32_t Level);
// self-check of one entry: transient data's part, then the conversion template. 0 or the first failing
// check's code as it is.
KOVA_EXPORT uint32_t RegTD_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump: its conversion templates; the writer's code as it is.
KOVA_EXPORT uint32_t RegTD_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);
// The dump table's rows of class TDD: DumpKind 0 the whole class, 1 the dumping task's uses and, for a task
// a queue's trigger started, that queue's definition.
KOVA_EXPORT uint32_t RegTD_Dump(int32_t DumpKind);

// ---- commands (component 75) ----
struct PincaOptions;
struct TCA_Task;
// INQUIRE TDQUEUE (46) and SET TDQUEUE (90): handler results.
KOVA_EXPORT uint32_t RegTD_ECInquire(PincaOptions *Options);
KOVA_EXPORT uint32_t RegTD_ECSet(PincaOptions *Options);
// The index of the first row of the commands' mapping table for OpCode; an option without a row abends
// the task (A57A).
KOVA_EXPORT int32_t RegTD_FindMapping(uint32_t OpCode);
// 1 when any entry of the option list has OpCode, else 0.
KOVA_EXPORT int32_t RegTD_IsOptSet(const PincaOptions *Options, uint32_t OpCode);
// A module code as the commands' response (EIBRESP, EIBRESP2) and result; a code it does not know abends the
// task (A57A).
KOVA_EXPORT uint32_t RegTD_MapErrors(TCA_Task *Task, uint32_t Error);

// ---- run-time access (component 75): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGTD, 75);
REGDC_DECLARE_FRONTS(RegTD)
// The module's front, for its own sources.
extern const RegDC_Front RegTD_Front;

// ---- maintenance and start-up install (component 75) ----
REGDC_MAINT_CODES(REGTD, 75);
REGDC_DECLARE_MAINT(RegTD)

// ---- statistics: 2 items per definition ----
REGDC_DECLARE_STATS(RegTD)
