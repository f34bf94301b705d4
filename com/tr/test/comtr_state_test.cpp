// The routing state saved from a task's image of a terminal into its stored entry, and the user a routed
// task signs on at its surrogate.
#include "com/tr/test/comtr_region.h"

#include "reg/us/regus.h"

#include <cstring>

namespace {

using dctest::TemplateDef;

// A test prepares the stored entry of a terminal or user, calls one routing function by key, and
// reads the outcome back through stored().
class RoutingState : public comtrtest::RoutingRegion {
  protected:
    std::vector<TemplateDef> terminals() const override {
        return {TemplateDef{"WD", "T001", {{"GroupName", "\"DEMO\""}, {"NetName", "\"KOVADSP1\""}}}};
    }
    void TearDown() override {
        // The stored entry owns no COMMAREA the test made up.
        change("T001", [](RegTE_IEntry &e) {
            // The save test leaves a registry entry's own pointer here with length 12. That was
            // never allocated as a COMMAREA, so address and length are both cleared before the
            // base teardown.
            e.NextCommArea = nullptr;
            e.NextCommAreaLen = 0;
        });
        RoutingRegion::TearDown();
    }
    // Returns a copy, so a test has to call it again after each save to see the change.
    static RegTE_IEntry stored() {
        RegTE_IEntry e{};
        EXPECT_EQ(RegTE_GetRun("T001", &e), QMV_OK);
        return e;
    }
};

TEST_F(RoutingState, ImageStateIsSavedWithItsCommArea) {
    change("T001", [](RegTE_IEntry &e) {
        e.NextImmediate = 1;
        e.RoutedInUse = 1;
    });
    // Taken after the change above, the image starts with NextImmediate and RoutedInUse at 1.
    // Turning RoutedInUse to 0 in it shows that a cleared flag is saved as well as a set one.
    RegTE_IEntry image = stored();
    void *p = nullptr;
    ASSERT_EQ(RegTE_GetPtrRun("T001", &p, REGDC_DELTAMODE_CANCEL), QMV_OK);
    ASSERT_EQ(RegTE_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    image.Relaying = 1, image.RoutedInUse = 0, image.KeepSignon = 1, image.SyncEndPending = 1;
    image.AttachWaiting = 1, image.DefinitionStale = 1, image.RoutingFieldsSet = 1, image.RoutedATI = 0x11;
    image.RoutedStateALen = 3;
    std::memcpy(image.RoutedStateA, "\x01\x02\x03", 3);
    std::memcpy(image.RoutedStateB, "\x04\x05\x06\x07\x08\x09\x0A\x0B", 8);
    std::memcpy(image.CharacterSetId, "\x0C\x0D\x0E\x0F", 4);
    // p is just a non-null address here. With length 0 the save stores null; the second save, with
    // length 12, stores both as given.
    image.NextCommArea = p;
    image.NextCommAreaLen = 0;
    std::strcpy(image.SignedOnUser, "NOTSAVED");
    ComTR_SetTermDefData("T001", &image);
    RegTE_IEntry e = stored();
    EXPECT_EQ(e.Relaying, 1u);
    EXPECT_EQ(e.RoutedInUse, 0);
    EXPECT_EQ(e.KeepSignon, 1);
    EXPECT_EQ(e.SyncEndPending, 1);
    EXPECT_EQ(e.AttachWaiting, 1);
    EXPECT_EQ(e.DefinitionStale, 1u);
    EXPECT_EQ(e.RoutingFieldsSet, 1);
    EXPECT_EQ(e.RoutedATI, 0x11);
    EXPECT_EQ(e.RoutedStateALen, 3);
    EXPECT_EQ(std::memcmp(e.RoutedStateA, image.RoutedStateA, 3), 0);
    EXPECT_EQ(std::memcmp(e.RoutedStateB, image.RoutedStateB, 8), 0);
    EXPECT_EQ(std::memcmp(e.CharacterSetId, image.CharacterSetId, 4), 0);
    EXPECT_STREQ(e.SignedOnUser, "") << "only the routing state is saved";
    EXPECT_EQ(e.NextCommArea.get(), nullptr) << "an address without a length is no COMMAREA";
    EXPECT_EQ(image.NextImmediate, 0) << "the image's IMMEDIATE goes";
    EXPECT_EQ(e.NextImmediate, 1) << "the stored entry's stays";
    image.NextCommAreaLen = 12;
    ComTR_SetTermDefData("T001", &image);
    e = stored();
    EXPECT_EQ(e.NextCommArea.get(), p);
    EXPECT_EQ(e.NextCommAreaLen, 12);
}

TEST_F(RoutingState, SurrogateTakesTheUserAndItsOperatorId) {
    void *p = nullptr;
    ASSERT_EQ(RegUS_GetPtrRun("KOVADEF", &p, REGDC_DELTAMODE_CANCEL), QMV_OK);
    // Written into the stored user entry between the get and the delta, so that the call below
    // finds an operator id under KOVADEF.
    std::strcpy(static_cast<RegUS_IEntry *>(p)->OpID, "OP1");
    ASSERT_EQ(RegUS_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    ComTR_APPCInitSetUserId("T001", "KOVADEF");
    RegTE_IEntry e = stored();
    EXPECT_STREQ(e.SignedOnUser, "KOVADEF");
    EXPECT_STREQ(e.OperatorId, "OP1");
    // A user this region does not define leaves the operator id; a longer id is cut at 8.
    ComTR_APPCInitSetUserId("T001", "STRANGERS1");
    e = stored();
    EXPECT_STREQ(e.SignedOnUser, "STRANGER");
    // OP1 is still what the first call took from KOVADEF's entry.
    EXPECT_STREQ(e.OperatorId, "OP1");
}

} // namespace
