// The routed task's end at its surrogate, in a region whose terminals stand for a partner's: the user
// signed off or kept, the sign-off transaction ending a kept sign-on, a stale shipped surrogate deleted,
// and the routed task counted on its connection, whose use ends.
#include "com/su/comsu_bet.h"
#include "com/tr/test/comtr_region.h"

#include <cstring>
#include <string>

namespace {

using dctest::TemplateDef;

class RoutedEnd : public comtrtest::RoutingRegion {
  protected:
    std::vector<TemplateDef> terminals() const override {
        std::vector<TemplateDef> defs;
        for (const char *key : {"S001", "S002", "S003", "S004"})
            defs.push_back(TemplateDef{
                "WD", key, {{"GroupName", "\"DEMO\""}, {"NetName", std::string("\"KOVA") + key + "\""}}});
        return defs;
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) TasTA_TheTCA->Task.TCA_ComSUBET = ComSU_BET{};
        RoutingRegion::TearDown();
    }
    static uint32_t connectionCount() {
        RegCO_IEntry e{};
        EXPECT_EQ(RegCO_GetRun("RGB", &e), QMV_OK);
        return comtrtest::statValue(e.Stats, REGCO_NUM_STAT_ITEMS);
    }
};

TEST_F(RoutedEnd, TheSurrogateIsSignedOffOrKeptAndAStaleOneGoes) {
    const struct {
        const char *key, *tran;
        uint8_t keep;
        uint32_t client, stale, installKind;
        const char *user; // after the end; null: the entry is gone
        uint8_t keptAfter;
    } cases[] = {
        {"S001", "TRN1", 0, 0, 0, 0, "", 0},
        {"S002", "CRTE", 1, 0, 0, 0, "USER1", 1},
        {"S003", "CSSF", 1, 0, 0, 0, "", 0},
        {"S004", "TRN1", 0, 1, 1, 1, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        static uint8_t keep;
        static uint32_t client, stale, installKind;
        keep = c.keep, client = c.client, stale = c.stale, installKind = c.installKind;
        change(c.key, [](RegTE_IEntry &e) {
            std::strcpy(e.SignedOnUser, "USER1");
            e.RoutedInUse = 1;
            e.KeepSignon = keep;
            e.IsClientTerminal = client;
            e.DefinitionStale = stale;
            e.InstallKind = installKind;
        });
        TCA_Task &task = TasTA_TheTCA->Task;
        std::strcpy(task.TranId, c.tran);
        ComSU_BET &bet = task.TCA_ComSUBET;
        bet = ComSU_BET{};
        bet.BackEnd = 1;
        bet.Kind = 1;
        std::strcpy(bet.SysId, "RGB");
        RegDC_UseControl_t *use = nullptr, *connection = nullptr;
        ASSERT_EQ(RegTE_UseRun(c.key, &use), QMV_OK);
        ASSERT_EQ(RegCO_UseRun("RGB", &connection), QMV_OK);
        bet.Routing.SurrogateUse = use;
        bet.UsePtr = connection;
        const uint32_t before = connectionCount();

        ComTR_APPCTerm(0, 0);
        ComTR_APPCTerm(0, 0); // task end after the back end's abend: nothing more

        EXPECT_FALSE(bet.Routing.SurrogateUse);
        EXPECT_FALSE(bet.UsePtr) << "the connection's use ended";
        EXPECT_EQ(connectionCount(), before + 1);
        RegTE_IEntry e{};
        const uint32_t got = RegTE_GetRun(c.key, &e);
        if (c.user == nullptr) {
            EXPECT_NE(got, QMV_OK) << "the stale shipped surrogate is deleted";
            continue;
        }
        ASSERT_EQ(got, QMV_OK);
        EXPECT_EQ(std::string(e.SignedOnUser), c.user);
        EXPECT_EQ(e.KeepSignon, c.keptAfter);
        EXPECT_EQ(e.RoutedInUse, 0) << "the surrogate is free";
    }
}

} // namespace
