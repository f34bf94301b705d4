// Chains of event elements: appending keeps the order, a take by task id unlinks the first match from any
// place and mends First and Last, a take that matches nothing leaves the chain alone, and a chain whose
// First and Last disagree halts the region.
#include "sup/pr/suppr_event.h"

#include "tas/ta/test/tca_region.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tcatest;

namespace {

class SupPRChain : public TaskRegionTest {
  protected:
    // A chain of elements 0, 1, 2 with task ids 1, 2, 1.
    void SetUp() override {
        TaskRegionTest::SetUp();
        chain_ = {};
        const int32_t ids[] = {1, 2, 1};
        for (int i = 0; i < 3; ++i) {
            staticElement(i)->TaskId = ids[i];
            SupPR_AddToChain(&chain_, element(i));
        }
    }
    std::vector<SupPR_EventElement *> members() const {
        std::vector<SupPR_EventElement *> m;
        for (SupPR_EventElement *e = chain_.First; e != nullptr && m.size() < 10; e = e->Next)
            m.push_back(e);
        return m;
    }
    SupPR_EventChain chain_ = {}; // process memory: its links are region pointers either way
};

} // namespace

TEST_F(SupPRChain, TakesUnlinkTheFirstMatchAndMendFirstAndLast) {
    struct Case {
        std::vector<int32_t> takes; // task ids taken in turn
        std::vector<int> taken;     // element taken by each, -1 for none
        std::vector<int> left;      // elements left, in order
    } cases[] = {
        {{0}, {0}, {1, 2}},
        {{2}, {1}, {0, 2}},
        {{1, 1, 1}, {0, 2, -1}, {1}},
        {{3}, {-1}, {0, 1, 2}},
        {{0, 0, 0, 0}, {0, 1, 2, -1}, {}},
    };
    for (const Case &c : cases) {
        SetUp();
        for (size_t i = 0; i < c.takes.size(); ++i) {
            SupPR_EventElement *e = SupPR_TakeFromChain(&chain_, c.takes[i]);
            EXPECT_EQ(e, c.taken[i] < 0 ? nullptr : element(c.taken[i])) << "take " << i;
            if (e != nullptr) {
                EXPECT_FALSE(e->Next);
            }
        }
        std::vector<SupPR_EventElement *> left;
        for (int i : c.left)
            left.push_back(element(i));
        EXPECT_EQ(members(), left);
        EXPECT_EQ(chain_.Last.get(), left.empty() ? nullptr : left.back());
        if (!left.empty()) {
            EXPECT_FALSE(chain_.Last->Next);
        }
    }
}

TEST_F(SupPRChain, AnElementAppendedAfterTakesGoesLast) {
    SupPR_TakeFromChain(&chain_, 1);
    SupPR_TakeFromChain(&chain_, 1);
    SupPR_AddToChain(&chain_, element(0));
    EXPECT_EQ(members(), (std::vector<SupPR_EventElement *>{element(1), element(0)}));
    EXPECT_EQ(chain_.Last.get(), element(0));
}

TEST_F(SupPRChain, UnlinkTakesThatVeryElementOnce) {
    // Elements 0 and 2 share a task id: unlinking by identity takes the right one.
    EXPECT_EQ(SupPR_UnlinkFromChain(&chain_, element(2)), 1);
    EXPECT_EQ(SupPR_UnlinkFromChain(&chain_, element(2)), 0);
    EXPECT_EQ(members(), (std::vector<SupPR_EventElement *>{element(0), element(1)}));
    EXPECT_EQ(chain_.Last.get(), element(1));
}

using SupPRChainDeathTest = SupPRChain;

TEST_F(SupPRChainDeathTest, InconsistentChainHaltsTheRegion) {
    // The region halts through the assertion chain (its message QMV057002E), exit code 999 in 8 bits.
    const int halted = 666 & 0xFF;
    const char *const ASSERTED = "QMV057002E";
    SupPR_EventChain lastOnly = {nullptr, element(0)};
    EXPECT_EXIT(SupPR_AddToChain(&lastOnly, element(1)), ::testing::ExitedWithCode(halted), ASSERTED);
    SupPR_EventChain firstOnly = {element(0), nullptr};
    EXPECT_EXIT(SupPR_AddToChain(&firstOnly, element(1)), ::testing::ExitedWithCode(halted), ASSERTED);
    EXPECT_EXIT(SupPR_TakeFromChain(&lastOnly, 0), ::testing::ExitedWithCode(halted), ASSERTED);
    element(2)->Next = element(0); // something follows Last
    EXPECT_EXIT(SupPR_TakeFromChain(&chain_, 5), ::testing::ExitedWithCode(halted), ASSERTED);
}
