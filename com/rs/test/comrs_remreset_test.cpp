// The remote reset of a partner in a template region that holds surrogates the partner shipped, terminals
// of its own the partner held and terminals of another system: what each keeps, and the connection's reset
// bit that keeps a second reset and any CRSR start away while one runs.
#include "com/rs/comrs.h"
#include "com/tr/test/comtr_region.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using dctest::TemplateDef;

class RemoteReset : public comtrtest::RoutingRegion {
  protected:
    std::vector<TemplateDef> terminals() const override {
        auto terminal = [](const char *key, const char *net, const char *sysId) {
            return TemplateDef{"WD",
                               key,
                               {{"GroupName", "\"DEMO\""},
                                {"NetName", std::string("\"") + net + "\""},
                                {"RemoteSysId", std::string("\"") + sysId + "\""}}};
        };
        return {terminal("S001", "NET00001", "RGB"), terminal("T001", "NET00002", "RGB"),
                terminal("S003", "NET00003", "SNA1"), terminal("L001", "NET00004", "")};
    }
    void SetUp() override {
        RoutingRegion::SetUp();
        if (HasFatalFailure()) return;
        // S001 came from the partner's shipped definition; the others hold routing state and a sign-on.
        change("S001", [](RegTE_IEntry &e) { e.InstallKind = 1; });
        for (const char *id : {"T001", "S003", "L001"})
            change(id, [](RegTE_IEntry &e) {
                std::strcpy(e.RemoteNetName, "REGIONB");
                std::strcpy(e.SignedOnUser, "ALAN");
                e.Relaying = 1;
                e.RoutedInUse = 1;
                e.KeepSignon = 1;
                e.RoutingFieldsSet = 1;
            });
    }
    static RegTE_IEntry terminal(const char *id) {
        RegTE_IEntry e{};
        EXPECT_EQ(RegTE_GetRun(id, &e), QMV_OK) << id;
        return e;
    }
    static uint16_t status(const char *sysId) {
        RegCO_IEntry c{};
        EXPECT_EQ(RegCO_GetRun(sysId, &c), QMV_OK) << sysId;
        return c.RemSchedStatus;
    }
    static void setStatus(const char *sysId, uint16_t bits) {
        void *p = nullptr;
        ASSERT_EQ(RegCO_GetPtrRun(sysId, &p, REGDC_DELTAMODE_CANCEL), QMV_OK);
        static_cast<RegCO_IEntry *>(p)->RemSchedStatus = bits;
        ASSERT_EQ(RegCO_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
    static bool untouched(const RegTE_IEntry &e) {
        return std::string(e.RemoteNetName) == "REGIONB" && std::string(e.SignedOnUser) == "ALAN" &&
               e.Relaying == 1 && e.RoutedInUse == 1 && e.KeepSignon == 1 && e.RoutingFieldsSet == 1 &&
               e.DefinitionStale == 0;
    }
};

TEST_F(RemoteReset, StalesShippedDefinitionsAndDropsWhatThePartnerHeld) {
    EXPECT_EQ(ComRS_Remreset("RGB"), QMV_OK);
    EXPECT_EQ(terminal("S001").DefinitionStale, 1u);
    const RegTE_IEntry own = terminal("T001");
    EXPECT_STREQ(own.RemoteNetName, "");
    EXPECT_STREQ(own.SignedOnUser, "");
    EXPECT_EQ(own.Relaying, 0u);
    EXPECT_EQ(own.RoutedInUse, 0);
    EXPECT_EQ(own.KeepSignon, 0);
    EXPECT_EQ(own.RoutingFieldsSet, 0);
    EXPECT_EQ(own.DefinitionStale, 0u);
    // Another system's terminal and this region's own are not the partner's business.
    EXPECT_TRUE(untouched(terminal("S003")));
    EXPECT_TRUE(untouched(terminal("L001")));
    // Nothing waits for the partner: the bit is gone and no CRSR start is outstanding.
    EXPECT_EQ(status("RGB"), 0);
}

TEST_F(RemoteReset, ASecondResetWhileOneRunsIsRefusedAndNoCRSRIsStarted) {
    setStatus("RGB", COMRS_STATUS_RESET);
    EXPECT_EQ(ComRS_Remreset("RGB"), COMRS_ERESET);
    EXPECT_TRUE(untouched(terminal("T001")));
    EXPECT_EQ(terminal("S001").DefinitionStale, 0u);
    int32_t set = 1;
    EXPECT_EQ(ComRS_SetStart("RGB", &set), COMRS_ERESET);
    EXPECT_EQ(set, 0);
    EXPECT_EQ(ComRS_Schedule("RGB", 1, 1), QMV_OK);
    EXPECT_EQ(status("RGB"), COMRS_STATUS_RESET);
    setStatus("RGB", 0);
}

TEST_F(RemoteReset, ASystemWithoutConnectionStillHasItsTerminalsReset) {
    EXPECT_EQ(ComRS_Remreset("SNA1"), QMV_OK);
    EXPECT_STREQ(terminal("S003").SignedOnUser, "");
    EXPECT_TRUE(untouched(terminal("T001")));
}

// Of callers that race for the START bit, one sets it; the others find it set. Without a connection entry
// nothing is set and the caller is told.
TEST_F(RemoteReset, TheStartBitIsSetByOneCallerOnly) {
    std::atomic<int> setters{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            int32_t set = 0;
            if (ComRS_SetStart("RGB", &set) == QMV_OK && set == 1) ++setters;
        });
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(setters.load(), 1);
    EXPECT_EQ(status("RGB"), COMRS_STATUS_START);
    int32_t on = 0;
    EXPECT_EQ(ComRS_TestStart("RGB", &on), QMV_OK);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(ComRS_ClearStart("RGB"), QMV_OK);
    EXPECT_EQ(status("RGB"), 0);
    EXPECT_EQ(ComRS_SetStart("ZZ99", &on), COMRS_ENOSYSID);
    EXPECT_EQ(on, 0);
}

} // namespace
