// Gateway definitions (class GD): the services the definition store calls, as class callbacks. Their owner's
// module is not built yet; its bodies say so and fail with REGGA_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The gateway definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegGA_IEntry {
    RegDC_Private_t Header;
    char Key[5]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
    char GatewayCDSName[33];
    char GatewayLUName[9];
};
KOVA_LAYOUT_SIZE(RegGA_IEntry, 264);
KOVA_LAYOUT_AT(RegGA_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGGA_ENOT_BUILT 0x262001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegGA_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegGA_Introspect(int32_t Level);

// Run-time install and removal of one definition (CURD's handlers of the class).
REGDC_DECLARE_RUN_CHANGES(RegGA)
