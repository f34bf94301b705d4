// What the remote scheduler's sources share: its component, its messages and the connection hold.
#pragma once

#include "inf/ev/infev.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_hold.h"
#include "sup/er/super.h"

#include <cstdint>

namespace comrs {

constexpr int32_t COMPONENT = 32;

// Adds length to a monitored task's count of bytes sent on intersystem conversations (count
// INFEV_COUNT_CONV_BYTES_OUT) or received (INFEV_COUNT_CONV_BYTES_IN).
inline void countBytes(uint32_t count, uint32_t length) {
    if (TCA_Task *monitored = InfEV_MonitoredTask()) InfEV_AddCount(monitored, count, length);
}

// The connection entry of SysId held for change in place, or none.
inline RegDC_Hold holdConnection(const char *SysId) {
    uint32_t rc = 0;
    return RegDC_Hold::byKey(RegCO_Front, SysId, 1, &rc);
}

} // namespace comrs
