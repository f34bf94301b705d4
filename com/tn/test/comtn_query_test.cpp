// The size query of a dynamic-size emulator: the replies of real emulators and damaged ones taken apart, the
// display model each screen gets, and a bounded fuzz run of the reply's reader.
#include "com/tn/comtn_query.h"

#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

namespace {

std::string hex(const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return s;
}

// What s3270 -oversize 100x40 answers (the summary, usable area, colour, ..., implicit partition), as the
// telnet reader hands it on (0xFF once).
const std::string kReply100x40 = hex(
    "88000e81808081848586878895a1a60017818101000064002801000a02e50002006f090c0fa000088184000fa000001b818582"
    "00090c000000000700100002b900250100f103c3013600268186001000f4f1f1f2f2f3f3f4f4f5f5f6f6f7f7f8f8f9f9fafafb"
    "fbfcfcfdfdfefeffff000f81870500f0f1f1f2f2f4f4f8f800078188000102000c81950000400040000101001281a10000"
    "00000000000006a7f3f2f7f0001181a600000b01000050001800640028");

TEST(ComTNQuery, TheQueryAndTheRepliesOfEmulatorsGiveTheirScreens) {
    EXPECT_EQ(ComTN_ReadPartitionQuery(), hex("f3000501ff02"));
    struct Case {
        const char *name;
        std::string record;
        bool ok;
        int lines, columns;
        bool colour;
    };
    const Case cases[] = {
        {"s3270's whole reply", kReply100x40, true, 40, 100, true},
        // The implicit partition's alternate size rules over the usable area.
        {"usable area only", hex("880017818101000050002501000000000000000000000000"), true, 37, 80, false},
        {"implicit partition only", hex("88001181a600000b01000050001800840020"), true, 32, 132, false},
        {"a last field of length 0 runs to the end", hex("88000081a600000b010000500018005000ff"), true, 255,
         80, false},
        {"no query reply", hex("7dc1d4"), false, 0, 0, false},
        {"no size in it", hex("88000681860010"), false, 0, 0, false},
        {"a field longer than the record", hex("88001781810100005000"), false, 0, 0, false},
        {"a field shorter than its header", hex("880002"), false, 0, 0, false},
        {"a usable area cut short", hex("88000981810100005000"), false, 0, 0, false},
        {"a parameter longer than its field", hex("88000a81a600000b010000"), false, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComTN_QueryReply r;
        EXPECT_EQ(ComTN_ReadQueryReply(c.record, &r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.columns, c.columns);
        EXPECT_EQ(r.colour, c.colour);
    }
}

TEST(ComTNQuery, EachScreenGetsTheLargestModelThatLaysItOutAlike) {
    struct Case {
        int lines, columns;
        bool colour;
        const char *deviceType;
    };
    const Case cases[] = {
        {24, 80, true, "3279-2"},
        {31, 80, true, "3279-2"},
        {32, 80, true, "3279-3"},
        {37, 80, false, "3278-3"},
        {42, 80, true, "3279-3"},
        {43, 80, true, "3279-4"},
        {60, 80, true, "3279-4"},
        {27, 132, true, "3279-5"},
        {50, 132, false, "3278-5"},
        // Another width: only an Erase/Write's 24 x 80 lays the screen out as the emulator does.
        {40, 100, true, "3279-2"},
        {26, 132, true, "3279-2"},
        {23, 80, true, ""},
        {43, 79, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.columns));
        ComTN_QueryReply r;
        r.lines = c.lines, r.columns = c.columns, r.colour = c.colour;
        EXPECT_EQ(ComTN_DynamicDeviceType(r), c.deviceType);
    }
}

// Mutated replies: the reader reads only within the record and gives a size only with one.
TEST(ComTNFuzz, MutatedQueryRepliesAreReadWithinTheirBytes) {
    std::mt19937 random(20261231);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0, sizes = 0;
    while (std::chrono::steady_clock::now() < until && rounds < 20000) {
        ++rounds;
        const std::string record = kovatest::mutate(kReply100x40, random);
        ComTN_QueryReply r;
        if (ComTN_ReadQueryReply(record, &r)) {
            ++sizes;
            EXPECT_GT(r.lines, 0);
            EXPECT_GT(r.columns, 0);
            ComTN_DynamicDeviceType(r);
        }
    }
    EXPECT_GT(sizes, 0);
}

} // namespace
