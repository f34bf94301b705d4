// The shown names of message ids and the text form of abend codes. An abend code is four characters packed
// big-endian; the user form "U" + four characters keeps only the four and marks itself with bit 31, and bit
// 23 is a caller's flag that never belongs to the text. None of this is traced: the assertion chain and the
// message logger run through it.
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kUserForm = 0x80000000u;
constexpr uint32_t kFlagBit = 0x00800000u;

uint32_t packBigEndian(const unsigned char *chars, size_t count) {
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i)
        code = (code << 8) | (i < count ? chars[i] : 0u);
    return code;
}

} // namespace

KOVA_EXPORT char SupER_SeverityLetter(SupER_MessageNumber id) {
    switch (SUPER_MSG_SEVERITY(id)) {
    case 1:
        return 'E';
    case 2:
        return 'W';
    default:
        return 'I';
    }
}

KOVA_EXPORT char *SupER_MessageName(SupER_MessageNumber id, char *name) {
    if (name == nullptr) return nullptr;
    if (SUPER_IS_GTI(id)) {
        std::memcpy(name, "GTI", 4);
        return name;
    }
    const uint32_t shown = SUPER_MSG_COMPONENT(id) * 1000u + SUPER_MSG_NUMBER(id);
    std::snprintf(name, SUPER_MSG_NAME_SIZE + 1, "QMV%6.6u%c", shown, SupER_SeverityLetter(id));
    return name;
}

// A text of five or more characters is the user form: its second to fifth characters, bit 31 set, bit 23 from
// the flag. A shorter text is the four-character form, padded with zero bytes; the flag does not apply to
// it. A null text gives 0, which names no abend.
KOVA_EXPORT SupER_AbendCode SupER_StrToAb(const char *text, uint32_t flag) {
    if (text == nullptr) return 0;
    const auto *chars = reinterpret_cast<const unsigned char *>(text);
    const size_t length = strnlen(text, 5);
    if (length == 5) return ((packBigEndian(chars + 1, 4) | kUserForm) & ~kFlagBit) | flag;
    return packBigEndian(chars, length) & 0x7F7FFFFFu;
}

// Fills six bytes with the text of the code ("U" + four characters for the user form) and returns buffer.
KOVA_EXPORT char *SupER_AbToStr(char *buffer, SupER_AbendCode code) {
    if (buffer == nullptr) return nullptr;
    std::memset(buffer, 0, 6);
    buffer[0] = 'U';
    code &= ~kFlagBit;
    char *target = buffer;
    if (code & kUserForm) {
        code &= ~kUserForm;
        target = buffer + 1;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFFu);
        if (c == 0) break;
        *target++ = c;
    }
    return buffer;
}
