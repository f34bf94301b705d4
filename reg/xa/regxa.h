// XA resource manager definitions (class XAD): the entry, the class module's access, maintenance and install
// members, and the reload of the definitions during an auto start. Units of work are their only reader.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The XA resource manager definition's run-time entry: the store's header, the key, then the attributes in
// the order of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegXA_IEntry {
    REGDC_ENTRY_HEAD(13);
    char SwitchLoadFile[256];
    char XAOpen[257];
    char XAClose[257];
    uint32_t XASerialize;
};
KOVA_LAYOUT_SIZE(RegXA_IEntry, 1004);
KOVA_LAYOUT_AT(RegXA_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGXA_ENOT_BUILT 0x23A001FFu

// self-check of the class.
KOVA_EXPORT uint32_t RegXA_Introspect(int32_t Level);
// The dump table's row of class XAD: DumpKind 0 the whole class, 1 the dumping task's part.
KOVA_EXPORT uint32_t RegXA_Dump(int32_t DumpKind);

// ---- run-time access (component 80): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGXA, 80);
REGDC_DECLARE_FRONTS(RegXA)
// The module's front, for its own sources.
extern const RegDC_Front RegXA_Front;

// ---- maintenance and start-up install (component 80) ----
REGDC_MAINT_CODES(REGXA, 80);
REGDC_DECLARE_MAINT(RegXA)
// An XA definition selected by group or by activation at start-up: XA definitions are installed only by the
// cold rules (modes 2, 3 and 6).
#define REGXA_WINSTALL_REFUSED 0x28400032u
// Mode 6, an auto start's install from the permanent file: the cold selection, the recovery image untouched.
KOVA_EXPORT uint32_t RegXA_InstallFullKeepAuto(const char *Key, void *IEntry, void *Criteria,
                                               int32_t EntryFaulty);

// ---- the recovery manager's reload at an auto start ----
// Mode 3 (an emergency restart): every installed XA definition is deleted and those of the XA recovery
// image installed. Any other mode: the installed ones are kept and the recovery image rewritten from them.
// QMV_OK or the failing step's code; what was deleted or installed before a failure stays so.
KOVA_EXPORT uint32_t RegXA_DeleyedLoad(int32_t Mode);
// Deletes every installed XA definition, stopping at the first that cannot be deleted (one in use by a
// process that loaded it: REGXA_WENTRY_INUSE). QMV_OK or the first failure. Needs a task control area.
KOVA_EXPORT uint32_t RegXA_DeleteAllRunTime(void);

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegXA)
