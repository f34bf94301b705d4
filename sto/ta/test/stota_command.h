// A task that issues commands through kova_api_exec_c as an application program does: a test region with
// its task (Base: the task storage tests', or the definition store tests'), an EIB and a run frame in region
// storage, and a level without HANDLE settings.
#pragma once

#include "pin/ca/kova_api.h"
#include "pin/ca/src/pinca_task.h"
#include "sto/ta/test/stota_region.h"
#include "tas/co/tasco.h"

#include <cstring>

namespace stotatest {

template <class Base> class CommandFixture : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        ASSERT_EQ(StoRE_RegionAllocate(kArea, "QMV47TST", KOVA_COMP_STOTA, &area_), QMV_OK);
        uint8_t *a = static_cast<uint8_t *>(area_) + 8;
        eib_ = a;
        frame_ = reinterpret_cast<TasPR_RunFrame *>(a + 128);
        auto *tables = reinterpret_cast<TasCO_Tables *>(a + 1024);
        auto *table = reinterpret_cast<TasCO_ActionTable *>(a + 2048);
        TasCO_BuildTables(tables);
        std::memcpy(static_cast<void *>(table), &tables->TemplateTable, sizeof *table);
        ConCO_RCAptr->TasCO_RCA = tables;
        TCA *tca = TasTA_TheTCA;
        tca->Task.CurrentActionTable = table;
        tca->Task.EIBPtr = reinterpret_cast<EIB *>(eib_);
        const uint32_t frameWord = uint32_t(reinterpret_cast<uintptr_t>(frame_));
        std::memcpy(eib_ + KOVA_EIB_RUNFRAME, &frameWord, 4);
        savedAppServer_ = ConCO_ProcIsAppServer;
        savedPerm_ = ConCO_PermAttached;
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
    }
    void TearDown() override {
        pinca::setAbendState(0);
        pinca::setAbendNoDump(0);
        ConCO_ProcIsAppServer = savedAppServer_;
        ConCO_PermAttached = savedPerm_;
        if (TasTA_TheTCA != nullptr) {
            TasTA_TheTCA->Task.EIBPtr = nullptr;
            TasTA_TheTCA->Task.CurrentActionTable = nullptr;
        }
        if (ConCO_RCAptr != nullptr) ConCO_RCAptr->TasCO_RCA = nullptr;
        Base::TearDown();
    }
    uint32_t resp() const { return kova_eib_word(eib_, KOVA_EIB_RESP); }
    uint32_t resp2() const { return kova_eib_word(eib_, KOVA_EIB_RESP2); }
    // Issues block and returns the branch value: 0 when the call returned, 1 when the level abended.
    int issue(PinCA_ArgBlock *block) {
        volatile int branch = KOVA_ARM_RUN_FRAME(eib_);
        if (branch == 0) {
            kova_api_exec_c(block);
            return 0;
        }
        return branch;
    }
    // The abend code of the latest abend.
    std::string abend() const {
        char code[6];
        return SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
    }
    static PinCA_ArgBlock command(int16_t fn, uint32_t mask) {
        PinCA_ArgBlock b = {};
        b.FnCode = fn;
        b.StatementNo = -1;
        b.OpMask = mask;
        return b;
    }

    static constexpr uint32_t kArea = 4096;
    void *area_ = nullptr;
    uint8_t *eib_ = nullptr;
    TasPR_RunFrame *frame_ = nullptr;
    int32_t savedAppServer_ = 0, savedPerm_ = 0;
};

using CommandTest = CommandFixture<TaskStorageTest>;

} // namespace stotatest
