// What the remote scheduler's sources share: its component, its messages and the connection hold.
#pragma once

#include "inf/ev/infev.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_hold.h"
#include "sup/er/super.h"

#include <cstdint>

namespace comrs {

constexpr int32_t COMPONENT = 32;

enum : SupER_MessageNumber {
    MSG_CONV_FAILED = 0x08001005u,       // QMV032001E
    MSG_REPLY_NOT_SENT = 0x08002009u,    // QMV032002E
    MSG_REJECTED = 0x0800300Du,          // QMV032003E
    MSG_OWN_TERMINAL = 0x08005015u,      // QMV032005E
    MSG_MALFORMED = 0x08006019u,         // QMV032006E
    MSG_NO_TERMINAL_THERE = 0x0800701Du, // QMV032007E
    MSG_BAD_REQUEST = 0x08008021u,       // QMV032008E
    MSG_NO_TRAN_HERE = 0x08009025u,      // QMV032009E
    MSG_RETRY = 0x0800A029u,             // QMV032010E
    MSG_NO_CONVERTER = 0x0800B031u,      // QMV032012E
    MSG_NOT_CONVERTED = 0x0800C035u,     // QMV032013E
    MSG_OWN_SYSTEM = 0x0800D039u,        // QMV032014E
    MSG_NO_TRAN_THERE = 0x0800E055u,     // QMV032021E
    MSG_NO_TERMINAL_HERE = 0x0800F059u,  // QMV032022E
    MSG_NO_CONNECTION = 0x08010061u,     // QMV032024E
    MSG_STALE_TERMINAL = 0x08011065u,    // QMV032025E
    MSG_NO_CRSR = 0x08012069u,           // QMV032026E
    MSG_UNREACHABLE = 0x0801306Cu,       // QMV032027W
    MSG_REACHABLE = 0x08014070u,         // QMV032028W
    MSG_DYNAMIC_PASSED = 0x08016079u,    // QMV032030E
    MSG_NOT_SCHEDULED = 0x0801707Du,     // QMV032031E
};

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
