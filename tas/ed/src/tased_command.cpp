// The command windows of a command intercept: "EXEC KOVA" with the command's name, one line per argument
// with its value, the user's changes applied to the program's arguments, and the response typed into the
// line window.
#include "tas/ed/tased_window.h"

#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "tas/ed/src/tased_build_int.h"
#include "tas/ed/tased.h"
#include "tas/ed/tased_screens.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_stream.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

using namespace tased;

using namespace tased_ids;

namespace {

// Builds, redraws and reads the windows that show one intercepted command.
// TasED_CreateCommandWindow has PinCA describe the current options, keeps that description in
// CmdDataPtr and lays out a name window and an argument window, whose handles live in the session.
// TasED_RefreshCommandWindow frees and rebuilds them, and TasED_ReadCommandWindow carries typed
// changes back into the options and argument areas. A Function of 0 stands for NOOP, so the real
// code is kept in CommandWindows[SAVED_FUNCTION], which has to outlive each rebuild.
// TasED_ReadLineWindow separately puts a typed response into the session's EIB image.
enum : uint32_t {
    ARGUMENT_ROWS = 30,
    SHOWN_ROWS = 13,
    PINCA_FREE_REFUSED = 0x00A00003u,
};
// CommandWindows: the name window, the argument window, the name field, the real function code.
enum { NAME_WINDOW, ARGUMENT_WINDOW, NAME_FIELD, SAVED_FUNCTION };

// What an argument shows when its area cannot be read.
const char kUnreadable[4] = {'?', '?', '?', '?'};

// Handles are stored as words in the session; callers compare the result with null where a window
// may not have been built.
TerBM_Map *win(uint32_t handle) {
    return TasED_Handle<TerBM_Map>(handle);
}
uint32_t taskNumber() {
    return TasTA_MyTCA()->TaskNumber;
}
// msn differs from step to step, so the log tells which part of the build failed. The result is
// meant to be returned directly.
uint32_t createFailed(uint32_t msn) {
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV019008E, msn, taskNumber());
    return TASED_EWINDOW;
}
uint32_t refreshFailed(uint32_t msn) {
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV019012E, msn, taskNumber());
    return TASED_EREFRESH;
}
// Options that the command has consumed once it ran: shown, no longer typed into, after it.
bool protectedAfter(uint32_t kind) {
    // Such an argument can be typed over while Position is 1 and is protected at any other
    // position.
    return kind == 1 || kind == 3 || kind == 5 || kind == 10 || kind == 18;
}

std::string upper(std::string text) {
    // The cast is needed because toupper is undefined for negative values, which a plain char
    // above 0x7F may have.
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(' ');
    // Text of nothing but blanks has to leave here, as substr with npos as its start would throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

KOVA_EXPORT uint32_t TasED_CreateCommandWindow() {
    TasED_TCA *s = TasED_SessionFor(&TasTA_MyTCA()->Task, __func__);
    TCA_Task *task = &TasTA_MyTCA()->Task;
    PincaOptions *options = TasED_CurrentOptions();
    const bool noop = options->Function == 0;
    // A NOOP command has no description of its own, so the saved code is put in for the build
    // only. Both ways out of the build set Function back to 0; otherwise the command the user
    // cancelled would become active again.
    if (noop) options->Function = s->CommandWindows[SAVED_FUNCTION];
    // Cleared first so that a failed build leaves null, which TasED_RefreshCommandWindow takes as
    // nothing to delete.
    s->CmdDataPtr = nullptr;
    auto *cmd = PinCA_BuildCommand(options, 0, 1);
    if (cmd == nullptr) {
        if (noop) options->Function = 0;
        TasED_SetMessage(TEXT_NO_DESCRIPTION);
        return TASED_EWINDOW;
    }
    // Stored before any window is made: if a later step fails, the next refresh with deleteOld
    // still finds the description and the windows built so far.
    s->CmdDataPtr = cmd;
    s->CommandWindows[SAVED_FUNCTION] = options->Function;
    if (noop) options->Function = 0;
    // Arguments beyond the size of CommandFields are not shown. The same limit bounds the loops
    // here and in TasED_ReadCommandWindow.
    const uint16_t count = std::min<uint16_t>(cmd->Count, uint16_t(std::size(s->CommandFields)));
    s->ArgumentCount = count;

    TerBM_Map *name = makeWindow(s, TASED_ROW_EIB_TITLE, 1, 1, 3);
    if (name == nullptr) return createFailed(54);
    s->CommandWindows[NAME_WINDOW] = TasED_Word(name);
    // At position 1 the name can be overtyped, which is how NOOP is entered; later the field is
    // protected.
    const bool before = s->Position == 1;
    const FieldSpec fields[] = {
        {1, 2, 9, P0, L, "EXEC KOVA", -1},
        {1, 12, 32, before ? UB : PI0, L, noop ? "NOOP" : std::string(cmd->Name), NAME_FIELD},
        {1, 45, 1, S, L, "", -1},
    };
    if (!makeFields(name, fields, s->CommandWindows)) return createFailed(26);

    // The window has at least 30 lines, of which 13 are visible. A line takes up to four fields,
    // so 30 lines ask for room for 30 * 4 + 8 = 128.
    const uint16_t height = std::max<uint16_t>(count, ARGUMENT_ROWS);
    TerBM_Map *args = makeWindow(s, TASED_ROW_EIB_BODY, height, SHOWN_ROWS, uint16_t(height * 4 + 8), 1);
    if (args == nullptr) return createFailed(23);
    s->CommandWindows[ARGUMENT_WINDOW] = TasED_Word(args);
    const bool hex = (s->Flags & TASED_FLAG_HEX) != 0;
    for (uint16_t i = 0; i < count; ++i) {
        const PinCA_CmdEntry &e = cmd->Entries[i];
        SUPER_ASSERT(e.Kind <= 18 || e.Kind == PINCA_KIND_LABEL, COMP_ED, 81, "A57A", SUPER_HALT_TASK, "%s",
                     "TasED_CreateCommandWindow: Unrecognized PINCA_ARGTYPE");
        uint8_t type = 0;
        uint16_t size = 0;
        const void *value = nullptr;
        PinCA_SetFType(cmd, i, &type, &size, &value, 1);
        // This is the starting choice. A type of parentheses alone and an unreadable area both
        // override it below with a protected field.
        Attr attr = before || !protectedAfter(e.Kind) ? U0 : P0;
        if (type == TASED_FTYPE_PAREN) attr = P0;
        // An area the program named but that cannot be read is shown as such and not typed into.
        if (type != 0 && type != TASED_FTYPE_PAREN && !SupOS_AreaUsable(value, size, 0)) {
            value = kUnreadable;
            size = sizeof kUnreadable;
            type = TASED_FTYPE_CHAR | TASED_FTYPE_PAREN;
            attr = P0;
        }
        const uint8_t n = uint8_t(strnlen(e.Name, sizeof e.Name));
        // Slot 0 is the label at column 3 and slot 1 the value; slots 2 and 3 are used only by the
        // hexadecimal layout. A width of 0 leaves a slot out, so type 0 shows the label alone.
        uint8_t widths[4] = {n, 0, 0, 0}, columns[4] = {3, 0, 0, 0};
        if (type == TASED_FTYPE_PAREN) {
            widths[1] = 2;
            columns[1] = uint8_t(4 + n);
        } else if (type != 0 && ((type & TASED_FTYPE_HEX) || hex || (type & 0x3F) == TASED_FTYPE_PACKED)) {
            // With a label of 6 characters the value takes columns 10 to 61 (width 52), followed
            // by 63 to 67 and 69 to 79. One column stays free between neighbours.
            widths[1] = uint8_t(58 - n), widths[2] = 5, widths[3] = 11;
            columns[1] = uint8_t(4 + n), columns[2] = 63, columns[3] = 69;
        } else if (type != 0) {
            // Without the two extra columns the value runs to the same right edge: for a label of
            // 6, width 70 from column 10 to 79.
            widths[1] = uint8_t(76 - n);
            columns[1] = uint8_t(4 + n);
        }
        const std::string label(e.Name, n);
        const AttrBlock a(attr);
        TasED_EDFField &f = s->CommandFields[i];
        if (TasED_CreateEDFField(args, label.c_str(), const_cast<void *>(value), type, a.Bytes, size,
                                 uint16_t(i + 1), widths, columns, task, &f) != QMV_OK)
            return createFailed(51);
        f.BaseType = type;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_RefreshCommandWindow(int32_t deleteOld, int32_t create) {
    TasED_TCA *s = TasED_SessionFor(&TasTA_MyTCA()->Task, __func__);
    // A command screen that failed before its windows were built has nothing to delete.
    if (deleteOld != 0 && s->CmdDataPtr.get() != nullptr) {
        // The description goes before the windows. Only PINCA_FREE_REFUSED is treated as fatal;
        // other results let the refresh continue.
        const uint32_t freed = PinCA_FreeCommand(static_cast<PinCA_CmdData *>(s->CmdDataPtr.get()));
        SUPER_ASSERT(freed != PINCA_FREE_REFUSED, COMP_ED, 83, "A57A", SUPER_HALT_TASK, "%s",
                     "TasED_RefreshCommandWindow: PinCA_FreeCommand failed");
        s->CmdDataPtr = nullptr;
        auto *set = static_cast<TerBM_MapSet *>(s->WindowSet.get());
        const struct {
            int slot;
            uint32_t msn;
        } windows[] = {{NAME_WINDOW, 55}, {ARGUMENT_WINDOW, 52}};
        for (const auto &w : windows) {
            const uint32_t handle = s->CommandWindows[w.slot];
            // The handle is dropped before the delete, so a failed delete leaves no handle behind
            // that could be used again.
            s->CommandWindows[w.slot] = 0;
            if (handle != 0 && TerBM_DeleteWindow(set, win(handle), nullptr) != QMV_OK)
                return refreshFailed(w.msn);
        }
        // The field went with its window. SAVED_FUNCTION is left alone on purpose, since
        // rebuilding a NOOP command needs it.
        s->CommandWindows[NAME_FIELD] = 0;
        // With a count of 0, TasED_ReadCommandWindow visits no field of the deleted window.
        s->ArgumentCount = 0;
    }
    if (create == 0) return QMV_OK;
    if (TasED_CreateCommandWindow() != QMV_OK) return refreshFailed(53);
    // A new window starts at its top, so the user's scroll position is applied again. A failed
    // scroll does not fail the refresh.
    if (s->CommandScroll > 0)
        TerBM_ScrollWindow(win(s->CommandWindows[ARGUMENT_WINDOW]), TERBM_SCROLL_DOWN, s->CommandScroll);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_ReadCommandWindow(TCA_Task *task, uint32_t *changed) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    *changed = 0;
    TerBM_Map *name = win(s->CommandWindows[NAME_WINDOW]), *args = win(s->CommandWindows[ARGUMENT_WINDOW]);
    // A window may be missing after a failed build and then counts as having no input. Past this
    // test changed is 1, even if no single field turns out to be modified.
    if ((name == nullptr || name->HasInput == 0) && (args == nullptr || args->HasInput == 0)) return QMV_OK;
    *changed = 1;
    PincaOptions *options = TasED_CurrentOptions();
    if (modified(s->CommandWindows[NAME_FIELD])) {
        std::string text;
        if (!readField(name, s->CommandWindows[NAME_FIELD], 64, text)) return TasED_ReadFailed(s, 57);
        text = upper(trimmed(text));
        // Any beginning of NOP or NOOP is accepted, such as "N", "NO" or "NOO". The empty text is
        // excluded because it is a prefix of everything and has its own meaning below.
        const bool noopWord = !text.empty() && (std::string("NOP").rfind(text, 0) == 0 ||
                                                std::string("NOOP").rfind(text, 0) == 0);
        if (noopWord)
            options->Function = 0;
        else if (text.empty())
            options->Function = options->Function == 0 ? s->CommandWindows[SAVED_FUNCTION] : 0;
        else
            TasED_SetMessage(TEXT_NOT_NOOP);
    }
    for (uint16_t i = 0; i < s->ArgumentCount; ++i) {
        TasED_EDFField &f = s->CommandFields[i];
        // Handle 0 means that the argument has no value field, as with a label alone. Untouched
        // fields are skipped so that their areas are not rewritten from the displayed form.
        if (f.Handles[1] == 0 || !modified(f.Handles[1])) continue;
        std::string text;
        if (!readField(args, f.Handles[1], 80, text)) return TasED_ReadFailed(s, 62);
        // The program's area is changed only where it may be written.
        if (SupOS_AreaUsable(f.value(), f.Length, 1))
            TasED_UpdateFieldValue(task, f.value(), f.Type, f.Length, text.c_str());
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_ReadLineWindow(uint32_t *changed) {
    TasED_TCA *s = TasED_SessionFor(&TasTA_MyTCA()->Task, __func__);
    *changed = 0;
    // LineWindow[5] is the response field and LineWindow[0] its window. An empty field counts as
    // changed but leaves the response as it was.
    if (!modified(s->LineWindow[5])) return QMV_OK;
    *changed = 1;
    std::string text;
    if (!readField(win(s->LineWindow[0]), s->LineWindow[5], 20, text)) return TasED_ReadFailed(s, 115);
    if (text.empty()) return QMV_OK;
    text = upper(text);
    // For blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole text is
    // erased. The code then stays -1 and the user gets TEXT_BAD_RESPONSE.
    text.erase(text.find_last_not_of(' ') + 1);
    int32_t code = -1;
    char name[21] = {};
    std::memcpy(name, text.data(), std::min<size_t>(text.size(), 20));
    if (!text.empty()) TasED_GetResp(&code, name);
    if (code < 0) {
        TasED_SetMessage(TEXT_BAD_RESPONSE);
        return QMV_OK;
    }
    auto *eib = reinterpret_cast<EIB *>(s->EIBImage);
    // The response goes into the session's image of the EIB, and it has to be stored before
    // PinCA_SetRCode is given that image.
    eib->EIBRESP = uint32_t(code);
    PinCA_SetRCode(s->EIBImage);
    return QMV_OK;
}
