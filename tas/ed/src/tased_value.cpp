// Display text of a value by its display type, and the overtyped text parsed back into the value.
#include "tas/ed/tased_value.h"

#include "sup/er/super.h"
#include "sup/os/supos_locale.h"
#include "sup/pr/suppr_packed.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/src/tased_ids.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

using namespace tased_ids;

namespace {

// Turns a stored value into display text by its display type, and applies overtyped text back to
// the same bytes. TasED_TranslateValue and TasED_UpdateFieldValue both switch on the low six bits
// of the type; the bits above them add parentheses or hexadecimal form. The update side strips
// blanks and parentheses, then hands the rest to one helper per type. Input the user can correct
// sets a screen message and returns TASED_EUPDATE, some flaws set a message yet keep what could be
// stored, and a type or size that does not fit halts the task through fail.
[[noreturn]] void fail(const char *condition, const char *text) {
    SUPER_FAIL(condition, COMP_ED, 4, "A57A", SUPER_HALT_TASK, "%s", text);
    __builtin_unreachable();
}

void hexBytes(std::string &out, const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
}

bool printable(uint8_t c) {
    return std::isprint(c) != 0;
}

// Checks that each nibble but the last is a decimal digit and that the last is a sign. 12 34 5C
// passes; 12 34 56 fails because 6 is no sign. A size of 0 is invalid, so the field has at least
// its sign byte.
bool validPacked(const uint8_t *p, uint16_t size) {
    if (size == 0) return false;
    for (uint16_t i = 0; i < size; ++i) {
        if ((p[i] >> 4) > 9) return false;
        const uint8_t low = p[i] & 0xF;
        // The signs packed decimal arithmetic takes: C and F positive, D negative.
        if (i + 1 < size ? low > 9 : (low != 0xC && low != 0xD && low != 0xF)) return false;
    }
    return true;
}

std::string screenText(uint32_t n) {
    char text[161];
    uint32_t size = sizeof text;
    if (SupER_GetMessage(text, &size, SUPER_FORMAT_NO_NAME, TasED_ScreenText(n)) != QMV_OK) return "";
    // Ends the text within the buffer whatever length the message had.
    text[sizeof text - 1] = '\0';
    return text;
}

// Gives the value of a hexadecimal digit in either case, or -1, which callers test before they use
// the result as a nibble.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lets a helper set the message and leave in one statement. A plain TasED_SetMessage followed by
// QMV_OK is the milder case: the user is told, but the update counts as done.
uint32_t failWith(uint32_t text) {
    TasED_SetMessage(text);
    return TASED_EUPDATE;
}

// "X'" framing of a hexadecimal input: the digits between the quotes in body, whether the closing quote
// came. 0, or the screen text of a missing X or opening quote.
uint32_t unframe(const std::string &in, std::string &body, bool &closed) {
    if (in.empty() || (in[0] != 'X' && in[0] != 'x')) return MSG_NO_X;
    if (in.size() < 2 || in[1] != '\'') return MSG_QUOTE;
    // The search starts after the opening quote. X'1F' gives body 1F and closed true, X'1F without
    // its end gives the same body and closed false. Text behind the closing quote is ignored, so
    // the "..." of a shortened display may stay in the input.
    const size_t end = in.find('\'', 2);
    closed = end != std::string::npos;
    body = in.substr(2, closed ? end - 2 : std::string::npos);
    return 0;
}

// Narrows v to the field's width; the caller has already checked the range. memcpy is used for the
// wider sizes because the field need not be aligned. A size other than 1, 2 or 4 stores nothing.
void storeBinary(void *value, uint16_t size, int64_t v) {
    if (size == 2) {
        const int16_t s = int16_t(v);
        std::memcpy(value, &s, 2);
    } else if (size == 4) {
        const int32_t s = int32_t(v);
        std::memcpy(value, &s, 4);
    } else if (size == 1) {
        *static_cast<uint8_t *>(value) = uint8_t(v);
    }
}

uint32_t updateBinary(void *value, uint16_t size, const std::string &in, bool hex) {
    // One byte is unsigned, 0 to 255, while two and four bytes are signed. This matches the
    // display, which reads a single byte without a sign.
    const int64_t max = size == 1 ? 255 : size == 2 ? 32767 : 2147483647;
    const int64_t min = size == 1 ? 0 : size == 2 ? -32768 : -2147483648LL;
    if (hex) {
        std::string body;
        bool closed = false;
        if (uint32_t t = unframe(in, body, closed)) return failWith(t);
        if (!closed) return failWith(MSG_QUOTE);
        int64_t v = 0;
        for (char c : body) {
            const int d = hexDigit(c);
            if (d < 0) return failWith(MSG_NOT_DIGIT);
            v = v * 16 + d;
            // Tested after each digit, so v is at most max before the next multiplication and a
            // long input cannot overflow it.
            if (v > max) return failWith(MSG_RANGE);
        }
        // Catches surplus leading zeros, which the value test lets through: X'0001' for a one-byte
        // field has the value 1 but four digits where two fit.
        if (body.size() > size_t(2 * size)) return failWith(MSG_RANGE);
        storeBinary(value, size, v);
        return QMV_OK;
    }
    size_t i = 0;
    bool negative = false;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) negative = in[i++] == '-';
    if (i == in.size()) return failWith(MSG_NOT_DIGIT);
    int64_t v = 0;
    bool big = false;
    for (; i < in.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(in[i]))) return failWith(MSG_NOT_DIGIT);
        v = v * 10 + (in[i] - '0');
        // Holds v at 2147483648 so that a long input cannot overflow. That number itself must pass
        // here, since with a minus sign it is the lowest four-byte value. The flag remembers that
        // a larger one was cut down, otherwise -2147483649 would be taken for -2147483648.
        if (v > 2147483648LL) big = true, v = 2147483648LL;
    }
    if (negative) v = -v;
    if (big || v > max || v < min) return failWith(MSG_RANGE);
    storeBinary(value, size, v);
    return QMV_OK;
}

uint32_t updatePacked(void *value, uint16_t size, const std::string &in, bool hex) {
    auto *field = static_cast<uint8_t *>(value);
    if (hex) {
        std::string body;
        bool closed = false;
        if (uint32_t t = unframe(in, body, closed)) return failWith(t);
        // Decimal digits, then exactly one sign digit at once before the closing quote.
        if (!closed || body.empty() || body.size() > size_t(2 * size)) return failWith(MSG_BAD_PACKED);
        for (size_t i = 0; i + 1 < body.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(body[i]))) return failWith(MSG_BAD_PACKED);
        const int sign = hexDigit(body.back());
        // hexDigit gives -1 for a character that is no digit, so this one test refuses both that
        // and a decimal digit in the sign's place.
        if (sign < 0xA) return failWith(MSG_BAD_PACKED);
        // Cleared after the last check, so refused input leaves the old value whole. The clearing
        // also supplies the leading zeros of a short input.
        std::memset(field, 0, size);
        // For size 4 and X'123C' the first nibble is 8 - 4 = 4, so the digits fill the last two
        // bytes and the field becomes 00 00 12 3C.
        size_t nibble = size_t(2 * size) - body.size(); // right-aligned
        for (char c : body) {
            const uint8_t d = uint8_t(hexDigit(c));
            uint8_t &b = field[nibble / 2];
            b = nibble % 2 == 0 ? uint8_t((b & 0x0F) | (d << 4)) : uint8_t((b & 0xF0) | d);
            ++nibble;
        }
        return QMV_OK;
    }
    size_t i = 0;
    std::string text;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) text += in[i++];
    if (i == in.size()) return failWith(MSG_NOT_DIGIT);
    for (size_t j = i; j < in.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(in[j]))) return failWith(MSG_NOT_DIGIT);
    // Drops leading zeros before the digits are counted, but keeps the last digit: 007 becomes 7
    // and 000 becomes 0.
    while (i + 1 < in.size() && in[i] == '0')
        ++i;
    // One nibble of the field is taken by the sign, so size 4 has room for 7 digits.
    if (in.size() - i > size_t(2 * size - 1)) return failWith(MSG_PACKED_DIGITS);
    text += in.substr(i);
    // Sign, digits and length have been checked by now, so a failed conversion is treated as a
    // program error and halts the task.
    if (SupPR_StrToPacked(text.c_str(), size, field) != 0)
        fail("SupPR_StrToPacked(text, size, field) == 0", "UpdateFieldValue: Invalid PD string conversion");
    return QMV_OK;
}

uint32_t updateChar(void *value, uint16_t size, const std::string &in, bool hex) {
    auto *bytes = static_cast<uint8_t *>(value);
    if (hex) {
        std::string body;
        bool closed = false;
        if (uint32_t t = unframe(in, body, closed)) return failWith(t);
        bool cut = false;
        // Digits beyond the field are dropped before the loop, which keeps n / 2 below size.
        if (body.size() > size_t(2 * size)) body.resize(2 * size), cut = true;
        bool bad = false;
        for (size_t n = 0; n < body.size(); ++n) {
            const int d = hexDigit(body[n]);
            // A bad digit leaves its own nibble as it was and the others are still stored: X'4G'
            // typed over 31 gives 41.
            if (d < 0) {
                bad = true;
                continue;
            }
            uint8_t &b = bytes[n / 2];
            b = n % 2 == 0 ? uint8_t((b & 0x0F) | (d << 4)) : uint8_t((b & 0xF0) | d);
        }
        // The bytes are already stored, so both cases are warnings. A bad digit outranks a cut,
        // and a cut is reported only when the closing quote is missing too.
        if (bad)
            TasED_SetMessage(MSG_NOT_HEX);
        else if (cut && !closed)
            TasED_SetMessage(MSG_HEX_CUT);
        return QMV_OK;
    }
    if (in.empty() || in[0] != '\'') return failWith(MSG_QUOTE);
    std::string body;
    // The last quote closes the text, so quotes inside it belong to the value: 'IT'S' stores IT'S.
    // Position 0 means that the opening quote is the only one.
    const size_t close = in.find_last_of('\'');
    if (close == 0) return failWith(MSG_QUOTE);
    const std::string after = in.substr(close + 1);
    size_t k = 0;
    while (k < after.size() && after[k] == ' ')
        ++k;
    // Behind the closing quote nothing may stand except blanks and the "..." that the display
    // appends to a shortened value.
    if (!after.empty() && after.substr(k) != "...") return failWith(MSG_QUOTE);
    body = in.substr(1, close - 1);
    if (body.size() > size) return failWith(MSG_QUOTE);
    // The display shows an unprintable byte as a dot, so a dot in the input means that the byte
    // stays unchanged; storing it would destroy such bytes when a neighbour is edited. A real dot
    // has to be entered in hexadecimal form. Bytes behind a shorter input also stay.
    for (size_t n = 0; n < body.size(); ++n)
        if (body[n] != '.') bytes[n] = uint8_t(body[n]);
    return QMV_OK;
}

uint32_t updatePointer(void *value, const std::string &in, bool hex) {
    std::string body = in;
    bool closed = true;
    if (hex) {
        if (uint32_t t = unframe(in, body, closed)) return failWith(t);
    }
    bool cut = false;
    // Eight digits fill the 32-bit pointer. Fewer are taken as the low end: 1F00 stores 00001F00.
    if (body.size() > 8) body.resize(8), cut = true;
    uint32_t v = 0;
    for (char c : body) {
        const int d = hexDigit(c);
        if (d < 0) return failWith(MSG_NOT_HEX);
        v = v * 16 + uint32_t(d);
    }
    std::memcpy(value, &v, 4);
    if (hex && cut && !closed) TasED_SetMessage(MSG_HEX_CUT);
    return QMV_OK;
}

} // namespace

// Writes at most 160 characters and a terminating zero, so out needs 161 bytes. width is the
// screen field's width and limits the CHAR and TEXT types.
KOVA_EXPORT uint32_t TasED_TranslateValue(TasED_TCA *session, const void *value, uint16_t size,
                                          uint16_t width, uint8_t type, char *out) {
    SUPER_ASSERT(session != nullptr, COMP_ED, 3, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_TranslateValue: TasED_TCA pointer NULL");
    // Without a value out is left untouched unless the type is exactly TASED_FTYPE_PAREN, so the
    // caller should set it to an empty string beforehand.
    if (value == nullptr) {
        if (type == TASED_FTYPE_PAREN) std::strcpy(out, "()");
        return QMV_OK;
    }
    const bool paren = (type & TASED_FTYPE_PAREN) != 0, hex = (type & TASED_FTYPE_HEX) != 0;
    const auto *p = static_cast<const uint8_t *>(value);
    std::string t = paren ? "(" : "";
    uint32_t rc = QMV_OK;
    char number[32];
    switch (type & 0x3F) {
    case TASED_FTYPE_BINARY:
    case TASED_FTYPE_RAW_BINARY: {
        const bool raw = (type & 0x3F) == TASED_FTYPE_RAW_BINARY;
        if (raw ? (size != 2 && size != 4) : (size != 1 && size != 2 && size != 4))
            fail("the value size fits the field type",
                 raw ? (hex ? "TasED_TranslateValue: Invalid ValueSize for FType of RAW BINARY HEX"
                            : "TasED_TranslateValue: Invalid ValueSize for FType of RAW BINARY")
                     : (hex ? "TasED_TranslateValue: Invalid ValueSize for FType of BINARY HEX"
                            : "TasED_TranslateValue: Invalid ValueSize for FType of BINARY"));
        if (hex) {
            // The digits of the number, most significant first.
            uint32_t v = 0;
            if (size == 1)
                v = p[0];
            else if (size == 2)
                v = uint16_t(p[0] | (p[1] << 8));
            else
                std::memcpy(&v, p, 4);
            // Pads to two digits per byte: 10 in a two-byte field shows as X'000A', or as 000A for
            // the raw type.
            std::snprintf(number, sizeof number, "%0*X", int(size * 2), v);
            t += raw ? std::string(number) : "X'" + std::string(number) + "'";
        } else {
            int32_t v = 0;
            if (size == 1)
                v = p[0];
            else if (size == 2) {
                int16_t s;
                std::memcpy(&s, p, 2);
                v = s;
            } else
                std::memcpy(&v, p, 4);
            t += std::to_string(v);
        }
        break;
    }
    case TASED_FTYPE_PACKED:
        if (hex) {
            t += "X'";
            hexBytes(t, p, size);
            t += "'";
            if (!validPacked(p, size)) TasED_SetMessage(MSG_BAD_PACKED);
        } else {
            char text[80] = {};
            // On failure out still receives what was built so far, but the return code tells the
            // caller to try again; TasED_CreateEDFField then asks for the hexadecimal form, which
            // can show any bytes.
            if (!validPacked(p, size) || size > 16 || SupPR_PackedToStr(p, size, text, 0x80) != 0) {
                rc = TASED_ETRANSLATE;
            } else {
                t += text;
            }
        }
        break;
    case TASED_FTYPE_CHAR: {
        const int overhead = (paren ? 2 : 0) + (hex ? 1 : 0) + 2;
        int room = int(width) - overhead;
        if (hex) room /= 2;
        size_t shown = size;
        bool cut = false;
        if (room < 0 || size_t(size) > size_t(room)) {
            // Leaves three columns for the "...". With width 43 and no parentheses, plain text has
            // room for 41 bytes; a longer value shows 38, and 38 + 2 quotes + 3 dots is 43. In
            // hexadecimal form 20 bytes fit, or 18 when cut.
            const int n = hex ? (int(width) - overhead - 3) / 2 : room - 3;
            shown = n > 0 ? size_t(n) : 0;
            cut = true;
        }
        t += hex ? "X'" : "'";
        if (hex)
            hexBytes(t, p, shown);
        else
            for (size_t i = 0; i < shown; ++i)
                t += printable(p[i]) ? char(p[i]) : '.';
        t += "'";
        if (cut) t += "...";
        break;
    }
    case TASED_FTYPE_TEXT: {
        // Neither quotes nor "..." are added here; what does not fit is left off without a mark.
        // Bytes from 0x80 up show as dots even where the locale could print them.
        int room = int(width) - (paren ? 2 : 0);
        if (hex) room /= 2;
        const size_t shown = room < 0 ? 0 : std::min(size_t(room), size_t(size));
        if (hex)
            hexBytes(t, p, shown);
        else
            for (size_t i = 0; i < shown; ++i)
                t += (p[i] & 0x80) == 0 && printable(p[i]) ? char(p[i]) : '.';
        break;
    }
    case TASED_FTYPE_FLAG:
        // For a flag, size is no length but the mask of the bits to test in the first byte.
        t += screenText((p[0] & size) != 0 ? TEXT_YES : TEXT_NO);
        break;
    case TASED_FTYPE_POINTER: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        std::snprintf(number, sizeof number, "%08X", v);
        t += hex ? "X'" + std::string(number) + "'" : std::string(number);
        break;
    }
    default:
        fail("the field type is known", "TasED_TranslateValue: Unknown FType detected");
    }
    if (paren) t += ")";
    if (t.size() > 160) t.resize(160);
    std::memcpy(out, t.c_str(), t.size() + 1);
    return rc;
}

KOVA_EXPORT uint32_t TasED_UpdateFieldValue(TCA_Task *task, void *value, uint8_t type, uint16_t size,
                                            const char *input) {
    SUPER_ASSERT(task != nullptr, COMP_ED, 5, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_UpdateFieldValue: TasTA_TCATask pointer NULL");
    SUPER_ASSERT(value != nullptr, COMP_ED, 6, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_UpdateFieldValue: Value pointer NULL");
    SUPER_ASSERT(TasED_Session() != nullptr, COMP_ED, 7, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_UpdateFieldValue: TasED_TCA pointer NULL");
    // Empty or blank input means that the user changed nothing, so the value stays and no message
    // is set.
    if (input == nullptr || input[0] == '\0') return QMV_OK;
    const uint8_t base = type & 0x3F;
    std::string in = input;
    auto trim = [&] {
        // In the TEXT type a blank is a character of the value, so it is not trimmed.
        if (base == TASED_FTYPE_TEXT) return;
        const size_t a = in.find_first_not_of(' ');
        if (a == std::string::npos) {
            in.clear();
            return;
        }
        in = in.substr(a, in.find_last_not_of(' ') - a + 1);
    };
    trim();
    if (in.empty()) return QMV_OK;
    if (type & TASED_FTYPE_PAREN) {
        if (in[0] != '(') return failWith(MSG_NO_PAREN);
        in.erase(0, 1);
        // The closing parenthesis may be missing. Trimming again afterwards removes blanks that
        // stood just inside the parentheses.
        if (!in.empty() && in.back() == ')') in.pop_back();
        trim();
    }
    const bool hex = (type & TASED_FTYPE_HEX) != 0;
    switch (base) {
    case TASED_FTYPE_BINARY:
        return updateBinary(value, size, in, hex);
    case TASED_FTYPE_RAW_BINARY:
        if (hex) break;
        return updateBinary(value, size, in, false);
    case TASED_FTYPE_PACKED:
        return updatePacked(value, size, in, hex);
    case TASED_FTYPE_CHAR:
        return updateChar(value, size, in, hex);
    case TASED_FTYPE_TEXT: {
        auto *b = static_cast<uint8_t *>(value);
        if (in.empty()) return QMV_OK;
        if (!hex) {
            if (in[0] != '.') b[0] = uint8_t(in[0]);
            return QMV_OK;
        }
        // Each nibble is stored on its own, so one good digit takes effect even when the other is
        // bad or missing; the message then tells the user.
        const int hi = hexDigit(in[0]), lo = in.size() > 1 ? hexDigit(in[1]) : -1;
        if (hi >= 0) b[0] = uint8_t((b[0] & 0x0F) | (hi << 4));
        if (lo >= 0) b[0] = uint8_t((b[0] & 0xF0) | lo);
        if (hi < 0 || lo < 0) TasED_SetMessage(MSG_NOT_HEX);
        return QMV_OK;
    }
    case TASED_FTYPE_FLAG: {
        if (hex) break;
        const int16_t answer = int16_t(SupOS_rpmatch(in.substr(0, 12).c_str()));
        std::memcpy(value, &answer, 2);
        return answer == 1 || answer == 0 ? QMV_OK : failWith(MSG_YES_NO);
    }
    case TASED_FTYPE_POINTER:
        return updatePointer(value, in, hex);
    default:
        break;
    }
    // Reached for an unknown type, and also for RAW_BINARY and FLAG with the hexadecimal bit,
    // which have no hexadecimal input and break out of the switch above.
    fail("the field type is known", "TasED_UpdateFieldValue: Unknown FType detected");
}
