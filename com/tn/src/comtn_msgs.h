// The gateway's console messages (in the terminal shell's set, 11).
#pragma once

#include <cstdint>

enum : uint32_t {
    COMTN_MSG_LISTENING = 0x02C64190u,
    COMTN_MSG_STOPPING = 0x02C65194u,
    COMTN_MSG_NO_LISTEN = 0x02C66199u,
    COMTN_MSG_LIMIT = 0x02C6719Eu,
    COMTN_MSG_INSTALLED = 0x02C681A0u,
    COMTN_MSG_BROKEN = 0x02C691A6u,
    COMTN_MSG_ENDED = 0x02C6A1A8u,
    COMTN_MSG_NOT_INSTALLED = 0x02C6B1ADu,
    COMTN_MSG_NO_REGION = 0x02C6C1B1u,
};
