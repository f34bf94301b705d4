// Transaction definitions (class TD): the entry, the class's insert hook, and the class module's access,
// maintenance, install and statistics members.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The statistics items of a definition, in the entry and in its record.
#define REGTR_NUM_STAT_ITEMS 6

// The transaction definition's run-time entry: the store's header, the key, then the attributes in the order
// of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegTR_IEntry {
    RegDC_Private_t Header;
    char Key[5]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint32_t TClass;
    uint16_t AmendCounter;
    uint32_t Permanent;
    uint32_t EnableStatus;
    uint32_t Dynamic;
    char RemoteSysId[5];
    char RemoteName[5];
    uint32_t RSLKey;
    uint64_t TSLKey;
    uint32_t RSLCheck;
    uint32_t TSLCheck;
    uint32_t TransDump;
    char ProgName[9];
    char TPNSNAProfile[10];
    uint32_t TemplateDefined;
    uint32_t IsBackEndDTP;
    int16_t TWASize;
    uint16_t Priority;
    uint32_t Purgeability;
    uint32_t Syncpoint;
    int32_t DeadLockTimeout;
    uint32_t InDoubt;
    uint32_t UCTranFlag;
    StoRE_StatsItem Stats[REGTR_NUM_STAT_ITEMS];
    char SNAModeName[10];
    uint32_t LocalQ;
    uint16_t Timeout;
    RegionAddr ConvTemplate; // loaded conversion template, 0 until then
    uint32_t InvocationMode;
    RegionAddr DebugAttach; // debugger-attach record, 0 when none
    uint32_t MaxTaskCPU;
    uint32_t PrinterComp;
};
// The sixth statistics item (abends) made the entry 16 bytes longer and moved every field after Stats:
// entries and dump images of the older layout are not read by this one.
KOVA_LAYOUT_SIZE(RegTR_IEntry, 456);
KOVA_LAYOUT_AT(RegTR_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegTR_IEntry, DeadLockTimeout, 308);
KOVA_LAYOUT_AT(RegTR_IEntry, Stats, 320);
KOVA_LAYOUT_AT(RegTR_IEntry, SNAModeName, 416);

// The statistics items, by their place in Stats: storage control raises the first, task control the others.
enum : uint32_t {
    REGTR_STAT_VIOLATIONS = 0,    // 0xD0001: GETMAIN and FREEMAIN abends (storage violations)
    REGTR_STAT_STARTS = 1,        // 0xD0000: tasks started
    REGTR_STAT_EXIT_CALLS = 2,    // 0xD0002: further calls of the routing exit in a task
    REGTR_STAT_EXIT_ROUTED = 3,   // 0xD0003: relayed to the system the routing exit chose
    REGTR_STAT_DYNAMIC_LOCAL = 4, // 0xD0004: dynamic transactions run here
    REGTR_STAT_ABENDS = 5,        // 0xD0005: tasks of the transaction that abended
};
// Raises item of the definition that Use holds by one, under the entry's lock: QMV_OK or the lock's code.
KOVA_EXPORT uint32_t RegTR_CountStat(RegDC_UseControl_t *Use, uint32_t Item);

// self-check of the class.
KOVA_EXPORT uint32_t RegTR_Introspect(int32_t Level);
// The dump table's row of class TD: DumpKind 0 the whole class, 1 the dumping task's part.
KOVA_EXPORT uint32_t RegTR_Dump(int32_t DumpKind);
// self-check of one entry.
KOVA_EXPORT uint32_t RegTR_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegTR_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);
// ProcessInsert of class TD: announces the transaction to the communications layer and to security; every
// transaction definition is accepted (0).
KOVA_EXPORT uint32_t RegTR_ProcessInsert(const char *Key, void *IEntry);
// ProcessDelete of class TD: frees the definition's conversion template, then withdraws the transaction from
// the communications layer, whose answer it returns.
KOVA_EXPORT uint32_t RegTR_ProcessDelete(const char *Key, void *IEntry);

// Byte offset of DeadLockTimeout (signed 32-bit, seconds) in a transaction definition's entry: the store's
// 160-byte header and the fields before it in the entry's order, each on its natural boundary.
#define REGTR_DEADLOCKTIMEOUT_OFFSET 308
// The dead-lock time-out of the transaction definition entry IEntry: seconds, 0 for no limit.
KOVA_EXPORT int32_t RegTR_DeadLockTimeout(const void *IEntry);

// ---- run-time access (component 77): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGTR, 77);
REGDC_DECLARE_FRONTS(RegTR)
// The module's front, for its own sources.
extern const RegDC_Front RegTR_Front;

// ---- maintenance and start-up install (component 77) ----
REGDC_MAINT_CODES(REGTR, 77);
REGDC_DECLARE_MAINT(RegTR)

// ---- statistics: REGTR_NUM_STAT_ITEMS items per definition ----
REGDC_DECLARE_STATS(RegTR)

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegTR)

// ---- INQUIRE TRANSACTION (function code 49) and SET TRANSACTION (93) ----
struct IEntryMapping;
struct PincaOptions;
// The command handlers over the store's engine: QMV_OK, QMV_CONDITION (EIBRESP, and EIBRESP2 where the
// condition has one, set) or QMV_ABEND. A refused SET leaves the definition as it was.
KOVA_EXPORT uint32_t RegTR_ECInquire(PincaOptions *Options);
KOVA_EXPORT uint32_t RegTR_ECSet(PincaOptions *Options);
// The engine's error mapper of the class: sets EIBRESP (EIBRESP2 with INVREQ) and returns the result.
KOVA_EXPORT uint32_t RegTR_ECMapErrors(uint32_t Error, uint32_t Resp2);
// The special options: INQUIRE fills the option's area from the copy IEntry and returns QMV_OK; SET checks
// and applies the option on the held IEntry and returns QMV_OK, or QMV_CONDITION with EIBRESP 16 and an
// EIBRESP2 set.
KOVA_EXPORT uint32_t RegTR_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
KOVA_EXPORT uint32_t RegTR_SpecialSetOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
