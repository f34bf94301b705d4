// The single-definition operations shared by the permanent file and the recovery image: the recovery image's
// twins differ only where Perm is false (messages, the permanence test of the delete, and an edit that is
// left open for RegDC_CommitAuto on success).
#pragma once

#include "reg/dc/regdc_stanza.h"

#include <cstdint>
#include <cstdio>

namespace regdc {

struct DefFile {
    uint32_t StanzaType;
    bool Perm;
};
constexpr DefFile kPermFile{REGDC_STANZATYPE_PERM, true};
constexpr DefFile kAutoFile{REGDC_STANZATYPE_AUTO, false};

// The text of an entry as a new definition is written: the key normalised into key (65 bytes), the amend
// counter set to 0. 0, or the key's code, REGDC_WSTANZA_FAILED (no counter, or the text does not convert:
// it is not to be written) or REGDC_EFILE (no text). *text is the caller's to free in every case.
uint32_t newEntryText(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, char *key, char **text);

uint32_t insertDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, FILE **S,
                   FILE **B);
uint32_t deleteDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, FILE **S,
                   FILE **B);
uint32_t getDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table);
uint32_t amendDef(DefFile file, uint32_t Class, const char *Key, void *IEntry, ConvTab *Table, FILE **S,
                  FILE **B);

} // namespace regdc
