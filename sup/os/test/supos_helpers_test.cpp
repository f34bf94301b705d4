// The 30-bit random number stays below 2^30 although rand() gives 31 bits here, and the stack position lies
// in the caller's stack.
#include "sup/os/supos_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(StackAndRandomHelpers, Random30StaysBelow2To30AndUsesItsHighBits) {
    uint32_t all = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t r = SupPR_Random30();
        ASSERT_LT(r, 1u << 30);
        all |= r;
    }
    EXPECT_EQ(all >> 29, 1u);
}

TEST(StackAndRandomHelpers, StackPositionLiesNearTheCallersFrame) {
    int local = 0;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&local);
    const uintptr_t position = reinterpret_cast<uintptr_t>(SupOS_GetStackPosition());
    EXPECT_LT(position > here ? position - here : here - position, 4096u);
    SupOS_StackWalkStub(nullptr, nullptr);
}

} // namespace
