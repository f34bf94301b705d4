// A connection's call memory on its own. In a build with the contracts, a manager that wrote past the length
// it answered in a record its table declares written within its length stops the process, wherever in the
// rest of the record the stray byte is; what it wrote within the length is cleared for the next call.
#include "platform/netcall/src/ncl_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kBound = 32767;

// Two calls on one memory: the first makes the room, the second's record comes from it and has its bytes
// from `from` up to `to` set (its length answered) before the call ends. Answers whether the next call's
// record is zero.
bool serve(uint32_t lengthIn, uint32_t answered, size_t from, size_t to) {
    ncl::CallMemory mem;
    if (mem.alloc(4 + kBound) == nullptr) return false;
    mem.end();
    auto *record = static_cast<unsigned char *>(mem.alloc(4 + kBound));
    if (record == nullptr) return false;
    mem.writtenWithinLength(record, kBound, lengthIn);
    std::memset(record + 4, 0xA5, std::min(lengthIn, kBound));
    std::memcpy(record, &answered, 4);
    std::memset(record + from, 1, to - from);
    mem.end();
    const auto *next = static_cast<const unsigned char *>(mem.alloc(4 + kBound));
    return next != nullptr && std::all_of(next, next + 4 + kBound, [](unsigned char c) { return c == 0; });
}

} // namespace

TEST(NclCallMemory, WritesWithinTheAnsweredLengthAreClearedForTheNextCall) {
    EXPECT_TRUE(serve(0, 10, 4, 14));
    EXPECT_TRUE(serve(300, 10, 4 + 299, 4 + 300));         // within what came in, longer than the answer
    EXPECT_TRUE(serve(0, kBound, 4, 4 + kBound));          // the whole bound answered
    EXPECT_TRUE(serve(0, kBound + 1, 4 + 5000, 4 + 5001)); // over the bound: the record cleared whole
}

#ifdef KOVA_CONTRACTS
TEST(NclCallMemoryDeathTest, AByteWrittenPastTheAnsweredLengthStopsTheProcess) {
    const struct {
        uint32_t lengthIn, answered;
        size_t from, to;
    } rows[] = {
        {0, 10, 4 + 10, 4 + 11},                     // the first byte past the answer
        {0, 10, 4 + 16000, 4 + 16001},               // one in the middle of the rest
        {0, 10, 4 + kBound - 1, 4 + kBound},         // the record's last byte
        {0, 10, 4 + 10, 4 + kBound},                 // the whole rest, every byte alike
        {300, 10, 4 + 300, 4 + 301},                 // the first past what came in, longer than the answer
        {0, kBound - 1, 4 + kBound - 1, 4 + kBound}, // the one byte left past the answer
    };
    for (const auto &row : rows)
        EXPECT_DEATH(serve(row.lengthIn, row.answered, row.from, row.to), "wrote past the length it answered")
            << row.lengthIn << " " << row.answered << " " << row.from << " " << row.to;
}
#endif
