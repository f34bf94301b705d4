// The command text, "EXEC KOVA " with the command's name and each option's name and value: one line with
// the program's values for the exec trace, several lines with addresses for a dump. The text is bounded by
// its buffer (a cut text ends with "..."), and secret values never show.
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "sup/os/supos_area.h"
#include "sup/pr/suppr_packed.h"
#include "tas/ed/tased.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

enum : uint8_t { SHOW_PAREN = 0x40, SHOW_DECIMAL = 1, SHOW_PACKED = 2, SHOW_CHARS = 3, SHOW_HEX = 6 };
enum : uint32_t { HEX_DIGITS_MAX = 1024, PACKED_TEXT_MAX = 64 };

// A bounded text: appends stop at its room, and a text that did not fit ends with "...".
struct Text {
    char *at;
    uint32_t room; // bytes of text, a zero after them
    uint32_t used = 0;
    bool cut = false;
    void put(const char *s, uint32_t n) {
        if (cut) return;
        if (used + n > room) {
            const uint32_t keep = room >= 3 ? room - 3 : 0;
            if (used > keep) used = keep;
            const uint32_t fits = keep - used;
            std::memcpy(at + used, s, n < fits ? n : fits);
            used += n < fits ? n : fits;
            std::memcpy(at + used, "...", room - used < 3 ? room - used : 3);
            used += room - used < 3 ? room - used : 3;
            cut = true;
        } else {
            std::memcpy(at + used, s, n);
            used += n;
        }
        at[used] = '\0';
    }
    void put(const char *s) { put(s, uint32_t(std::strlen(s))); }
    uint32_t left() const { return cut ? 0 : room - used; }
};

void characters(Text &t, const uint8_t *v, uint16_t length, uint32_t room, bool singleLine) {
    // Each byte costs a character and two hex digits; the fixed part is the quotes, the separator and X''.
    const uint32_t fixed = 2 + 1 + 3;
    uint32_t shown = length;
    bool cutValue = false;
    if (fixed + 3u * length > room) {
        const uint32_t fit = room > fixed + 3 ? (room - fixed - 3) / 3 : 0;
        shown = fit > 3 ? fit - 3 : 0;
        cutValue = true;
    }
    if (shown * 2 > HEX_DIGITS_MAX) shown = HEX_DIGITS_MAX / 2;
    t.put("'");
    for (uint32_t i = 0; i < shown; ++i) {
        const char c = std::isprint(v[i]) ? char(v[i]) : '.';
        t.put(&c, 1);
    }
    if (cutValue) t.put("...");
    t.put(singleLine ? "' X'" : "'\tX'");
    for (uint32_t i = 0; i < shown; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", v[i]);
        t.put(hex, 2);
    }
    t.put("'");
}

} // namespace

KOVA_EXPORT uint32_t PinCA_TranslateValue(const void *value, uint16_t length, uint32_t room, uint8_t type,
                                          char *out, uint32_t *outLength, int32_t singleLine) {
    Text t{out, room};
    out[0] = '\0';
    *outLength = 0;
    if (value == nullptr) {
        if (type == SHOW_PAREN) t.put("()");
        *outLength = t.used;
        return 0;
    }
    const bool paren = (type & SHOW_PAREN) != 0;
    const uint8_t form = type & 0x3F;
    // A program's area is shown before its command's handler has checked it: one that cannot be read whole
    // is not shown.
    if (!SupOS_AreaUsable(value, form == SHOW_HEX && length < 4 ? 4 : length, 0))
        return PINCA_RC_NOT_DISPLAYABLE;
    const auto *v = static_cast<const uint8_t *>(value);
    char number[PACKED_TEXT_MAX + 8];
    if (paren) t.put("(");
    switch (form) {
    case 0:
        break;
    case SHOW_DECIMAL:
        if (length == 1) {
            std::snprintf(number, sizeof number, "%d", int(int8_t(v[0])));
        } else if (length == 2) {
            int16_t h;
            std::memcpy(&h, v, 2);
            std::snprintf(number, sizeof number, "%d", int(h));
        } else if (length == 4) {
            int32_t w;
            std::memcpy(&w, v, 4);
            std::snprintf(number, sizeof number, "%d", int(w));
        } else {
            return PINCA_RC_NOT_DISPLAYABLE;
        }
        t.put(number);
        break;
    case SHOW_PACKED:
        if (length < 2 || 2u * length + 1 > sizeof number ||
            SupPR_PackedToStr(v, length, number, SUPPR_PACKED_SHORT) != 0)
            return PINCA_RC_NOT_DISPLAYABLE;
        number[PACKED_TEXT_MAX] = '\0';
        t.put(number);
        break;
    case SHOW_CHARS:
        characters(t, v, length, room > (paren ? 2u : 0u) ? room - (paren ? 2u : 0u) : 0, singleLine != 0);
        break;
    case SHOW_HEX: {
        uint32_t w;
        std::memcpy(&w, v, 4);
        std::snprintf(number, sizeof number, "X'%08X'", w);
        t.put(number);
        break;
    }
    default:
        return PINCA_RC_NOT_DISPLAYABLE;
    }
    if (paren) t.put(")");
    *outLength = t.used;
    return 0;
}

KOVA_EXPORT void PinCA_SetFType(const PinCA_CmdData *cmd, uint16_t index, uint8_t *type, uint16_t *length,
                                const void **value, int32_t withValues) {
    const PinCA_CmdEntry &e = cmd->Entries[index];
    *type = 0;
    *length = 0;
    *value = nullptr;
    // Kinds 8 and 17 show nothing; every other address kind is a value the program passed by reference.
    if (e.Kind == 0 || e.Kind == 8 || e.Kind == 17) return;
    if (e.Kind == PINCA_KIND_LABEL) {
        *type = SHOW_PAREN;
        return;
    }
    if (PinCA_IsAddressType(e.Kind) && !withValues) {
        *type = SHOW_PAREN | SHOW_HEX; // the program's address itself
        *length = 4;
        *value = e.Value;
        return;
    }
    const void *at = e.Value;
    if (PinCA_IsAddressType(e.Kind) && at != nullptr) std::memcpy(&at, e.Value, sizeof at);
    *value = at;
    switch (e.Kind) {
    case 1:
    case 2: {
        const bool chars = e.Kind == 1 ? (e.OpCode == 56 || e.OpCode == 405) : e.OpCode == 252;
        *type = SHOW_PAREN | (chars ? SHOW_CHARS : SHOW_DECIMAL);
        *length = 1;
        return;
    }
    case 3:
    case 4:
        *type = SHOW_PAREN | SHOW_DECIMAL;
        *length = 2;
        return;
    case 5:
    case 6:
        *type = SHOW_PAREN | SHOW_DECIMAL;
        *length = 4;
        return;
    case 7:
    case 11: {
        *type = SHOW_PAREN | SHOW_CHARS;
        *length = e.Length;
        if (*length == 0) *length = TasED_GetLength(cmd->Function, cmd, index, type);
        return;
    }
    case 9:
        *type = 0xC6;
        *length = 4;
        return;
    case 10:
        *type = SHOW_PAREN | SHOW_CHARS;
        *length = at != nullptr ? uint16_t(strnlen(static_cast<const char *>(at), e.Length)) : 0;
        return;
    case 12:
    case 13:
        *type = SHOW_PAREN | SHOW_PACKED;
        *length = 4;
        return;
    case 14:
    case 15:
        *type = SHOW_PAREN | SHOW_PACKED;
        *length = 8;
        return;
    case 18:
        *type = SHOW_PAREN | SHOW_CHARS;
        *length = e.Length;
        return;
    default:
        *value = nullptr;
        return;
    }
}

KOVA_EXPORT uint32_t PinCA_BuildCommandString(PinCA_ArgBlockExtended *block, char *text,
                                              PincaOptions *options) {
    text[0] = '\0';
    // A dump's text is decoded again from a copy of the block, so that decoding changes nothing of the
    // program's.
    PincaOptions redecoded;
    const PincaOptions *from = options;
    if (block != nullptr) {
        PinCA_ArgBlockExtended copy;
        std::memcpy(&copy, block, sizeof copy);
        std::memset(&redecoded, 0, sizeof redecoded);
        PinCA_Args2Opts(&copy, &redecoded, 1);
        from = &redecoded;
    }
    const bool singleLine = block == nullptr;
    PinCA_CmdData *cmd = PinCA_BuildCommand(from, 1, 0);
    if (cmd == nullptr) return PINCA_RC_NO_DESCRIPTION;
    Text t{text, singleLine ? uint32_t(PINCA_EXEC_TEXT_MAX) : uint32_t(PINCA_DUMP_TEXT_MAX)};
    const char *separator = singleLine ? " " : "\n\t\t";
    t.put("EXEC KOVA ");
    t.put(cmd->Name);
    t.put(separator);
    char value[PINCA_EXEC_TEXT_MAX + 1];
    for (uint16_t i = 0; i < cmd->Count && !t.cut; ++i) {
        const PinCA_CmdEntry &e = cmd->Entries[i];
        t.put(e.Name);
        t.put(" ");
        uint8_t type;
        uint16_t length;
        const void *at;
        PinCA_SetFType(cmd, i, &type, &length, &at, singleLine);
        uint32_t written = 0;
        if (PinCA_IsSecretOption(e.OpCode) && at != nullptr) {
            t.put((type & 0x40) ? "(********)" : "********");
        } else if (PinCA_TranslateValue(at, length, t.left(), type, value, &written, singleLine) == 0) {
            t.put(value, written);
        } else {
            t.put("*** unknown option value ***");
        }
        t.put(separator);
    }
    PinCA_FreeCommand(cmd);
    return 0;
}
