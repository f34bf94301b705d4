// Object definitions (class OD): the entry, the class's own insert (store and object cache in one step), and
// the class module's maintenance, install and diagnostic members over the store's shared fronts (component
// 66). The class has no access family: object request support reads the entries through the store.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The object definition's run-time entry: the store's header, the key, then the attributes in the order of
// the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegOD_IEntry {
    REGDC_ENTRY_HEAD(9);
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

// Values of ImplementationLanguage.
enum : uint32_t { REGOD_LANGUAGE_JAVA = 0 };

// Results of the class's own insert.
enum : uint32_t {
    REGOD_EINVALID = 0x2120000Bu, // refused by object request support's check (incomplete or duplicate)
    REGOD_ENO_PIN = 0x2120001Au,  // the inserted entry could not be pinned to complete it
};

// The front the maintenance members name (component 66); the class has no access members of its own.
extern const RegDC_Front RegOD_Front;

// ---- maintenance and start-up install (component 66) ----
REGDC_MAINT_CODES(REGOD, 66);
// InsertRun: the object cache's mutex held from object request support's check until the inserted entry
// has been completed and added to the cache. 0, REGOD_EINVALID, REGOD_ENO_PIN or the store's code
// re-stamped. DeleteRun, under the same mutex: a definition whose module is recorded in the object
// broker's add table is refused with object request support's COMCB_WMODULE_IN_USE (0x39A00006).
REGDC_DECLARE_MAINT(RegOD)

// ---- dumps and the self-check: the class's dump-table routine and its Introspect slot ----
KOVA_EXPORT uint32_t RegOD_Dump(int32_t DumpKind);
KOVA_EXPORT uint32_t RegOD_Introspect(int32_t Level);

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegOD)
