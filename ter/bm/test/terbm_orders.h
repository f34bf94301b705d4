// The 3270 orders of the ASCII form that tests write streams with.
#pragma once

#include "ter/bm/terbm_stream.h"

#include <cstdint>
#include <string>

namespace terbmtest {

// The two address characters of screen position at (12-bit coding), as a cursor address.
inline std::string address(uint16_t at) {
    uint8_t a[2];
    TerBM_StoreAddress(at, a);
    return std::string(reinterpret_cast<const char *>(a), 2);
}

// Set buffer address: the order and screen position at.
inline std::string sba(uint16_t at) {
    return std::string("\x11", 1) + address(at);
}

} // namespace terbmtest
