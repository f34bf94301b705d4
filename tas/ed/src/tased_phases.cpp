// The phase screens shown at program initiation, after an abend, at normal and abnormal task termination and
// at program termination: one dialogue cycle of refresh, display, input and key, and each screen's windows,
// texts and keys.
#include "tas/ed/tased_screens.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "inf/od/infod.h"
#include "sup/er/super.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"
#include "ter/bm/terbm_window.h"

#include <cstring>
#include <vector>

namespace {

enum : uint32_t {
    COMP_ED = 19,
    MSG_NOT_SHOWN = 0x04C06019, // QMV019006E
    TEXT_INVALID_KEY = 19,
    TEXT_REPLY = 54,
};
enum Kind { PROG_INIT, ABEND_OCCURRED, TASK_TERM, ABTASK_TERM, PROG_TERM };

struct Screen {
    Kind kind;
    const char *name;
    uint32_t entryMessage;
    int32_t status;
    uint32_t displayMsn;
};
constexpr Screen kScreens[] = {
    {PROG_INIT, "TasED_ProgInit", 0, 46, 66},
    {ABEND_OCCURRED, "TasED_AbendOccurred", 0, 56, 110},
    {TASK_TERM, "TasED_TaskTermination", TEXT_REPLY, 53, 106},
    {ABTASK_TERM, "TasED_AbTaskTermination", TEXT_REPLY, 58, 113},
    {PROG_TERM, "TasED_ProgTermination", 0, 52, 67},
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
    const bool hasEIB = k == PROG_INIT || k == ABEND_OCCURRED || k == ABTASK_TERM;
    const bool hasLine = k == ABEND_OCCURRED || k == ABTASK_TERM;
    TasED_SetMessage(screen.entryMessage);
    // The default reply of the task-end screens: "no".
    char reply[161] = "";
    if (taskEnd) {
        const uint8_t no = 0;
        TasED_TranslateValue(s, &no, 1, 6, TASED_FTYPE_FLAG, reply);
    }
    // An invalid key on a task-end screen shows text 19 in the message field alone, keeping the reply.
    bool full = true, values = false, messageOnly = false;
    int32_t offset = 0;
    int32_t result = -1;
    while (result < 0) {
        // Refresh.
        uint32_t commarea = 0;
        if (full) {
            if (TasED_RefreshHeaderWindow(task) != QMV_OK ||
                TasED_RefreshStatusWindow(task, screen.status) != QMV_OK)
                return endSession(s);
            if (hasLine && TasED_RefreshLineWindow(task, 0) != QMV_OK) return endSession(s);
        }
        if (full || values) {
            if (hasEIB && TasED_RefreshEIBWindow(task, &commarea) != QMV_OK) return endSession(s);
            if (taskEnd && TasED_RefreshReplyMessageWindow(reply, 6, task) != QMV_OK) return endSession(s);
        } else if (messageOnly && TasED_RefreshMessageField(s->MessageWindow, s) != QMV_OK) {
            return endSession(s);
        }
        full = values = messageOnly = false;
        if (!taskEnd && TasED_RefreshMessageWindow(task) != QMV_OK) return endSession(s);
        const uint8_t legend = k == PROG_TERM && !(s->Flags & TASED_FLAG_ABEND_OCCURRED) ? 2 : 1;
        if (TasED_RefreshPFWindow(legend, task) != QMV_OK) return endSession(s);

        // Display.
        std::vector<TerBM_WindowOp> ops;
        for (uint32_t w : {s->HeaderWindow[0], s->StatusWindow[0], s->EIBWindow[0], s->EIBWindow[1],
                           s->LineWindow[0], s->MessageWindow[0]})
            ops.push_back({TERBM_OPERATION_ERASE, win(w)});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->HeaderWindow[0])});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->StatusWindow[0])});
        if (hasEIB) {
            if (commarea != 0 && offset == 0) ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->EIBWindow[0])});
            ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->EIBWindow[1])});
        }
        if (hasLine) ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->LineWindow[0])});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->MessageWindow[0])});
        ops.push_back({TERBM_OPERATION_SEND_ALL, win(s->PFWindow[0])});
        if (hasEIB) ops.push_back({TERBM_OPERATION_READ, win(s->EIBWindow[1])});
        if (taskEnd) ops.push_back({TERBM_OPERATION_READ, win(s->MessageWindow[0])});
        ops.push_back({TERBM_OPERATION_READ_AID, win(s->PFWindow[0])});
        ops.push_back({TERBM_OPERATION_END, nullptr});
        if (const uint32_t rc = TasED_Display(s, ops.data(), uint32_t(ops.size())); rc != QMV_OK) {
            SupER_Log(SUPER_CSMT, MSG_NOT_SHOWN, screen.displayMsn, s->DisplayTermId,
                      TasTA_MyTCA()->TaskNumber);
            if (rc == TERBM_ETRANSLATE) s->Flags |= TASED_FLAG_TERMINAL_LOST;
            return endSession(s);
        }

        // Input.
        const uint8_t key = TasED_Key();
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
        if (taskEnd && TasED_ReadMessageWindow(task, &kind, &value, typedReply, &typed) != QMV_OK) {
            if (k == TASK_TERM)
                SupER_Log(SUPER_CSMT, MSG_NOT_SHOWN, 107, s->DisplayTermId, TasTA_MyTCA()->TaskNumber);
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
            if (hasEIB && changed) {
                values = true;
            } else if (taskEnd) {
                result = yes ? 0 : endSession(s);
            } else {
                result = 0;
            }
            break;
        case '1':
        case 'A':
            TasED_Help(key == '1' ? "CEDF" : "CEDFB");
            break;
        case '2':
        case 'B':
            s->Flags ^= TASED_FLAG_HEX;
            values = hasEIB;
            break;
        case '3':
        case 'C':
            result = endSession(s);
            break;
        case '4':
        case 'D':
            if (k == ABTASK_TERM && changed) {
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
            if (ownTerminal(s)) {
                TerBM_UserDisplay(nullptr, 1);
                full = true;
            } else {
                TasED_SetMessage(TEXT_INVALID_KEY);
                messageOnly = taskEnd;
            }
            break;
        case '7':
        case 'G':
        case '8':
        case 'H':
            if (hasEIB) scrollEIB(s, offset, key == '8' || key == 'H');
            break;
        case '9':
        case 'I':
            result = 4;
            break;
        case '@':
        case '<':
            if (k == PROG_TERM && !(s->Flags & TASED_FLAG_ABEND_OCCURRED)) {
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
    return result;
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
