// User definitions (class UD): the entry, and the class module's access, maintenance, install and diagnostic
// members over the store's shared fronts (component 79). Security owns the class's insert and delete
// callbacks.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"
#include "sup/pr/suppr_pwhash.h"

#include <cstdint>

// The user definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegUS_IEntry {
    REGDC_ENTRY_HEAD(9);
    uint32_t TSLKeyList[2]; // keys 1 to 64: {keys 1-32, keys 33-64}
    uint32_t RSLKeyList;
    char Principal[258]; // emptied at insert and read; the insert callback fills it
    uint16_t Priority;
    char OpID[4];
    char Reserved_OpID[65]; // emptied at insert and read; nothing reads it
    // The stored password: a crypt-library hash of up to 111 characters, or the older 11-character form
    // (SupPR_VerifyPassword). Wider than the 11 characters of the older form alone, so the entry is too.
    char KOVAPassword[SUPPR_PWHASH_SIZE];
    uint8_t Reserved_677[3];
    // Debugger attach's run-time fields, no stanza attributes: the user's settings block
    // (PinDB_UserSettings), 0 when none; the configuration key bound to the user, empty when none.
    RegionAddr DebugSettings;
    char DebugKey[20];
};
KOVA_LAYOUT_SIZE(RegUS_IEntry, 704);
KOVA_LAYOUT_AT(RegUS_IEntry, DebugSettings, 680);
KOVA_LAYOUT_AT(RegUS_IEntry, Key, 160);
KOVA_LAYOUT_AT(RegUS_IEntry, TSLKeyList, 224);
KOVA_LAYOUT_AT(RegUS_IEntry, Principal, 236);
KOVA_LAYOUT_AT(RegUS_IEntry, Priority, 494);
KOVA_LAYOUT_AT(RegUS_IEntry, KOVAPassword, 565);

// ---- run-time access (component 79): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGUS, 79);
REGDC_DECLARE_FRONTS(RegUS)
// The module's front, for its own sources.
extern const RegDC_Front RegUS_Front;

// ---- maintenance and start-up install (component 79) ----
REGDC_MAINT_CODES(REGUS, 79);
REGDC_DECLARE_MAINT(RegUS)

// ---- dumps and the self-check: the class's dump-table routine and its Introspect slot ----
KOVA_EXPORT uint32_t RegUS_Dump(int32_t DumpKind);
KOVA_EXPORT uint32_t RegUS_Introspect(int32_t Level);

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegUS)
