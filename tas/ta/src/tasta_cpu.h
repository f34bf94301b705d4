// The runaway check's arithmetic: milliseconds of CPU time from base to now, borrowing a second when the
// microseconds went below zero.
#pragma once

#include <cstdint>

inline uint32_t TasTA_CPUUsedMs(int32_t baseSeconds, int32_t baseMicros, int32_t seconds, int32_t micros) {
    int32_t ds = seconds - baseSeconds;
    int32_t dus = micros - baseMicros;
    if (dus < 0) {
        --ds;
        dus += 1000000;
    }
    return uint32_t(ds * 1000 + dus / 1000);
}
