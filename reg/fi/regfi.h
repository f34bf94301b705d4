// File definitions (class FD): the run-time entry that the class and file control share, its states, the
// restore rule of a cancelled or refused change, and the INQUIRE FILE, INQUIRE DSNAME and SET FILE handlers.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The file definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegFI_IEntry {
    REGDC_ENTRY_HEAD(9);
    uint32_t EnableStatus;
    char RemoteSysId[5];
    char RemoteName[9];
    uint32_t RSLKey;
    uint32_t Protection; // protection level of the data-store connection
    uint32_t ErrorIsolation;
    uint32_t FileOrganisation; // organisation of the open file
    uint32_t OpenStatus;
    uint32_t ReadOpt;
    uint32_t UpdateOpt;
    uint32_t BrowseOpt;
    uint32_t AddOpt;
    uint32_t DeleteOpt;
    uint32_t EmptyOpt;
    char BaseName[33];
    char FileServer[33];
    char IndexName[33];
    uint32_t RecoverStatus;
    StoRE_StatsItem Stats[7];
    uint32_t CloseWaiting; // a close or disable waits for the users
    uint32_t OpenInRegion; // open in the region, MasterHandle valid
    uint32_t FRTECount;    // FRTEs on FRTEBrowse
    uint32_t TemplateDefined;
    uint16_t KeyLen;
    uint16_t RecordSize;
    uint32_t PrePages;
    RegionAddr ConvTemplate; // loaded conversion template, 0 until then
    uint8_t OpenInfo[56];    // what the switch's GetHandleByName returned at the open
    uint32_t CloseNoWait;    // the close asked for by SET FILE does not wait
    uint32_t EmptyRequest;   // empty the file at its next open
    RegionAddr MasterHandle; // the backend's handle of the open file
    RegionAddr FRTEBrowse;   // newest file request table entry of the file
    SupPR_Mutex FileMutex;   // noncrucial
    SUPPR_MUTEX_SIGNATURE(FileMutex, "QMV2102M");
    SupPR_Cond OpenCond;    // servers wait here while another opens or closes
    uint32_t OpeningAppSrv; // server opening or closing the file, 0 when none
};
KOVA_LAYOUT_SIZE(RegFI_IEntry, 736);
KOVA_LAYOUT_AT(RegFI_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegFI_IEntry, EnableStatus, 224);
KOVA_LAYOUT_AT(RegFI_IEntry, RemoteSysId, 228);
KOVA_LAYOUT_AT(RegFI_IEntry, Protection, 248);
KOVA_LAYOUT_AT(RegFI_IEntry, FileOrganisation, 256);
KOVA_LAYOUT_AT(RegFI_IEntry, OpenStatus, 260);
KOVA_LAYOUT_AT(RegFI_IEntry, BaseName, 288);
KOVA_LAYOUT_AT(RegFI_IEntry, RecoverStatus, 388);
KOVA_LAYOUT_AT(RegFI_IEntry, Stats, 392);
KOVA_LAYOUT_AT(RegFI_IEntry, CloseWaiting, 504);
KOVA_LAYOUT_AT(RegFI_IEntry, TemplateDefined, 516);
KOVA_LAYOUT_AT(RegFI_IEntry, ConvTemplate, 528);
KOVA_LAYOUT_AT(RegFI_IEntry, OpenInfo, 532);
KOVA_LAYOUT_AT(RegFI_IEntry, CloseNoWait, 588);
KOVA_LAYOUT_AT(RegFI_IEntry, MasterHandle, 596);
KOVA_LAYOUT_AT(RegFI_IEntry, FileMutex, 604);
KOVA_LAYOUT_AT(RegFI_IEntry, OpenCond, 664);
KOVA_LAYOUT_AT(RegFI_IEntry, OpeningAppSrv, 732);

// Values of the entry's options and states. OpenStatus and EnableStatus take, at run time, the pending and
// closed-by-request states besides those a stanza names.
enum : uint32_t {
    REGFI_OPENSTATUS_OPEN = 18,
    REGFI_OPENSTATUS_CLOSED = 19,
    REGFI_OPENSTATUS_CLOSE_PENDING = 22,
    REGFI_ENABLESTATUS_ENABLED = 23,
    REGFI_ENABLESTATUS_DISABLED = 24,
    REGFI_ENABLESTATUS_DISABLE_PENDING = 25,
    REGFI_ENABLESTATUS_CLOSED = 33,        // closed by request: NOTOPEN until opened explicitly
    REGFI_ENABLESTATUS_CLOSE_PENDING = 34, // an enabled file's close waits for its users
    REGFI_RECOVERSTATUS_RECOVERABLE = 29,
    REGFI_RECOVERSTATUS_NOTRECOVERABLE = 30,
    REGFI_EMPTYOPT_EMPTY = 31,
    REGFI_EMPTYOPT_DO_NOT_EMPTY = 32,
    REGFI_READOPT_READABLE = 35,
    REGFI_READOPT_NOTREADABLE = 36,
    REGFI_UPDATEOPT_UPDATABLE = 37,
    REGFI_UPDATEOPT_NOTUPDATABLE = 38,
    REGFI_BROWSEOPT_BROWSABLE = 39,
    REGFI_BROWSEOPT_NOTBROWSABLE = 40,
    REGFI_ADDOPT_ADDABLE = 41,
    REGFI_ADDOPT_NOTADDABLE = 42,
    REGFI_DELETEOPT_DELETABLE = 43,
    REGFI_DELETEOPT_NOTDELETABLE = 44,
};

// Byte positions in OpenInfo of what the backend reports of the open file.
enum : uint32_t {
    REGFI_OPENINFO_KIND = 4,          // u32: 0 entry-sequenced, 2 key-sequenced, else relative-record
    REGFI_OPENINFO_RECORDFORMAT = 12, // u32
    REGFI_OPENINFO_RECORDSIZE = 16,   // u16: maximum record length
    REGFI_OPENINFO_KEYLENGTH = 18,    // u16
    REGFI_OPENINFO_KEYPOSITION = 26,  // u16
};

// What SET FILE hands through the store's commit to file control's commit callback and reads back: the
// EIBRESP2 to report and 0, an EIBRESP value, or QMV_ABEND when file control abended the task.
struct FileDeltaStatus {
    uint32_t Resp2;
    uint32_t Resp;
};
KOVA_LAYOUT_SIZE(FileDeltaStatus, 8);

// Whether the file lives in another region: a RemoteSysId that is not empty and differs, over 4
// characters, from the region definition's LocalSysId. The region record must be published.
KOVA_EXPORT int32_t RegFI_IsRemote(const RegFI_IEntry *IEntry);
// The read rule: a file that may be updated or browsed may be read. 1 when it changed ReadOpt.
KOVA_EXPORT int32_t RegFI_ApplyReadRule(RegFI_IEntry *IEntry);
// The store's restore of a cancelled or refused change of an FD entry, under the file mutex: the attributes
// come back from the copy (and SET FILE's CloseNoWait and EmptyRequest), file control's live fields stay,
// and OpenStatus and EnableStatus come back only while they still hold what the holder last noted. The
// mutex, condition and FRTE chain are never written from the copy, so a stale image of a chained mutex or
// of a condition with waiters cannot come back.
KOVA_EXPORT void RegFI_Restore(RegDC_Private_t *Entry, const RegDC_Private_t *Copy, uint32_t RecordLength);
// The holder of IEntry notes the OpenStatus and EnableStatus it wrote (calling thread only); a restore of
// the same entry on this thread takes them back only while they still hold these values. Null forgets the
// note (the hold has ended).
KOVA_EXPORT void RegFI_NoteStates(const RegFI_IEntry *IEntry);

// ---- commands (component 70) ----
struct PincaOptions;
struct TCA_Task;
// INQUIRE FILE (36) and INQUIRE DSNAME (151): a handler result.
KOVA_EXPORT uint32_t RegFI_ECInquire(PincaOptions *Options);
// SET FILE (83): a handler result.
KOVA_EXPORT uint32_t RegFI_ECSet(PincaOptions *Options);
// A RegFI code as a handler result: EIBRESP (never EIBRESP2) in Task's EIB, or a stored abend; any code it
// does not know halts the region (U5701).
KOVA_EXPORT uint32_t RegFI_MapErrors(TCA_Task *Task, uint32_t Code);

// The owner's failure while it is not built.
#define REGFI_ENOT_BUILT 0x20A001FFu

// self-check of the class.
KOVA_EXPORT uint32_t RegFI_Introspect(int32_t Level);
// The dump table's row of class FD: DumpKind 0 the whole class, 1 the dumping task's part.
KOVA_EXPORT uint32_t RegFI_Dump(int32_t DumpKind);
// self-check of one entry.
KOVA_EXPORT uint32_t RegFI_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegFI_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);

// ---- run-time access (component 70): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGFI, 70);
REGDC_DECLARE_FRONTS(RegFI)
// The module's front, for its own sources.
extern const RegDC_Front RegFI_Front;

// ---- maintenance and start-up install (component 70) ----
REGDC_MAINT_CODES(REGFI, 70);
REGDC_DECLARE_MAINT(RegFI)

// ---- statistics: 7 items per definition ----
REGDC_DECLARE_STATS(RegFI)

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegFI)
