// When the next CAUT runs: intervals are counted back from the end of day, so that one run always falls on
// it; and the time groups of SET STATISTICS, in their packed and component forms.
#include "inf/cs/src/infcs_int.h"

#include "sup/pr/suppr_packed.h"

namespace {

using infcs::DAY;

// The interval run at now + delay, unless the end of day comes first or with it.
uint32_t choose(uint32_t now, uint32_t delay, uint32_t eod, uint32_t toEod, uint32_t *next, uint32_t *isEod) {
    if (toEod > delay) {
        *next = (now + delay) % DAY;
        *isEod = 0;
        return delay;
    }
    *next = eod;
    *isEod = 1;
    return toEod;
}

// A component given as a total of smaller units is split into the larger ones when it is the only option.
bool splitTotal(int32_t *total, int32_t *larger, int32_t unit, int32_t limit, bool inclusive, bool alone) {
    if (*total < unit || (inclusive ? *total > limit : *total >= limit)) return true;
    if (!alone) return false;
    *larger += *total / unit;
    *total %= unit;
    return true;
}

} // namespace

KOVA_EXPORT uint32_t InfCS_NextRun(uint32_t Now, uint32_t EndOfDay, uint32_t Interval, uint32_t *Next,
                                   uint32_t *IsEndOfDay) {
    const uint32_t iv = Interval == 0 ? DAY : Interval;
    const uint32_t d = (EndOfDay + DAY - Now % DAY) % DAY;
    const uint32_t toEod = d == 0 ? DAY : d;
    const uint32_t r = d % iv;
    return choose(Now, r == 0 ? iv : r, EndOfDay, toEod, Next, IsEndOfDay);
}

KOVA_EXPORT uint32_t InfCS_NextRunFrom(uint32_t Now, uint32_t Base, uint32_t EndOfDay, uint32_t Interval,
                                       uint32_t *Next, uint32_t *IsEndOfDay) {
    const uint32_t iv = Interval == 0 ? DAY : Interval;
    uint32_t now = Now;
    if (now < Base) now += DAY;
    const uint32_t delay = iv - (now - Base) % iv;
    const uint32_t d = (EndOfDay + 2 * DAY - now) % DAY;
    return choose(now % DAY, delay, EndOfDay, d == 0 ? DAY : d, Next, IsEndOfDay);
}

KOVA_EXPORT int32_t InfCS_ScanOptions(const InfCS_Group *Group, int32_t IsInterval, InfCS_Time *Out) {
    int32_t h = Group->Hours, m = Group->Minutes, s = Group->Seconds;
    const uint32_t given = Group->Flags;
    if (given & INFCS_GIVEN_PACKED) {
        int32_t v = 0;
        if (given != INFCS_GIVEN_PACKED || SupPR_PackedToInt(Group->Packed, 4, &v) != 0 || v < 0) return 0;
        h = v / 10000 % 100;
        m = v / 100 % 100;
        s = v % 100;
    } else {
        const bool interval = IsInterval != 0;
        if (!splitTotal(&s, &m, 60, int32_t(DAY), interval, given == INFCS_GIVEN_SECONDS)) return 0;
        if (given == INFCS_GIVEN_SECONDS) { // the minutes of a total of seconds are split on into hours
            h += m / 60;
            m %= 60;
        }
        if (!splitTotal(&m, &h, 60, 1440, interval, given == INFCS_GIVEN_MINUTES)) return 0;
    }
    if (h < 0 || m < 0 || s < 0 || m > 59 || s > 59) return 0;
    if (IsInterval) {
        const int64_t total = int64_t(h) * 3600 + m * 60 + s;
        if (h > 24 || total < 60 || total > int64_t(DAY)) return 0;
    } else if (h > 23) {
        return 0;
    }
    *Out = {uint32_t(h), uint32_t(m), uint32_t(s)};
    return 1;
}
