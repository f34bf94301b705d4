// The least the run of a task needs of interval control until it is built: no task is started by it (start
// type 0, no notification taken), the task's date and time from the local clock, and a start request that
// is checked and accepted but not kept (so CLAM's next run is not scheduled, and CLAM goes on).
#include "kon/ti/conti.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> said{false};
void notBuilt() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("interval control's task services");
}

uint8_t bcd(int32_t value) {
    return uint8_t(((value / 10) % 10) << 4 | (value % 10));
}

} // namespace

KOVA_EXPORT int32_t ConTI_GetStartType(void) {
    notBuilt();
    return 0;
}

KOVA_EXPORT uint32_t ConTI_NotifyAsyncStart(void) {
    notBuilt();
    return 1;
}

void ConTI_PackDateTime(int32_t yearSince1900, int32_t yearDay, int32_t hour, int32_t minute, int32_t second,
                        uint8_t date[4], uint8_t time[4]) {
    const int32_t century = yearSince1900 / 100, year = yearSince1900 % 100, day = yearDay + 1;
    date[0] = bcd(century);
    date[1] = bcd(year);
    date[2] = bcd(day / 10);
    date[3] = uint8_t((day % 10) << 4 | 0xC);
    // 0HHMMSS+: a zero digit leads, so the digits move half a byte to the right.
    const uint32_t hms = uint32_t(hour) * 10000 + uint32_t(minute) * 100 + uint32_t(second);
    uint32_t packed = 0xC;
    for (int shift = 4, v = int(hms); shift <= 28; shift += 4, v /= 10)
        packed |= uint32_t(v % 10) << shift;
    time[0] = uint8_t(packed >> 24);
    time[1] = uint8_t(packed >> 16);
    time[2] = uint8_t(packed >> 8);
    time[3] = uint8_t(packed);
}

KOVA_EXPORT void ConTI_GetDateTime(uint8_t date[4], uint8_t time[4]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ConTI_PackDateTime(local.tm_year, local.tm_yday, local.tm_hour, local.tm_min, local.tm_sec, date, time);
}

KOVA_EXPORT uint32_t ConTI_RequestRun(const char *tranId, int32_t hours, int32_t minutes, int32_t seconds,
                                      uint32_t) {
    if (tranId == nullptr || tranId[0] == '\0' || hours < 0 || minutes < 0 || seconds < 0)
        return CONTI_RC_REFUSED;
    const int64_t total = int64_t(hours) * 3600 + int64_t(minutes) * 60 + seconds;
    if (total >= CONTI_INTERVAL_LIMIT) return CONTI_RC_REFUSED;
    KOVA_NOT_BUILT("ConTI_RequestRun");
    return 0;
}
