// File definitions (class FD): the services the definition store calls, as class callbacks.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"

#include <cstdint>

// The file definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegFI_IEntry {
    RegDC_Private_t Header;
    char Key[9]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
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
    SupPR_Mutex FileMutex;   // "QMV2102M", noncrucial
    SupPR_Cond OpenCond;     // servers wait here while another opens or closes
    uint32_t OpeningAppSrv;  // server opening or closing the file, 0 when none
};
KOVA_LAYOUT_SIZE(RegFI_IEntry, 736);
KOVA_LAYOUT_AT(RegFI_IEntry, Key, 160);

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
