// CFTS's removal of stale definitions in a template region: a definition a client install or a shipped
// definition made goes once it is stale and no task or routed transaction holds it; the others stay.
#include "com/tr/test/comtr_region.h"

#include <string>

namespace {

class StaleDefinitions : public comtrtest::RoutingRegion {
  protected:
    static bool defined(const char *id) {
        RegTE_IEntry e{};
        return RegTE_GetRun(id, &e) == QMV_OK;
    }
};

TEST_F(StaleDefinitions, GoWhenNothingHoldsThem) {
    change("DSP1", [](RegTE_IEntry &e) {
        e.InstallKind = 1;
        e.DefinitionStale = 1;
    });
    change("PRT1", [](RegTE_IEntry &e) {
        e.InstallKind = 1;
        e.DefinitionStale = 1;
        e.RoutedInUse = 1;
    });
    change("M792", [](RegTE_IEntry &e) { e.DefinitionStale = 1; });
    change("M793", [](RegTE_IEntry &e) { e.InstallKind = 1; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(ComTR_CFTS(0, nullptr), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(defined("DSP1"));
    EXPECT_TRUE(defined("PRT1")) << "a routed transaction holds it";
    EXPECT_TRUE(defined("M792")) << "a definition of this region's own";
    EXPECT_TRUE(defined("M793")) << "not stale";
}

} // namespace
