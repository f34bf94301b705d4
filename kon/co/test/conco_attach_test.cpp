// Counted attaches of region memory: a process that is not a region process attaches nothing; one that
// keeps region memory for good only counts; a detach without an attach halts the region.
#include "kon/co/conco.h"

#include "sto/re/test/store_region.h"

#include <gtest/gtest.h>

namespace conco_attach_test {

class ConCOAttach : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        storetest::RegionStorageTest::SetUp();
        start();
        drav_MutexInit(&ConCO_AttachMutex);
        TasTA_MyTCA()->Perm.Control.NumAttaches = 0;
    }
    void TearDown() override {
        ConCO_PermAttached = 0;
        TasTA_MyTCA()->Perm.Control.NumAttaches = 0;
        storetest::RegionStorageTest::TearDown();
    }
    static uint16_t attaches() { return TasTA_MyTCA()->Perm.Control.NumAttaches; }
};

} // namespace conco_attach_test

using namespace conco_attach_test;

TEST_F(ConCOAttach, PermanentlyAttachedProcessOnlyCounts) {
    ConCO_PermAttached = 1;
    EXPECT_EQ(ConCO_Attach(), 0u);
    EXPECT_EQ(ConCO_Attach(), 0u);
    EXPECT_EQ(attaches(), 2);
    ConCO_Detach();
    ConCO_Detach();
    EXPECT_EQ(attaches(), 0);
    EXPECT_EQ(ConCO_MemAttached, 1); // never unmapped
    EXPECT_EQ(ConCO_PreventDetach(), 1);
    AllowDetach();
}

TEST_F(ConCOAttach, NotARegionProcessAttachesNothing) {
    ConCO_MemKey = -1;
    EXPECT_EQ(ConCO_Attach(), CONCO_RC_NOT_REGION);
    EXPECT_EQ(attaches(), 0);
    ConCO_Detach(); // nothing to undo
    EXPECT_EQ(attaches(), 0);
    EXPECT_EQ(ConCO_PreventDetach(), 0);
    ConCO_MemKey = SUPOS_POOL_REGION;
}

TEST_F(ConCOAttach, DetachWithoutAnAttachHaltsTheRegion) {
    EXPECT_EXIT(ConCO_Detach(), ::testing::ExitedWithCode(666 & 0xFF), "");
    EXPECT_EQ(symptomCount("Negative number of region memory attaches"), 1u);
}
