// Monitoring definition (class MD): the region's one monitoring definition, the empty key. Monitoring reads
// it from the permanent stanza at region start; the class's run-time store stays empty.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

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

// self-check of the class: the store's walk of class MD, its code re-stamped with component 72.
KOVA_EXPORT uint32_t RegMO_Introspect(int32_t Level);
// The dump table's row of class MD: DumpKind 0 the whole class, 1 the dumping task's part.
KOVA_EXPORT uint32_t RegMO_Dump(int32_t DumpKind);

// ---- run-time access (component 72) ----
REGDC_FRONT_CODES(REGMO, 72);
// Inserts Record as the run-time monitoring definition: 0, or the store's code re-stamped. No component
// calls it: monitoring works from the stanza.
KOVA_EXPORT uint32_t RegMO_InsertRun(void *Record);

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegMO)

// ---- the permanent stanza (the class's one definition, the empty key; component 72) ----
REGDC_MAINT_CODES(REGMO, 72);
// Reads the permanent monitoring definition into IEntry.
KOVA_EXPORT uint32_t RegMO_GetPerm(void *IEntry);
// Rewrites it over the stanza IEntry was read from (its AmendCounter).
KOVA_EXPORT uint32_t RegMO_AmendPerm(void *IEntry);
