// Routing's clean-up of a task that ended inside a relay or a routed transaction: its own (the relay's use of
// its connection still held) and a dead process's (the task part another process cleans).
#include "com/tr/test/comtr_region.h"

#include "reg/co/regco.h"
#include "sto/re/store.h"

#include <cstring>
#include <memory>

namespace {

using dctest::TemplateDef;

class RoutingCleanUp : public comtrtest::RoutingRegion {
  protected:
    std::vector<TemplateDef> terminals() const override {
        return {TemplateDef{"WD", "T001", {{"GroupName", "\"DEMO\""}, {"NetName", "\"KOVADSP1\""}}}};
    }
    void TearDown() override {
        TCA_Task &task = TasTA_MyTCA()->Task;
        task.FacilityId[0] = '\0';
        task.TCA_ComSUBET = ComSU_BET{};
        RoutingRegion::TearDown();
    }
    static RegTE_IEntry stored() {
        RegTE_IEntry e{};
        EXPECT_EQ(RegTE_GetRun("T001", &e), QMV_OK);
        return e;
    }
    // The terminal in the middle of a relay: relaying, routed state set up, a COMMAREA saved (block).
    static void relaying(void *block) {
        static void *saved;
        saved = block;
        change("T001", [](RegTE_IEntry &e) {
            e.Relaying = 1;
            e.RoutedInUse = 1;
            e.KeepSignon = 1;
            e.RoutingFieldsSet = 1;
            e.NextCommArea = saved;
            e.NextCommAreaLen = 8;
        });
    }
    static RegDC_UseControl_t *connectionUse() {
        RegDC_UseControl_t *use = nullptr;
        EXPECT_EQ(RegCO_UseRun("RGB", &use), QMV_OK);
        return use;
    }
};

TEST_F(RoutingCleanUp, ARelayThatDidNotFinishLeavesTheTerminalFree) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    void *area = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(8, nullptr, &area, 0, 28), QMV_OK);
    relaying(area);
    std::strcpy(task.FacilityId, "T001");
    task.TCA_ComSUBET.Routing.RelayUse = connectionUse();
    ComTR_CleanUp(&task);
    const RegTE_IEntry e = stored();
    EXPECT_EQ(e.Relaying, 0u);
    EXPECT_EQ(e.RoutedInUse, 0);
    EXPECT_EQ(e.KeepSignon, 0);
    EXPECT_EQ(e.RoutingFieldsSet, 0);
    EXPECT_EQ(e.NextCommArea.get(), nullptr) << "the saved COMMAREA is freed";
    EXPECT_EQ(e.NextCommAreaLen, 0);
    EXPECT_FALSE(task.TCA_ComSUBET.Routing.RelayUse) << "the relay's use of its connection ended";

    // A task whose relay finished holds nothing of routing: its terminal's next COMMAREA stays.
    ASSERT_EQ(StoRE_TaskSharedAllocate(8, nullptr, &area, 0, 28), QMV_OK);
    relaying(area);
    ComTR_CleanUp(&task);
    EXPECT_EQ(stored().NextCommArea.get(), area);
    EXPECT_EQ(stored().Relaying, 1u);
    change("T001", [](RegTE_IEntry &t) {
        StoRE_TaskSHFree(t.NextCommArea.get());
        t.NextCommArea = nullptr;
        t.NextCommAreaLen = 0;
        t.Relaying = 0;
    });
}

TEST_F(RoutingCleanUp, ATaskWithoutTerminalIdIsLeftAlone) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    RegDC_UseControl_t *use = connectionUse();
    task.TCA_ComSUBET.Routing.RelayUse = use;
    ComTR_CleanUp(&task);
    EXPECT_EQ(task.TCA_ComSUBET.Routing.RelayUse.get(), use) << "not even the connection's use is ended";
    EXPECT_EQ(RegCO_EndUseRun(use), QMV_OK);
}

TEST_F(RoutingCleanUp, ADeadProcessesTaskKeepsItsPrivateStorageAndEndsItsUses) {
    auto dead = std::make_unique<TCA_Task>();
    std::memset(static_cast<void *>(dead.get()), 0, sizeof(TCA_Task));
    void *area = nullptr;
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 8, 1, 0, &area, 0, 28), QMV_OK);
    relaying(area);
    std::strcpy(dead->FacilityId, "T001");
    dead->TCA_ComSUBET.BackEnd = 1;
    dead->TCA_ComSUBET.Kind = 1;
    dead->TCA_ComSUBET.UsePtr = connectionUse();
    dead->TCA_ComSUBET.Routing.RelayUse = connectionUse();
    ComTR_CleanUp(dead.get());
    EXPECT_EQ(stored().NextCommArea.get(), nullptr) << "address and length cleared";
    EXPECT_EQ(stored().Relaying, 0u);
    EXPECT_EQ(StoTA_Deallocate(area), QMV_OK) << "another task's private block is not freed";
    EXPECT_FALSE(dead->TCA_ComSUBET.UsePtr) << "the routed task's use of its connection ended";
    EXPECT_FALSE(dead->TCA_ComSUBET.Routing.RelayUse);

    // A surrogate already deleted: the terminal part is skipped, the uses still end.
    std::strcpy(dead->FacilityId, "T009");
    dead->TCA_ComSUBET.Routing.RelayUse = connectionUse();
    ComTR_CleanUp(dead.get());
    EXPECT_FALSE(dead->TCA_ComSUBET.Routing.RelayUse);
}

} // namespace
