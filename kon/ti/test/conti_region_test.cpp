// The time in a real region: a start-up program's EIB date and time, ASKTIME's ABSTIME against the wall
// clock in the region's zone (a fixed POSIX TZ, not the machine's), FORMATTIME of it and its refusal of a
// negative ABSTIME, all through the command entry of a server.
#include "kon/ti/test/conti_zone.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace {

using namespace std::chrono_literals;

// The local date of a moment in the test's zone, formatted by strftime.
std::string local(std::time_t t, const char *form) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, form, &tm);
    return text;
}

// Local milliseconds since 1900 of a moment.
uint64_t localMs(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return (uint64_t(t) + uint64_t(tm.tm_gmtoff) + 2208988800ull) * 1000;
}

// The 15 digits of a packed ABSTIME noted in hexadecimal ("003411036309123C").
uint64_t abstimeMs(const std::string &hex) {
    uint64_t ms = 0;
    for (size_t i = 0; i + 1 < hex.size(); ++i)
        ms = ms * 10 + uint64_t(hex[i] - '0');
    return ms;
}

class RegionTime : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_CONTI_PROGRAMS);
    }
};

} // namespace

TEST_F(RegionTime, AsktimeGivesTheWallClockOfTheRegionsZoneAndFormattimeWritesIt) {
    contitest::Zone zone(contitest::kNewYork);
    const std::time_t before = contitest::realNow();
    startWith("TIASK", {}, {{"TZ", contitest::kNewYork}});
    ASSERT_TRUE(noted("done")) << console();
    const std::time_t after = contitest::realNow();
    auto n = notes();
    EXPECT_EQ(n["ask.resp"], "0");
    const uint64_t ms = abstimeMs(n["ask.abstime"]);
    EXPECT_EQ(n["ask.abstime"].back(), 'C');
    EXPECT_GE(ms, localMs(before));
    EXPECT_LT(ms, localMs(after) + 1000);

    // The EIB holds the same day: 0CYYDDD+, the century 01 from 2000.
    const std::string date = n["ask.date"];
    EXPECT_TRUE(date == "01" + local(before, "%y%j") + "C" || date == "01" + local(after, "%y%j") + "C")
        << date;
    EXPECT_EQ(n["start.date"].size(), 8u);
    EXPECT_EQ(n["start.time"].substr(0, 1), "0");

    EXPECT_EQ(n["format.resp"], "0");
    const std::string day = n["format.date"];
    EXPECT_TRUE(day == local(before, "%Y/%m/%d") || day == local(after, "%Y/%m/%d")) << day;
    EXPECT_EQ(n["format.time"].size(), 8u);
    EXPECT_EQ(n["format.time"][2], '.');
    EXPECT_TRUE(n["format.year"] == local(before, "%Y") || n["format.year"] == local(after, "%Y"))
        << n["format.year"];
    EXPECT_EQ(n["negative.resp"], "1");
    EXPECT_EQ(n["negative.year"], "-1");
}
