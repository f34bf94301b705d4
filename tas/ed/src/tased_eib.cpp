// The EIB window: the COMMAREA line and the 29 EIB values written from the session's copy of the EIB, the
// user's changes applied to that copy, and the names of the responses.
#include "tas/ed/tased_screens.h"

#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_stream.h"
#include "ter/bm/terbm_window.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

using namespace tased_ids;

namespace {

// Moves the EIB values between the session's fields and the window in both directions.
// TasED_RefreshEIBWindow rebuilds the COMMAREA line, writes the 29 values, then overwrites two of
// them with a command or response name added. TasED_ReadEIBWindow takes modified fields back and
// strips that response name again. Both work on the same EIBFields entries, whose Handles must
// already name the window's fields, and on the session's hex flag.
enum : uint32_t {
    FIELD_EIBFN = 9,
    FIELD_EIBRESP = 27,
    VALUE_WIDTH = 43,
};

// Response names by code (0-92); code 12 has a second name.
const char *const kResponses[93] = {
    "NORMAL",
    "ERROR",
    "RDATT",
    "WRBRK",
    "EOF",
    "EODS",
    "EOC",
    "INBFMH",
    "ENDINPT",
    "NONVAL",
    "NOSTART",
    "TERMIDERR",
    "FILENOTFOUND",
    "NOTFND",
    "DUPREC",
    "DUPKEY",
    "INVREQ",
    "IOERR",
    "NOSPACE",
    "NOTOPEN",
    "ENDFILE",
    "ILLOGIC",
    "LENGERR",
    "QZERO",
    "SIGNAL",
    "QBUSY",
    "ITEMERR",
    "PGMIDERR",
    "TRANSIDERR",
    "ENDDATA",
    "INVTSREQ",
    "EXPIRED",
    "RETPAGE",
    "RTEFAIL",
    "RTESOME",
    "TSIOERR",
    "MAPFAIL",
    "INVERRTERM",
    "INVMPSZ",
    "IGREQID",
    "OVERFLOW",
    "INVLDC",
    "NOSTG",
    "JIDERR",
    "QIDERR",
    "NOJBUFSP",
    "DSSTAT",
    "SELNERR",
    "FUNCERR",
    "UNEXPIN",
    "NOPASSBKRD",
    "NOPASSBKWR",
    "",
    "SYSIDERR",
    "ISCINVREQ",
    "ENQBUSY",
    "ENVDEFERR",
    "IGREQCD",
    "SESSIONERR",
    "SYSBUSY",
    "SESSBUSY",
    "NOTALLOC",
    "CBIDERR",
    "INVEXITREQ",
    "INVPARTNSET",
    "INVPARTN",
    "PARTNFAIL",
    "",
    "",
    "USERIDERR",
    "NOTAUTH",
    "",
    "SUPPRESSED",
    "WRONGSTAT",
    "NAMEERROR",
    "",
    "CCERROR",
    "MAPERROR",
    "",
    "",
    "NOSPOOL",
    "TERMERR",
    "ROLLEDBACK",
    "END",
    "DISABLED",
    "ALLOCERR",
    "STRELERR",
    "OPENERR",
    "SPOLBUSY",
    "SPOLERR",
    "NODEIDERR",
    "TASKIDERR",
    "TCIDERR",
};

TerBM_Map *body(const TasED_TCA *s) {
    return TasED_Handle<TerBM_Map>(s->EIBWindow[1]);
}

// Passes the field's present attributes back in, so only the text changes. Truncated text counts
// as success, because a value cut to its field is still usable.
uint32_t writeText(TerBM_Map *w, uint32_t field, const std::string &text) {
    auto *f = TasED_Handle<TerBM_Field>(field);
    const uint8_t attributes[7] = {f->Attribute,     f->ExtDefault[0], f->ExtDefault[1], f->ExtDefault[2],
                                   f->ExtDefault[3], f->ExtDefault[4], f->ExtDefault[5]};
    const uint32_t rc = TerBM_WriteField(w, f, attributes, uint16_t(text.size()),
                                         reinterpret_cast<const uint8_t *>(text.data()));
    return rc == TERBM_WDATA_TRUNCATED ? QMV_OK : rc;
}

// Puts name two places after the first blank of text (blank-filled to the value's width); cut ends the text
// after the name.
std::string withName(std::string text, const std::string &name, bool cut) {
    // With text "16" and name "INVREQ" the first blank is at 2, so the name starts at 4 and gives
    // "16  INVREQ"; cut then ends the string at 10 characters. Without cut the blank fill up to 43
    // stays.
    text.resize(VALUE_WIDTH, ' ');
    const size_t blank = text.find(' ');
    // Text whose first blank is at 41 or later, or that has none, leaves no room for a name and
    // comes back without one.
    if (blank == std::string::npos || blank + 2 >= text.size()) return text;
    text.replace(blank + 2, std::min(name.size(), text.size() - blank - 2), name);
    if (cut) text.resize(std::min(text.size(), blank + 2 + name.size()));
    return text;
}

} // namespace

// Works in both directions: a negative code asks for the code of respName, any other code asks for
// its name. The caller's buffer needs 13 bytes, as the longest name, FILENOTFOUND, has 12
// characters.
KOVA_EXPORT void TasED_GetResp(int32_t *respCode, char *respName) {
    SUPER_ASSERT(respCode != nullptr, COMP_ED, 60, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_GetResp: NULL RespCode pointer on the call");
    SUPER_ASSERT(respName != nullptr, COMP_ED, 61, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_GetResp: NULL RespName pointer on the call");
    if (*respCode < 0) {
        // Empty table entries are skipped, so an empty name matches no code. An unknown name
        // leaves the code negative, which is how the caller can tell.
        for (int32_t code = 0; code < 93; ++code)
            if (kResponses[code][0] != '\0' && std::strcmp(kResponses[code], respName) == 0) {
                *respCode = code;
                return;
            }
        if (std::strcmp(respName, "DSIDERR") == 0) *respCode = 12;
        return;
    }
    std::strcpy(respName, *respCode <= 92 ? kResponses[*respCode] : "");
}

KOVA_EXPORT uint32_t TasED_RefreshEIBWindow(TCA_Task *task, uint32_t *commarea) {
    TasED_TCA *s = TasED_Session();
    auto *title = TasED_Handle<TerBM_Map>(s->EIBWindow[0]);
    TasED_EDFField &line = s->EIBFields[0];
    // The line is deleted and built anew on each refresh, since address, length and hex mode may
    // have changed. Clearing the handles keeps a later refresh from deleting the same fields twice
    // when there is no COMMAREA now.
    if (line.Handles[0] != 0) {
        for (uint32_t &h : line.Handles)
            if (h != 0) TerBM_DeleteField(title, TasED_Handle<TerBM_Field>(h));
        std::memset(line.Handles, 0, sizeof line.Handles);
    }
    const TasPR_ProgramLevel *level = task->TasPR.LevelCount != 0 ? task->TasPR.CurrentLevel.get() : nullptr;
    void *area = level != nullptr ? level->CurrentProg.CommArea.get() : nullptr;
    *commarea = uint32_t(reinterpret_cast<uintptr_t>(area));
    const bool hex = (s->Flags & TASED_FLAG_HEX) != 0;
    if (area != nullptr) {
        // Each column starts one place after the previous one ends: 5 + 14 = 19, then 20; 20 + 43
        // = 63, then 64; 64 + 4 = 68, then 69. Character mode gives the last two columns no width
        // and lets the value run to 60.
        static const uint8_t hexWidths[4] = {14, 43, 4, 11}, charWidths[4] = {14, 60, 0, 0},
                             columns[4] = {5, 20, 64, 69};
        const uint8_t p0[7] = {0x20, 0, 0, 0, 0, 0, 0};
        const uint16_t length = uint16_t(level->CurrentProg.CommAreaLen);
        if (TasED_CreateEDFField(title, "COMMAREA     =", area, TASED_FTYPE_CHAR, p0, length, 1,
                                 hex ? hexWidths : charWidths, columns, task, &line) != QMV_OK)
            return TasED_RefreshFailed(1);
    }
    std::string texts[30];
    for (int i = 1; i <= 29; ++i) {
        TasED_EDFField &f = s->EIBFields[i];
        // Rebuilt from BaseType each time, so a hex fallback from an earlier refresh does not
        // stick.
        f.Type = uint8_t(f.BaseType | (hex ? TASED_FTYPE_HEX : 0));
        char out[161] = "";
        if (TasED_TranslateValue(s, f.value(), f.Length, VALUE_WIDTH, f.Type, out) != QMV_OK) {
            // A value that can't be shown in its own type, such as damaged data, is shown in hex
            // instead of failing the window.
            f.Type |= TASED_FTYPE_HEX;
            out[0] = '\0';
            TasED_TranslateValue(s, f.value(), f.Length, VALUE_WIDTH, f.Type, out);
        }
        texts[i] = out;
        if (writeText(body(s), f.Handles[1], out) != QMV_OK) return TasED_RefreshFailed(1);
        const bool shown = (f.BaseType & TASED_FTYPE_HEX) != 0 || hex;
        // These two companion fields belong to the hex form: setting both 0x0C bits hides them and
        // clearing both shows them. An attribute of 0x60 is first masked to 0x20, then becomes
        // 0x2C when hidden.
        for (int sub : {2, 3}) {
            auto *field = TasED_Handle<TerBM_Field>(f.Handles[sub]);
            if (field == nullptr) continue;
            uint8_t attributes[7] = {uint8_t(field->Attribute & 0x3F),
                                     field->ExtDefault[0],
                                     field->ExtDefault[1],
                                     field->ExtDefault[2],
                                     field->ExtDefault[3],
                                     field->ExtDefault[4],
                                     field->ExtDefault[5]};
            attributes[0] = shown ? uint8_t(attributes[0] & ~0x0C) : uint8_t(attributes[0] | 0x0C);
            if (TerBM_WriteField(body(s), field, attributes, 0, nullptr) != QMV_OK)
                return TasED_RefreshFailed(1);
        }
    }
    // At position 0 the values stay without names. Otherwise the names come from the EIB copy, and
    // without a command name the response name is left out too.
    if (s->Position != 0) {
        auto *eib = reinterpret_cast<const EIB *>(s->EIBImage);
        if (const char *command = PinCA_EIBfnToStr(eib->EIBFN); command != nullptr && *command != '\0') {
            if (writeText(body(s), s->EIBFields[FIELD_EIBFN].Handles[1],
                          withName(texts[FIELD_EIBFN], command, false)) != QMV_OK)
                return TasED_RefreshFailed(1);
            int32_t code = int32_t(eib->EIBRESP);
            char name[13] = "";
            // A negative response must not reach TasED_GetResp, which would take it as a request
            // to look up the empty name.
            if (code >= 0) TasED_GetResp(&code, name);
            if (writeText(body(s), s->EIBFields[FIELD_EIBRESP].Handles[1],
                          withName(texts[FIELD_EIBRESP], name, true)) != QMV_OK)
                return TasED_RefreshFailed(1);
        }
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_ReadEIBWindow(TCA_Task *task, uint32_t *changed) {
    TasED_TCA *s = TasED_Session();
    *changed = 0;
    // Without input no field is looked at. With input, changed is set even if no field turns out
    // to be modified.
    if (body(s)->HasInput == 0) return QMV_OK;
    *changed = 1;
    const bool hex = (s->Flags & TASED_FLAG_HEX) != 0;
    auto read = [&](int i) -> bool {
        TasED_EDFField &f = s->EIBFields[i];
        auto *field = TasED_Handle<TerBM_Field>(f.Handles[1]);
        if (field->Modified == 0) return true;
        uint8_t text[87] = {};
        // At most 86 characters are requested, which leaves the last of the 87 bytes for the
        // terminator. A shorter field lowers the limit to twice its length, for example 8 for a
        // length of 4.
        uint16_t room = 86;
        if (room > 2 * field->Length) room = uint16_t(2 * field->Length);
        if (TerBM_ReadField(body(s), field, nullptr, &room, text) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV019011E, 1, s->DisplayTermId, TasTA_MyTCA()->TaskNumber);
            return false;
        }
        text[room] = '\0';
        char *input = reinterpret_cast<char *>(text);
        // Keeps only the first word, because the refresh appended the response name: "16  INVREQ"
        // is read as "16".
        if (i == FIELD_EIBRESP) {
            while (*input == ' ')
                ++input;
            input[strcspn(input, " ")] = '\0';
        }
        f.Type = uint8_t(f.BaseType | (hex ? TASED_FTYPE_HEX : 0));
        TasED_UpdateFieldValue(task, f.value(), f.Type, f.Length, input);
        return true;
    };
    // EIBRESP is left for last. A failed read stops at once, and fields already taken over keep
    // their new values.
    for (int i = 1; i <= 29; ++i)
        if (i != FIELD_EIBRESP && !read(i)) return TASED_EREAD;
    return read(FIELD_EIBRESP) ? QMV_OK : TASED_EREAD;
}
