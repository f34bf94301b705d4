// Values on the diagnostic screens: display text by display type, and the user's overtyping parsed back.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TasED_TCA;
struct TCA_Task;

// Display types: the base in bits 0-5, parentheses 0x40, hexadecimal 0x80.
enum : uint8_t {
    TASED_FTYPE_BINARY = 1,
    TASED_FTYPE_PACKED = 2,
    TASED_FTYPE_CHAR = 3,
    TASED_FTYPE_TEXT = 4,
    TASED_FTYPE_FLAG = 5,
    TASED_FTYPE_POINTER = 6,
    TASED_FTYPE_RAW_BINARY = 33,
    TASED_FTYPE_PAREN = 0x40,
    TASED_FTYPE_HEX = 0x80,
};
enum : uint32_t { TASED_ETRANSLATE = 0x09A00004u, TASED_EUPDATE = 0x09A00007u };

// The text of the size-byte value at value in a field width columns wide, into out (at least 161 bytes).
// 0, or TASED_ETRANSLATE for a packed value that is not valid packed decimal in decimal form.
KOVA_EXPORT uint32_t TasED_TranslateValue(TasED_TCA *session, const void *value, uint16_t size,
                                          uint16_t width, uint8_t type, char *out);
// Parses input into the size-byte value: 0 (with a pending message when part of the input was wrong), or
// TASED_EUPDATE with the reason as the session's pending message.
KOVA_EXPORT uint32_t TasED_UpdateFieldValue(TCA_Task *task, void *value, uint8_t type, uint16_t size,
                                            const char *input);
// Makes screen text the session's pending message (0 clears it; a second, different message turns it into
// the text that says several inputs were wrong).
KOVA_EXPORT void TasED_SetMessage(uint32_t text);
