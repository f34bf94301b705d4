// Object definitions (class OD): the services the definition store calls, as class callbacks. Their owner's
// module is not built yet; its bodies say so and fail with REGOD_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The object definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegOD_IEntry {
    RegDC_Private_t Header;
    char Key[9]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
    char Module[256];
    char Interface[256];
    char Operation[256];
    char TransId[5];
    uint32_t Managed;
    char OrbAdapterDllName[256];
    uint32_t ImplementationLanguage;
    uint32_t Cached;
    uint32_t Reloadable;
    uint32_t InsertTime; // written by object request support only
    uint32_t AddCount;   // written by object request support only
};
KOVA_LAYOUT_SIZE(RegOD_IEntry, 1280);
KOVA_LAYOUT_AT(RegOD_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGOD_ENOT_BUILT 0x26A001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegOD_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegOD_Introspect(int32_t Level);

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegOD)
