// Toolkit time: {seconds since 1970, microseconds} from the real-time clock, differences of two such times,
// and the conversion to seconds and local calendar fields. Seconds are 32-bit, as the region's records keep
// them: they wrap in 2038.

#include "ombrix_internal.h"

#include <cstdint>

const drav_Time drav_alarmMaxTime = {INT32_MAX, 999999};

OMBRIX_EXPORT drav_status_t drav_GetTime(drav_Time *time) {
    if (time == nullptr) return DRAV_STATUS_INVALID;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time->tv_sec = static_cast<int32_t>(now.tv_sec);
    time->tv_usec = static_cast<int32_t>(now.tv_nsec / 1000);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_SubtractTime(const drav_Time *a, const drav_Time *b, drav_Time *difference) {
    if (a == nullptr || b == nullptr || difference == nullptr) return DRAV_STATUS_INVALID;
    int64_t usec = (static_cast<int64_t>(a->tv_sec) - b->tv_sec) * 1000000 + (a->tv_usec - b->tv_usec);
    int64_t sec = usec / 1000000;
    int64_t rest = usec % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --sec;
    }
    difference->tv_sec = static_cast<int32_t>(sec);
    difference->tv_usec = static_cast<int32_t>(rest);
    return DRAV_OK;
}

OMBRIX_EXPORT int64_t drav_TimeToANSI(const drav_Time *time, struct tm *calendar) {
    if (time == nullptr) return -1;
    time_t seconds = time->tv_sec;
    if (calendar != nullptr) localtime_r(&seconds, calendar);
    return seconds;
}
