// The start data of an attach that the TCP/IP listener schedules: the scheduler's input block (request type
// attach) whose 62-byte data part is the attach block, written by the receive thread and read by the back
// end's provider. Numbers in machine order, addresses and ports in network order, at these offsets of the
// data part (unaligned: read and written with memcpy).
#pragma once

#include "kon/ts/conts_input.h"

#include <cstdint>

enum : uint32_t {
    COMIP_ATTACH_MARKER = 1,       // '?': a TCP/IP attach
    COMIP_ATTACH_KEY = 2,          // listener pid, connection, session id, serial (16 bytes)
    COMIP_ATTACH_HANDLE = 18,      // the transport session handle (12 bytes)
    COMIP_ATTACH_LOCAL_ADDR = 30,  // this side's IPv4 address
    COMIP_ATTACH_REMOTE_ADDR = 34, // the partner's
    COMIP_ATTACH_LOCAL_PORT = 38,
    COMIP_ATTACH_REMOTE_PORT = 40,
    COMIP_ATTACH_LISTENER = 42, // the listener's name, NUL-terminated (13 bytes)
    COMIP_ATTACH_PIPE = 58,     // 1 when the listener definition names a pipe
    COMIP_ATTACH_LENGTH = 62,   // the data part's length
    COMIP_START_DATA_LENGTH = CONTS_INPUT_HEADER + COMIP_ATTACH_LENGTH + 3,
};
static_assert(COMIP_START_DATA_LENGTH == 329);
