// The telnet codes the 3270 sides of the tree speak (RFC 854 and 855, the options of RFC 856, 885 and 1091,
// TN3270E of RFC 2355): the LU0 runtime's TN3270E client and the tests' TN3270 server.
#pragma once

#include <cstdint>

namespace kovatelnet {

enum : uint8_t {
    IAC = 0xFF,
    DONT = 0xFE,
    DO = 0xFD,
    WONT = 0xFC,
    WILL = 0xFB,
    SB = 0xFA,
    SE = 0xF0,
    EOR = 0xEF,
    OPT_BINARY = 0x00,
    OPT_TTYPE = 0x18,
    OPT_EOR = 0x19,
    OPT_TN3270E = 0x28,
};

} // namespace kovatelnet
