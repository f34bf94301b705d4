// The scheduling rule and the validation of SET STATISTICS' time groups, as tables.
#include "inf/cs/infcs.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t HOUR = 3600;

TEST(InfCSSchedule, IntervalsAreCountedBackFromTheEndOfDay) {
    const struct {
        uint32_t now, eod, interval, delay, next, isEod;
    } cases[] = {
        {10 * HOUR + 15 * 60, 0, 3 * HOUR, 6300, 12 * HOUR, 0}, // 10:15 with 3 h: the 12:00 run
        {12 * HOUR, 0, 3 * HOUR, 3 * HOUR, 15 * HOUR, 0},       // on an interval point: one interval on
        {22 * HOUR, 0, 3 * HOUR, 2 * HOUR, 0, 1},               // the end of day comes first
        {23 * HOUR, 0, 0, HOUR, 0, 1},                          // an interval of 0 is a day
        {0, 0, 3 * HOUR, 3 * HOUR, 3 * HOUR, 0},                // at the end of day itself
        {10 * HOUR, 23 * HOUR + 59 * 60 + 59, 90, 89, 10 * HOUR + 89, 0},
        {23 * HOUR + 59 * 60 + 57, 0, 3 * HOUR, 3, 0, 1}, // 3 s before the end of day
    };
    for (const auto &c : cases) {
        uint32_t next = 99, isEod = 99;
        EXPECT_EQ(InfCS_NextRun(c.now, c.eod, c.interval, &next, &isEod), c.delay) << c.now;
        EXPECT_EQ(next, c.next) << c.now;
        EXPECT_EQ(isEod, c.isEod) << c.now;
    }
}

// CAUT counts on from its run's scheduled time, so a late start keeps the intervals; after an end-of-day
// run it counts from the end of day.
TEST(InfCSSchedule, CautCountsFromItsScheduledTime) {
    const struct {
        uint32_t now, base, eod, interval, delay, next, isEod;
    } cases[] = {
        {12 * HOUR + 5, 12 * HOUR, 0, 3 * HOUR, 3 * HOUR - 5, 15 * HOUR, 0},
        {12 * HOUR + 30 * 60, 12 * HOUR, 0, HOUR, 30 * 60, 13 * HOUR, 0},
        {21 * HOUR + 10, 21 * HOUR, 0, 3 * HOUR, 3 * HOUR - 10, 0, 1},
        {5, 0, 0, 3 * HOUR, 3 * HOUR - 5, 3 * HOUR, 0},      // after the end-of-day run
        {23 * HOUR + 59 * 60 + 59, 0, 0, 3 * HOUR, 1, 0, 1}, // the day wrapped under it
    };
    for (const auto &c : cases) {
        uint32_t next = 99, isEod = 99;
        EXPECT_EQ(InfCS_NextRunFrom(c.now, c.base, c.eod, c.interval, &next, &isEod), c.delay) << c.now;
        EXPECT_EQ(next, c.next) << c.now;
        EXPECT_EQ(isEod, c.isEod) << c.now;
    }
}

InfCS_Group group(uint32_t flags, int32_t h, int32_t m, int32_t s, uint32_t packed = 0) {
    InfCS_Group g{};
    g.Flags = flags;
    g.Hours = h;
    g.Minutes = m;
    g.Seconds = s;
    std::memcpy(g.Packed, &packed, 4);
    return g;
}

TEST(InfCSSchedule, TimeGroupsInEveryForm) {
    const uint32_t H = INFCS_GIVEN_HOURS, M = INFCS_GIVEN_MINUTES, S = INFCS_GIVEN_SECONDS,
                   P = INFCS_GIVEN_PACKED;
    const struct {
        InfCS_Group g;
        int32_t interval, valid;
        InfCS_Time out;
    } cases[] = {
        {group(S, 0, 0, 90), 1, 1, {0, 1, 30}},
        {group(S, 0, 0, 30), 1, 0, {}}, // below a minute
        {group(H, 24, 0, 0), 1, 1, {24, 0, 0}},
        {group(H, 25, 0, 0), 1, 0, {}},
        {group(S, 0, 0, 86400), 1, 1, {24, 0, 0}}, // a day of seconds is an interval
        {group(S, 0, 0, 86399), 0, 1, {23, 59, 59}},
        {group(S, 0, 0, 86400), 0, 0, {}}, // but no end of day
        {group(M, 0, 150, 0), 1, 1, {2, 30, 0}},
        {group(M | S, 0, 150, 0), 1, 0, {}}, // a total only alone
        {group(H | S, 1, 0, 75), 1, 0, {}},
        {group(H | M | S, 1, 2, 3), 0, 1, {1, 2, 3}},
        {group(H, -1, 0, 0), 0, 0, {}},
        {group(P, 0, 0, 0, 0x0C002300u), 0, 1, {2, 30, 0}}, // packed 0023000C: 02:30:00
        {group(P | M, 0, 5, 0, 0x0C002300u), 1, 0, {}},     // packed with a component
        {group(P, 0, 0, 0, 0x0F0F0F0Fu), 1, 0, {}},         // not packed decimal
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto &c = cases[i];
        InfCS_Time out{99, 99, 99};
        EXPECT_EQ(InfCS_ScanOptions(&c.g, c.interval, &out), c.valid) << "case " << i;
        if (c.valid) {
            EXPECT_EQ(out.Hours, c.out.Hours) << "case " << i;
            EXPECT_EQ(out.Minutes, c.out.Minutes) << "case " << i;
            EXPECT_EQ(out.Seconds, c.out.Seconds) << "case " << i;
        }
    }
}

} // namespace
