// Justification of data in a field's buffer, and the scroll markers of a window: a "+" as a tiny protected
// field at the window's top and bottom when lines lie beyond them.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/src/terbm_justify.h"
#include "ter/bm/terbm_map.h"

#include "sup/er/super.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace {
constexpr SupER_MessageNumber DOUBLE_BYTE_BLANK =
    0x2F801000; // no row in the catalogue of a language without one

// The double-byte blank of the user's language, fetched once per process (empty without one).
const std::string &doubleByteBlank() {
    static const std::string blank = [] {
        char text[16] = {};
        uint32_t size = sizeof text;
        if (SupER_GetMessage(text, &size, SUPER_FORMAT_NO_NAME, DOUBLE_BYTE_BLANK) != QMV_OK)
            return std::string();
        return std::string(text, strnlen(text, 5));
    }();
    return blank;
}

} // namespace

void terbm::fillDoubleByte(uint8_t *out, uint32_t count) {
    const std::string &blank = doubleByteBlank();
    for (uint32_t at = 0; !blank.empty() && at + blank.size() <= count; at += uint32_t(blank.size()))
        std::memcpy(out + at, blank.data(), blank.size());
}

KOVA_EXPORT uint32_t TerBM_Justify(const uint8_t *data, uint16_t dataLength, uint16_t room,
                                   uint16_t displayLength, TerBM_Just *just, int32_t numericDefault,
                                   uint8_t attribute, uint8_t charSet, uint8_t *out) {
    return terbm::justify(data, dataLength, room, displayLength, just, numericDefault, attribute, charSet,
                          out, false);
}

KOVA_EXPORT uint32_t TerBM_Marker(TerBM_TIOA *tioa, uint16_t column, uint16_t row, uint8_t marker,
                                  uint16_t width) {
    const uint32_t at = (uint32_t(row) - 1) * width + column - 1;
    uint32_t rc = TerBM_AppendSBA(tioa, uint16_t(at));
    const uint8_t field[3] = {TERBM_SF, TerBM_BinaryToGraphic[TERBM_ATTR_PROTECTED], marker};
    if (rc == QMV_OK) rc = TerBM_Append(tioa, field, 3);
    return rc;
}

KOVA_EXPORT uint32_t TerBM_ScrollMarker(TerBM_TIOA *tioa, const TerBM_Map *window, uint16_t width) {
    if (tioa == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6282, "TIOA pointer NULL");
    if (window == nullptr)
        SUPER_ABEND_TASK("(WindowHandle != NULL)", TERBM_COMPONENT, 6283, "Window handle NULL");
    const uint32_t setting = window->VerticalMarker;
    const TerBM_Field *lowest = window->LastField;
    const bool up = setting != 0 && window->FirstLineShown > 0;
    const bool down = setting != 0 && lowest != nullptr &&
                      uint32_t(lowest->Line) > uint32_t(window->FirstLineShown) + window->Height;
    const uint16_t column = setting == 1 ? window->Column : uint16_t(window->Column + window->Width - 3);
    uint32_t rc = QMV_OK;
    if (up) rc = TerBM_Marker(tioa, column, window->Line, '+', width);
    if (rc == QMV_OK && down)
        rc = TerBM_Marker(tioa, column, uint16_t(window->Line + window->Height - 1), '+', width);
    return rc;
}
