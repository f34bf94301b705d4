// Monitoring definition (class MD): the services the definition store calls, as class callbacks. Their
// owner's module is not built yet; its bodies say so and fail with REGMO_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"

#include <cstdint>

// The monitoring definition's run-time entry: the store's header, the key, then the attributes in the order
// of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegMO_IEntry {
    RegDC_Private_t Header;
    char Key[1]; // the empty key's terminator
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Modifiable;
    uint32_t Conversational;
    uint32_t MonitorStatus;
    uint32_t AdminConsoleMonitorStatus;
    uint16_t AdminConsoleMonitorPort;
    char TDQ[5];
    char Exclude[1025];
    char Include[1025];
    char UserMonitorModule[256];
};
KOVA_LAYOUT_SIZE(RegMO_IEntry, 2528);
KOVA_LAYOUT_AT(RegMO_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGMO_ENOT_BUILT 0x24A001FFu

// self-check of the class.
KOVA_EXPORT uint32_t RegMO_Introspect(int32_t Level);

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegMO)

// ---- the permanent stanza (the class's one definition, the empty key; component 72) ----
REGDC_MAINT_CODES(REGMO, 72);
// Reads the permanent monitoring definition into IEntry.
KOVA_EXPORT uint32_t RegMO_GetPerm(void *IEntry);
// Rewrites it over the stanza IEntry was read from (its AmendCounter).
KOVA_EXPORT uint32_t RegMO_AmendPerm(void *IEntry);
