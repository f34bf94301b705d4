// The date and time a process hands its tasks: EIBDATE and EIBTIME rebuilt once a second and the local
// conversion done once a minute, and the packed ABSTIME of a moment.
#pragma once

#include <cstdint>

namespace conti {

class DateTimeCache {
  public:
    // Brings the cache to seconds (since 1970): a new second rebuilds the seconds digits of the time, a new
    // minute (or a clock that went back) the date, the hour and minute and the offset in force.
    void refresh(uint32_t seconds);
    const uint8_t *date() const { return date_; }
    const uint8_t *time() const { return time_; }
    // Local seconds since 1970 at seconds, by the offset in force.
    int64_t localSeconds(uint32_t seconds) const { return int64_t(seconds) - offset_; }

  private:
    uint32_t lastSecond_ = 0;
    uint32_t minuteStart_ = 0;
    int32_t minute_ = 0;
    int64_t offset_ = 0; // seconds west of UTC in force in the cached minute
    uint8_t date_[4] = {};
    uint8_t time_[4] = {};
};

// The 8 bytes of ABSTIME for local seconds since 1970 and the nanoseconds of the second.
void packAbstime(int64_t localSeconds, uint32_t nanoseconds, uint8_t abstime[8]);

} // namespace conti
