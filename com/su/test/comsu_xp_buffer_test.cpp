// Transport buffers of many lengths through one thread: they come in a few block sizes, so the thread's block
// cache serves them once warm and the region pool is not asked at every message.
#include "comsu_xp_test.h"

#include "sto/re/store_blockcache.h"
#include "sto/re/store_rca.h"

#include <cstring>

namespace {

using xptest::XPRegion;

uint32_t poolAllocations() {
    return ConCO_RCAptr->StoRE.RegionPool.Stats[STORE_STAT_ALLOCS].Value;
}

// A receive thread's and a task's messages: headers, short answers, a 1 KB COMMAREA with its header and
// records of lengths near it; more lengths than a thread's cache has sizes.
TEST_F(XPRegion, BuffersOfManyLengthsComeFromTheThreadsCacheOnceWarm) {
    const uint32_t lengths[] = {12, 23, 40, 100, 110, 700, 1000, 1075, 1500, 2000};
    auto cycle = [&] {
        for (const uint32_t n : lengths) {
            void *b = nullptr;
            ASSERT_EQ(ComSU_XPGetBuf(n, &b), QMV_OK);
            ASSERT_EQ(ComSU_XPIsBuffer(b, n), 1) << n;
            // The whole length is the caller's, and it comes zeroed.
            const auto *bytes = static_cast<const uint8_t *>(b);
            EXPECT_TRUE(bytes[0] == 0 && bytes[n - 1] == 0) << n;
            std::memset(b, 0xA5, n);
            ASSERT_EQ(ComSU_XPRlsBuf(b), QMV_OK);
        }
    };
    for (int i = 0; i < 2; ++i)
        cycle();
    const uint32_t before = poolAllocations();
    for (int i = 0; i < 50; ++i)
        cycle();
    EXPECT_EQ(poolAllocations(), before) << "500 buffers of 10 lengths from the cache";
    StoRE_BlockCacheFlush();
    expectAllBack();
}

} // namespace
