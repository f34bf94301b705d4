// Program definitions (class PD): the entry, and the class module's access, maintenance, install and
// statistics members. Program control and the storage manager bind the class through its descriptor row.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The program definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegPR_IEntry {
    REGDC_ENTRY_HEAD(9);
    uint32_t EnableStatus;
    char RemoteSysId[5];
    char RemoteName[9];
    char TransId[5];
    uint32_t RSLKey;
    char PathName[256];
    uint32_t ProgType;
    uint16_t UserExitNumber;
    uint32_t CopyGeneration;   // map and table copy generation
    StoRE_StatsItem UseStats;  // uses
    StoRE_StatsItem KindStats; // kind of the last use
    uint32_t TemplateDefined;
    RegionAddr ConvTemplate; // loaded conversion template, 0 when none
    uint16_t LoadCount;      // images loaded and not yet released
    uint32_t Resident;
    uint16_t ProgramNumber;      // index in program control's per-process tables
    uint16_t ProgCopyGeneration; // 1 at region start, raised by each new copy
    RegionAddr DebugRecord;      // debugging configuration, 0 when not debugged
};
KOVA_LAYOUT_SIZE(RegPR_IEntry, 576);
KOVA_LAYOUT_AT(RegPR_IEntry, Key, 160);

// Values of the entry's ProgType and EnableStatus.
enum : uint32_t {
    REGPR_PROGTYPE_TABLE = 0,
    REGPR_PROGTYPE_PROGRAM = 154,
    REGPR_PROGTYPE_MAP = 155,
    REGPR_ENABLED = 23,
    REGPR_DISABLED = 24,
};

// self-check of the class.
KOVA_EXPORT uint32_t RegPR_Introspect(int32_t Level);
// The dump table's row of class PD: DumpKind 0 the whole class, 1 the dumping task's part.
KOVA_EXPORT uint32_t RegPR_Dump(int32_t DumpKind);
// self-check of one entry.
KOVA_EXPORT uint32_t RegPR_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegPR_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);
// ProcessDelete of class PD: the program's debug block, then what the storage manager keeps of it.
KOVA_EXPORT uint32_t RegPR_ProcessDelete(const char *Key, void *IEntry);
// The store's restore of a cancelled or refused change of a PD entry: every attribute comes back from the
// copy except the two statistics items, which program control counts on a use without the entry's lock (a
// run counted while the change was held stays counted).
KOVA_EXPORT void RegPR_Restore(RegDC_Private_t *Entry, const RegDC_Private_t *Copy, uint32_t RecordLength);

// ---- run-time access (component 73): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGPR, 73);
REGDC_DECLARE_FRONTS(RegPR)
// The module's front, for its own sources.
extern const RegDC_Front RegPR_Front;

// ---- maintenance and start-up install (component 73) ----
REGDC_MAINT_CODES(REGPR, 73);
REGDC_DECLARE_MAINT(RegPR)

// ---- statistics: 2 items per definition ----
REGDC_DECLARE_STATS(RegPR)

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegPR)

// ---- INQUIRE PROGRAM (function code 40) and SET PROGRAM (86) ----
struct IEntryMapping;
struct PincaOptions;
// The command handlers over the store's engine: QMV_OK, QMV_CONDITION (EIBRESP, and EIBRESP2 where the
// condition has one, set) or QMV_ABEND. SET VERSION's area receives 167 once the definition is released.
KOVA_EXPORT uint32_t RegPR_ECInquire(PincaOptions *Options);
KOVA_EXPORT uint32_t RegPR_ECSet(PincaOptions *Options);
// The engine's error mapper of the class: sets EIBRESP (EIBRESP2 with INVREQ) and returns the result.
KOVA_EXPORT uint32_t RegPR_ECMapErrors(uint32_t Error, uint32_t Resp2);
// The special options: INQUIRE fills the option's area from the copy IEntry and returns QMV_OK; SET checks
// and applies the option on the held IEntry and returns QMV_OK, or QMV_CONDITION with EIBRESP set.
KOVA_EXPORT uint32_t RegPR_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
KOVA_EXPORT uint32_t RegPR_SpecialSetOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
// 1 when the file of the program, map set or table that IEntry defines can be found, 0 otherwise.
KOVA_EXPORT int32_t RegPR_IsRealEntity(const void *IEntry);
