// User definitions (class UD): the services the definition store calls, as class callbacks. Their owner's
// module is not built yet; its bodies say so and fail with REGUS_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The user definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegUS_IEntry {
    RegDC_Private_t Header;
    char Key[9]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
    uint64_t TSLKeyList;
    uint32_t RSLKeyList;
    char Principal[258]; // emptied at insert and read; the insert callback fills it
    uint16_t Priority;
    char OpID[4];
    char Reserved_OpID[65]; // emptied at insert and read; nothing reads it
    char KOVAPassword[12];
};
KOVA_LAYOUT_SIZE(RegUS_IEntry, 584);
KOVA_LAYOUT_AT(RegUS_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGUS_ENOT_BUILT 0x242001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegUS_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegUS_Introspect(int32_t Level);

// The run-time front of the class: copies the definition of UserId: 0, or non-zero when there is none.
KOVA_EXPORT uint32_t RegUS_GetRun(const char *UserId, RegUS_IEntry *copy);

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegUS)
