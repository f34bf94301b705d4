// An IPv4 address as dotted-quad text, written without the C library's formatting: a mirror's attach names
// its partner's address every time, where inet_ntop's printf path costs more than the rest of the attach's
// look-up. Internal to the TCP/IP listener.
#pragma once

#include <cstdint>
#include <cstring>

namespace comip {

constexpr size_t DOTTED_QUAD_SIZE = 16; // "255.255.255.255" and its zero

// The address in network byte order (as an in_addr holds it) into text, zero-ended.
inline void dottedQuad(uint32_t networkOrder, char (&text)[DOTTED_QUAD_SIZE]) {
    uint8_t octets[4];
    std::memcpy(octets, &networkOrder, 4);
    char *at = text;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = octets[i];
        if (v >= 100) *at++ = char('0' + v / 100);
        if (v >= 10) *at++ = char('0' + v / 10 % 10);
        *at++ = char('0' + v % 10);
        *at++ = i < 3 ? '.' : '\0';
    }
}

} // namespace comip
