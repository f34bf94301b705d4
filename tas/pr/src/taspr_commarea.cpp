// COMMAREA passing of XCTL: whether the next program gets the same storage or a copy the level owns; and the
// placing of INPUTMSG data for the next RECEIVE.
#include "base/procwords.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

void freeCopy(TasPR_ProgramLevel *level) {
    void *copy = level->CurrentProg.CommArea.get();
    if (StoTA_Deallocate(copy) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV015010E, 0);
        SUPER_FAIL("StoTA_Deallocate(copy) == QMV_OK", KOVA_COMP_PR, TASPR_MSN_FREE, "A152", SUPER_HALT_TASK,
                   "Unable to free CommArea Copy at %#X", RegionWord(copy));
    }
    level->CurrentProg.CommArea.set(nullptr);
    level->CommAreaCopied = 0;
}

} // namespace

KOVA_EXPORT uint32_t TasPR_CommArea(void *CommArea, int16_t Length, TasPR_Native<void> *Target) {
    TasPR_ProgramLevel *level = TasPR_Task()->CurrentLevel.get();
    TasPR_ProgInfo &cur = level->CurrentProg;
    TasPR_ProgInfo &next = level->NextProg;
    if (CommArea == nullptr || Length < 1) {
        next.CommArea.set(nullptr);
        next.CommAreaLen = 0;
        if (level->CommAreaCopied != 0) freeCopy(level);
        return QMV_OK;
    }
    const bool same = CommArea == cur.CommArea.get();
    // The same storage passes without a copy while it holds the length asked for; a level's own copy passed
    // with a larger length gets a new copy (the held bytes, then zeros).
    if (same && (Length == cur.CommAreaLen || (Length < cur.CommAreaLen && level->CommAreaCopied != 0))) {
        Target->set(CommArea);
    } else {
        void *copy = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, uint32_t(Length), 1, 0, &copy, 0, KOVA_COMP_PR) != QMV_OK ||
            copy == nullptr) {
            taspr::storeAbend("A151");
            SupER_Log(SUPER_CSMT, kova::msg::QMV015029E, 0, "A151");
            return QMV_ABEND;
        }
        const int32_t held =
            same && level->CommAreaCopied != 0 && Length > cur.CommAreaLen ? cur.CommAreaLen : Length;
        std::memcpy(copy, CommArea, size_t(held));
        Target->set(copy);
        if (level->CommAreaCopied != 0) freeCopy(level);
        level->CommAreaCopied = 1;
    }
    next.CommAreaLen = Length;
    return QMV_OK;
}

namespace taspr {

RegDC_UseControl_t *principalFacility() {
    TCA *tca = TasTA_MyTCA();
    return tca == nullptr ? nullptr : static_cast<RegDC_UseControl_t *>(tca->Task.PrinFacility.get());
}

RegTE_IEntry *principalTerminal() {
    RegDC_UseControl_t *use = principalFacility();
    return use == nullptr ? nullptr : static_cast<RegTE_IEntry *>(static_cast<void *>(use->IEntry.get()));
}

TerBM_TIOA *principalTIOA() {
    RegTE_IEntry *term = principalTerminal();
    return term == nullptr ? nullptr : static_cast<TerBM_TIOA *>(term->TIOA.get());
}

} // namespace taspr

KOVA_EXPORT uint32_t TasPR_InputMsg(void *InputMsg, int16_t InputMsgLen, void *, int32_t Mode) {
    if (InputMsg == nullptr || InputMsgLen <= 0) return QMV_OK;
    TerBM_TIOA *tioa = taspr::principalTIOA();
    if (tioa == nullptr)
        SUPER_ABEND_TASK("tioa != nullptr", KOVA_COMP_PR, TASPR_MSN_ASSERT, "TIOA pointer NULL");
    // What the program left to send goes out before its buffer takes the data.
    TerBM_FlushTIOA(nullptr, tioa, 0, 0, 0);
    const uint16_t length = uint16_t(InputMsgLen);
    if (length > tioa->AllocatedLength)
        if (const uint32_t rc = TerBM_ReallocTIOA(tioa, length); rc != QMV_OK) return rc;
    std::memmove(tioa->Data.get(), InputMsg, length);
    tioa->DataLength = length;
    tioa->State = TERBM_STATE_INPUT;
    tioa->ProcessedLength = 0;
    tioa->FirstInputPending = 1; // the next RECEIVE takes it without asking the terminal
    TCA_TasPR *t = TasPR_Task();
    t->InputMsgLevel = Mode == 1 ? int16_t(t->LevelCount) : int16_t(-1);
    return QMV_OK;
}
