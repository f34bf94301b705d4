// The stop conditions: the condition window's fields read into the session's conditions and written back
// from them, and the stop-condition screen.
#include "tas/ed/tased_screens.h"

#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ed/src/tased_build_int.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"

#include <cctype>
#include <cstring>
#include <string>

using namespace tased;

using namespace tased_ids;

namespace {

// Keeps the session's stop conditions in step with the seven fields of the condition window.
// TasED_DispOnConditions runs the screen: it writes the fields through
// TasED_RefreshConditionWindow, waits for a key, and has TasED_ReadConditionWindow take the
// modified fields back into the session. The first three fields hold a command, a line and a
// response, each with its value and a bit in StopFlags; the other four are just bits. Rejected
// input sets the session message, which brings the screen up again before the key is acted on.
enum : uint8_t {
    STOP_COMMAND = 0x01,
    STOP_LINE = 0x02,
    STOP_RESPONSE = 0x04,
};
// The four yes/no conditions, fields 4 to 7.
const uint8_t kYesNoBits[4] = {0x08, 0x10, 0x20, 0x40};
// Indexed by field, 0 to 6, so a logged read failure names the field that caused it.
const uint32_t kReadMsn[7] = {31, 36, 37, 38, 39, 40, 46};

TerBM_Map *win(uint32_t handle) {
    return TasED_Handle<TerBM_Map>(handle);
}

} // namespace

KOVA_EXPORT uint32_t TasED_ParseToken(TerBM_Map *window, uint32_t field, uint16_t maxLength, char *token) {
    // token needs maxLength + 1 bytes. An empty or blank field yields an empty token and still
    // returns 0; 1 is kept for a field that could not be read.
    token[0] = '\0';
    std::string text;
    if (!readField(window, field, maxLength, text)) return 1;
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    size_t n = 0;
    // Only the first word is taken, in upper case: " read file" gives "READ".
    for (; at < text.size() && text[at] != ' ' && text[at] != '\0'; ++at)
        token[n++] = char(std::toupper(static_cast<unsigned char>(text[at])));
    token[n] = '\0';
    return 0;
}

KOVA_EXPORT uint32_t TasED_StopConditionYesOrNo(TCA_Task *task, TerBM_Map *window, uint32_t field,
                                                uint16_t *answer) {
    *answer = 0xFFFF;
    std::string text;
    // The answer is 1 for yes, 0 for no, and 0xFFFF while undecided. An emptied field counts as
    // yes, whereas blanks alone leave it undecided.
    if (!readField(window, field, 12, text)) return 1;
    if (text.empty()) {
        *answer = 1;
        return 0;
    }
    const size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos || text[at] == '\0') return 0;
    // The conversion writes two bytes, which is why answer is a 16-bit value although only 0 and 1
    // matter.
    TasED_UpdateFieldValue(task, answer, TASED_FTYPE_FLAG, 2, text.c_str() + at);
    return 0;
}

KOVA_EXPORT uint32_t TasED_ReadConditionWindow(TCA_Task *task, uint32_t *changed) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_ReadConditionWindow");
    *changed = 0;
    TerBM_Map *w = win(s->ConditionWindow[0]);
    for (int i = 0; i < 7; ++i) {
        const uint32_t field = s->ConditionWindow[1 + i];
        // Unmodified fields are skipped, so their conditions stay exactly as they were.
        if (!modified(field)) continue;
        *changed = 1;
        if (i >= 3) {
            uint16_t answer = 0;
            if (TasED_StopConditionYesOrNo(task, w, field, &answer) != 0)
                return TasED_ReadFailed(s, kReadMsn[i]);
            // Two separate tests, so that any other answer leaves the bit alone. Field 4, for
            // example, uses kYesNoBits[1], which is 0x10.
            if (answer == 1) s->StopFlags |= kYesNoBits[i - 3];
            if (answer == 0) s->StopFlags &= uint8_t(~kYesNoBits[i - 3]);
            continue;
        }
        char word[16] = "";
        // The limits of 5 and 12 both fit word's 16 bytes with the terminator.
        if (TasED_ParseToken(w, field, i == 1 ? 5 : 12, word) != 0) return TasED_ReadFailed(s, kReadMsn[i]);
        if (i == 0) {
            // For each of the first three fields an empty token switches the condition off and
            // clears its value together with its bit.
            if (word[0] == '\0') {
                s->StopCommandText[0] = '\0';
                s->StopCommandGroup = 0;
                s->StopFlags &= uint8_t(~STOP_COMMAND);
            } else if (const int32_t group = PinCA_WhatCommand(word); group < 0) {
                TasED_SetMessage(TEXT_NO_COMMAND);
            } else {
                std::snprintf(s->StopCommandText, sizeof s->StopCommandText, "%s", word);
                s->StopCommandGroup = int16_t(group);
                s->StopFlags |= STOP_COMMAND;
            }
        } else if (i == 1) {
            if (word[0] == '\0') {
                s->StopLine = 0;
                // The conversion works on a copy, so a rejected number leaves StopLine untouched.
                // Both the return code and the session message have to be clear before the copy is
                // stored.
                s->StopFlags &= uint8_t(~STOP_LINE);
            } else if (uint16_t line = s->StopLine;
                       TasED_UpdateFieldValue(task, &line, TASED_FTYPE_BINARY, 2, word) == QMV_OK &&
                       TasED_GetMessage(task) == 0) {
                s->StopLine = line;
                s->StopFlags |= STOP_LINE;
            }
        } else {
            // Stays negative unless TasED_GetResp finds the name, and so doubles as the mark of an
            // unknown response.
            int32_t code = -1;
            if (word[0] != '\0') TasED_GetResp(&code, word);
            if (word[0] == '\0') {
                s->StopRespText[0] = '\0';
                s->StopResp = 0;
                s->StopFlags &= uint8_t(~STOP_RESPONSE);
            } else if (code < 0) {
                TasED_SetMessage(TEXT_NO_RESPONSE);
            } else {
                std::snprintf(s->StopRespText, sizeof s->StopRespText, "%s", word);
                // The typed name is kept beside the code so that a refresh shows the user's own
                // word.
                s->StopResp = uint32_t(code);
                s->StopFlags |= STOP_RESPONSE;
            }
        }
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_RefreshConditionWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_RefreshConditionWindow");
    char yes[161] = "", no[161] = "";
    const uint8_t one = 1, zero = 0;
    // The words for yes and no come from the same flag type that reads them back, so what is shown
    // can also be typed.
    TasED_TranslateValue(s, &one, 1, 12, TASED_FTYPE_FLAG, yes);
    TasED_TranslateValue(s, &zero, 1, 12, TASED_FTYPE_FLAG, no);
    std::string texts[7];
    texts[0] = (s->StopFlags & STOP_COMMAND) ? std::string(s->StopCommandText) : blank(12);
    // A condition that is off is written as blanks of the field's length, which wipes any rejected
    // text still on the screen.
    texts[1] = blank(5);
    if (s->StopFlags & STOP_LINE) {
        char line[161] = "";
        TasED_TranslateValue(s, &s->StopLine, 2, 5, TASED_FTYPE_BINARY, line);
        texts[1] = line;
    }
    texts[2] = (s->StopFlags & STOP_RESPONSE) ? std::string(s->StopRespText) : blank(12);
    for (int i = 0; i < 4; ++i)
        texts[3 + i] = (s->StopFlags & kYesNoBits[i]) ? yes : no;
    TerBM_Map *w = win(s->ConditionWindow[0]);
    for (int i = 0; i < 7; ++i) {
        const AttrBlock a(i == 0 ? UC : U);
        // The first failed write ends the refresh; fields already written keep their new contents.
        if (writeField(w, s->ConditionWindow[1 + i], a.Bytes, texts[i]) != QMV_OK)
            return TasED_RefreshFailed(29);
    }
    return QMV_OK;
}

KOVA_EXPORT int32_t TasED_DispOnConditions(TCA_Task *task) {
    // Returns 1 for ENTER with nothing changed, 2 for keys '5' and 'E', and 0 when the screen is
    // left otherwise. Callers tell the cases of 0 apart by the session's flags.
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    if (TasED_RefreshHeaderWindow(task) != QMV_OK || TasED_RefreshStatusWindow(task, TEXT_STATUS) != QMV_OK) {
        s->Flags |= TASED_FLAG_END_SESSION;
        return 0;
    }
    TasED_SetMessage(0);
    bool refresh = true;
    for (;;) {
        // The fields are rewritten only on request, while the message and key windows are redone
        // on every pass.
        if (refresh && TasED_RefreshConditionWindow(task) != QMV_OK) break;
        refresh = false;
        if (TasED_RefreshMessageWindow(task) != QMV_OK || TasED_RefreshPFWindow(4, task) != QMV_OK) break;
        const auto ops = TasED_ScreenOps(
            s, {s->HeaderWindow[0], s->StatusWindow[0], s->ConditionWindow[0], s->LineWindow[0]},
            {s->HeaderWindow[0], s->StatusWindow[0], s->ConditionWindow[0], s->MessageWindow[0],
             s->PFWindow[0]},
            {s->ConditionWindow[0]});
        // If the screen was not shown, this returns without setting the end flag here, unlike the
        // failures that break out of the loop.
        if (!TasED_Shown(s, ops.data(), uint32_t(ops.size()), 96)) return 0;
        // The message has been displayed by now. Clearing it here means that the test after the
        // read sees only what this input caused.
        TasED_SetMessage(0);
        const uint8_t key = TasED_Key();
        // This key redraws from the session before anything is read, so whatever was typed is
        // dropped.
        if (key == '_') {
            refresh = true;
            continue;
        }
        uint32_t changed = 0;
        if (TasED_ReadConditionWindow(task, &changed) != QMV_OK) break;
        // Input is checked before the key is looked at, so even the keys that end the session
        // bring the screen back while a field is in error.
        if (TasED_GetMessage(task) != 0) {
            refresh = true;
            continue;
        }
        switch (key) {
        case '\'':
            // ENTER after a change shows the accepted values once more; only a second ENTER
            // without changes leaves.
            if (!changed) return 1;
            refresh = true;
            break;
        case '1':
        case 'A':
            TasED_Help(key == '1' ? "CEDFA" : "CEDFC");
            break;
        case '3':
        case 'C':
            s->Flags |= TASED_FLAG_END_SESSION;
            return 0;
        case '4':
        case 'D':
            // The session is not marked as ended here, only as suppressed, which separates this
            // return of 0 from that of '3' and 'C'.
            s->Flags |= TASED_FLAG_SUPPRESSED;
            TerBM_UserDisplay(nullptr, 0);
            return 0;
        case '5':
        case 'E':
            return 2;
        case '6':
        case 'F':
            if (TasED_UserDisplay(s)) refresh = true;
            break;
        default:
            TasED_SetMessage(TEXT_INVALID_KEY);
            break;
        }
    }
    // Reached only by the breaks outside the switch, which stand for a failed refresh or read; a
    // break inside the switch just goes round the loop again.
    s->Flags |= TASED_FLAG_END_SESSION;
    return 0;
}
