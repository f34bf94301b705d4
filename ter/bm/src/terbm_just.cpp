// Justification of data in a field's buffer, and the scroll markers of a window: a "+" as a tiny protected
// field at the window's top and bottom when lines lie beyond them.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/terbm_map.h"

#include "sup/er/super.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace {
constexpr uint32_t BUFFER_LENGTH = 7168;
constexpr SupER_MessageNumber DOUBLE_BYTE_BLANK = 0x2F801000;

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

void fill(uint8_t *out, uint32_t count, bool zero, bool doubleByte) {
    if (zero || !doubleByte) {
        std::memset(out, zero ? '0' : ' ', count);
        return;
    }
    const std::string &blank = doubleByteBlank();
    for (uint32_t at = 0; !blank.empty() && at + blank.size() <= count; at += uint32_t(blank.size()))
        std::memcpy(out + at, blank.data(), blank.size());
}
} // namespace

KOVA_EXPORT uint32_t TerBM_Justify(const uint8_t *data, uint16_t dataLength, uint16_t room,
                                   uint16_t displayLength, TerBM_Just *just, int32_t numericDefault,
                                   uint8_t attribute, uint8_t charSet, uint8_t *out) {
    const bool doubleByte = charSet == '8' || charSet == 0xF8;
    just->Result = 0;
    const uint32_t length = std::min<uint32_t>(dataLength, 2u * room);
    if (length >= BUFFER_LENGTH)
        SUPER_ABEND_TASK("DataLength < TERBM_BUFFER_LENGTH", TERBM_COMPONENT, 6280,
                         "Internal buffer too small");
    uint32_t bits = just->Bits;
    if ((bits & TERBM_JUST_LEFT) && (bits & TERBM_JUST_RIGHT))
        SUPER_ABEND_TASK("!(Just.Right && Just.Left)", TERBM_COMPONENT, 6281,
                         "Cannot left and right justify");
    if (bits & TERBM_JUST_NONE) bits &= ~(TERBM_JUST_LEFT | TERBM_JUST_RIGHT);
    const uint32_t fills = TERBM_JUST_ZERO | TERBM_JUST_BLANK;
    if (bits & TERBM_JUST_LEFT) {
        if (!(bits & fills)) bits |= TERBM_JUST_BLANK;
    } else if (bits & TERBM_JUST_RIGHT) {
        if (!(bits & fills)) bits |= TERBM_JUST_ZERO;
    } else if (bits & TERBM_JUST_BLANK) {
        bits |= TERBM_JUST_LEFT;
    } else if (bits & TERBM_JUST_ZERO) {
        bits |= TERBM_JUST_RIGHT;
    } else if (numericDefault) {
        const bool numeric = (attribute & TERBM_ATTR_NUMERIC) && !(attribute & TERBM_ATTR_PROTECTED);
        bits |= numeric ? TERBM_JUST_RIGHT | TERBM_JUST_ZERO : TERBM_JUST_LEFT | TERBM_JUST_BLANK;
    }
    just->Bits = bits;
    const bool none = bits & TERBM_JUST_NONE;

    uint32_t bytes = 0, columns = 0, rc = QMV_OK;
    bool previousSingle = true, initialState = true;
    std::mbstate_t state{};
    // A leading run of printable ASCII: one byte and one column each, in every locale the region runs in.
    const uint32_t fits = none ? room : std::min<uint32_t>(displayLength, room);
    uint32_t i = 0;
    while (i < length && data[i] >= 0x20 && data[i] < 0x7F && i < fits)
        ++i;
    bytes = i;
    if (i < length && data[i] >= 0x20 && data[i] < 0x7F) {
        rc = TERBM_WDATA_TRUNCATED;
        i = length;
    }
    while (i < length && data[i] != 0) {
        wchar_t wide = 0;
        // Printable ASCII in the initial shift state is one character in every locale the region runs in.
        const bool plain = data[i] >= 0x20 && data[i] < 0x7F && initialState;
        size_t n = 1;
        if (!plain) {
            n = std::mbrtowc(&wide, reinterpret_cast<const char *>(data + i), std::min<size_t>(5, length - i),
                             &state);
            initialState = std::mbsinit(&state) != 0;
        }
        if (n == size_t(-1) || n == size_t(-2)) return QMV_OK; // no character: the buffer stays as it was
        if (n == 0) break;
        const uint32_t sosi = n > 1 && previousSingle && !doubleByte ? 2 : 0;
        const uint32_t cost = bytes + uint32_t(n) + columns + sosi;
        if ((!none && cost > displayLength) || cost > room) {
            rc = TERBM_WDATA_TRUNCATED;
            break;
        }
        bytes += uint32_t(n);
        columns += sosi;
        previousSingle = n == 1;
        i += uint32_t(n);
    }
    int32_t count =
        none ? 0 : std::min<int32_t>(int32_t(displayLength) - int32_t(bytes), int32_t(room) - int32_t(bytes));
    if (count < 0) count = 0;
    const bool zero = bits & TERBM_JUST_ZERO;
    const bool right = (bits & TERBM_JUST_RIGHT) && count > 0;
    const bool left = !right && (bits & TERBM_JUST_LEFT) && count > 0;
    // A single-byte fill writes every byte it is given: only the rest of the room is cleared.
    const uint32_t written = right || left ? bytes + uint32_t(count) : bytes;
    if (zero || !doubleByte)
        std::memset(out + written, 0, room - written);
    else
        std::memset(out, 0, room);
    if (right) {
        fill(out, uint32_t(count), zero, doubleByte);
        just->Result = uint32_t(count) & 0xFFFF;
        std::memcpy(out + count, data, bytes);
    } else {
        std::memcpy(out, data, bytes);
        if (left) fill(out + bytes, uint32_t(count), zero, doubleByte);
    }
    return rc;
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
