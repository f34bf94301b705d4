// What the stanza layer calls of the run-time store (class table, entry header, keys, browse) while the store
// is built beside it. The store's own header takes these over when the two are joined; this header and
// src/regdc_storewait.cpp then go. Names and codes are the store's.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    REGDC_CLASS_CO = 0,
    REGDC_CLASS_FI = 1,
    REGDC_CLASS_PR = 2,
    REGDC_CLASS_RE = 3,
    REGDC_CLASS_TS = 4,
    REGDC_CLASS_TE = 5,
    REGDC_CLASS_TR = 6,
    REGDC_CLASS_TD = 7,
    REGDC_CLASS_XA = 8,
    REGDC_CLASS_US = 9,
    REGDC_CLASS_MO = 10,
    REGDC_CLASS_JO = 11,
    REGDC_CLASS_LI = 12,
    REGDC_CLASS_GA = 13,
    REGDC_CLASS_OD = 14,
    REGDC_CLASS_COUNT = 15, // run-time classes 0 to 14
    REGDC_CLASS_SS = 17,
    REGDC_CLASS_GS = 18,
    REGDC_CLASS_SC = 19,
    REGDC_CLASS_MAX = 20, // stanza-file classes 0 to 19
};

#define REGDC_KEY_MAX 64
#define REGDC_PRIVATE_SIZE 160 // the entry header; the key follows at this offset

#define REGDC_WEND_BROWSE 0x11400004u

// Class table: upper-case short name ("PD"), lower-case file name ("pd"), 8-character entry signature, and
// the entry size of the class descriptor table (0 for a class without entries). Empty names for 15 and 16.
KOVA_EXPORT const char *RegDC_ClassShortName(uint32_t Class);
KOVA_EXPORT const char *RegDC_ClassFileName(uint32_t Class);
KOVA_EXPORT const char *RegDC_ClassSignature(uint32_t Class);
KOVA_EXPORT uint32_t RegDC_ClassEntrySize(uint32_t Class);
// The StanzaLength field of an entry's header.
KOVA_EXPORT uint16_t *RegDC_EntryStanzaLength(void *IEntry);

// Key check of the class; DBType 0 stanza files, 1 run-time store. KeyToUse (may be KeyToCheck) receives the
// normalised key when NormalizeTheKey is 1. Returns 0 or the store's key code.
KOVA_EXPORT uint32_t RegDC_ValidKey(uint32_t Class, uint32_t DBType, uint32_t NormalizeTheKey,
                                    const char *KeyToCheck, char *KeyToUse);

// Browse of the run-time entries of a class in the calling task.
KOVA_EXPORT uint32_t RegDC_StartBrowseRun(uint32_t Class);
KOVA_EXPORT uint32_t RegDC_NextBrowseRun(uint32_t Class, char *Key, void *IEntry);
KOVA_EXPORT uint32_t RegDC_EndBrowseRun(uint32_t Class);
