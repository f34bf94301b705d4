// The fixed windows around every diagnostic screen: the pending message and the message field, the PF-key
// legends, the status text and the program name in the header.
#include "tas/ed/tased_screens.h"

#include "base/procwords.h"
#include "reg/tr/regtr.h"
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

const uint8_t kActive[7] = {0x00, 0, 0, 0, 0, 0, 1}, kBlank[7] = {0x20, 0, 0, 0, 0, 0, 1},
              kMessage[7] = {0x28, 0, 0, 0, 0, 0, 1}, kName[7] = {0x20, 0, 0, 0, 0, 0, 1},
              kHidden[7] = {0x2C, 0, 0, 0, 0, 0, 1};

// The legend rows: ENTER, PF1 to PF12.
const uint8_t kLegends[8][13] = {
    {30, 87, 43, 42, 41, 40, 91, 34, 35, 33, 44, 44, 44},
    {30, 87, 43, 42, 41, 40, 91, 34, 35, 33, 44, 44, 45},
    {31, 87, 43, 42, 32, 40, 91, 34, 35, 44, 44, 44, 44},
    {31, 87, 44, 42, 41, 40, 91, 44, 44, 44, 44, 44, 44},
    {31, 87, 44, 42, 32, 40, 91, 39, 37, 44, 38, 36, 44},
    {31, 87, 44, 42, 32, 61, 91, 39, 37, 62, 38, 36, 44},
    {31, 87, 44, 42, 32, 62, 91, 39, 37, 61, 38, 36, 44},
    {31, 87, 44, 42, 32, 61, 91, 39, 37, 44, 38, 36, 44},
};

uint32_t write(uint32_t window, uint32_t field, const uint8_t *attributes, const std::string &text) {
    return TerBM_WriteField(TasED_Handle<TerBM_Map>(window), TasED_Handle<TerBM_Field>(field), attributes,
                            uint16_t(text.size()), reinterpret_cast<const uint8_t *>(text.data()));
}

bool ownTerminal(const TasED_TCA *s, const TCA_Task *task) {
    return std::strncmp(s->DisplayTermId, task->FacilityId, 4) == 0;
}

} // namespace

TasED_TCA *TasED_SessionFor(const TCA_Task *task, const char *service, bool needSession) {
    if (task == nullptr)
        SUPER_FAIL("(TasTA_TCATask != NULL)", COMP_ED, 40, "A57A", SUPER_HALT_TASK,
                   "%s: TasTA_TCATask pointer NULL", service);
    TasED_TCA *s = TasED_Session();
    if (needSession && s == nullptr)
        SUPER_FAIL("(TasED_TCA != NULL)", COMP_ED, 41, "A57A", SUPER_HALT_TASK, "%s: TasED_TCA pointer NULL",
                   service);
    return s;
}

uint32_t TasED_ReadFailed(const TasED_TCA *session, uint32_t msn) {
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV019011E, msn, session->DisplayTermId, TasTA_MyTCA()->TaskNumber);
    return TASED_EREAD;
}

uint32_t TasED_RefreshFailed(uint32_t msn) {
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV019012E, msn, TasTA_MyTCA()->TaskNumber);
    return TASED_EREFRESH;
}

KOVA_EXPORT void TasED_SetMessage(uint32_t text) {
    TasED_TCA *s = TasED_Session();
    if (s == nullptr) return;
    if (s->PendingMessage == 0 || text == 0)
        s->PendingMessage = text;
    else if (s->PendingMessage != text)
        s->PendingMessage = TEXT_TWO_MESSAGES;
}

KOVA_EXPORT uint32_t TasED_GetMessage(TCA_Task *task) {
    const TasED_TCA *s = TasED_SessionFor(task, "TasED_GetMessage", false);
    return s != nullptr ? s->PendingMessage : 0;
}

KOVA_EXPORT uint32_t TasED_RefreshMessageField(const uint32_t *messageWindow, TasED_TCA *s) {
    const std::string text = s->PendingMessage != 0 ? TasED_Text(s, s->PendingMessage) : std::string(60, ' ');
    const uint32_t rc = write(messageWindow[0], messageWindow[1], kMessage, text);
    if (rc != QMV_OK && rc != TERBM_WDATA_TRUNCATED) return TasED_RefreshFailed(17);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_RefreshMessageWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_RefreshMessageWindow");
    if (write(s->MessageWindow[0], s->MessageWindow[2], kHidden, "") != QMV_OK)
        return TasED_RefreshFailed(89);
    if (write(s->MessageWindow[0], s->MessageWindow[3], kHidden, "") != QMV_OK)
        return TasED_RefreshFailed(90);
    return TasED_RefreshMessageField(s->MessageWindow, s);
}

KOVA_EXPORT uint32_t TasED_RefreshPFWindow(uint8_t row, TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_RefreshPFWindow");
    SUPER_ASSERT(row >= 1 && row <= 8, COMP_ED, 42, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_RefreshPFWindow: legend row outside 1 to 8");
    const bool own = ownTerminal(s, task);
    for (int i = 0; i < 13; ++i) {
        uint32_t text = kLegends[row - 1][i];
        if (i == 6 && !own) text = TEXT_BLANK_LEGEND;
        const uint32_t rc = write(s->PFWindow[0], s->PFWindow[1 + i],
                                  text == TEXT_BLANK_LEGEND ? kBlank : kActive, TasED_Text(s, text));
        if (rc != QMV_OK && rc != TERBM_WDATA_TRUNCATED) return TasED_RefreshFailed(19);
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_RefreshStatusWindow(TCA_Task *task, int32_t status) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_RefreshStatusWindow", false);
    SUPER_ASSERT(status > int32_t(TASED_GTI_NULL) && status <= int32_t(TASED_GTI_INDEX_MAX), COMP_ED, 43,
                 "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_RefreshStatusWindow: Status value outside range of GTIs");
    if (write(s->StatusWindow[0], s->StatusWindow[1], kMessage, TasED_Text(s, uint32_t(status))) != QMV_OK)
        return TasED_RefreshFailed(68);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_RefreshHeaderWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_RefreshHeaderWindow");
    const TasPR_ProgramLevel *level = task->TasPR.CurrentLevel.get();
    const char *name = level != nullptr ? level->CurrentProg.ProgName : "";
    std::string program(name, strnlen(name, sizeof level->CurrentProg.ProgName));
    // At task end no program runs any more: the header names the one it showed last, or, when the session
    // shows nothing before, the transaction's program. A process runs one task at a time.
    static thread_local struct {
        int32_t taskNumber = -1;
        std::string program;
    } shown;
    const int32_t number = TasTA_MyTCA()->TaskNumber;
    if (s->Position == 4 || s->Position == 6) {
        const auto *tran = static_cast<const RegTR_IEntry *>(task->TranDef.get());
        program = shown.taskNumber == number ? shown.program
                  : tran != nullptr          ? std::string(tran->ProgName, strnlen(tran->ProgName, 8))
                                             : std::string();
    } else if (!program.empty()) {
        shown.taskNumber = number;
        shown.program = program;
    }
    if (program.empty()) {
        if (write(s->HeaderWindow[0], s->HeaderWindow[1], kHidden, "") != QMV_OK)
            return TasED_RefreshFailed(97);
        return QMV_OK;
    }
    if (write(s->HeaderWindow[0], s->HeaderWindow[1], kName, program) != QMV_OK)
        return TasED_RefreshFailed(98);
    return QMV_OK;
}
