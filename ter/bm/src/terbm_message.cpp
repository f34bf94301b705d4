// The region's own messages as a stream: at the screen's start, or in a protected field on the bottom rows
// of a terminal that wants its error messages on the last line.
#include "ter/bm/src/terbm_int.h"

#include "reg/te/regte.h"

#include <cstring>

// Builds the whole stream for one message in the facility's TIOA. A null text is handed to
// TerBM_NullBuffer, and the first failing step ends the work with its code.
KOVA_EXPORT uint32_t TerBM_ConstructMessage(const char *text, void *facility) {
    TerBM_TIOA *tioa = nullptr;
    uint32_t rc = TerBM_GetTIOA(facility, &tioa);
    if (rc != QMV_OK) return rc;
    if (text == nullptr) return TerBM_NullBuffer();
    const RegTE_IEntry *entry = TerBM_FacilityEntry(facility);
    const uint16_t columns = entry->NumColumns, lines = entry->NumLines;
    const uint16_t size = uint16_t(uint32_t(lines) * columns);
    TerBM_Control control{};
    control.WCC = TERBM_WCC_FRSET | TERBM_WCC_FREEKB;
    if ((rc = TerBM_ControlString(tioa, nullptr, &control, columns, size)) != QMV_OK) return rc;
    const size_t textLength = std::strlen(text);
    // Append takes a 16-bit length, so a longer text is cut instead of wrapping to a short one.
    const uint16_t n16 = uint16_t(textLength > 65535 ? 65535 : textLength);
    if (entry->ERRLastLine != 1) return TerBM_Append(tioa, text, n16);

    // Rows needed besides the last, with 1 added for the attribute. On 24 by 80, 78 characters
    // give 0 and start at 1840; 79 give 1 and start at 1760, because the last position is kept for
    // the closing field.
    const uint32_t above = (uint32_t(TerBM_strlenInclSOSI(text)) + 1) / columns;
    // A message longer than the screen starts at its first position.
    const uint16_t start = above + 1 <= lines ? uint16_t((lines - above - 1) * columns) : 0;
    if ((rc = TerBM_AppendSBA(tioa, start)) != QMV_OK) return rc;
    uint8_t ra[4] = {TERBM_RA, 0, 0, ' '};
    TerBM_StoreAddress(uint16_t(size - 1), ra + 1);
    if ((rc = TerBM_Append(tioa, ra, 4)) != QMV_OK) return rc;
    // The blanking moved the buffer address to the end, so it is set back to the message's start.
    if ((rc = TerBM_AppendSBA(tioa, start)) != QMV_OK) return rc;
    // 0x20 protects the field and 0x08 intensifies it.
    const uint8_t attribute = TerBM_BinaryToGraphic[(0x20 | (entry->ERRIntensify == 1 ? 0x08 : 0)) & 0x3F];
    uint8_t field[10];
    uint32_t k = 0;
    const bool colour = entry->ExtDS && entry->ERRColor != 0 && entry->Foreground;
    const bool hilight = entry->ExtDS && entry->ERRHilight != 0 && entry->Highlight;
    if (colour || hilight) {
        field[k++] = TERBM_SFE;
        // The basic attribute plus one for each extended one: colour and highlight together give
        // 3.
        field[k++] = uint8_t(1 + (colour ? 1 : 0) + (hilight ? 1 : 0));
        if (colour) field[k++] = 0x42, field[k++] = uint8_t(entry->ERRColor);
        if (hilight) field[k++] = 0x41, field[k++] = uint8_t(entry->ERRHilight);
        field[k++] = 0xC0;
        field[k++] = attribute;
    } else {
        field[k++] = TERBM_SF;
        field[k++] = attribute;
    }
    if ((rc = TerBM_Append(tioa, field, uint16_t(k))) != QMV_OK) return rc;
    if ((rc = TerBM_Append(tioa, text, n16)) != QMV_OK) return rc;
    // The unprotected field at the last position ends the message's protection; fields wrap, so it
    // runs on from the top of the screen.
    if ((rc = TerBM_AppendSBA(tioa, uint16_t(size - 1))) != QMV_OK) return rc;
    const uint8_t unprotected[2] = {TERBM_SF, ' '};
    return TerBM_Append(tioa, unprotected, 2);
}
