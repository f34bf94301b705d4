// The systems a terminal's definition was shipped to, in a template region: the list's growth and states,
// and the remote delete from the task's thread and from another, which only marks.
#include "com/tr/test/comtr_region.h"

#include "platform/toolkit/ombrix.h"

#include <cstring>
#include <string>

namespace {

class ShippedTo : public comtrtest::RoutingRegion {
  protected:
    // What the list of terminal id holds: its text and its block's size (0 without one).
    static std::string list(const char *id, uint32_t *size = nullptr) {
        RegTE_IEntry e{};
        EXPECT_EQ(RegTE_GetRun(id, &e), QMV_OK);
        const auto *b = static_cast<const char *>(e.ShippedTo.get());
        if (size != nullptr) *size = 0;
        if (b == nullptr) return "";
        if (size != nullptr) std::memcpy(size, b + 8, 4);
        EXPECT_EQ(std::string(b, 8), "QMV28SWE");
        return std::string(b + 12);
    }
    static uint32_t swe(const char *id, const char *sysId, uint32_t function) {
        void *p = nullptr;
        EXPECT_EQ(RegTE_GetPtrRun(id, &p, REGDC_DELTAMODE_CANCEL), QMV_OK);
        const uint32_t rc = ComTR_SWE(id, static_cast<RegTE_IEntry *>(p), sysId, function, nullptr);
        EXPECT_EQ(RegTE_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
        return rc;
    }
    static std::string entry(const char *sysId, char state) {
        std::string e = sysId;
        e.resize(4, ' ');
        return e + "@" + state;
    }
    static constexpr char DUE = char(0xAA);
};

TEST_F(ShippedTo, TheListGrowsByFourEntriesAndKeepsEachSystemsState) {
    uint32_t size = 0;
    const char *systems[] = {"RGB", "AB", "CD", "EFGH", "IJ"};
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(swe("DSP1", systems[i], COMTR_SWE_ADD), QMV_OK);
        expected += entry(systems[i], '+');
        EXPECT_EQ(list("DSP1", &size), expected);
        EXPECT_EQ(size, i < 4 ? 37u : 61u) << i;
    }
    // A system listed already is not added again.
    ASSERT_EQ(swe("DSP1", "AB", COMTR_SWE_ADD), QMV_OK);
    EXPECT_EQ(list("DSP1"), expected);
    ASSERT_EQ(swe("DSP1", "CD", COMTR_SWE_MARKDELETE), QMV_OK);
    EXPECT_EQ(list("DSP1").substr(12, 6), entry("CD", DUE));
    ASSERT_EQ(swe("DSP1", "CD", COMTR_SWE_MARKSHIPPED), QMV_OK);
    EXPECT_EQ(list("DSP1"), expected);
    ASSERT_EQ(swe("DSP1", "AB", COMTR_SWE_REMOVE), QMV_OK);
    EXPECT_EQ(list("DSP1"), entry("RGB", '+') + entry("CD", '+') + entry("EFGH", '+') + entry("IJ", '+'));
    ASSERT_EQ(swe("DSP1", nullptr, COMTR_SWE_MARKDELETE), QMV_OK);
    EXPECT_EQ(list("DSP1"), entry("RGB", DUE) + entry("CD", DUE) + entry("EFGH", DUE) + entry("IJ", DUE));
    ASSERT_EQ(swe("DSP1", nullptr, COMTR_SWE_REMOVE), QMV_OK);
    EXPECT_EQ(list("DSP1", &size), "");
    EXPECT_EQ(size, 61u);
    // A terminal without a list: nothing to mark or remove.
    EXPECT_EQ(swe("PRT1", "AB", COMTR_SWE_MARKDELETE), QMV_OK);
    EXPECT_EQ(list("PRT1", &size), "");
    EXPECT_EQ(size, 0u);
}

// The task's own thread tells each system that a connection names; ZZ01, which none names, keeps its
// entry, and the routed net name of the region's own terminal goes.
TEST_F(ShippedTo, ASystemWithoutConnectionKeepsItsEntryAndTheNetNameGoes) {
    ASSERT_EQ(swe("DSP1", "ZZ01", COMTR_SWE_ADD), QMV_OK);
    change("DSP1", [](RegTE_IEntry &e) {
        std::strcpy(e.RemoteNetName, "KOVADSP1");
        e.RemoteShipped = 1;
    });
    TasTA_TheTCA->TaskThread = drav_ThreadSelf();
    EXPECT_EQ(ComTR_Remdel_Single("DSP1"), QMV_OK);
    EXPECT_EQ(list("DSP1"), entry("ZZ01", '+'));
    RegTE_IEntry e{};
    ASSERT_EQ(RegTE_GetRun("DSP1", &e), QMV_OK);
    EXPECT_STREQ(e.RemoteNetName, "");
}

// From another thread than the task's no conversation is made: every system is owed the delete. The
// definition's deletion frees its list.
TEST_F(ShippedTo, AnotherThreadOnlyMarksAndTheDeletionFreesTheList) {
    ASSERT_EQ(swe("DSP1", "RGB", COMTR_SWE_ADD), QMV_OK);
    ASSERT_EQ(swe("DSP1", "ZZ01", COMTR_SWE_ADD), QMV_OK);
    TasTA_TheTCA->TaskThread = drav_Thread{};
    EXPECT_EQ(ComTR_Remdel_Single("DSP1"), QMV_OK);
    EXPECT_EQ(list("DSP1"), entry("RGB", DUE) + entry("ZZ01", DUE));
    EXPECT_EQ(RegTE_DeleteRun("DSP1"), QMV_OK);
    RegTE_IEntry e{};
    EXPECT_NE(RegTE_GetRun("DSP1", &e), QMV_OK);
}

} // namespace
