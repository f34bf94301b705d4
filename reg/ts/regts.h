// Temporary-storage queue definitions (class TSD): the services the definition store calls, as class
// callbacks. Their owner's module is not built yet; its bodies say so and fail with REGTS_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front.h"

#include <cstdint>

// The temporary-storage queue definition's run-time entry: the store's header, the key, then the attributes
// in the order of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegTS_IEntry {
    RegDC_Private_t Header;
    char Key[10]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
    char RemoteSysId[5];
    char RemoteName[10];
    uint32_t RSLKey;
    uint32_t RecoverFlag;
    uint32_t DynamicEntry; // 1 for a queue temporary storage created at run time
    uint32_t TemplateDefined;
    RegionAddr ConvTemplate; // loaded conversion template, 0 until then
    RegionAddr DamTSPrivate; // temporary storage's block of a created queue, 0 in a definition
};
KOVA_LAYOUT_SIZE(RegTS_IEntry, 264);
KOVA_LAYOUT_AT(RegTS_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGTS_ENOT_BUILT 0x202001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegTS_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegTS_Introspect(int32_t Level);
// self-check of one entry.
KOVA_EXPORT uint32_t RegTS_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegTS_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegTS)
