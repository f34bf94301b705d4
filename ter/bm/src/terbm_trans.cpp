// The translation of a 3270 stream between the ASCII form and EBCDIC, and the walks over its orders. Orders,
// addresses and attribute values go through the tables; only text runs go to the converter, since a code
// page's converter would change the 6-bit address and attribute characters.
#include "ter/bm/terbm_stream.h"
#include "ter/bm/src/terbm_trace.h"

#include "sup/er/super.h"

#include <algorithm>
#include <cstring>

namespace {

// The table covers 7-bit characters; a byte from 0x80 up counts as 0.
uint8_t graphicValue(uint8_t c) {
    return c < 0x80 ? TerBM_GraphicToBinary[c] : 0;
}

// A zero in the length table marks a control character that is no order.
bool isOrderASCII(uint8_t b) {
    return b < 0x20 && TerBM_OrderTableASCII[b] != 0;
}

// The two blocks of one translation. There is no destructor, so each early return after an
// allocation has to call free(); it clears the pointers, and calling it again does nothing.
struct Areas {
    TerBM_FreeFunc release;
    uint8_t *out = nullptr;
    uint8_t *work = nullptr;
    void free() {
        if (out != nullptr) release(out);
        if (work != nullptr) release(work);
        out = work = nullptr;
    }
};

// The command byte of an ASCII-form stream in EBCDIC, and whether a WCC follows; 0 when it is none.
uint8_t commandToEBCDIC(uint8_t c, bool *wcc) {
    *wcc = c == '1' || c == '5' || c == '=';
    switch (c) {
    case '1':
        return 0xF1;
    case '2':
        return 0xF2;
    case '5':
        return 0xF5;
    case '6':
        return 0xF6;
    case '=':
        return 0x7E;
    case '>':
        return 0x6E;
    case '?':
        return 0x6F;
    // Write Structured Field, 0xF3 in EBCDIC, travels as 0x88 in the ASCII form and has no WCC.
    case 0x88:
        return 0xF3;
    default:
        return 0;
    }
}

// The ASCII form of a local command code read from EBCDIC; 0 when it is none.
uint8_t localCommandToASCII(uint8_t c) {
    // These are the local channel codes alone. A remote code such as 0xF1 gives 0, and
    // TerBM_Translate then leaves it in place to be converted with the text that follows.
    switch (c) {
    case 0x01:
        return '1';
    case 0x02:
        return '2';
    case 0x05:
        return '5';
    case 0x06:
        return '6';
    case 0x0D:
        return '=';
    case 0x0E:
        return '>';
    case 0x0F:
        return '?';
    case 0x11:
        return 0x88;
    default:
        return 0;
    }
}

} // namespace

// Moves *position to the next order, or to length when there is none. It looks at single bytes and
// knows nothing of order operands, so it must start in text, where TerBM_SkipControl stopped.
KOVA_EXPORT void TerBM_GetControlASCII(const uint8_t *buffer, uint16_t length, uint16_t *position) {
    uint32_t p = *position;
    while (p < length && !isOrderASCII(buffer[p]))
        ++p;
    *position = uint16_t(std::min<uint32_t>(p, length));
}

// EBCDIC orders lie below 0x40; each such byte is mapped to its ASCII form so that one order table
// serves both directions.
KOVA_EXPORT void TerBM_GetControlEBCDIC(const uint8_t *buffer, uint16_t length, uint16_t *position) {
    uint32_t p = *position;
    while (p < length && !(buffer[p] < 0x40 && isOrderASCII(TerBM_EBCDICToASCII[buffer[p]])))
        ++p;
    *position = uint16_t(std::min<uint32_t>(p, length));
}

KOVA_EXPORT void TerBM_GetControl(const uint8_t *buffer, uint16_t length, uint16_t *position,
                                  int32_t fromEBCDIC, int32_t) {
    if (fromEBCDIC == 1)
        TerBM_GetControlEBCDIC(buffer, length, position);
    else
        TerBM_GetControlASCII(buffer, length, position);
}

// Converts the values of type and value pairs in place; the types stay as they are. Type 0x43 is
// the character set: it is reported as it stands in the ASCII form, so it is read before
// conversion on the way out and after it on the way in. With several such pairs the last one
// counts.
KOVA_EXPORT void TerBM_ConvertAttributePair(uint8_t *pairs, uint32_t count, int32_t fromEBCDIC,
                                            uint8_t *charSet, const uint8_t *table, int32_t convert) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t type = pairs[2 * i];
        uint8_t &value = pairs[2 * i + 1];
        if (type == 0x43 && !fromEBCDIC) {
            *charSet = value;
            // 0xF8 is already the EBCDIC value, and the table would change it.
            if (convert && value != 0xF8) value = table[value];
        } else if (type <= 0xC0 && convert) {
            value = table[value];
        }
        if (type == 0x43 && fromEBCDIC) *charSet = value;
    }
}

// Steps over consecutive orders from *position, converting them in place if asked, and stops at
// text, at a second SBA or at the end. It reports the first SBA's address and the last character
// set seen. For an order cut off by the end of the data, *position is left on that order.
KOVA_EXPORT uint32_t TerBM_SkipControl(uint8_t *buffer, uint16_t length, uint16_t *position,
                                       uint8_t address[2], uint8_t *charSet, int32_t fromEBCDIC,
                                       int32_t convert) {
    const uint8_t *table = fromEBCDIC == 1 ? TerBM_EBCDICToASCII : TerBM_ASCIIToEBCDIC;
    const uint8_t highest = fromEBCDIC == 1 ? 63 : 31;
    *charSet = 0;
    address[0] = address[1] = 0;
    bool sbaSeen = false;
    uint32_t p = *position;
    while (p < length) {
        const uint8_t raw = buffer[p];
        const uint32_t rest = length - p;
        if (raw > highest) break;
        const uint8_t b = fromEBCDIC == 1 ? TerBM_EBCDICToASCII[raw] : raw;
        uint32_t n = b < 0x20 ? uint32_t(TerBM_OrderTableASCII[b]) : 0;
        if (rest < n) return *position = uint16_t(p), TERBM_EINCOMPLETE_ORDER;
        bool converted = false;
        switch (b) {
        case TERBM_SFE:
        case TERBM_MF: {
            if (rest < 3) return *position = uint16_t(p), TERBM_EINCOMPLETE_ORDER;
            // The pair count is binary and is not converted. A count of 2 makes an order of 2 + 2
            // * 2 = 6 bytes.
            const uint32_t count = buffer[p + 1];
            n = 2 + 2 * count;
            if (rest < n) return *position = uint16_t(p), TERBM_EINCOMPLETE_ORDER;
            if (convert) buffer[p] = table[buffer[p]];
            TerBM_ConvertAttributePair(buffer + p + 2, count, fromEBCDIC, charSet, table, convert);
            converted = true;
            break;
        }
        case TERBM_SBA:
            // A second address ends the walk, so that the address reported is the one that belongs
            // to the text after it. The next call starts with this SBA.
            if (sbaSeen) {
                n = 0;
            } else {
                // Taken before the loop below converts the operands, so the caller gets the
                // address in the stream's incoming form.
                address[0] = buffer[p + 1];
                address[1] = buffer[p + 2];
                sbaSeen = true;
            }
            break;
        case TERBM_RA:
            // The repeated character is left out, so that it goes to the converter as text. After
            // a GE the character belongs to another set, and all 5 bytes go through the table.
            n = rest > 3 && buffer[p + 3] == TERBM_GE ? 5 : 3;
            if (rest < n) return *position = uint16_t(p), TERBM_EINCOMPLETE_ORDER;
            break;
        case TERBM_SA:
            if (convert) {
                buffer[p] = table[buffer[p]];
                TerBM_ConvertAttributePair(buffer + p + 1, 1, fromEBCDIC, charSet, table, 1);
                converted = true;
            }
            break;
        default:
            break;
        }
        // A null is stepped over as one byte, whatever the length table holds for it.
        if (b == 0) n = 1;
        // Not an order that can be stepped over here, or the second SBA: the walk ends before it.
        if (n == 0) break;
        if (convert && !converted)
            for (uint32_t i = 0; i < n; ++i)
                buffer[p + i] = table[buffer[p + i]];
        p += n;
    }
    *position = uint16_t(p);
    return QMV_OK;
}

// Each address character carries 6 bits: values 1 and 16 give offset 1 * 64 + 16 = 80, which at
// width 80 is row 2, column 1. Offsets count from 0, rows and columns from 1. Results with a null
// pointer are skipped.
KOVA_EXPORT void TerBM_CursorConversion(const uint8_t address[2], uint16_t width, uint16_t *offset,
                                        uint16_t *row, uint16_t *column) {
    const uint16_t at = uint16_t(graphicValue(address[0]) * 64 + graphicValue(address[1]));
    if (offset != nullptr) *offset = at;
    if (width == 0) width = 1; // the Part forbids 0; an answer beats a division fault
    if (row != nullptr) *row = uint16_t(at / width + 1);
    if (column != nullptr) *column = uint16_t(at % width + 1);
}

// Tells whether position lies in a double-byte field: the nearest mark at or before it in the
// image decides. No image, a position beyond it or no mark found means single-byte.
KOVA_EXPORT int32_t TerBM_ExamineScreen(const uint8_t *screenImage, uint16_t position) {
    if (screenImage == nullptr || position >= TERBM_SCREEN_IMAGE) return 0;
    for (uint32_t p = position; p >= 1; --p) {
        if (screenImage[p] == TERBM_IMAGE_DBCS) return 1;
        if (screenImage[p] == TERBM_IMAGE_SBCS) return 0;
    }
    return 0;
}

namespace {
// A symptom record of a stream the translation refused; the task goes on.
void translateSymptom(uint32_t rc, int32_t line) {
    // Both callers format the diagnostic text just before this call, and the record refers to it.
    SupER_StoreSymptom("TerBM_Translate", KOVA_SERVICE_LEVEL, line, 0, 0, 62, rc, 0, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}
} // namespace

// Copies the stream into a new block, orders and text runs in turn. Orders are converted in the
// input block itself before being copied, so the input may be changed even when the call fails. On
// failure *data and *length keep their values and the work blocks are freed.
KOVA_EXPORT uint32_t TerBM_Translate(uint8_t **data, uint16_t *length, int32_t hasCommand,
                                     int32_t noAIDPrefix, int32_t fromEBCDIC, TerBM_AllocFunc alloc,
                                     TerBM_FreeFunc release, TerBM_ConvertFunc convert, void *convertHandle,
                                     int32_t conversionKind, const uint8_t *screenImage) {
    // This handle is a marker, not a pointer: it selects upper-casing, where orders are copied
    // unchanged and the converter is called with a null handle.
    const bool upper = reinterpret_cast<intptr_t>(convertHandle) == TERBM_UPPER_HANDLE;
    const bool fromE = fromEBCDIC == 1;
    uint8_t *in = *data;
    const uint32_t len = *length;
    if (len != 0 && in == nullptr) return TERBM_EINCOMPLETE_ORDER;
    // What a trace record may show as it is: the command and WCC, or the AID and cursor address.
    const uint32_t head = hasCommand == 1 ? 2 : noAIDPrefix == 0 ? 3 : 0;
    TerBM_TraceStream(TERBM_EVENT_BEFORE_TRANSLATE, in, len, fromE, fromE || upper, head);
    // The result's length is 16-bit: the areas never pass 65,535 bytes, and every append tests the room.
    const uint32_t outSize = len < 0x4000 ? std::min<uint32_t>((len + 1) * 5, 65535) : 65535;
    // No cap is needed here: the largest case, 16383 bytes, gives 16384 * 3 = 49152.
    const uint32_t workSize = len < 0x4000 ? (len + 1) * 3 : 65535;
    Areas areas{release};
    void *block = nullptr;
    uint32_t rc = alloc(outSize, &block);
    if (rc != QMV_OK) return rc;
    areas.out = static_cast<uint8_t *>(block);
    rc = alloc(workSize, &block);
    if (rc != QMV_OK) return areas.free(), rc;
    areas.work = static_cast<uint8_t *>(block);
    uint8_t *out = areas.out;
    uint32_t outLen = 0;
    uint32_t pos = 0;
    const bool convertOrders = !upper && (conversionKind == 1 || conversionKind == 2);
    bool erases = false;
    auto append = [&](const uint8_t *bytes, uint32_t n) {
        // outLen never passes outSize, so the subtraction cannot wrap. The calls ahead of the loop
        // ignore the result: they add at most 3 bytes, and even an empty stream gets 5.
        if (n > outSize - outLen) return false;
        std::memcpy(out + outLen, bytes, n);
        outLen += n;
        return true;
    };

    // The AID and cursor address are copied as they are, since upper-casing could turn an address
    // character into another address.
    if (upper && noAIDPrefix == 0) {
        const uint32_t n = std::min<uint32_t>(3, len);
        append(in, n);
        pos = n;
    }
    if (hasCommand == 1 && len > 0) {
        const uint8_t c = in[0];
        if (upper) {
            bool wcc = false;
            commandToEBCDIC(c, &wcc);
            pos = std::min<uint32_t>(wcc ? 2 : 1, len);
            append(in, pos);
        } else if (fromE) {
            const uint8_t a = localCommandToASCII(c);
            // Erase/Write and Erase/Write Alternate, in local and remote codes. They clear the
            // screen, so its stored image says nothing about the new text.
            erases = c == 0x05 || c == 0x0D || c == 0x7E || c == 0xF5;
            if (a != 0) {
                append(&a, 1);
                pos = 1;
            }
        } else {
            bool wcc = false;
            const uint8_t e = commandToEBCDIC(c, &wcc);
            erases = c == '5' || c == '=';
            if (e != 0) {
                append(&e, 1);
                pos = 1;
                if (wcc && len > 1) append(in + 1, 1), pos = 2;
            }
        }
    } else if (hasCommand == 0 && fromE && noAIDPrefix == 0 && !upper) {
        const uint32_t n = std::min<uint32_t>(3, len);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t a = TerBM_EBCDICToASCII[in[i]];
            append(&a, 1);
        }
        pos = n;
    }

    // Each round copies the orders at pos and converts the text run behind them. Every round moves
    // pos forward or returns.
    while (pos < len) {
        uint8_t address[2];
        uint8_t charSet = 0;
        uint16_t p = uint16_t(pos);
        rc = TerBM_SkipControl(in, uint16_t(len), &p, address, &charSet, fromEBCDIC, convertOrders ? 1 : 0);
        if (rc == TERBM_EINCOMPLETE_ORDER) {
            SupER_FormatDiag(
                "Supplied data ends with incomplete 3270 order: in-size %d, bytes converted before "
                "error %d.",
                int(len), int(p));
            translateSymptom(rc, __LINE__);
        }
        if (rc != QMV_OK) return areas.free(), rc;
        uint16_t bufferPos = 0;
        // Two zero bytes mean that no SBA was met; position 0 then finds no double-byte field in
        // the image.
        if (address[0] != 0 || address[1] != 0) {
            const uint8_t a0 = fromE ? TerBM_EBCDICToASCII[address[0]] : address[0];
            const uint8_t a1 = fromE ? TerBM_EBCDICToASCII[address[1]] : address[1];
            bufferPos = uint16_t(graphicValue(a0) * 64 + graphicValue(a1));
        }
        // The character set arrives as '8' in the ASCII form, or as 0xF8 when it was not
        // converted.
        bool doubleByte = charSet == '8' || charSet == 0xF8;
        if (!append(in + pos, p - pos)) return areas.free(), TERBM_ENO_STORAGE;
        uint16_t q = p;
        TerBM_GetControl(in, uint16_t(len), &q, fromEBCDIC, 0);
        const uint32_t run = q - p;
        if (run == 0 && p == pos) return areas.free(), TERBM_EINCOMPLETE_ORDER; // no progress: a stray order
        pos = p;
        // Orders without text, as when one SBA follows another or the stream ends here.
        if (run == 0) continue;
        const uint16_t room = uint16_t(outSize - outLen);
        uint16_t got = 0;
        if (upper) {
            rc = convert(nullptr, reinterpret_cast<const char *>(in + pos), uint16_t(run),
                         reinterpret_cast<char *>(out + outLen), room, &got);
        } else {
            // An explicit character set decides first; the image is asked only when none marked
            // the text as double-byte.
            if (screenImage != nullptr && !erases && !doubleByte)
                doubleByte = TerBM_ExamineScreen(screenImage, bufferPos) != 0;
            // Double-byte text needs shift characters on the EBCDIC side. Kind 1 removes the pair
            // from the converter's result, kind 2 puts one around its input, and kind 3 does both.
            const bool strip = doubleByte && (conversionKind == 1 || conversionKind == 3);
            const bool bracket = doubleByte && (conversionKind == 2 || conversionKind == 3);
            const uint8_t *source = in + pos;
            uint32_t sourceLength = run;
            if (bracket) {
                if (run + 2 > workSize) return areas.free(), TERBM_ENO_STORAGE;
                areas.work[0] = TERBM_SO;
                std::memcpy(areas.work + 1, in + pos, run);
                areas.work[run + 1] = TERBM_SI;
                source = areas.work;
                sourceLength = run + 2;
            }
            // With kind 3 the work area already holds the bracketed input, so the converter writes
            // straight to the output and the strip below happens in place.
            uint8_t *target = out + outLen;
            uint32_t targetRoom = room;
            if (strip && !bracket) {
                target = areas.work; // the converter's shift pair needs 2 bytes more than the output keeps
                targetRoom = std::min<uint32_t>(uint32_t(room) + 2, workSize);
            }
            rc = convert(convertHandle, reinterpret_cast<const char *>(source), uint16_t(sourceLength),
                         reinterpret_cast<char *>(target), uint16_t(std::min<uint32_t>(targetRoom, 65535)),
                         &got);
            if (rc == QMV_OK && strip) {
                // The first and last bytes are the shift pair: a result of 6 bytes keeps 4, and
                // one of fewer than 3 keeps nothing.
                const uint16_t kept = got < 3 ? 0 : uint16_t(got - 2);
                if (kept > room) return areas.free(), TERBM_ENO_STORAGE;
                // The target may be the output itself, one byte further on, so the ranges can
                // overlap.
                std::memmove(out + outLen, target + 1, kept);
                got = kept;
            }
        }
        if (rc != QMV_OK && !upper) {
            SupER_FormatDiag(
                "TIOA conversion error: in-size %d, remaining out-size %d, bytes converted before "
                "error %d.",
                int(run), int(room), int(got));
            translateSymptom(rc, __LINE__);
        }
        if (rc != QMV_OK) return areas.free(), rc;
        if (got > outSize - outLen) return areas.free(), TERBM_ENO_STORAGE;
        outLen += got;
        pos += run;
    }

    release(areas.work);
    areas.work = nullptr;
    // Upper-cased text that fits goes back into the caller's block, and *data stays the same.
    // Otherwise *data becomes the new block, which the caller must release; the old input block is
    // not released here, so the caller has to keep its address.
    if (upper && outLen <= len) {
        std::memcpy(in, out, outLen);
        areas.free();
    } else {
        *data = out;
        areas.out = nullptr;
    }
    *length = uint16_t(outLen);
    TerBM_TraceStream(TERBM_EVENT_AFTER_TRANSLATE, *data, outLen, !fromE && !upper, true, head);
    return QMV_OK;
}
