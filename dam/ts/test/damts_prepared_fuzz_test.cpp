// The reader of temporary storage's entry in a prepared record over damaged entries: random bytes, and
// entries a prepare wrote with bytes, fields, the count or the length changed. Each entry is read from a
// block of exactly its length, so a read past it is the sanitizer's finding; an entry taken has the length
// its count gives and queues a live unit of work could have left.
#include "dam/ts/src/damts_int.h"
#include "dam/ts/src/damts_prepared.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace damts_prepared_fuzz_test {

using namespace damts;

PreparedQueue queue(const char *key, uint32_t action, uint16_t items) {
    PreparedQueue q;
    std::memset(&q, 0, sizeof q);
    std::snprintf(q.Key, sizeof q.Key, "%-8s", key);
    std::memcpy(q.RemoteSysId, "SYS", 3);
    q.RecoverFlag = 1;
    q.StorageType = DAMTS_STORAGE_AUX;
    q.ModuleId = DAMTS_MODULE_COMMAND;
    q.Action = action;
    q.RealItemCount = items;
    q.ItemCount = uint16_t(items + 1);
    q.NextAuxItem = 1;
    return q;
}

std::vector<uint8_t> entry(const std::vector<PreparedQueue> &queues) {
    std::vector<uint8_t> e(PREPARED_HEAD + queues.size() * sizeof(PreparedQueue));
    const uint32_t head[2] = {PREPARED_VERSION, uint32_t(queues.size())};
    std::memcpy(e.data(), head, sizeof head);
    for (size_t i = 0; i < queues.size(); ++i)
        std::memcpy(e.data() + PREPARED_HEAD + i * sizeof(PreparedQueue), &queues[i], sizeof queues[i]);
    return e;
}

// The reader over a block of exactly the entry's bytes; what it took is checked against the entry.
bool readEntry(const std::vector<uint8_t> &bytes, uint64_t round) {
    auto exact = std::make_unique<uint8_t[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    uint32_t queues = 0xDEADu;
    if (!ReadPrepared(exact.get(), uint32_t(bytes.size()), &queues)) {
        EXPECT_EQ(queues, 0xDEADu) << "round " << round << ": a count out of a refused entry";
        return false;
    }
    EXPECT_EQ(PREPARED_HEAD + uint64_t(queues) * sizeof(PreparedQueue), bytes.size()) << "round " << round;
    for (uint32_t i = 0; i < queues; ++i) {
        const PreparedQueue q = PreparedQueueAt(exact.get(), i);
        EXPECT_NE(q.Key[0], '\0') << "round " << round;
        EXPECT_LT(std::strlen(q.Key), sizeof q.Key) << "round " << round;
        EXPECT_LT(std::strlen(q.RemoteSysId), sizeof q.RemoteSysId) << "round " << round;
        EXPECT_LT(std::strlen(q.RemoteName), sizeof q.RemoteName) << "round " << round;
        EXPECT_LT(q.Action, uint32_t(DAMTS_ACTION_NONE)) << "round " << round;
        EXPECT_EQ(q.StorageType, uint32_t(DAMTS_STORAGE_AUX)) << "round " << round;
        EXPECT_LT(q.RealItemCount, CONTROL_ITEM) << "round " << round;
        EXPECT_LT(q.ItemCount, CONTROL_ITEM) << "round " << round;
    }
    return true;
}

TEST(DamTSPreparedFuzz, AnEntryIsTakenWholeOrNotAtAll) {
    const std::vector<PreparedQueue> written = {queue("RQ", DAMTS_ACTION_NCREATED, 0),
                                                queue("SECOND", DAMTS_ACTION_EUPDATED, 3),
                                                queue("GONE", DAMTS_ACTION_EDELETED, 9)};
    const std::vector<uint8_t> whole = entry(written);
    ASSERT_TRUE(readEntry(whole, 0));
    for (uint32_t i = 0; i < written.size(); ++i) {
        const PreparedQueue back = PreparedQueueAt(whole.data(), i);
        EXPECT_EQ(std::memcmp(&written[i], &back, sizeof back), 0) << i;
    }
    EXPECT_TRUE(readEntry(entry({}), 0)) << "a unit of work of no queue";
    EXPECT_FALSE(readEntry({}, 0));

    // Counts whose bytes, taken modulo 2^32, come to the entry's own short length.
    for (uint64_t turns = 1; turns < 4; ++turns) {
        const uint64_t count = ((turns << 32) + sizeof(PreparedQueue) - 1) / sizeof(PreparedQueue);
        std::vector<uint8_t> wrapped(uint32_t(PREPARED_HEAD + count * sizeof(PreparedQueue)));
        ASSERT_GE(wrapped.size(), PREPARED_HEAD);
        const uint32_t head[2] = {PREPARED_VERSION, uint32_t(count)};
        std::memcpy(wrapped.data(), head, sizeof head);
        EXPECT_FALSE(readEntry(wrapped, turns)) << count;
    }

    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const auto pick = [&](size_t n) { return size_t(random() % n); };
    // Values at the edges of each field, and anything.
    const uint32_t edges[] = {0,      1,      2,      3,          4,          5,         0x7FFE,
                              0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x3C3C3C3C};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t taken = 0, round = 1;
    for (; round <= 200000 && std::chrono::steady_clock::now() < until; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 5 == 0) {
            bytes.resize(pick(PREPARED_HEAD + 4 * sizeof(PreparedQueue) + 8));
            for (auto &b : bytes)
                b = uint8_t(random());
            if (bytes.size() >= 4 && pick(2) == 0) std::memcpy(bytes.data(), &PREPARED_VERSION, 4);
        } else {
            bytes = entry(
                std::vector<PreparedQueue>(written.begin(), written.begin() + pick(written.size() + 1)));
            for (size_t k = 0, n = 1 + pick(3); k < n; ++k) {
                switch (pick(5)) {
                case 0: // a byte anywhere
                    if (!bytes.empty()) bytes[pick(bytes.size())] = uint8_t(random());
                    break;
                case 1: { // a word of the head or of a queue's fields
                    const uint32_t v = pick(2) == 0 ? edges[pick(std::size(edges))] : uint32_t(random());
                    const size_t at = pick(bytes.size() / 2 + 1) * 2;
                    if (at + 4 <= bytes.size())
                        std::memcpy(bytes.data() + at, &v, 4);
                    else if (at + 2 <= bytes.size())
                        std::memcpy(bytes.data() + at, &v, 2);
                    break;
                }
                case 2: // the count
                    if (bytes.size() >= 8) {
                        const uint32_t v = pick(2) == 0 ? edges[pick(std::size(edges))] : uint32_t(random());
                        std::memcpy(bytes.data() + 4, &v, 4);
                    }
                    break;
                case 3: // shorter
                    bytes.resize(pick(bytes.size() + 1));
                    break;
                default: // longer
                    bytes.resize(bytes.size() + 1 + pick(2 * sizeof(PreparedQueue)), uint8_t(random()));
                }
            }
        }
        taken += readEntry(bytes, round) ? 1 : 0;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(taken, 0u) << "the damage left no entry whole";
    EXPECT_LT(taken, round) << "every damaged entry was taken";
}

} // namespace damts_prepared_fuzz_test
