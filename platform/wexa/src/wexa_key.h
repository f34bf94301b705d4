// A partner's key on the stack of the exchange that needs it, wiped when the exchange ends.
#pragma once

#include "platform/wexa/wexa_net.h"

#include <cstddef>
#include <cstdint>

namespace wexakey {

struct Wiped {
    uint8_t Bytes[WEXA_KEY_SIZE] = {};
    Wiped() = default;
    Wiped(const Wiped &) = delete;
    Wiped &operator=(const Wiped &) = delete;
    ~Wiped() {
        volatile uint8_t *b = Bytes;
        for (size_t i = 0; i < sizeof Bytes; ++i)
            b[i] = 0;
    }
};

} // namespace wexakey
