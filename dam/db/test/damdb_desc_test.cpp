// The descriptor table behind the handles' tokens: a token's look-up, made without the table's mutex, finds
// its own descriptor and indicators while another thread adds and frees enough descriptors to make the
// table grow, and a freed token finds nothing.
#include "dam/db/src/damdb_proc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Made {
    uint32_t token;
    SqlRt_Descriptor *d;
};

Made made(int n, bool select) {
    SqlRt_Descriptor *d = sqlald(n, 0, 0);
    d->N = n;
    return {damdb::descAdd(d, select), d};
}

TEST(DamDBDescriptors, TokensFoundWithoutTheMutexWhileTheTableGrowsAndShrinks) {
    const size_t before = damdb::descCount();
    std::vector<Made> own;
    for (int i = 0; i < 8; ++i)
        own.push_back(made(3, i % 2 == 0));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load())
            for (const Made &m : own) {
                if (damdb::desc(m.token) != m.d || damdb::descRowid(m.token) == nullptr) ++wrong;
                // A bind descriptor's indicators are the entry's own, set before its token was handed out.
                if (m.d->I[0] != nullptr && damdb::descIndicators(m.token) != m.d->I[0]) ++wrong;
            }
    });
    // More than one chunk of slots each round, freed in another order than made, so slots are reused.
    for (int round = 0; round < 20; ++round) {
        std::vector<Made> batch;
        for (int i = 0; i < 700; ++i) {
            batch.push_back(made(1 + i % 4, i % 3 == 0));
            ASSERT_NE(batch.back().token, 0u);
        }
        for (size_t i = 0; i < batch.size(); i += 2)
            damdb::descFree(batch[i].token);
        for (size_t i = 0; i < batch.size(); i += 2)
            EXPECT_EQ(damdb::desc(batch[i].token), nullptr) << "a freed token finds nothing";
        for (size_t i = 1; i < batch.size(); i += 2) {
            EXPECT_EQ(damdb::desc(batch[i].token), batch[i].d);
            damdb::descFree(batch[i].token);
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const Made &m : own)
        damdb::descFree(m.token);
    EXPECT_EQ(damdb::descCount(), before);
    damdb::descFree(0);
    damdb::descFree(0xFFFFFFFFu);
    EXPECT_EQ(damdb::desc(0xFFFFFFFFu), nullptr) << "a token past the table finds nothing";
}

} // namespace
