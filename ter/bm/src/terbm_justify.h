// The body of TerBM_Justify, inline so that the unpack of input, which has walked the text already, runs it
// without a call and without a character count of its own.
#pragma once

#include "ter/bm/terbm_map.h"

#include "sup/er/super.h"
#include "ter/bm/src/terbm_int.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace terbm {

constexpr uint32_t BUFFER_LENGTH = 7168;

// Fills count bytes with the double-byte blank of the user's language (nothing without one).
void fillDoubleByte(uint8_t *out, uint32_t count);

inline void fill(uint8_t *out, uint32_t count, bool zero, bool doubleByte) {
    if (zero || !doubleByte)
        std::memset(out, zero ? '0' : ' ', count);
    else
        fillDoubleByte(out, count);
}

// plain: the caller found data printable ASCII throughout, one byte and one column a character, so the
// characters need no count of their own.
__attribute__((always_inline)) inline uint32_t
justify(const uint8_t *data, uint16_t dataLength, uint16_t room, uint16_t displayLength, TerBM_Just *just,
        int32_t numericDefault, uint8_t attribute, uint8_t charSet, uint8_t *out, bool plain) {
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
    if (plain)
        i = std::min(length, fits);
    else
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
    if (zero || !doubleByte) {
        if (room > written) std::memset(out + written, 0, room - written);
    } else
        std::memset(out, 0, room);
    if (right) {
        fill(out, uint32_t(count), zero, doubleByte);
        just->Result = uint32_t(count) & 0xFFFF;
        if (bytes > 0) std::memcpy(out + count, data, bytes);
    } else {
        if (bytes > 0) std::memcpy(out, data, bytes); // a field without text has no data pointer
        if (left) fill(out + bytes, uint32_t(count), zero, doubleByte);
    }
    return rc;
}

} // namespace terbm
