// XA resource manager definitions (class XAD): the services the definition store calls, as class callbacks.
// Their owner's module is not built yet; its bodies say so and fail with REGXA_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front.h"

#include <cstdint>

// The XA resource manager definition's run-time entry: the store's header, the key, then the attributes in
// the order of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegXA_IEntry {
    RegDC_Private_t Header;
    char Key[13]; // the normalised key
    char GroupName[9];
    uint32_t ActivateOnStartup;
    char ResourceDescription[31];
    uint16_t AmendCounter;
    uint32_t Permanent;
    char SwitchLoadFile[256];
    char XAOpen[257];
    char XAClose[257];
    uint32_t XASerialize;
};
KOVA_LAYOUT_SIZE(RegXA_IEntry, 1004);
KOVA_LAYOUT_AT(RegXA_IEntry, Key, 160);

// The owner's failure while it is not built.
#define REGXA_ENOT_BUILT 0x23A001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegXA_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegXA_Introspect(int32_t Level);

// ---- run-time access (component 80): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGXA, 80);
REGDC_DECLARE_FRONTS(RegXA)
// The module's front, for its own sources.
extern const RegDC_Front RegXA_Front;

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegXA)
