// The remote scheduler's request and reply messages: texts in EBCDIC through the process's converters,
// blank padded, one request of 24 bytes (behind an optional attach) and one reply of 7.
#include "com/rs/comrs.h"

#include "com/rs/src/comrs_local.h"
#include "com/su/comsu.h"
#include "com/su/comsu_tca.h"
#include "kon/ti/conti.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comrs;

constexpr uint8_t SIGNATURE[2] = {0x43, 0x66};
constexpr uint8_t LAST = 0x80, FIELD_LENGTH = 0x0C, BLANK = 0x40;
constexpr uint8_t ATTACH[COMRS_ATTACH_LENGTH] = {0x0D, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00,
                                                 0x00, 0x04, 0xC3, 0xD9, 0xE2, 0xD9};
constexpr uint8_t WIRE_TYPE[] = {0x00, 0x40, 0x20, 0x10, 0x42};
constexpr uint8_t WIRE_REPLY[] = {0x00, 0x01, 0x02, 0x04, 0x08};

// The line argument is a number of the call site's own (21, 22, 27 and 29 here, 23 to 26, 28 and
// 30 for malformed), so the logged message tells which check gave up. Keep the numbers distinct
// when adding a check.
uint32_t notConverted(int32_t line) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV032013E, uint32_t(line));
    SupER_StoreAbend(SupER_StrToAb("A32J", 0));
    return QMV_ABEND;
}

uint32_t malformed(const char *SysId, int32_t line) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV032006E, uint32_t(line), SysId != nullptr ? SysId : "");
    SupER_StoreAbend(SupER_StrToAb("A32E", 0));
    return QMV_ABEND;
}

// The text (at most room bytes of it) into the EBCDIC field; what it does not cover stays blank.
bool toWire(const char *text, size_t room, uint8_t *field) {
    // Missing or empty text is no error: nothing is converted and the field keeps what it held, so
    // the caller must have blanked it first.
    const size_t n = text != nullptr ? strnlen(text, room) : 0;
    return n == 0 || ComSU_ConvertByToken(COMSU_CONVERTER_A2E, text, reinterpret_cast<char *>(field),
                                          uint32_t(n)) == QMV_OK;
}

// The EBCDIC field's text before its first blank or NUL, converted and terminated.
bool fromWire(const uint8_t *field, uint16_t width, char *text, size_t room) {
    // One byte of room is kept for the terminator, which the memset below supplies. With room 5, a
    // field 32 bytes wide is read for its first 4 bytes only.
    const int16_t n = ComSU_EBCDIC_strnlen(field, uint16_t(width < room - 1 ? width : room - 1));
    std::memset(text, 0, room);
    return n <= 0 || ComSU_ConvertByToken(COMSU_CONVERTER_E2A, reinterpret_cast<const char *>(field), text,
                                          uint32_t(n)) == QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t ComRS_Xform1(const char *TransId, const char *TermId, const char *Applid, int32_t Attach,
                                  int32_t Last, uint32_t Type, uint8_t *Output, uint16_t *Length) {
    // Type indexes WIRE_TYPE further down, so a new message type needs both a table entry and a
    // wider bound here.
    SUPER_ASSERT(Type <= COMRS_MSG_XCANCEL, COMPONENT, 20, "A57A", SUPER_HALT_TASK,
                 "Invalid Message type = %#x", Type);
    *Length = 0;
    uint8_t *r = Output;
    if (Attach != 0) {
        std::memcpy(r, ATTACH, sizeof ATTACH);
        r += sizeof ATTACH;
    }
    // Blanking the whole request first is what pads the texts, since toWire writes only the bytes
    // it converts. The header bytes are then laid over the blanks.
    std::memset(r, BLANK, COMRS_REQUEST_LENGTH);
    r[0] = uint8_t(COMRS_REQUEST_LENGTH);
    std::memcpy(r + 1, SIGNATURE, sizeof SIGNATURE);
    r[3] = 0x00;
    // Type and last flag share this byte: a remote delete marked last is 0x20 | 0x80 = 0xA0. No
    // type code may therefore use the top bit.
    r[4] = uint8_t(WIRE_TYPE[Type] | (Last != 0 ? LAST : 0));
    r[5] = 0;
    r[6] = 4;
    // The name starts as four blanks and is overwritten from the left, so "ABC" is converted as
    // "ABC " and a remote delete sends only blanks.
    char name[5] = "    ";
    if (Type != COMRS_MSG_REMDEL && TransId != nullptr) std::memcpy(name, TransId, strnlen(TransId, 4));
    if (!toWire(name, 4, r + 7)) return notConverted(21);
    r[11] = FIELD_LENGTH;
    // Length is set only after these conversions succeed; on failure it stays 0 although Output is
    // already partly filled.
    if (!toWire(Applid, 8, r + 12) || !toWire(TermId, 4, r + 20)) return notConverted(22);
    *Length = uint16_t(COMRS_REQUEST_LENGTH + (Attach != 0 ? sizeof ATTACH : 0));
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComRS_Xform2(const uint8_t *Message, uint16_t Length, char *TransId, char *TermId,
                                  char *Applid, uint32_t *Type, uint32_t *AIDType, int32_t *Last,
                                  const char *SysId) {
    // The texts are cleared before the first check, so a refused message leaves them terminated.
    // They need room for 5, 5 and 9 bytes.
    std::memset(TransId, 0, 5);
    std::memset(TermId, 0, 5);
    std::memset(Applid, 0, 9);
    *Type = COMRS_MSG_INVALID;
    *AIDType = 0;
    *Last = 0;
    if (Length < 8) return malformed(SysId, 23);
    const uint8_t *p = Message, *end = Message + Length;
    // This recognises an attach in front. A bare request cannot match, because its byte 1 is 0x43,
    // not 5 under the mask.
    if ((p[1] & 0x7F) == 5 && p[2] == 0x02 && p[3] == 0x02) {
        const uint8_t skip = p[0];
        // At least 8 bytes must remain behind the attach, which covers the fixed reads up to p[4].
        // For an attached request of 37 bytes, skip is 13, the limit is 29, and 24 bytes remain.
        if (skip == 0 || skip > Length - 8) return malformed(SysId, 24);
        p += skip;
    }
    // A foreign message returns QMV_OK with Type still COMRS_MSG_INVALID, so callers must look at
    // Type as well as the return code.
    if (std::memcmp(p + 1, SIGNATURE, sizeof SIGNATURE) != 0 || p[3] != 0x00) return QMV_OK;
    *Last = (p[4] & LAST) != 0 ? 1 : 0;
    switch (p[4] & 0x7F) {
    case 0x00:
    case 0x01:
        *Type = COMRS_MSG_SCHEDULE;
        *AIDType = CONTI_AIDTYPE_SCHEDULE;
        break;
    case 0x40:
        *Type = COMRS_MSG_CANCEL;
        *AIDType = CONTI_AIDTYPE_CANCEL;
        break;
    case 0x20:
        *Type = COMRS_MSG_REMDEL;
        *AIDType = CONTI_AIDTYPE_REMDEL;
        break;
    case 0x10:
        *Type = COMRS_MSG_REMRESET;
        *AIDType = COMRS_AIDTYPE_PURGE;
        break;
    case 0x42:
        *Type = COMRS_MSG_XCANCEL;
        *AIDType = CONTI_AIDTYPE_XCANCEL;
        break;
    default:
        *Last = 0;
        // Last may have been set from the top bit above; an unknown type such as 0x87 must report
        // 0 again.
        return QMV_OK;
    }
    // SkipLength and the bytes it counts, NameLength and its name, FieldLength and the 12 bytes after it.
    p += 5;
    const auto left = [&] { return size_t(end - p); };
    // From here on a refusal can leave Type, AIDType and Last already filled in, so they count
    // only when the return code is QMV_OK.
    if (left() < 1 || left() < size_t(1) + p[0]) return malformed(SysId, 25);
    p += 1 + p[0];
    // The name, the field length byte and the 12 bytes behind it are checked together, so the
    // reads below need no further test. A name of 4 needs 1 + 4 + 1 + 12 = 18 bytes, exactly what
    // a 24-byte request has left.
    if (left() < 1 || left() < size_t(1) + p[0] + 1 + 12) return malformed(SysId, 26);
    const uint8_t nameLength = p[0];
    if (!fromWire(p + 1, nameLength, TransId, 5)) return notConverted(27);
    // The step uses the length on the wire, not the at most 4 characters kept in TransId;
    // otherwise a longer name would misplace the fields after it.
    p += 1 + nameLength;
    if (p[0] != FIELD_LENGTH) return malformed(SysId, 28);
    if (!fromWire(p + 1, 8, Applid, 9) || !fromWire(p + 9, 4, TermId, 5)) return notConverted(29);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComRS_Xform3(uint32_t Result, uint8_t *Output, uint16_t *Length) {
    const uint8_t head[6] = {COMRS_REPLY_LENGTH, SIGNATURE[0], SIGNATURE[1], 0x01, 0x00, 0x00};
    std::memcpy(Output, head, sizeof head);
    // A result outside the table goes out as 0xFF, which matches no entry and so reads back as
    // COMRS_REPLY_UNKNOWN.
    Output[6] = Result < sizeof WIRE_REPLY ? WIRE_REPLY[Result] : 0xFF;
    *Length = COMRS_REPLY_LENGTH;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComRS_Xform4(const uint8_t *Message, uint16_t Length, uint32_t *Result) {
    *Result = COMRS_REPLY_UNKNOWN;
    // The length test comes first so that a short reply is refused before its bytes are read. Byte
    // 3 tells a reply (0x01) from a request (0x00).
    if (Length < COMRS_REPLY_LENGTH || Message[1] != SIGNATURE[0] || Message[2] != SIGNATURE[1] ||
        Message[3] != 0x01)
        return malformed(nullptr, 30);
    // This inverts the table used by ComRS_Xform3: the matching index is the result, so 0x04 gives
    // 3. The entries must stay distinct.
    for (uint32_t r = 0; r < sizeof WIRE_REPLY; ++r)
        if (Message[6] == WIRE_REPLY[r]) *Result = r;
    return QMV_OK;
}
