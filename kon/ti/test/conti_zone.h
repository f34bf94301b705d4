// The process's time zone for one test (the POSIX TZ text given, the old one back at the end), and the
// real-time clock's seconds.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace contitest {

class Zone {
  public:
    explicit Zone(const char *tz) {
        if (const char *old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    Zone(const Zone &) = delete;
    Zone &operator=(const Zone &) = delete;

  private:
    std::string old_;
    bool had_ = false;
};

// The seconds of the real-time clock the region reads: time() can still show the last second.
inline std::time_t realNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

// New York: five hours west in winter, four in summer.
inline constexpr const char *kNewYork = "EST5EDT,M3.2.0,M11.1.0";

} // namespace contitest
