// The 30-bit random number stays below 2^30 although rand() gives 31 bits here.
#include "sup/os/supos_random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(SupOSRandom, Random30StaysBelow2To30AndUsesItsHighBits) {
    uint32_t all = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t r = SupPR_Random30();
        ASSERT_LT(r, 1u << 30);
        all |= r;
    }
    EXPECT_EQ(all >> 29, 1u);
}

} // namespace
