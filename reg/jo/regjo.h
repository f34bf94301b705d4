// Journal definitions (class JD): the run-time entry that the class and the journal component share, the key
// rule, and the INQUIRE JOURNALNUM and SET JOURNALNUM handlers.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The journal definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegJO_IEntry {
    REGDC_ENTRY_HEAD(3);
    uint32_t RSLKey;
    char DiskA[128];
    char DiskB[128];
    uint32_t DiskAStatus;
    uint32_t DiskBStatus;
    uint32_t CrucialFlag;
    uint32_t InitialOpenFlag;
    int32_t CurrentDest;         // 0 DiskA, 1 DiskB
    int32_t OpenStatus;          // 0 closed, 1 open
    char TDQNameA[5];            // "CA" and the key
    char TDQNameB[5];            // "CB" and the key
    uint32_t TaskNumber;         // 0 whenever the journal is not closed
    uint32_t LastWriter;         // task number of the last record's writer
    uint32_t LastReqId[2];       // per disk: the request id (file position) after its last record
    uint32_t LastWaitedReqId[2]; // per disk: the request id up to which its file is forced
    uint32_t JournalReserve[11];
    StoRE_StatsItem Stats[5];
};
KOVA_LAYOUT_SIZE(RegJO_IEntry, 660);
KOVA_LAYOUT_AT(RegJO_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegJO_IEntry, DiskA, 220);
KOVA_LAYOUT_AT(RegJO_IEntry, DiskAStatus, 476);
KOVA_LAYOUT_AT(RegJO_IEntry, DiskBStatus, 480);
KOVA_LAYOUT_AT(RegJO_IEntry, CurrentDest, 492);
KOVA_LAYOUT_AT(RegJO_IEntry, OpenStatus, 496);
KOVA_LAYOUT_AT(RegJO_IEntry, TaskNumber, 512);
KOVA_LAYOUT_AT(RegJO_IEntry, LastWriter, 516);
KOVA_LAYOUT_AT(RegJO_IEntry, Stats, 580);

// Disk states of a journal.
enum : uint32_t { REGJO_DISK_READY = 258, REGJO_DISK_CURRENT = 260 };
// CrucialFlag's stanza values ("yes" is stored as 0).
enum : uint32_t { REGJO_CRUCIAL_YES = 0, REGJO_CRUCIAL_NO = 1 };

// The owner's failure while it is not built.
#define REGJO_ENOT_BUILT 0x252001FFu

// self-check of the class.
KOVA_EXPORT uint32_t RegJO_Introspect(int32_t Level);
// The dump table's row of class JD: DumpKind 0 the whole class, 1 the dumping task's part.
KOVA_EXPORT uint32_t RegJO_Dump(int32_t DumpKind);

// Message of a journal key that names no journal (insert: the key as given).
#define REGJO_MSG_INVALID_KEY 0x11C06141u
// The validator's refusal (component 71, code 26).
#define REGJO_EINVALID_KEY 0x23A0001Au
// Key validator of class JD: brings Key (at least 3 bytes) to two digits in place, a one-digit key with a
// leading "0" and a leading blank (or the NUL normalisation left of one) as "0". The empty key is accepted
// in a stanza context (DBType 0) only; "00" and an empty run-time key are refused (REGJO_EINVALID_KEY,
// logged). A key of more than two characters halts the region (the store refuses those before).
KOVA_EXPORT int32_t RegJO_ValidateKey(int32_t DBType, char *Key);

// ---- commands (component 71) ----
struct PincaOptions;
struct TCA_Task;
struct IEntryMapping;
// INQUIRE JOURNALNUM (37) and SET JOURNALNUM (84): handler results.
KOVA_EXPORT uint32_t RegJO_ECInquire(PincaOptions *Options);
KOVA_EXPORT uint32_t RegJO_ECSet(PincaOptions *Options);
// The error mapper of INQUIRE handed to the store's engine; sets the current task's EIB.
KOVA_EXPORT uint32_t RegJO_ECMapErrors(uint32_t Error, uint32_t Resp2);
// The engine's special handler of INQUIRE: OPENSTATUS from the journal component. Always 0.
KOVA_EXPORT uint32_t RegJO_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row);
// The error mapper of SET's lookup: JIDERR for an unknown journal, any other code halts the region.
KOVA_EXPORT uint32_t RegJO_MapErrors(TCA_Task *Task, uint32_t Error);

// ---- run-time access (component 71): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGJO, 71);
REGDC_DECLARE_FRONTS(RegJO)
// The module's front, for its own sources.
extern const RegDC_Front RegJO_Front;

// ---- maintenance and start-up install (component 71) ----
REGDC_MAINT_CODES(REGJO, 71);
REGDC_DECLARE_MAINT(RegJO)

// ---- statistics: 5 items per definition ----
REGDC_DECLARE_STATS(RegJO)

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegJO)
