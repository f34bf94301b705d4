// The date and time of tasks: the EIB's packed date and time as the process's cache builds them in a fixed
// zone, ABSTIME, the Gregorian break-down of a count since 1900, and FORMATTIME's forms and refusals in a
// region whose date form the test sets.
#include "kon/ti/conti.h"
#include "kon/ti/src/conti_clock.h"
#include "kon/ti/test/conti_zone.h"
#include "reg/dc/test/regdc_region.h"

#include "pin/ca/pinca.h"
#include "sup/pr/suppr_packed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using contitest::Zone;

// Seconds since 1970 of a UTC date and time.
uint32_t utc(int year, int month, int day, int h, int m, int s) {
    // tm_year counts from 1900 and tm_mon from 0, so utc(2008, 2, 3, ...) stores 108 and 1.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // timegm reads the fields as UTC whatever zone is in force, so a case's instant does not move
    // with the test's Zone. The latest date used here, in March 2100, still fits 32 unsigned bits
    // but would not fit a signed 32-bit count.
    return uint32_t(timegm(&t));
}

std::string hex(const uint8_t *bytes, size_t n) {
    std::string out;
    char b[4];
    // Two uppercase digits a byte, so a packed field reads as its digits followed by the sign
    // nibble; b needs room for two digits and the NUL.
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// The 64-bit type matters: 36583 * MS_PER_DAY is about 3.16e12, which a 32-bit product could not
// hold.
const uint64_t MS_PER_DAY = 86400000;

} // namespace

// The date is packed as years since 1900, day of the year and sign C: 3 February 2008 is year 108,
// day 31 + 3 = 34, giving 0108034C. In 2100, no leap year, 1 March is day 31 + 28 + 1 = 60, and
// the year part is 200. The time is 0HHMMSS and the sign.
TEST(ConTIClock, PacksTheLocalDateAndTimeOfTheCachedMinuteAndSecond) {
    Zone zone("UTC0");
    struct Case {
        uint32_t seconds;
        const char *date, *time;
    };
    const Case cases[] = {
        {utc(2008, 2, 3, 14, 5, 9), "0108034C", "0140509C"},
        {utc(1999, 12, 31, 23, 59, 59), "0099365C", "0235959C"},
        {utc(2000, 1, 1, 0, 0, 0), "0100001C", "0000000C"},
        {utc(2100, 3, 1, 7, 8, 9), "0200060C", "0070809C"},
    };
    for (const Case &c : cases) {
        // A new cache for each case, so that no result can come from the minute an earlier case
        // left behind.
        conti::DateTimeCache cache;
        cache.refresh(c.seconds);
        EXPECT_EQ(hex(cache.date(), 4), c.date) << c.seconds;
        EXPECT_EQ(hex(cache.time(), 4), c.time) << c.seconds;
    }
}

// One cache goes through all the steps, because what is tested is what it keeps and what it
// rebuilds from one refresh to the next.
TEST(ConTIClock, ANewSecondChangesOnlyTheSecondsAndAMinuteOrAClockBackEverything) {
    Zone zone("UTC0");
    conti::DateTimeCache cache;
    const uint32_t t = utc(2008, 2, 3, 23, 59, 58);
    cache.refresh(t);
    EXPECT_EQ(hex(cache.time(), 4), "0235958C");
    cache.refresh(t + 1);
    EXPECT_EQ(hex(cache.time(), 4), "0235959C");
    EXPECT_EQ(hex(cache.date(), 4), "0108034C");
    cache.refresh(t + 2); // midnight: the next day
    EXPECT_EQ(hex(cache.time(), 4), "0000000C");
    EXPECT_EQ(hex(cache.date(), 4), "0108035C");
    // t - 3600 is 22:59:58 on the 3rd, while the cache holds midnight of the 4th: the date must go
    // back too, not just the time.
    cache.refresh(t - 3600); // the clock went back an hour
    EXPECT_EQ(hex(cache.time(), 4), "0225958C");
    EXPECT_EQ(hex(cache.date(), 4), "0108034C");
}

// ABSTIME is 15 packed digits and a sign. In the winter case 19:05:09 UTC less five hours is
// 14:05:09 local, 1,202,047,509 s after 1970; adding 2,208,988,800 gives 3,411,036,309, and the
// milliseconds 123 follow. The nanoseconds are cut off, not rounded: 123456789 gives 123. In July
// the offset is four hours.
TEST(ConTIClock, AbstimeCountsLocalMillisecondsSince1900InTheOffsetInForce) {
    Zone zone(contitest::kNewYork);
    struct Case {
        uint32_t seconds, nanoseconds;
        const char *abstime;
    };
    const Case cases[] = {
        // 1970-01-01 00:00 local, 2,208,988,800 s after 1900.
        {utc(1970, 1, 1, 5, 0, 0), 0, "002208988800000C"},
        // 2008-02-03 14:05:09.123 local (winter).
        {utc(2008, 2, 3, 19, 5, 9), 123456789, "003411036309123C"},
        // 2008-07-04 12:00:00.5 local (summer).
        {utc(2008, 7, 4, 16, 0, 0), 500000000, "003424161600500C"},
    };
    for (const Case &c : cases) {
        conti::DateTimeCache cache;
        cache.refresh(c.seconds);
        uint8_t abstime[8];
        conti::packAbstime(cache.localSeconds(c.seconds), c.nanoseconds, abstime);
        EXPECT_EQ(hex(abstime, 8), c.abstime) << c.seconds;
    }
    // The EIB's time must use the same summer offset as ABSTIME: 16:00 UTC is 12:00 local.
    conti::DateTimeCache cache;
    cache.refresh(utc(2008, 7, 4, 16, 0, 0));
    EXPECT_EQ(hex(cache.time(), 4), "0120000C"); // noon local
}

// DayCount is 1 on 1 January 1900, so it is the whole days gone by plus one. DayOfWeek runs from 0
// for Sunday, which makes it DayCount modulo 7: 36584 leaves 2, a Tuesday, and 39480 leaves 0, a
// Sunday.
TEST(ConTIConvert1900Time, BreaksACountDownByTheGregorianCalendar) {
    struct Case {
        uint64_t ms;
        int year, month, day, h, m, s, dow, doy, count;
    };
    // The cases sit on the century rules: day 59 is already 1 March in 1900, while 2000 has its 29
    // February. The last is one millisecond before 2001 and must still be day 366.
    const Case cases[] = {
        {0, 1900, 1, 1, 0, 0, 0, 1, 1, 1},
        {59 * MS_PER_DAY, 1900, 3, 1, 0, 0, 0, 4, 60, 60}, // 1900 has no 29 February
        {36583 * MS_PER_DAY + 12 * 3600000, 2000, 2, 29, 12, 0, 0, 2, 60, 36584},
        {36584 * MS_PER_DAY, 2000, 3, 1, 0, 0, 0, 3, 61, 36585},
        {3411036309123ull, 2008, 2, 3, 14, 5, 9, 0, 34, 39480},
        {36890 * MS_PER_DAY - 1, 2000, 12, 31, 23, 59, 59, 0, 366, 36890},
    };
    for (const Case &c : cases) {
        ConTI_BrokenTime t;
        ConTI_Convert1900Time(c.ms, &t);
        EXPECT_EQ(t.Year, c.year) << c.ms;
        EXPECT_EQ(t.Month, c.month) << c.ms;
        EXPECT_EQ(t.DayOfMonth, c.day) << c.ms;
        EXPECT_EQ(t.Hours, c.h) << c.ms;
        EXPECT_EQ(t.Minutes, c.m) << c.ms;
        EXPECT_EQ(t.Seconds, c.s) << c.ms;
        EXPECT_EQ(t.DayOfWeek, c.dow) << c.ms;
        EXPECT_EQ(t.DayOfYear, c.doy) << c.ms;
        EXPECT_EQ(t.DayCount, c.count) << c.ms;
    }
}

namespace {

// FORMATTIME and ASKTIME run by the dispatcher's handlers for this process's task, in a region started from
// the template with the date form the test names.
class FormatTime : public dctest::TemplateRegion {
  protected:
    // A fatal failure inside a helper returns only from that helper, so it is asked for after each
    // step here, and again by each test after start(). The EIB comes last, and format() needs it.
    void start(const char *dateForm) {
        prepareTemplate({}, {});
        if (HasFatalFailure()) return;
        startFromTemplate({dateForm});
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
    }
    // FORMATTIME of abstime with the options of mask; each output option's area is preset to '#'.
    uint32_t format(const uint8_t abstime[8], uint32_t mask, uint8_t dateSep = 0, uint8_t timeSep = 0) {
        // The '#' filling shows both an area that was not written and where a written field ends.
        std::memset(areas_, '#', sizeof areas_);
        std::memset(&options_, 0, sizeof options_);
        options_.Function = KOVA_FN_FORMATTIME;
        options_.OpMask = mask | 1u << KOVA_BIT_FORMATTIME_ABSTIME;
        auto &v = options_.Values;
        v.ABSTIME.Ptr = const_cast<uint8_t *>(abstime);
        // The position in this list is the index into areas_, whose first dimension must be at
        // least as large as the list. Every output gets an area, asked for or not, so a write
        // without its option bit shows up as a lost '#'.
        void **outs[] = {&v.YYDDD.Ptr,    &v.YYMMDD.Ptr,    &v.YYDDMM.Ptr,     &v.DDMMYY.Ptr,
                         &v.MMDDYY.Ptr,   &v.DATE.Ptr,      &v.FULLDATE.Ptr,   &v.DATEFORM.Ptr,
                         &v.DAYCOUNT.Ptr, &v.DAYOFWEEK.Ptr, &v.DAYOFMONTH.Ptr, &v.MONTHOFYEAR.Ptr,
                         &v.YEAR.Ptr,     &v.TIME.Ptr,      &v.YYYYDDD.Ptr,    &v.YYYYMMDD.Ptr,
                         &v.YYYYDDMM.Ptr, &v.DDMMYYYY.Ptr,  &v.MMDDYYYY.Ptr};
        for (size_t i = 0; i < sizeof outs / sizeof outs[0]; ++i)
            *outs[i] = areas_[i];
        // The bytes are stored in every case; whether a separator value was given is told by the
        // option bits in the mask.
        v.DATESEP.Byte = dateSep;
        v.TIMESEP.Byte = timeSep;
        // Cleared so that a condition seen afterwards belongs to this call.
        eib().EIBRESP = 0;
        return PinCA_APIfn(KOVA_FN_FORMATTIME)(&options_);
    }
    // Callers ask for one character more than the field is wide, so the expected text ends in '#'
    // and proves that nothing was written past the field.
    std::string text(void *area, size_t width) const { return std::string(static_cast<char *>(area), width); }
    int32_t number(void *area) const {
        int32_t n;
        // The area is a plain char array, so the number is copied out rather than read through a
        // cast pointer.
        std::memcpy(&n, area, 4);
        return n;
    }
    static uint32_t bit(uint32_t b) { return 1u << b; }

    // Shared by all calls of a test: after format() the pointers in Values still lead to that
    // call's results, until the next call presets the areas again.
    PincaOptions options_;
    char areas_[19][16];
};

// 2008-02-03 14:05:09.123 as ABSTIME.
const uint8_t kFeb2008[8] = {0x00, 0x34, 0x11, 0x03, 0x63, 0x09, 0x12, 0x3C};
// Zero with a plus sign, which is midnight of 1 January 1900.
const uint8_t kZero[8] = {0, 0, 0, 0, 0, 0, 0, 0x0C};

} // namespace

TEST_F(FormatTime, WritesEachFormBlankPaddedWithTheSeparatorsAsGiven) {
    start("DateForm=yymmdd");
    if (HasFatalFailure()) return;
    auto &v = options_.Values;
    // Without separators a field still fills the width it has with them: YYDDD is five digits and
    // one blank, YYYYMMDD eight digits and two blanks.
    ASSERT_EQ(format(kFeb2008, bit(KOVA_BIT_FORMATTIME_YYDDD) | bit(KOVA_BIT_FORMATTIME_YYYYMMDD) |
                                   bit(KOVA_BIT_FORMATTIME_TIME) | bit(KOVA_BIT_FORMATTIME_DATE) |
                                   bit(KOVA_BIT_FORMATTIME_DATEFORM)),
              QMV_OK);
    EXPECT_EQ(text(v.YYDDD.Ptr, 7), "08034 #");
    EXPECT_EQ(text(v.YYYYMMDD.Ptr, 11), "20080203  #");
    EXPECT_EQ(text(v.TIME.Ptr, 9), "140509  #");
    EXPECT_EQ(text(v.DATE.Ptr, 9), "080203  #");
    EXPECT_EQ(text(v.DATEFORM.Ptr, 7), "YYMMDD#");
    EXPECT_EQ(text(v.YYMMDD.Ptr, 1), "#"); // not asked for

    // A separator option has two bits: its own says the option was given, the next one that it
    // came with a value.
    const uint32_t dateSep = bit(KOVA_BIT_FORMATTIME_DATESEP),
                   dateSepValue = bit(KOVA_BIT_FORMATTIME_DATESEP + 1);
    const uint32_t timeSep = bit(KOVA_BIT_FORMATTIME_TIMESEP),
                   timeSepValue = bit(KOVA_BIT_FORMATTIME_TIMESEP + 1);
    const uint32_t all = bit(KOVA_BIT_FORMATTIME_YYDDD) | bit(KOVA_BIT_FORMATTIME_YYMMDD) |
                         bit(KOVA_BIT_FORMATTIME_YYDDMM) | bit(KOVA_BIT_FORMATTIME_DDMMYY) |
                         bit(KOVA_BIT_FORMATTIME_MMDDYY) | bit(KOVA_BIT_FORMATTIME_YYYYDDD) |
                         bit(KOVA_BIT_FORMATTIME_YYYYMMDD) | bit(KOVA_BIT_FORMATTIME_YYYYDDMM) |
                         bit(KOVA_BIT_FORMATTIME_DDMMYYYY) | bit(KOVA_BIT_FORMATTIME_MMDDYYYY) |
                         bit(KOVA_BIT_FORMATTIME_FULLDATE) | bit(KOVA_BIT_FORMATTIME_TIME);
    // DATESEP comes with its value '-', TIMESEP without one.
    ASSERT_EQ(format(kFeb2008, all | dateSep | dateSepValue | timeSep, '-'), QMV_OK);
    EXPECT_EQ(text(v.YYDDD.Ptr, 7), "08-034#");
    EXPECT_EQ(text(v.YYMMDD.Ptr, 9), "08-02-03#");
    EXPECT_EQ(text(v.YYDDMM.Ptr, 9), "08-03-02#");
    EXPECT_EQ(text(v.DDMMYY.Ptr, 9), "03-02-08#");
    EXPECT_EQ(text(v.MMDDYY.Ptr, 9), "02-03-08#");
    EXPECT_EQ(text(v.YYYYDDD.Ptr, 9), "2008-034#");
    EXPECT_EQ(text(v.YYYYMMDD.Ptr, 11), "2008-02-03#");
    EXPECT_EQ(text(v.YYYYDDMM.Ptr, 11), "2008-03-02#");
    EXPECT_EQ(text(v.DDMMYYYY.Ptr, 11), "03-02-2008#");
    EXPECT_EQ(text(v.MMDDYYYY.Ptr, 11), "02-03-2008#");
    EXPECT_EQ(text(v.FULLDATE.Ptr, 11), "2008-02-03#");
    EXPECT_EQ(text(v.TIME.Ptr, 9), "14:05:09#"); // TIMESEP alone: the colon
    ASSERT_EQ(format(kFeb2008, bit(KOVA_BIT_FORMATTIME_TIME) | timeSep | timeSepValue, 0, '.'), QMV_OK);
    EXPECT_EQ(text(v.TIME.Ptr, 9), "14.05.09#");
}

TEST_F(FormatTime, GivesTheNumbersOfADay) {
    start("DateForm=yymmdd");
    if (HasFatalFailure()) return;
    auto &v = options_.Values;
    const uint32_t numbers = bit(KOVA_BIT_FORMATTIME_DAYCOUNT) | bit(KOVA_BIT_FORMATTIME_DAYOFWEEK) |
                             bit(KOVA_BIT_FORMATTIME_DAYOFMONTH) | bit(KOVA_BIT_FORMATTIME_MONTHOFYEAR) |
                             bit(KOVA_BIT_FORMATTIME_YEAR);
    ASSERT_EQ(format(kZero, numbers | bit(KOVA_BIT_FORMATTIME_TIME)), QMV_OK);
    EXPECT_EQ(number(v.YEAR.Ptr), 1900);
    EXPECT_EQ(number(v.MONTHOFYEAR.Ptr), 1);
    EXPECT_EQ(number(v.DAYOFMONTH.Ptr), 1);
    EXPECT_EQ(number(v.DAYCOUNT.Ptr), 1);
    EXPECT_EQ(number(v.DAYOFWEEK.Ptr), 1); // a Monday
    EXPECT_EQ(text(v.TIME.Ptr, 9), "000000  #");
    ASSERT_EQ(format(kFeb2008, numbers), QMV_OK);
    EXPECT_EQ(number(v.YEAR.Ptr), 2008);
    EXPECT_EQ(number(v.MONTHOFYEAR.Ptr), 2);
    EXPECT_EQ(number(v.DAYOFMONTH.Ptr), 3);
    EXPECT_EQ(number(v.DAYOFWEEK.Ptr), 0); // a Sunday
}

// FULLDATE follows the order of the region's date form, and DATESEP without a value gives the
// slash.
TEST_F(FormatTime, ARegionDateFormWithAFourDigitYearWritesTenAndEightCharacters) {
    start("DateForm=ddmmyyyy");
    if (HasFatalFailure()) return;
    auto &v = options_.Values;
    ASSERT_EQ(format(kFeb2008, bit(KOVA_BIT_FORMATTIME_DATE) | bit(KOVA_BIT_FORMATTIME_DATEFORM) |
                                   bit(KOVA_BIT_FORMATTIME_FULLDATE) | bit(KOVA_BIT_FORMATTIME_DATESEP)),
              QMV_OK);
    EXPECT_EQ(text(v.DATE.Ptr, 11), "03/02/2008#");
    EXPECT_EQ(text(v.FULLDATE.Ptr, 11), "03/02/2008#");
    EXPECT_EQ(text(v.DATEFORM.Ptr, 9), "DDMMYYYY#");
}

TEST_F(FormatTime, ANegativeOrMalformedAbstimeIsAnErrorThatWritesNothing) {
    start("DateForm=yymmdd");
    if (HasFatalFailure()) return;
    // The same digits as kFeb2008 with the sign nibble D, which is minus in packed decimal.
    const uint8_t negative[8] = {0x00, 0x34, 0x11, 0x03, 0x63, 0x09, 0x12, 0x3D};
    // The low nibble of 0x1A is no decimal digit.
    const uint8_t badDigit[8] = {0x00, 0x34, 0x1A, 0x03, 0x63, 0x09, 0x12, 0x3C};
    for (const uint8_t *abstime : {negative, badDigit}) {
        EXPECT_EQ(format(abstime, bit(KOVA_BIT_FORMATTIME_YEAR) | bit(KOVA_BIT_FORMATTIME_YYYYMMDD)),
                  QMV_CONDITION);
        EXPECT_EQ(eib().EIBRESP, 1u);
        EXPECT_EQ(text(options_.Values.YYYYMMDD.Ptr, 10), std::string(10, '#'));
        EXPECT_EQ(text(options_.Values.YEAR.Ptr, 4), "####");
    }
}

TEST_F(FormatTime, AsktimeRefreshesTheEibAndItsAbstimeIsTheWallClock) {
    Zone zone(contitest::kNewYork);
    start("DateForm=yymmdd");
    if (HasFatalFailure()) return;
    uint8_t abstime[8] = {};
    PincaOptions o{};
    o.Function = KOVA_FN_ASKTIME;
    o.OpMask = 1u << KOVA_BIT_ASKTIME_ABSTIME;
    o.Values.ABSTIME.Ptr = abstime;
    // The clock is read on both sides of the call, so the result can be bounded without knowing
    // its exact moment.
    const std::time_t before = contitest::realNow();
    ASSERT_EQ(PinCA_APIfn(KOVA_FN_ASKTIME)(&o), QMV_OK);
    const std::time_t after = contitest::realNow();
    // The local wall clock in milliseconds since 1900, by the zone's own offset.
    auto localMs = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        // tm_gmtoff is negative in New York. Its cast wraps to a huge unsigned number, and the sum
        // wraps back to the right value because unsigned arithmetic is modulo 2^64.
        return (uint64_t(t) + uint64_t(local.tm_gmtoff) + 2208988800ull) * 1000;
    };
    uint64_t got = 0;
    char digits[17];
    ASSERT_EQ(SupPR_PackedToStr(abstime, 8, digits, 2), 0u);
    for (const char *p = digits; *p; ++p)
        got = got * 10 + uint64_t(*p - '0');
    EXPECT_GE(got, localMs(before));
    // Both bounds are whole seconds while ABSTIME has milliseconds, so anything within the second
    // of after is accepted.
    EXPECT_LT(got, localMs(after) + 1000);
    // The EIB's date and time are those of the same moment.
    ConTI_BrokenTime t;
    ConTI_Convert1900Time(got, &t);
    const EIB &e = eib();
    // EIBDATE[1] holds the last two digits of the year, one to a nibble: 2008 gives 0x08.
    EXPECT_EQ(e.EIBDATE[1], uint8_t((t.Year % 100 / 10) << 4 | t.Year % 10));
    // The packed time starts with a zero nibble, so the first byte is just the tens of the hour:
    // 14:05:09 is 01 40 50 9C.
    EXPECT_EQ(e.EIBTIME[0], uint8_t(t.Hours / 10));
    EXPECT_EQ(e.EIBTIME[3] & 0x0F, 0x0C);
}
