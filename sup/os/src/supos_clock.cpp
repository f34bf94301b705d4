// The clock of trace records, symptom records and message headers: the toolkit's current time, whose
// resolution is a microsecond, so the nanosecond forms are always multiples of 1000. Not traced: the trace
// itself stamps its records with these.
#include "sup/os/supos_clock.h"

#include "platform/toolkit/ombrix.h"

namespace {

drav_Time now() {
    drav_Time t = {0, 0};
    if (drav_GetTime(&t) != DRAV_OK) t = {0, 0};
    return t;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_ClockSeconds(void) {
    return static_cast<uint32_t>(now().tv_sec);
}

KOVA_EXPORT uint32_t SupOS_ClockNanoSeconds(void) {
    return static_cast<uint32_t>(now().tv_usec) * 1000u;
}

KOVA_EXPORT void SupOS_ClockTimeNs(uint32_t *seconds, uint32_t *nanoseconds) {
    const drav_Time t = now();
    if (seconds != nullptr) *seconds = static_cast<uint32_t>(t.tv_sec);
    if (nanoseconds != nullptr) *nanoseconds = static_cast<uint32_t>(t.tv_usec) * 1000u;
}

KOVA_EXPORT void SupOS_ClockTimeUs(uint32_t *seconds, uint32_t *microseconds) {
    const drav_Time t = now();
    if (seconds != nullptr) *seconds = static_cast<uint32_t>(t.tv_sec);
    if (microseconds != nullptr) *microseconds = static_cast<uint32_t>(t.tv_usec);
}
