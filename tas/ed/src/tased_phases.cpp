// The phase screens shown at program initiation, after an abend, at normal and abnormal task termination and
// at program termination: one dialogue cycle of refresh, display, input and key, and each screen's windows,
// texts and keys.
#include "tas/ed/tased_screens.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "inf/od/infod.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"
#include "ter/bm/terbm_window.h"
#include "msg/msgids.h"

#include <cstring>
#include <vector>

using namespace tased_ids;

namespace {

enum Kind { PROG_INIT, COMMAND, ABEND_OCCURRED, TASK_TERM, ABTASK_TERM, PROG_TERM, EIB_SCREEN };

struct Screen {
    Kind kind;
    const char *name;
    int32_t entryMessage; // -1: the message set before the screen stays
    int32_t status;
    uint8_t legend;
    uint32_t displayMsn;
};
constexpr Screen kScreens[] = {
    {PROG_INIT, "TasED_ProgInit", 0, 46, 1, 66},
    {COMMAND, "TasED_Command", -1, 47, 2, 56},
    {ABEND_OCCURRED, "TasED_AbendOccurred", 0, 56, 1, 110},
    {TASK_TERM, "TasED_TaskTermination", TEXT_REPLY, 53, 1, 106},
    {ABTASK_TERM, "TasED_AbTaskTermination", TEXT_REPLY, 58, 1, 113},
    {PROG_TERM, "TasED_ProgTermination", 0, 52, 1, 67},
    {EIB_SCREEN, "TasED_EIB", 0, 59, 3, 30},
};

TerBM_Map *win(uint32_t handle) {
    return TasED_Handle<TerBM_Map>(handle);
}

bool ownTerminal(const TasED_TCA *s) {
    return std::strncmp(s->DisplayTermId, TasTA_MyTCA()->Task.FacilityId, 4) == 0;
}

// The EIB body scrolled by rows (negative: back) within its 31 rows.
void scrollEIB(TasED_TCA *s, int32_t &offset, bool forward) {
    if (forward && offset + TASED_EIB_SHOWN < TASED_EIB_ROWS) {
        TerBM_ScrollWindow(win(s->EIBWindow[1]), TERBM_SCROLL_DOWN, TASED_EIB_SHOWN);
        offset += TASED_EIB_SHOWN;
    } else if (!forward && offset > 0) {
        TerBM_ScrollWindow(win(s->EIBWindow[1]), TERBM_SCROLL_UP, TASED_EIB_SHOWN);
        offset = offset > TASED_EIB_SHOWN ? offset - TASED_EIB_SHOWN : 0;
    }
}

// The argument window scrolled by a screenful; the offset the rebuilds keep.
void scrollCommand(TasED_TCA *s, bool forward) {
    if (TerBM_ScrollWindow(win(s->CommandWindows[1]), forward ? TERBM_SCROLL_DOWN : TERBM_SCROLL_UP,
                           TASED_EIB_SHOWN) != QMV_OK)
        return;
    if (forward)
        s->CommandScroll = uint16_t(s->CommandScroll + TASED_EIB_SHOWN);
    else
        s->CommandScroll =
            s->CommandScroll > TASED_EIB_SHOWN ? uint16_t(s->CommandScroll - TASED_EIB_SHOWN) : 0;
}

void notShown(TasED_TCA *s, uint32_t rc, uint32_t msn) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV019006E, msn, s->DisplayTermId, TasTA_MyTCA()->TaskNumber);
    if (rc == TERBM_ETRANSLATE) s->Flags |= TASED_FLAG_TERMINAL_LOST;
    s->Flags |= TASED_FLAG_END_SESSION;
}

int32_t endSession(TasED_TCA *s) {
    s->Flags |= TASED_FLAG_END_SESSION;
    return 0;
}

int32_t run(const Screen &screen, TCA_Task *task) {
    TasED_TCA *s = TasED_Session();
    if (s == nullptr)
        SUPER_FAIL("(TasED_TCA != NULL)", COMP_ED, 70, "A57A", SUPER_HALT_TASK, "%s: TasED_TCA pointer NULL",
                   screen.name);
    const Kind k = screen.kind;
    const bool taskEnd = k == TASK_TERM || k == ABTASK_TERM;
    const bool hasEIB = k == PROG_INIT || k == ABEND_OCCURRED || k == ABTASK_TERM || k == EIB_SCREEN;
    const bool hasLine = k == ABEND_OCCURRED || k == ABTASK_TERM;
    const bool command = k == COMMAND;
    const bool after = command && s->Position == 2;
    if (screen.entryMessage >= 0) TasED_SetMessage(uint32_t(screen.entryMessage));
    // The default reply of the task-end screens: "no".
    char reply[161] = "";
    if (taskEnd) {
        const uint8_t no = 0;
        TasED_TranslateValue(s, &no, 1, 6, TASED_FTYPE_FLAG, reply);
    }
    // An invalid key on a task-end screen shows text 19 in the message field alone, keeping the reply.
    bool full = true, values = false, messageOnly = false, built = false;
    int32_t offset = 0;
    int32_t result = -1;
    // The command screen's windows go with it, however it is left.
    auto leave = [&](int32_t r) {
        if (command) TasED_DeleteWindows();
        return r;
    };
    while (result < 0) {
        // Refresh.
        uint32_t commarea = 0;
        if (full) {
            int32_t status = screen.status;
            if (after) status = TasED_CurrentOptions()->Function == 0 ? TEXT_NOT_RUN : TEXT_AFTER;
            if (TasED_RefreshHeaderWindow(task) != QMV_OK ||
                TasED_RefreshStatusWindow(task, status) != QMV_OK)
                return endSession(s);
            if (hasLine && TasED_RefreshLineWindow(task, 0) != QMV_OK) return endSession(s);
        }
        if (full || values) {
            if (hasEIB && TasED_RefreshEIBWindow(task, &commarea) != QMV_OK) return endSession(s);
            if (taskEnd && TasED_RefreshReplyMessageWindow(reply, 6, task) != QMV_OK) return endSession(s);
            if (command) {
                if (TasED_RefreshCommandWindow(built ? 1 : 0, 1) != QMV_OK) return leave(endSession(s));
                built = true;
                if (TasED_RefreshLineWindow(task, after ? 2 : 1) != QMV_OK) return leave(endSession(s));
            }
        } else if (messageOnly && TasED_RefreshMessageField(s->MessageWindow, s) != QMV_OK) {
            return endSession(s);
        }
        full = values = messageOnly = false;
        if (!taskEnd && TasED_RefreshMessageWindow(task) != QMV_OK) return leave(endSession(s));
        const uint8_t legend = k == PROG_TERM && !(s->Flags & TASED_FLAG_ABEND_OCCURRED) ? 2 : screen.legend;
        if (TasED_RefreshPFWindow(legend, task) != QMV_OK) return leave(endSession(s));

        // Display.
        std::vector<TerBM_WindowOp> ops;
        const uint32_t middle[2] = {command ? s->CommandWindows[0] : s->EIBWindow[0],
                                    command ? s->CommandWindows[1] : s->EIBWindow[1]};
        for (uint32_t w : {s->HeaderWindow[0], s->StatusWindow[0], middle[0], middle[1], s->LineWindow[0],
                           s->MessageWindow[0]})
            ops.push_back({TERBM_OPERATION_ERASE, win(w)});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->HeaderWindow[0])});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->StatusWindow[0])});
        if (hasEIB) {
            if (commarea != 0 && offset == 0) ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->EIBWindow[0])});
            ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->EIBWindow[1])});
        }
        if (command) {
            ops.push_back({TERBM_OPERATION_SEND_ALL, win(middle[0])});
            ops.push_back({TERBM_OPERATION_SEND_ALL, win(middle[1])});
        }
        if (hasLine || command) ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->LineWindow[0])});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->MessageWindow[0])});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->PFWindow[0])});
        if (hasEIB) ops.push_back({TERBM_OPERATION_READ, win(s->EIBWindow[1])});
        if (command) {
            ops.push_back({TERBM_OPERATION_READ, win(middle[0])});
            ops.push_back({TERBM_OPERATION_READ, win(middle[1])});
            ops.push_back({TERBM_OPERATION_READ, win(s->LineWindow[0])});
        }
        if (taskEnd) ops.push_back({TERBM_OPERATION_READ, win(s->MessageWindow[0])});
        ops.push_back({TERBM_OPERATION_READ_AID, win(s->PFWindow[0])});
        ops.push_back({TERBM_OPERATION_END, nullptr});
        if (const uint32_t rc = TasED_Display(s, ops.data(), uint32_t(ops.size()));
            rc != QMV_OK && !(command && rc == TERBM_WSHORT_READ && TasED_Key() == '_')) {
            notShown(s, rc, screen.displayMsn);
            return leave(0);
        }

        // Input.
        const uint8_t key = TasED_Key();
        if (command) TasED_SetMessage(0);
        if (key == '_') {
            values = true;
            continue;
        }
        if (k != PROG_TERM) TasED_SetMessage(0);
        uint32_t changed = 0;
        int32_t kind = 1, typed = 0;
        int16_t value = 0;
        char typedReply[161] = "";
        if (hasEIB && TasED_ReadEIBWindow(task, &changed) != QMV_OK) return endSession(s);
        if (command) {
            if (TasED_ReadCommandWindow(task, &changed) != QMV_OK) return leave(endSession(s));
            uint32_t line = 0;
            if (after && TasED_ReadLineWindow(&line) != QMV_OK) return leave(endSession(s));
            if (line != 0) changed = 1;
        }
        if (taskEnd && TasED_ReadMessageWindow(task, &kind, &value, typedReply, &typed) != QMV_OK) {
            if (k == TASK_TERM)
                SupER_Log(SUPER_CSMT, kova::msg::QMV019006E, 107, s->DisplayTermId,
                          TasTA_MyTCA()->TaskNumber);
            return endSession(s);
        }
        if (TasED_GetMessage(task) != 0) {
            values = true;
            continue;
        }
        const bool yes = typed != 0 && value != 0;

        // Keys.
        switch (key) {
        case '\'':
            if ((hasEIB || command) && changed) {
                values = true;
            } else if (taskEnd) {
                result = yes ? 0 : endSession(s);
            } else {
                result = k == EIB_SCREEN ? 1 : 0;
            }
            break;
        case '1':
        case 'A':
            TasED_Help(key == '1' ? "CEDF" : "CEDFB");
            break;
        case '2':
        case 'B':
            s->Flags ^= TASED_FLAG_HEX;
            values = hasEIB || command;
            break;
        case '3':
        case 'C':
            result = endSession(s);
            break;
        case '4':
        case 'D':
            if (k == EIB_SCREEN) {
                if (offset != 0) TerBM_ScrollWindow(win(s->EIBWindow[1]), TERBM_SCROLL_UP, uint16_t(offset));
                offset = 0;
            } else if (k == ABTASK_TERM && changed) {
                values = true;
            } else if (taskEnd && !yes) {
                result = endSession(s);
            } else {
                s->Flags |= TASED_FLAG_SUPPRESSED;
                TerBM_UserDisplay(nullptr, 0);
                result = 0;
            }
            break;
        case '5':
        case 'E':
            result = 2;
            break;
        case '6':
        case 'F':
            if (TasED_UserDisplay(s))
                full = true;
            else
                messageOnly = taskEnd;
            break;
        case '7':
        case 'G':
        case '8':
        case 'H':
            if (hasEIB) scrollEIB(s, offset, key == '8' || key == 'H');
            if (command) scrollCommand(s, key == '8' || key == 'H');
            break;
        case '9':
        case 'I':
            if (k == EIB_SCREEN)
                TasED_SetMessage(TEXT_INVALID_KEY);
            else
                result = 4;
            break;
        case '@':
        case '<':
            if (command || (k == PROG_TERM && !(s->Flags & TASED_FLAG_ABEND_OCCURRED))) {
                if (TasED_AbendTask() == QMV_ABEND) result = 0;
                full = true;
            } else {
                TasED_SetMessage(TEXT_INVALID_KEY);
                messageOnly = taskEnd;
            }
            break;
        default:
            TasED_SetMessage(TEXT_INVALID_KEY);
            messageOnly = taskEnd;
            break;
        }
    }
    if (offset != 0) TerBM_ScrollWindow(win(s->EIBWindow[1]), TERBM_SCROLL_UP, uint16_t(offset));
    if (k == ABEND_OCCURRED) s->Flags |= TASED_FLAG_ABEND_OCCURRED;
    return leave(result);
}

} // namespace

uint32_t TasED_Display(TasED_TCA *s, const TerBM_WindowOp *ops, uint32_t count) {
    TerBM_Control control{};
    control.Command = s->DisplayControl.WriteCommand;
    control.WCC = s->DisplayControl.WCC;
    control.Cursor = s->DisplayControl.Cursor;
    control.Flags = s->DisplayControl.Options;
    return TerBM_DisplayWindow(s->DisplayTerminal.get(), &control, ops, count);
}

std::vector<TerBM_WindowOp> TasED_ScreenOps(const TasED_TCA *s, std::initializer_list<uint32_t> erase,
                                            std::initializer_list<uint32_t> send,
                                            std::initializer_list<uint32_t> read) {
    std::vector<TerBM_WindowOp> ops;
    ops.reserve(erase.size() + send.size() + read.size() + 2);
    for (uint32_t w : erase)
        ops.push_back({TERBM_OPERATION_ERASE, win(w)});
    for (uint32_t w : send)
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(w)});
    for (uint32_t w : read)
        ops.push_back({TERBM_OPERATION_READ, win(w)});
    ops.push_back({TERBM_OPERATION_READ_AID, win(s->PFWindow[0])});
    ops.push_back({TERBM_OPERATION_END, nullptr});
    return ops;
}

bool TasED_Shown(TasED_TCA *s, const TerBM_WindowOp *ops, uint32_t count, uint32_t msn) {
    const uint32_t rc = TasED_Display(s, ops, count);
    if (rc != QMV_OK) notShown(s, rc, msn);
    return rc == QMV_OK;
}

bool TasED_UserDisplay(TasED_TCA *s) {
    if (ownTerminal(s)) {
        TerBM_UserDisplay(nullptr, 1);
        return true;
    }
    TasED_SetMessage(TEXT_INVALID_KEY);
    return false;
}

void TasED_Help(const char *key) {
    InfOD_GiveHelp(key);
}

uint8_t TasED_Key() {
    const EIB *eib = TasTA_MyTCA()->Task.EIBPtr.get();
    return eib != nullptr ? eib->EIBAID : 0;
}

KOVA_EXPORT int32_t TasED_ProgInit(TCA_Task *task) {
    return run(kScreens[PROG_INIT], task);
}
KOVA_EXPORT int32_t TasED_Command(TCA_Task *task) {
    return run(kScreens[COMMAND], task);
}
KOVA_EXPORT int32_t TasED_EIB(TCA_Task *task) {
    return run(kScreens[EIB_SCREEN], task);
}
KOVA_EXPORT int32_t TasED_AbendOccurred(TCA_Task *task) {
    return run(kScreens[ABEND_OCCURRED], task);
}
KOVA_EXPORT int32_t TasED_TaskTermination(TCA_Task *task) {
    return run(kScreens[TASK_TERM], task);
}
KOVA_EXPORT int32_t TasED_AbTaskTermination(TCA_Task *task) {
    return run(kScreens[ABTASK_TERM], task);
}
KOVA_EXPORT int32_t TasED_ProgTermination(TCA_Task *task) {
    return run(kScreens[PROG_TERM], task);
}

KOVA_FUNCTOKEN_FIXED(edf1, KOVA_FUNCTOKEN(19, 1), TasED_ProgInit);
KOVA_FUNCTOKEN_FIXED(edf2, KOVA_FUNCTOKEN(19, 2), TasED_Command);
KOVA_FUNCTOKEN_FIXED(edf3, KOVA_FUNCTOKEN(19, 3), TasED_AbendOccurred);
KOVA_FUNCTOKEN_FIXED(edf4, KOVA_FUNCTOKEN(19, 4), TasED_TaskTermination);
KOVA_FUNCTOKEN_FIXED(edf5, KOVA_FUNCTOKEN(19, 5), TasED_AbTaskTermination);
KOVA_FUNCTOKEN_FIXED(edf6, KOVA_FUNCTOKEN(19, 6), TasED_ProgTermination);
KOVA_FUNCTOKEN_FIXED(edf7, KOVA_FUNCTOKEN(19, 7), TasED_WS);
KOVA_FUNCTOKEN_FIXED(edf8, KOVA_FUNCTOKEN(19, 8), TasED_EIB);
KOVA_FUNCTOKEN_FIXED(edf9, KOVA_FUNCTOKEN(19, 9), TasED_DispOnConditions);
