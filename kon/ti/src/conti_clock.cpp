// ASKTIME and the date and time of the EIB: a per-process cache so that the local-time conversion runs once a
// minute, and within a second the stored words are only copied.
#include "kon/ti/src/conti_clock.h"

#include "base/procwords.h"
#include "kon/ti/conti.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "sup/os/supos_clock.h"
#include "tas/ta/tasta_tca.h"

#include <array>
#include <cstring>
#include <ctime>

namespace conti {
namespace {

// Seconds from 1900 to 1970, divided by 100.
constexpr int64_t EPOCH_1900_HUNDREDS = 22089888;

// A value below 100 as two packed digits; a digit as the high four bits of a byte.
constexpr std::array<uint8_t, 100> kTwoDigits = [] {
    std::array<uint8_t, 100> t{};
    for (int i = 0; i < 100; ++i)
        t[size_t(i)] = uint8_t((i / 10) << 4 | (i % 10));
    return t;
}();
constexpr std::array<uint8_t, 10> kHighDigit = [] {
    std::array<uint8_t, 10> t{};
    for (int i = 0; i < 10; ++i)
        t[size_t(i)] = uint8_t(i << 4);
    return t;
}();

DateTimeCache processCache; // only the task thread of a process asks

} // namespace

void DateTimeCache::refresh(uint32_t seconds) {
    if (seconds == lastSecond_) return;
    lastSecond_ = seconds;
    uint32_t d = seconds - minuteStart_; // unsigned: a clock that went back starts a new minute too
    if (d >= 60) {
        const std::time_t now = std::time_t(seconds);
        std::tm local{};
        localtime_r(&now, &local);
        minuteStart_ = seconds - seconds % 60;
        d = seconds % 60;
        minute_ = local.tm_min;
        // What the zone says for this minute: right also where daylight saving is not one hour or the
        // standard offset changed since 1970.
        offset_ = -int64_t(local.tm_gmtoff);
        const int year = local.tm_year, day = local.tm_yday + 1;
        date_[0] = kTwoDigits[size_t(year / 100)];
        date_[1] = kTwoDigits[size_t(year % 100)];
        date_[2] = kTwoDigits[size_t(day / 10)];
        date_[3] = uint8_t(kHighDigit[size_t(day % 10)] | 0xC);
        time_[0] = uint8_t(local.tm_hour / 10);
        time_[1] = uint8_t(kHighDigit[size_t(local.tm_hour % 10)] | uint8_t(minute_ / 10));
    }
    time_[2] = uint8_t(kHighDigit[size_t(minute_ % 10)] | uint8_t(d / 10));
    time_[3] = uint8_t(kHighDigit[d % 10] | 0xC);
}

void packAbstime(int64_t localSeconds, uint32_t nanoseconds, uint8_t abstime[8]) {
    const int64_t q = localSeconds / 100 + EPOCH_1900_HUNDREDS, r = localSeconds % 100;
    abstime[0] = kTwoDigits[size_t(q / 100000000 % 100)];
    abstime[1] = kTwoDigits[size_t(q / 1000000 % 100)];
    abstime[2] = kTwoDigits[size_t(q / 10000 % 100)];
    abstime[3] = kTwoDigits[size_t(q / 100 % 100)];
    abstime[4] = kTwoDigits[size_t(q % 100)];
    abstime[5] = kTwoDigits[size_t(r)];
    abstime[6] = kTwoDigits[nanoseconds / 10000000 % 100];
    abstime[7] = uint8_t(kHighDigit[nanoseconds / 1000000 % 10] | 0xC);
}

} // namespace conti

KOVA_EXPORT void ConTI_EIBDateTime(uint8_t date[4], uint8_t time[4]) {
    uint32_t seconds = 0, nanoseconds = 0;
    SupOS_ClockTimeNs(&seconds, &nanoseconds);
    conti::processCache.refresh(seconds);
    std::memcpy(date, conti::processCache.date(), 4);
    std::memcpy(time, conti::processCache.time(), 4);
}

KOVA_EXPORT void ConTI_GetDateTime(int32_t withAbstime, PincaOptions *options) {
    uint32_t seconds = 0, nanoseconds = 0;
    SupOS_ClockTimeNs(&seconds, &nanoseconds);
    conti::processCache.refresh(seconds);
    EIB *eib = TasTA_MyTCA()->Task.EIBPtr.get();
    std::memcpy(eib->EIBTIME, conti::processCache.time(), 4);
    std::memcpy(eib->EIBDATE, conti::processCache.date(), 4);
    if (withAbstime == 1)
        conti::packAbstime(conti::processCache.localSeconds(seconds), nanoseconds,
                           static_cast<uint8_t *>(options->Values.ABSTIME.Ptr));
}

KOVA_EXPORT uint32_t ConTI_Ask(PincaOptions *options) {
    const bool abstime = (options->OpMask & 1u << KOVA_BIT_ASKTIME_ABSTIME) != 0;
    if (abstime && SupOS_CheckArea(options->Values.ABSTIME.Ptr, 8, 1) != QMV_OK) return QMV_ABEND;
    ConTI_GetDateTime(abstime ? 1 : 0, options);
    return QMV_OK;
}
