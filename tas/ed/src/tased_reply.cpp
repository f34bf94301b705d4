// The reply in the message window: the reply field with its default, the user's reply read as a code or a
// yes/no value, and the abend the user asks for.
#include "tas/ed/tased_screens.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "sup/er/super.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_stream.h"
#include "ter/bm/terbm_window.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstring>
#include <string>

using namespace tased_ids;

namespace {

const uint8_t kLabel[7] = {0x20, 0, 0, 0, 0, 0, 1}, kReply[7] = {0x80, 0, 0, 0, 0, 0, 1};
constexpr TerBM_Just kLeft{TERBM_JUST_LEFT | TERBM_JUST_BLANK, 0};

// Whether this process's dump descriptor carries the facility's no-dump mark.
bool marked = false;

// The abend is the facility's: it takes no dump (the task's end clears the mark again).
uint32_t abendWith(const char *code) {
    InfDU_TaskDumpD()->NoAbendDump = 1;
    marked = true;
    return SupER_StoreAbend(SupER_StrToAb(code, 0));
}

uint32_t abendUnknown() {
    if (abendWith("????") != QMV_OK)
        SUPER_FAIL("SupER_StoreAbend(...) == QMV_OK", COMP_ED, 50, "A57A", SUPER_HALT_TASK, "%s",
                   "AbendTask: Failed to store Abend code");
    return QMV_ABEND;
}

} // namespace

KOVA_EXPORT uint32_t TasED_RefreshReplyMessageWindow(const char *defaultReply, uint16_t maxReplyLength,
                                                     TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    SUPER_ASSERT(defaultReply != nullptr, COMP_ED, 52, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_RefreshReplyMessageWindow: DefaultReply pointer NULL");
    SUPER_ASSERT(maxReplyLength != 0, COMP_ED, 53, "A57A", SUPER_HALT_TASK, "%s",
                 "TasED_RefreshReplyMessageWindow: MaxReplyLength zero");
    auto *window = TasED_Handle<TerBM_Map>(s->MessageWindow[0]);
    const std::string label = TasED_Text(s, TEXT_REPLY_LABEL);
    if (TerBM_WriteField(window, TasED_Handle<TerBM_Field>(s->MessageWindow[2]), kLabel,
                         uint16_t(label.size()), reinterpret_cast<const uint8_t *>(label.data())) != QMV_OK)
        return TasED_RefreshFailed(87);
    const uint16_t length = uint16_t(std::strlen(defaultReply));
    const auto *text = reinterpret_cast<const uint8_t *>(defaultReply);
    auto *reply = TasED_Handle<TerBM_Field>(s->MessageWindow[3]);
    if (reply->Length == maxReplyLength) {
        const uint32_t rc = TerBM_WriteField(window, reply, kReply, length, text);
        if (rc != QMV_OK && rc != TERBM_WDATA_TRUNCATED) return TasED_RefreshFailed(88);
    } else {
        if (TerBM_DeleteField(window, reply) != QMV_OK) return TasED_RefreshFailed(228);
        if (TerBM_DeleteField(window, TasED_Handle<TerBM_Field>(s->MessageWindow[4])) != QMV_OK)
            return TasED_RefreshFailed(229);
        TerBM_Field *made = nullptr;
        uint32_t rc = TerBM_CreateField(window, 0, 0, kReply, kLeft, maxReplyLength, length, text, 73, 1, 0,
                                        '\'', &made);
        if (rc != QMV_OK && rc != TERBM_WDATA_TRUNCATED) return TasED_RefreshFailed(230);
        s->MessageWindow[3] = TasED_Word(made);
        rc = TerBM_CreateField(window, 0, 0, kLabel, kLeft, 0, 0, nullptr, uint16_t(74 + maxReplyLength), 1,
                               0, '\'', &made);
        if (rc != QMV_OK) return TasED_RefreshFailed(231);
        s->MessageWindow[4] = TasED_Word(made);
    }
    return TasED_RefreshMessageField(s->MessageWindow, s);
}

KOVA_EXPORT uint32_t TasED_ReadMessageWindow(TCA_Task *task, int32_t *kind, int16_t *value, char *reply,
                                             int32_t *typed) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    const bool code = *kind == 0;
    *typed = 0;
    auto *field = TasED_Handle<TerBM_Field>(s->MessageWindow[3]);
    if (field->Modified == 0) return QMV_OK;
    *typed = 1;
    TasED_SetMessage(0);
    *value = -1;
    uint8_t text[2 * 80 + 1] = {};
    uint16_t room = uint16_t(2 * field->Length);
    if (room > 2 * 80) room = 2 * 80;
    if (TerBM_ReadField(TasED_Handle<TerBM_Map>(s->MessageWindow[0]), field, nullptr, &room, text) !=
        QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV019011E, 43, s->DisplayTermId, TasTA_MyTCA()->TaskNumber);
        return TASED_EREAD;
    }
    text[room] = '\0';
    const char *p = reinterpret_cast<const char *>(text);
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    std::strcpy(reply, p);
    if (*reply == '\0') {
        if (!code) {
            TasED_SetMessage(TEXT_EMPTY_REPLY);
        } else {
            *kind = 1;
            *value = 0;
        }
        return QMV_OK;
    }
    if (!code) {
        TasED_UpdateFieldValue(task, value, TASED_FTYPE_FLAG, 2, reply);
        if (*value != -1) *kind = 1;
        return QMV_OK;
    }
    std::string word(reply, strcspn(reply, " "));
    for (char &c : word)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string no = TasED_Text(s, TEXT_NO);
    for (char &c : no)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (word == "NO" || word == no) {
        *kind = 1;
        *value = 0;
    } else {
        *kind = 0;
        *value = -1;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_AbendTask() {
    TCA *tca = TasTA_MyTCA();
    TasED_TCA *s = TasED_Session();
    TasED_SetMessage(TEXT_ASK_CODE);
    if (TasED_RefreshReplyMessageWindow("    ", 4, &tca->Task) != QMV_OK) return abendUnknown();
    char reply[2 * 80 + 1] = {};
    int32_t kind = 0, typed = 0;
    int16_t value = 0;
    uint8_t aid = 0;
    for (;;) {
        const auto ops =
            TasED_ScreenOps(s, {s->MessageWindow[0]}, {s->MessageWindow[0]}, {s->MessageWindow[0]});
        const uint32_t rc = TasED_Display(s, ops.data(), uint32_t(ops.size()));
        if (rc != QMV_OK) {
            if (rc == TERBM_ETRANSLATE) s->Flags |= TASED_FLAG_TERMINAL_LOST;
            SupER_Log(SUPER_CSMT, kova::msg::QMV019006E, 111, s->DisplayTermId, tca->TaskNumber);
            return abendUnknown();
        }
        kind = 0;
        if (TasED_ReadMessageWindow(&tca->Task, &kind, &value, reply, &typed) != QMV_OK)
            return abendUnknown();
        aid = TasED_Key();
        if ((aid == '@' || aid == '<') && typed == 0) continue;
        break;
    }
    if (aid != '@' && aid != '<') return QMV_OK;
    s->Flags |= TASED_FLAG_USER_ABEND;
    char code[5] = "????";
    if (kind == 0) {
        std::memset(code, 0, sizeof code);
        std::memcpy(code, reply, strnlen(reply, 4));
    }
    if (abendWith(code) != QMV_OK) return abendUnknown();
    return QMV_ABEND;
}

KOVA_EXPORT void TasED_ClearAbendMark() {
    if (!marked) return;
    InfDU_TaskDumpD()->NoAbendDump = 0;
    marked = false;
}
