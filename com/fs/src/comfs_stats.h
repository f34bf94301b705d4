// Function shipping's counters: on the connection definitions of the systems a request came from or went
// to, and in the region's intersystem section.
#pragma once

#include <cstdint>

namespace comfs {

// The counters' kinds.
enum : uint32_t { STAT_RECEIVED = 0, STAT_SHIPPED = 1, STAT_CHAINED = 2 };
// The item id of kind for request class Class (START NOCHECK counts as interval control); 0 for none.
uint32_t statItem(int32_t Class, uint32_t kind);
// Adds delta to item id of the connection definition of SysId, then (Region) of the region section.
void countOn(const char *SysId, uint32_t id, int32_t delta);
void countRegion(uint32_t id, int32_t delta);
// The requester's count after a request of Class to SysId with NoCheckCount STARTs sent ahead of it.
void writeStats(const char *SysId, int32_t Class, uint32_t NoCheckCount);

} // namespace comfs
