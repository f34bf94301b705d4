// Region pointers keep 32-bit words: addresses below 4 GiB round-trip, anything above halts the store.
#include "base/regionptr.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace regionptr_test {

struct Rec {
    uint32_t Value;
};

// The address need not be mapped: the tests store and compare the pointer but never read through
// it.
Rec *at(uintptr_t address) {
    return reinterpret_cast<Rec *>(address);
}

TEST(RegionPtr, AddressesBelowFourGiBRoundTrip) {
    // Both ends of the range: 0 becomes the null word, and UINT32_MAX still fits because the check
    // refuses only greater values.
    for (uintptr_t a : {uintptr_t(0), uintptr_t(0x70000000), uintptr_t(UINT32_MAX)}) {
        RegionPtr<Rec> p(at(a));
        EXPECT_EQ(p.get(), at(a));
        EXPECT_EQ(p.word(), uint32_t(a));
        RegionPtr<Rec> q;
        q = at(a);
        EXPECT_EQ(q.word(), uint32_t(a));
        EXPECT_EQ(RegionWordChecked(at(a)), uint32_t(a));
    }
}

TEST(RegionPtrDeathTest, StoringAnAddressAboveFourGiBHaltsNamingIt) {
    EXPECT_DEATH({ RegionPtr<Rec> p(at(0x123456789ull)); }, "address 0x123456789 lies above 4 GiB");
    // Assignment has its own check. 1 << 32 is the first address refused; its low word is 0, so an
    // unchecked store would read back as null.
    EXPECT_DEATH(
        {
            RegionPtr<Rec> p;
            p = at(uintptr_t(1) << 32);
        },
        "address 0x100000000 lies above 4 GiB");
    int onStack = 0;
    // A stack address varies between runs, so only the message's fixed text is matched.
    EXPECT_DEATH({ RegionAddr p(&onStack); }, "cannot be stored in a region pointer");
}

TEST(RegionPtr, TheTraceWordIsTheLowWord) {
    EXPECT_EQ(RegionWord(at(0x7000'1234)), 0x70001234u);
}

} // namespace regionptr_test
