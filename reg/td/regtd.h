// Transient-data queue definitions (class TDD): the services the definition store calls, as class callbacks.
// Their owner's module is not built yet; its bodies say so and fail with REGTD_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front.h"

#include <cstdint>

// The transient-data queue definition's run-time entry: the store's header, the key, then the attributes in
// the order of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegTD_IEntry {
    RegDC_Private_t Header;
    char Key[5]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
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
    uint32_t FacilityType;
    uint32_t RecoveryType;
    char TriggeredTransId[5];
    uint32_t TriggerLevel;
    char FacilityId[5];
    uint32_t MaxSize;
    StoRE_StatsItem Stats[2];
    uint32_t TemplateDefined;
    RegionAddr ConvTemplate; // loaded conversion template, 0 until then
    char DamTDPrivate[256];  // transient data's part, "QMV22PRV" first (provisional size)
};
KOVA_LAYOUT_SIZE(RegTD_IEntry, 720);
KOVA_LAYOUT_AT(RegTD_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGTD_ENOT_BUILT 0x1FA001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegTD_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegTD_Introspect(int32_t Level);
// self-check of one entry.
KOVA_EXPORT uint32_t RegTD_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegTD_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegTD)
