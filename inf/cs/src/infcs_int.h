// Statistics control's own parts: its messages, the statistics clock's time of day, the statistics file of
// the region, CAUT's request, and the saving of the settings.
#pragma once

#include "inf/cs/infcs.h"

#include <cstdint>

namespace infcs {

constexpr uint32_t COMPONENT = 53;
constexpr int32_t RESTART_MODULE = 53;
constexpr uint32_t DAY = 86400;

inline uint32_t seconds(const InfCS_Time &t) {
    return t.Hours * 3600 + t.Minutes * 60 + t.Seconds;
}
inline InfCS_Time timeOf(uint32_t s) {
    return {s / 3600 % 24, s / 60 % 60, s % 60};
}

// The statistics control area; before region start made it the task abends (A57A).
InfCS_Control &area(uint32_t msn);
// The local time of day of the statistics clock, 0 to 86399.
uint32_t timeOfDay();
// The region's statistics file (StatFile as region start made it absolute).
const char *statFile();
// Requests CAUT in delay seconds: ConTI_RequestRun's result; a failure is logged.
uint32_t requestCAUT(uint32_t delay);
// Saves the control area as the warm-start record; a failure halts the region (U5310).
void save(const InfCS_Control &c);
// A production of every category to the statistics file.
uint32_t produceAll(uint32_t outputType, uint32_t kind);

} // namespace infcs
