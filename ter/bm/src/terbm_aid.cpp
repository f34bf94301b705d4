// The two walks over ASCII-form streams: the AID and cursor off the front of input, and the field walk of
// output that marks field starts in the screen image and gives every field order an address of its own.
// Every read is bounded by the stream's length and every image write by the image's 4,000 bytes.
#include "ter/bm/src/terbm_int.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

// The range test comes first, so the order table is indexed only with values below 0x20.
bool isOrder(uint8_t b) {
    return b < 0x20 && TerBM_OrderTableASCII[b] != 0;
}

uint16_t decode(const uint8_t *address) {
    uint16_t offset = 0;
    TerBM_CursorConversion(address, 1, &offset, nullptr, nullptr);
    return offset;
}

// A missing image or a position past its end is ignored. The field walk can therefore run without
// an image, and its position may grow beyond the screen without a write outside the 4,000 bytes.
void mark(uint8_t *image, uint32_t position, uint8_t value) {
    if (image != nullptr && position < TERBM_SCREEN_IMAGE) image[position] = value;
}

// Clears the image from position up to target, wrapping past the end when target is not above position.
void clearRange(uint8_t *image, uint32_t position, uint32_t target) {
    if (image == nullptr) return;
    const uint32_t end = TERBM_SCREEN_IMAGE;
    position = std::min(position, end);
    target = std::min(target, end);
    // Equal positions take the wrapping branch and clear the whole image. With position 3990 and
    // target 10, bytes 3990 to 3999 go first and then 0 to 9. A position clamped to the end makes
    // the first memset empty.
    if (target > position) {
        std::memset(image + position, 0, target - position);
    } else {
        std::memset(image + position, 0, end - position);
        std::memset(image, 0, target);
    }
}

// The stream rebuilt with the inserted SBAs.
struct Rebuilt {
    // The allocator pair comes from the caller, since the finished block replaces the caller's
    // stream and is later freed by the caller. There is no destructor: TerBM_ParseTIOA has to hand
    // the block over.
    TerBM_AllocFunc alloc;
    TerBM_FreeFunc release;
    uint8_t *block = nullptr;
    uint32_t size = 0;
    uint32_t length = 0;

    bool room(uint32_t more) {
        if (length + more <= size) return true;
        // The 300 spare bytes let about a hundred three-byte SBAs go in before the next
        // allocation. The old block is released only after its bytes are copied, so a failed
        // allocation leaves the content as it was.
        const uint32_t wanted = length + more + 300;
        if (wanted > 65535 + 300) return false;
        void *grown = nullptr;
        if (alloc(wanted, &grown) != QMV_OK) return false;
        if (block != nullptr) {
            std::memcpy(grown, block, length);
            release(block);
        }
        block = static_cast<uint8_t *>(grown);
        size = wanted;
        return true;
    }
    bool append(const uint8_t *bytes, uint32_t n) {
        // The total stays within 65535 because the length goes back to the caller as a uint16_t.
        if (length + n > 65535 || !room(n)) return false;
        std::memcpy(block + length, bytes, n);
        length += n;
        return true;
    }
};

} // namespace

KOVA_EXPORT int32_t TerBM_EraseCommand(const uint8_t *stream, uint16_t length, uint16_t *position) {
    if (length == 0) return 0;
    const uint8_t c = stream[0];
    // These three commands take two bytes and any other takes one. '5' and '=' return 1 for an
    // erase, '1' returns 0. The new position is capped at the length, so a stream holding just "5"
    // gives position 1 and still reports the erase.
    if (c == '1' || c == '5' || c == '=') {
        *position = uint16_t(std::min<uint32_t>(*position + 2u, length));
        return c != '1';
    }
    *position = uint16_t(std::min<uint32_t>(*position + 1u, length));
    return 0;
}

KOVA_EXPORT int32_t TerBM_ParseAttributePair(const uint8_t *pairs, uint32_t count) {
    int32_t doubleByte = 0;
    // Pairs of other types are skipped, and when type 0x43 occurs more than once the last one
    // decides. No such pair, or a count of zero, gives 0.
    for (uint32_t i = 0; i < count; ++i)
        if (pairs[2 * i] == 0x43) doubleByte = pairs[2 * i + 1] == '8';
    return doubleByte;
}

// Returns the screen positions the text takes, not its bytes, and moves position to the next order
// or the end. Outside a double-byte field each run of multibyte characters costs two extra
// positions. In a UTF-8 locale, "A" followed by two three-byte characters moves 7 bytes but counts
// 1 + (3 + 2) + 3 = 9; inside a double-byte field it counts 7.
KOVA_EXPORT uint16_t TerBM_ASCIICountToControl(const uint8_t *stream, uint16_t length, uint16_t *position,
                                               const uint8_t *screenImage, uint16_t bufferPosition) {
    const bool doubleField = TerBM_ExamineScreen(screenImage, bufferPosition) != 0;
    uint32_t count = 0;
    bool run = false;
    uint32_t p = *position;
    while (p < length && !isOrder(stream[p])) {
        std::mbstate_t state{};
        const char *at = reinterpret_cast<const char *>(stream + p);
        // A byte that is a complete character by itself ends the current multibyte run, so the
        // next multibyte character pays the two extra positions again.
        if (std::mbrlen(at, 1, &state) == 1) {
            ++count, ++p, run = false;
            continue;
        }
        state = std::mbstate_t{};
        wchar_t wide = 0;
        const size_t n = std::mbrtowc(&wide, at, std::min<size_t>(5, length - p), &state);
        // An invalid sequence, one cut off by the end of the stream, or a NUL counts as one
        // position and moves one byte, so the loop goes forward on bad input too.
        if (n == size_t(-1) || n == size_t(-2) || n == 0) {
            ++count, ++p;
            continue;
        }
        count += uint32_t(n);
        if (!run && !doubleField) count += 2;
        run = true;
        p += uint32_t(n);
    }
    *position = uint16_t(p);
    return uint16_t(std::min<uint32_t>(count, 65535));
}

KOVA_EXPORT uint32_t TerBM_GetAID(uint8_t **data, uint16_t *length, uint16_t width, int32_t upperCase,
                                  TCA_Task *task) {
    EIB *eib = task != nullptr ? task->EIBPtr.get() : nullptr;
    if (eib == nullptr || !task->TCA_EIB)
        SUPER_ABEND_TASK("(TCAPtr->TCA_EIB != NULL)", TERBM_COMPONENT, 6220, "TCA EIB pointer NULL");
    // An empty read leaves EIBAID as it was. A read of one or two bytes sets EIBAID but not
    // EIBCPOSN. Both return TERBM_WSHORT_READ with data and length unchanged.
    if (*length == 0) return TERBM_WSHORT_READ;
    uint8_t *s = *data;
    eib->EIBAID = s[0];
    if (*length < 3) return TERBM_WSHORT_READ;
    uint16_t offset = 0;
    TerBM_CursorConversion(s + 1, width, &offset, nullptr, nullptr);
    eib->EIBCPOSN = offset;
    // The AID and cursor are already in the EIB at this point, so upper-casing the whole stream,
    // its first three bytes included, cannot alter them. When translation fails, data and length
    // keep their old values.
    if (upperCase != 0) {
        uint8_t *p = s;
        uint16_t n = *length;
        const uint32_t rc = TerBM_Translate(&p, &n, 0, 0, 0, TerBM_Alloc, TerBM_Free, TerBM_ConvUpper,
                                            reinterpret_cast<void *>(TERBM_UPPER_HANDLE), 0, nullptr);
        if (rc == QMV_ABEND) return rc;
        if (rc != QMV_OK) return TERBM_ETRANSLATE;
        // The translation may deliver a new block, and then the old one is freed here, so the
        // input has to come from TerBM_Alloc. On success data ends up three bytes inside its block
        // and is not a pointer that can be freed as it stands.
        if (p != s) TerBM_Free(s);
        *data = p;
        *length = n;
    }
    *data += 3;
    *length = uint16_t(*length - 3);
    return QMV_OK;
}

// Walks the stream once, tracking the buffer position each order or text run leads to. If an SBA
// had to be inserted, the caller's block is released and data and length describe the rebuilt one,
// so data must be a block start that the given release function accepts. Without insertions the
// stream stays in place and only its length may shrink.
KOVA_EXPORT uint32_t TerBM_ParseTIOA(uint8_t **data, uint16_t *length, uint8_t *screenImage,
                                     TerBM_AllocFunc alloc, TerBM_FreeFunc release, int32_t insertSBA) {
    uint8_t *s = *data;
    const uint32_t len = *length;
    uint16_t start = 0;
    if (TerBM_EraseCommand(s, uint16_t(len), &start) && screenImage != nullptr)
        std::memset(screenImage, 0, TERBM_SCREEN_IMAGE);
    uint32_t pos = start;
    uint32_t bufferPos = 0;
    bool sbaBefore = false;
    Rebuilt rebuilt{alloc, release};
    uint32_t copyPoint = 0;
    uint32_t stop = len;
    uint32_t rc = QMV_OK;
    while (pos < len) {
        const uint8_t b = s[pos];
        const uint32_t rest = len - pos;
        if (b >= 0x20) {
            uint16_t p = uint16_t(pos);
            // The byte is 0x20 or higher and so no order, which means the call takes at least one
            // byte and the walk moves on.
            bufferPos += TerBM_ASCIICountToControl(s, uint16_t(len), &p, screenImage, uint16_t(bufferPos));
            pos = p;
            sbaBefore = false;
            continue;
        }
        uint32_t n = 0;
        bool field = false;
        switch (b) {
        case 0x00:
        case TERBM_NL:
        case TERBM_FF:
        case 0x0D:
        case TERBM_EM:
        case 0x1C:
        case 0x1E:
            n = 1;
            ++bufferPos;
            break;
        case TERBM_SFE:
        case TERBM_MF:
            // The order is two bytes plus two for each pair, so a count of 2 makes 6 bytes. The
            // test for three bytes comes first because the count itself must lie within the
            // stream.
            if (rest < 3 || rest < 2 + 2u * s[pos + 1]) break;
            n = 2 + 2u * s[pos + 1];
            mark(screenImage, bufferPos,
                 TerBM_ParseAttributePair(s + pos + 2, s[pos + 1]) ? TERBM_IMAGE_DBCS : TERBM_IMAGE_SBCS);
            field = true;
            break;
        case TERBM_SF:
            if (rest < 2) break;
            n = 2;
            mark(screenImage, bufferPos, TERBM_IMAGE_SBCS);
            field = true;
            break;
        case TERBM_SBA:
            if (rest < 3) break;
            n = 3;
            bufferPos = decode(s + pos + 1);
            break;
        case TERBM_RA: {
            if (rest < 3) break;
            n = rest > 3 && s[pos + 3] == TERBM_GE ? 5 : 3;
            if (rest < n) {
                n = 0;
                break;
            }
            const uint32_t target = decode(s + pos + 1);
            clearRange(screenImage, bufferPos, target);
            bufferPos = target;
            break;
        }
        case TERBM_SA:
            if (rest < 3) break;
            n = 3;
            mark(screenImage, bufferPos,
                 TerBM_ParseAttributePair(s + pos + 1, 1) ? TERBM_IMAGE_DBCS : TERBM_IMAGE_SBCS);
            break;
        case TERBM_GE:
        case TERBM_PT:
        case TERBM_EUA:
        case TERBM_IC:
            // For these orders the table entry is the length in bytes. If the stream holds fewer,
            // n stays 0 and the walk ends below.
            if (rest >= uint32_t(TerBM_OrderTableASCII[b])) n = uint32_t(TerBM_OrderTableASCII[b]);
            break;
        default:
            break;
        }
        if (n == 0) { // a control that is no order, or an order the stream cuts short
            rc = TERBM_EINCOMPLETE_ORDER;
            // The stream is cut just before this order, so the caller keeps the complete part
            // along with the error code.
            stop = pos;
            break;
        }
        if (field) {
            // A field order directly after an SBA already has its address; text or another order
            // in between clears that. For "1X", "ABC", SF, an attribute and "D", the SF comes at
            // position 3, an SBA for 3 goes in before it, and the 8 bytes become 11.
            if (!sbaBefore && insertSBA == 1) {
                uint8_t sba[3] = {TERBM_SBA, 0, 0};
                // The position is not bounded by the screen, so it is capped at 4095 before being
                // encoded.
                TerBM_StoreAddress(uint16_t(std::min<uint32_t>(bufferPos, 4095)), sba + 1);
                if (!rebuilt.append(s + copyPoint, pos - copyPoint) || !rebuilt.append(sba, 3)) {
                    rc = TERBM_ENO_STORAGE;
                    stop = pos + n;
                    break;
                }
                copyPoint = pos;
            }
            // The field's attribute takes up one position of its own on the screen.
            ++bufferPos;
        }
        sbaBefore = b == TERBM_SBA;
        pos += n;
    }
    if (rc == QMV_OK) stop = len;
    if (rebuilt.block != nullptr) {
        // The bytes after the last inserted SBA have not been copied yet. An earlier error code is
        // kept if this append fails as well.
        if (stop > copyPoint && !rebuilt.append(s + copyPoint, stop - copyPoint) && rc == QMV_OK)
            rc = TERBM_ENO_STORAGE;
        release(s);
        *data = rebuilt.block;
        *length = uint16_t(rebuilt.length);
    } else if (rc != QMV_OK) {
        *length = uint16_t(stop);
    }
    return rc;
}
