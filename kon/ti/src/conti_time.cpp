// The time options that START, DELAY and POST share: reading the packed 0HHMMSS values and the counts,
// their range checks, and the expiry they give (an interval from now, or a time of day today, tomorrow or
// now by the six-hour rule).
#include "kon/ti/src/conti_area.h"

#include "pin/ca/pinca.h"
#include "sup/pr/suppr_packed.h"

#include <cstdio>
#include <ctime>

namespace {

// The masks of one command's time options within OpMask. The table below fills them by position,
// so the order of these fields must match each of its rows.
struct TimeBits {
    uint32_t Interval, Time, After, At, Hours, Minutes, Seconds;
};

// The option bits of each command; other commands have none.
const TimeBits kBits[3] = {
    {1u << KOVA_BIT_START_INTERVAL, 1u << KOVA_BIT_START_TIME, 1u << KOVA_BIT_START_AFTER,
     1u << KOVA_BIT_START_AT, 1u << KOVA_BIT_START_HOURS, 1u << KOVA_BIT_START_MINUTES,
     1u << KOVA_BIT_START_SECONDS},
    {0x8, 0x40, 0x1000, 0x2000, 0x100, 0x400, 0x800},
    {1u << KOVA_BIT_POST_INTERVAL, 1u << KOVA_BIT_POST_TIME, 1u << KOVA_BIT_POST_AFTER,
     1u << KOVA_BIT_POST_AT, 1u << KOVA_BIT_POST_HOURS, 1u << KOVA_BIT_POST_MINUTES,
     1u << KOVA_BIT_POST_SECONDS},
};

// Gives null for a command outside 0 to 2. ConTI_ValidateTime then accepts the call without
// touching its outputs, and ConTI_GetTime treats the values as an interval.
const TimeBits *bitsOf(int32_t command) {
    return command >= 0 && command < 3 ? &kBits[command] : nullptr;
}

} // namespace

// Four packed bytes hold seven digits and a sign: 01 23 45 6C reads as +0123456, that is 12 hours,
// 34 minutes and 56 seconds. The outputs are written only on success. Ranges are not checked here,
// so 99 minutes would pass.
uint32_t ConTI_ConvertBCDtime(const uint8_t packed[4], uint32_t *hours, uint32_t *minutes,
                              uint32_t *seconds) {
    char text[16];
    if (SupPR_PackedToStr(packed, 4, text, SUPPR_PACKED_SIGNED) != 0) return CONTI_EINVALID_TIME;
    unsigned h = 0, m = 0, s = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so three conversions are a full match; the test of
    // text[used] then refuses anything left over.
    if (std::sscanf(text, "+0%2u%2u%2u%n", &h, &m, &s, &used) != 3 || text[used] != '\0')
        return CONTI_EINVALID_TIME;
    *hours = h;
    *minutes = m;
    *seconds = s;
    return QMV_OK;
}

// Writes only the values whose options are given but checks all three, so the caller must set them
// beforehand. If both INTERVAL and TIME are present, TIME is read last and wins.
uint32_t ConTI_ValidateTime(const PincaOptions *options, int32_t command, uint32_t *hours, uint32_t *minutes,
                            uint32_t *seconds) {
    const TimeBits *b = bitsOf(command);
    if (b == nullptr) return QMV_OK;
    const uint32_t mask = options->OpMask;
    bool packed = false;
    if ((mask & b->Interval) != 0) {
        if (ConTI_ConvertBCDtime(options->Values.INTERVAL.B4, hours, minutes, seconds) != QMV_OK)
            return CONTI_EINVALID_TIME;
        packed = true;
    }
    if ((mask & b->Time) != 0) {
        if (ConTI_ConvertBCDtime(options->Values.TIME.B4, hours, minutes, seconds) != QMV_OK)
            return CONTI_EINVALID_TIME;
        packed = true;
    }
    int counted = 0;
    if ((mask & (b->After | b->At)) != 0) {
        // The cast turns a negative count into a huge unsigned one, which the limits below refuse.
        if ((mask & b->Hours) != 0) *hours = uint32_t(options->Values.HOURS.Full), ++counted;
        if ((mask & b->Minutes) != 0) *minutes = uint32_t(options->Values.MINUTES.Full), ++counted;
        if ((mask & b->Seconds) != 0) *seconds = uint32_t(options->Values.SECONDS.Full), ++counted;
    }
    bool ok;
    // A single count of minutes or seconds may fill the whole range below 100 hours: 5999 minutes
    // or 359999 seconds. Given together, or packed, minutes and seconds stop at 59.
    if (packed)
        ok = *hours <= 99 && *minutes <= 59 && *seconds <= 59;
    else if (counted == 1 && (mask & b->Minutes) != 0 && *minutes > 0)
        ok = *minutes < 6000;
    else if (counted == 1 && *seconds > 0)
        ok = *seconds < 360000;
    else
        ok = *hours <= 99 && *minutes <= 59 && *seconds <= 59;
    return ok ? QMV_OK : CONTI_EINVALID_TIME;
}

int64_t ConTI_GetTime(const PincaOptions *options, int32_t command, uint32_t hours, uint32_t minutes,
                      uint32_t seconds, int64_t *now) {
    const int64_t t = ConTI_Now();
    *now = t;
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    const TimeBits *b = bitsOf(command);
    const bool absolute = b != nullptr && (options->OpMask & (b->Time | b->At)) != 0;
    const int64_t h = tm.tm_hour, m = tm.tm_min, s = tm.tm_sec;
    // Fields may run past their range because mktime carries them over: 23:30 plus one hour
    // becomes hour 24, minute 30, which is 00:30 tomorrow.
    if (!absolute) {
        tm.tm_hour = int(h + hours);
        tm.tm_min = int(m + minutes);
        tm.tm_sec = int(s + seconds);
    } else {
        const int64_t wanted = int64_t(hours) * 3600 + int64_t(minutes) * 60 + seconds;
        const int64_t current = h * 3600 + m * 60 + s;
        // With the clock at 14:00, 15:00 is later today, 07:00 becomes hour 31 and so 07:00
        // tomorrow, and 08:00, exactly six hours back, is due now.
        if (wanted > current) {
            tm.tm_hour = int(hours);
            tm.tm_min = int(minutes);
            tm.tm_sec = int(seconds);
        } else if (wanted + 6 * 3600 < current) {
            tm.tm_hour = int(hours + 24);
            tm.tm_min = int(minutes);
            tm.tm_sec = int(seconds);
        } else {
            return t; // at most six hours ago: due now
        }
    }
    return int64_t(std::mktime(&tm));
}
