// The toolkit's small services: time arithmetic, the message catalogue (with a real catalogue built by
// gencat), status texts and the administration callback.

#include "platform/toolkit/ombrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// In the second row 100 - 200 gives -100 microseconds; one borrowed second makes that 999900 and
// leaves 5 - 3 - 1 = 1. In the third, -1 becomes 999999 and the seconds -3, which together stand
// for -2.000001 seconds.
TEST(Time, SubtractTimeNormalisesMicroseconds) {
    struct Case {
        drav_Time a, b, expected;
    } cases[] = {
        {{5, 200}, {3, 100}, {2, 100}},
        {{5, 100}, {3, 200}, {1, 999900}}, // borrow from the seconds
        {{3, 0}, {5, 1}, {-3, 999999}},    // negative: the seconds carry the sign
        {{7, 999999}, {7, 999999}, {0, 0}},
    };
    for (const Case &c : cases) {
        // No row expects -1 in both fields, so a result that was never written cannot pass.
        drav_Time d{-1, -1};
        ASSERT_EQ(drav_SubtractTime(&c.a, &c.b, &d), DRAV_OK);
        EXPECT_EQ(d.tv_sec, c.expected.tv_sec) << c.a.tv_sec << "." << c.a.tv_usec << " - " << c.b.tv_sec;
        EXPECT_EQ(d.tv_usec, c.expected.tv_usec) << c.a.tv_sec << "." << c.a.tv_usec << " - " << c.b.tv_sec;
    }
}

TEST(Time, GetTimeIsWallClockAndTimeToAnsiGivesSecondsAndLocalFields) {
    // time() reads the coarse clock, which may lag the real-time clock by a tick: read the clock itself.
    struct timespec t;
    // The clock is read before and after the call: the second may change in between, so the result
    // is checked against a range and not for equality.
    clock_gettime(CLOCK_REALTIME, &t);
    time_t before = t.tv_sec;
    drav_Time now;
    ASSERT_EQ(drav_GetTime(&now), DRAV_OK);
    clock_gettime(CLOCK_REALTIME, &t);
    time_t after = t.tv_sec;
    EXPECT_GE(now.tv_sec, before);
    EXPECT_LE(now.tv_sec, after);
    EXPECT_GE(now.tv_usec, 0);
    EXPECT_LT(now.tv_usec, 1000000);

    struct tm fields, expected;
    EXPECT_EQ(drav_TimeToANSI(&now, &fields), static_cast<int64_t>(now.tv_sec));
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &expected);
    // mktime turns both sets of local fields back into seconds, which spares comparing the
    // structures member by member.
    EXPECT_EQ(mktime(&fields), mktime(&expected));
    EXPECT_EQ(drav_TimeToANSI(&now, nullptr), static_cast<int64_t>(now.tv_sec));
}

// Gives each test a directory of its own with a catalogue compiled from text, so gencat must be
// found on the PATH.
class Catalogue : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir_template[] = "/tmp/ombrix-cat-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        std::string source = dir_ + "/kova.msg";
        FILE *f = fopen(source.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Set 1 holds messages 1 and 2 only; the tests use message 9 and set 4 as the missing
        // ones.
        fputs("$set 1\n1 first message\n2 second message\n", f);
        fclose(f);
        path_ = dir_ + "/kova.cat";
        std::string command = "gencat " + path_ + " " + source;
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so a directory left by a
    // failed gencat is removed too.
    void TearDown() override {
        std::string command = "rm -rf " + dir_;
        (void)!system(command.c_str());
    }
    std::string dir_, path_;
};

TEST_F(Catalogue, MessagesAreReadAndMissingOnesFallBackToTheDefault) {
    int32_t h = drav_catopen(path_.c_str(), 0);
    ASSERT_GT(h, 0) << "0 stands for no catalogue";
    EXPECT_STREQ(drav_catgets(h, 1, 2, "default"), "second message");
    EXPECT_STREQ(drav_catgets(h, 1, 9, "default"), "default") << "no such message";
    EXPECT_STREQ(drav_catgets(h, 4, 1, "default"), "default") << "no such set";
    // The region opens the catalogue more than once; each handle stands alone.
    int32_t second = drav_catopen(path_.c_str(), 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(second, h);
    EXPECT_EQ(drav_catclose(h), 0);
    // Closing the first handle must not take the catalogue away from the second, though both came
    // from the same path.
    EXPECT_STREQ(drav_catgets(second, 1, 1, "default"), "first message");
    EXPECT_STREQ(drav_catgets(h, 1, 1, "default"), "default") << "closed handle";
    EXPECT_EQ(drav_catclose(h), -1) << "closed twice";
    EXPECT_EQ(drav_catclose(second), 0);
}

// The -1 of a failed open can go straight into drav_catgets, so a caller without a catalogue still
// gets its default text. 1000 stands for a handle that was not given out.
TEST(CatalogueMissing, OpenFailsAndEveryReadGivesTheDefault) {
    EXPECT_EQ(drav_catopen("/nonexistent/dir/kova.cat", 0), -1);
    EXPECT_STREQ(drav_catgets(-1, 1, 1, "fallback"), "fallback");
    EXPECT_STREQ(drav_catgets(1000, 1, 1, "fallback"), "fallback");
    EXPECT_EQ(drav_catclose(-1), -1);
}

TEST(StatusText, KnownCodesAreNamedOthersShownInHexAndShortBuffersTruncated) {
    char text[128];
    ombrix_StatusToString(DRAV_STATUS_CANCEL_REFUSED, sizeof text, text);
    EXPECT_NE(strstr(text, "0x706bc011"), nullptr) << text;
    EXPECT_NE(strstr(text, "cancel"), nullptr) << text;
    ombrix_StatusToString(0x12345678, sizeof text, text);
    EXPECT_STREQ(text, "Ombrix status 0x12345678");

    // With a size of 8 the text takes 7 characters and the terminator goes to small[7]. small[8]
    // is the first byte outside and must keep its filler.
    char small[12];
    memset(small, '#', sizeof small);
    ombrix_StatusToString(DRAV_STATUS_TIMED_OUT, 8, small);
    EXPECT_EQ(strlen(small), 7u);
    EXPECT_EQ(small[8], '#') << "wrote past the given size";
}

int allow_region_user(uint32_t, uint32_t) {
    return 1;
}

TEST(Administration, AuthorizationCallbackIsKept) {
    EXPECT_EQ(admin_RegisterAuthorizationCallback(allow_region_user), DRAV_OK);
    EXPECT_EQ(ombrix_AuthorizationCallback(), &allow_region_user);
    // A null callback is accepted and clears the registration, so none stays behind for tests that
    // run later in this process.
    EXPECT_EQ(admin_RegisterAuthorizationCallback(nullptr), DRAV_OK);
    EXPECT_EQ(ombrix_AuthorizationCallback(), nullptr);
}

} // namespace
