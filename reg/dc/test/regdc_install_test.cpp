// Install at region start: class order, the modes each class gets, and how failures combine.
#include "reg/dc/regdc.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace installtest {

// Puts recording callbacks in place of the Install callbacks in the descriptor table, runs
// RegDC_Install and checks what reached them. The fixture empties the shared record before each
// test, and the recorders append to it as they run, so its order is the call order. The tests
// compare that order, the modes and the combined result.
std::vector<std::pair<int32_t, int32_t>> calls; // (class, mode)
// Class whose recorder reports failure; -1 matches none, since classes count from 0.
int32_t failingClass = -1;

// The callback receives the mode but not its class, so the template argument supplies it.
template <int32_t C> uint32_t record(int32_t Mode, void *) {
    calls.emplace_back(C, Mode);
    return C == failingClass ? 1u : 0u;
}

// Every class with an Install callback gets the recording one; put back at the end.
class RegDCInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        failingClass = -1;
        set(std::make_integer_sequence<int32_t, REGDC_CLASS_COUNT>{});
    }
    void TearDown() override {
        for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c)
            RegDC_SetInstallCallback(c, nullptr);
    }
    // record<C> needs C at compile time, hence a fold instead of a loop. Classes without an
    // Install callback are passed over; otherwise they would appear in calls.
    template <int32_t... C> void set(std::integer_sequence<int32_t, C...>) {
        ((RegDC_ClassDescriptorTable[C].Install != nullptr ? (void)RegDC_SetInstallCallback(C, record<C>)
                                                           : (void)0),
         ...);
    }
    static std::vector<int32_t> classesCalled() {
        std::vector<int32_t> v;
        for (auto &c : calls)
            v.push_back(c.first);
        return v;
    }
};

const std::vector<int32_t> kInstalled = {REGDC_CLASS_CO, REGDC_CLASS_FI, REGDC_CLASS_PR, REGDC_CLASS_TS,
                                         REGDC_CLASS_TE, REGDC_CLASS_TR, REGDC_CLASS_TD, REGDC_CLASS_XA,
                                         REGDC_CLASS_US, REGDC_CLASS_JO, REGDC_CLASS_LI, REGDC_CLASS_GA,
                                         REGDC_CLASS_OD};

TEST_F(RegDCInstall, ColdStartGivesEveryClassModeTwoInClassOrder) {
    SelectCriteria args = {nullptr, 0, 0, 0};
    EXPECT_EQ(RegDC_Install(2, &args), 0u);
    EXPECT_EQ(classesCalled(), kInstalled); // RD and MD have no Install callback
    for (auto &c : calls)
        EXPECT_EQ(c.second, 2) << c.first;
}

TEST_F(RegDCInstall, AutoStartGivesXADModeSixAndTheOthersModeThree) {
    SelectCriteria args = {nullptr, 0, 0, 0};
    EXPECT_EQ(RegDC_Install(3, &args), 0u);
    EXPECT_EQ(classesCalled(), kInstalled);
    for (auto &c : calls)
        EXPECT_EQ(c.second, c.first == REGDC_CLASS_XA ? 6 : 3) << c.first;
}

TEST_F(RegDCInstall, AFailingClassDoesNotStopTheClassesAfterIt) {
    // FI is second in kInstalled, so eleven more classes must still be called.
    failingClass = REGDC_CLASS_FI;
    SelectCriteria args = {nullptr, 0, 0, 0};
    // The recorder's 1 comes back as the general install error.
    EXPECT_EQ(RegDC_Install(2, &args), uint32_t(REGDC_EINSTALL_FAILED));
    EXPECT_EQ(classesCalled(), kInstalled);
}

TEST_F(RegDCInstall, TheOverrideGivesBackTheOneItReplaced) {
    EXPECT_EQ(RegDC_SetInstallCallback(REGDC_CLASS_PR, nullptr), &record<REGDC_CLASS_PR>);
    EXPECT_EQ(RegDC_SetInstallCallback(REGDC_CLASS_PR, nullptr), nullptr);
    // One past the last class.
    EXPECT_EQ(RegDC_SetInstallCallback(REGDC_CLASS_COUNT, record<0>), nullptr);
}

} // namespace installtest
