// Program levels: push and pop of level blocks from the pool "QMV15QPC" with their run frames, the end of a
// level with the transaction's abend message, and the periodic check of every task's chain.
#include "base/procwords.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_event.h"
#include "ter/bm/terbm.h"

#include <cstring>

namespace {

const char kEye[8] = {'Q', 'M', 'V', '1', '5', 'P', 'C', 'I'};

void setRunFrameWord(uint8_t *eib, const void *frame) {
    if (eib == nullptr) return;
    const uint32_t word = RegionWordChecked(frame);
    std::memcpy(eib + KOVA_EIB_RUNFRAME, &word, 4);
}

} // namespace

namespace taspr {

uint8_t *eib() {
    TCA *tca = TasTA_TheTCA;
    return tca == nullptr ? nullptr : reinterpret_cast<uint8_t *>(tca->Task.EIBPtr.get());
}

void tranId(char out[5]) {
    std::memcpy(out, TasTA_MyTCA()->Task.TranId, 4);
    out[4] = '\0';
}

void storeAbend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
}

} // namespace taspr

TCA_TasPR *TasPR_Task(void) {
    return &TasTA_MyTCA()->Task.TasPR;
}

KOVA_EXPORT uint32_t TasPR_IncLevel(const TasPR_ProgInfo *ProgInfo) {
    TasPR_RCA *s = TasPR_Section();
    void *cell = nullptr;
    if (s == nullptr || s->LevelPool.get() == nullptr ||
        StoRE_QCGetCellCached(s->LevelPool.get(), nullptr, nullptr, &cell) != QMV_OK || cell == nullptr) {
        SupER_Log(SUPER_CSMT, 0x03C05015, 0, TASPR_NO_STORAGE, 4);
        return TASPR_NO_STORAGE;
    }
    auto *level = static_cast<TasPR_ProgramLevel *>(cell);
    std::memset(static_cast<void *>(level), 0, sizeof *level);
    std::memcpy(level->EyeCatcher, kEye, 8);
    void *frame = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, sizeof(TasPR_RunFrame), 1, 0, &frame, 0, KOVA_COMP_PR) != QMV_OK ||
        frame == nullptr || !RegionPtr<void>::fits(frame)) {
        if (frame != nullptr) StoTA_Deallocate(frame);
        StoRE_QCFreeCellCached(s->LevelPool.get(), nullptr, nullptr, cell);
        SupER_Log(SUPER_CSMT, 0x03C1D089, 0, TASPR_NO_STORAGE, 4);
        return TASPR_NO_STORAGE;
    }
    level->RunFrame = static_cast<TasPR_RunFrame *>(frame);
    std::memcpy(&level->CurrentProg, ProgInfo, sizeof *ProgInfo);
    setRunFrameWord(taspr::eib(), frame);
    TCA *tca = TasTA_MyTCA();
    TCA_TasPR &t = tca->Task.TasPR;
    level->Previous = t.CurrentLevel.get();
    SupPR_MutexLockFP(&tca->TCAMutex);
    t.CurrentLevel = level;
    ++t.LevelCount;
    SupPR_MutexUnlockFP(&tca->TCAMutex);
    if (level->Previous.get() == nullptr) TasTA_CallOnExit(TasPR_CleanUp);
    TasCO_Initialise();
    return QMV_OK;
}

KOVA_EXPORT void TasPR_DecLevel(void) {
    TCA *tca = TasTA_MyTCA();
    TCA_TasPR &t = tca->Task.TasPR;
    TasPR_ProgramLevel *level = t.CurrentLevel.get();
    if (level == nullptr) return;
    if (level->CommAreaCopied != 0) {
        void *copy = level->CurrentProg.CommArea.get();
        if (StoTA_Deallocate(copy) != QMV_OK)
            SUPER_FAIL("FALSE", KOVA_COMP_PR, TASPR_MSN_FREE, "A152", SUPER_HALT_TASK,
                       "Deallocate of COMMAREA copy at %#X failed", RegionWord(copy));
        level->CommAreaCopied = 0;
    }
    TasPR_RunFrame *frame = level->RunFrame.get();
    if (frame != nullptr && StoTA_Deallocate(frame) != QMV_OK)
        SUPER_FAIL("FALSE", KOVA_COMP_PR, TASPR_MSN_FREE, "A152", SUPER_HALT_TASK,
                   "Deallocate of PinCA hidden vars at %#X failed", RegionWord(frame));
    TasPR_ProgramLevel *previous = level->Previous.get();
    SupPR_MutexLockFP(&tca->TCAMutex);
    t.CurrentLevel = previous;
    --t.LevelCount;
    if (t.InputMsgLevel != -1 && int32_t(t.LevelCount) < t.InputMsgLevel) {
        t.InputMsgLevel = -1;
        // INPUTMSG data that the ended level placed and nobody received goes with it.
        TerBM_TIOA *tioa = taspr::principalTIOA();
        if (tioa != nullptr && tioa->FirstInputPending != 0) tioa->DataLength = 0;
    }
    SupPR_MutexUnlockFP(&tca->TCAMutex);
    level->EyeCatcher[0] = '\0';
    StoRE_QCFreeCellCached(TasPR_Section()->LevelPool.get(), nullptr, nullptr, level);
    uint8_t *eib = taspr::eib();
    if (previous != nullptr) {
        if (eib != nullptr) {
            const uint16_t calen = uint16_t(previous->CurrentProg.CommAreaLen);
            std::memcpy(eib + 24, &calen, 2);
        }
        setRunFrameWord(eib, previous->RunFrame.get());
    } else {
        setRunFrameWord(eib, nullptr);
    }
}

KOVA_EXPORT void TasPR_Terminate(void) {
    TasCO_Terminate();
    TCA *tca = TasTA_MyTCA();
    TasPR_ProgramLevel *level = tca->Task.TasPR.CurrentLevel.get();
    char name[10] = {};
    if (level != nullptr) std::memcpy(name, level->CurrentProg.ProgName, 9);
    TasPR_DecLevel();
    const TCA_TasPR &t = tca->Task.TasPR;
    if (t.CurrentLevel.get() != nullptr || t.AbendState == 0) return;
    char tran[5], code[6];
    taspr::tranId(tran);
    SupER_AbToStr(code, tca->Perm.AbendInfo.LatestAbend);
    if (tca->Task.PrinFacility.get() == nullptr) {
        SupER_Log(SUPER_CSMT, 0x03C1104A, 0, tran, name, code);
    } else {
        char term[5] = {};
        std::memcpy(term, tca->Task.FacilityId, 4);
        SupER_Log(SUPER_CSMT, 0x03C0601A, 0, tran, name, code, term);
    }
}

KOVA_EXPORT uint32_t TasPR_Introspect(int32_t Type) {
    if (Type != 0) SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_INTROSPECT, "Unknown Introspect type");
    uint32_t result = QMV_OK;
    TCA *cursor = nullptr;
    while (TCA *tca = TasTA_NextTCA(&cursor)) {
        SupPR_MutexLockFP(&tca->TCAMutex);
        const uint32_t expected = tca->Task.TasPR.LevelCount;
        uint32_t count = 0;
        for (TasPR_ProgramLevel *l = tca->Task.TasPR.CurrentLevel.get(); l != nullptr && count <= expected;
             l = l->Previous.get()) {
            ++count;
            if (std::memcmp(l->EyeCatcher, kEye, 8) != 0) {
                char found[9] = {};
                std::memcpy(found, l->EyeCatcher, 8);
                SupER_Log(SUPER_CONSOLE, 0x03C1204D, 0, "QMV15PCI", found, RegionWord(tca));
                result = 0x05200001u;
            }
        }
        SupPR_MutexUnlockFP(&tca->TCAMutex);
        if (count != expected) {
            SupER_Log(SUPER_CONSOLE, 0x03C13051, 0, expected, RegionWord(tca), count);
            SUPER_FAIL("FALSE", KOVA_COMP_PR, TASPR_MSN_INTROSPECT, "U1501", SUPER_HALT_REGION,
                       "PCI count: %u, in TCA: %#X, actual: %u", expected, RegionWord(tca), count);
        }
    }
    if (result != QMV_OK) SupER_Log(SUPER_CONSOLE, 0x03C01005, 0);
    return result;
}
