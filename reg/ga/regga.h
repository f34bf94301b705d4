// Gateway definitions (class GD): the entry, and the class module's access, maintenance, install and
// diagnostic members over the store's shared fronts (component 81). Intersystem support owns the class's
// insert and delete callbacks.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The gateway definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between and after them.
struct RegGA_IEntry {
    REGDC_ENTRY_HEAD(5);
    char GatewayCDSName[33];
    char GatewayFullName[257]; // emptied at insert and read; nothing in the region reads it
    char GatewayLUName[9];
    char DCECell[65];          // the cell prefix of a short gateway name: "/.:/" at insert and read
    uint8_t Reserved_584[260]; // up to the class's entry size
};
KOVA_LAYOUT_SIZE(RegGA_IEntry, 844);
KOVA_LAYOUT_AT(RegGA_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegGA_IEntry, GatewayCDSName, 220);
KOVA_LAYOUT_AT(RegGA_IEntry, DCECell, 519);

// ---- run-time access (component 81): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGGA, 81);
REGDC_DECLARE_FRONTS(RegGA)
// The module's front, for its own sources.
extern const RegDC_Front RegGA_Front;

// ---- maintenance and start-up install (component 81) ----
REGDC_MAINT_CODES(REGGA, 81);
REGDC_DECLARE_MAINT(RegGA)

// ---- dumps and the self-check: the class's dump-table routine and its Introspect slot ----
KOVA_EXPORT uint32_t RegGA_Dump(int32_t DumpKind);
KOVA_EXPORT uint32_t RegGA_Introspect(int32_t Level);

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegGA)
