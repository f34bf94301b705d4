// The listener's event trace records (component 44): 1 a connection shut down, 2 a message received, 3 a
// buffer sent, 4 the connection and session a message belongs to, 5 and 6 a connection served and ended.
// Records of the bytes never carry a password: the password subfield of an attach is blanked in the copy.
#include "comip_listener.h"

#include "inf/tr/inftr.h"

#include <algorithm>
#include <cstring>

namespace comip {

namespace {

constexpr uint32_t EVENT_DATA_MAX = 4032;
constexpr uint8_t EBCDIC_BLANK = 0x40, SUBFIELD_PASSWORD = 0x01;

// Blanks the password subfield data of the FMH-5 at p (available bytes there), if it is one.
void blankPassword(uint8_t *p, uint32_t available) {
    if (available < 10 || (p[1] & 0x7F) != 0x05 || p[2] != 0x02 || p[3] != 0xFF) return;
    const uint32_t length = std::min<uint32_t>(p[0], available), tpn = p[9];
    if (11 + tpn > length) return;
    const uint32_t end = std::min(length, 11 + tpn + p[10 + tpn]);
    for (uint32_t at = 11 + tpn; at + 2 <= end && p[at] >= 1; at += 1 + p[at])
        if (p[at + 1] == SUBFIELD_PASSWORD)
            std::memset(p + at + 2, EBCDIC_BLANK, std::min<uint32_t>(p[at] - 1, end - at - 2));
}

} // namespace

void eventWords(uint32_t event, uint32_t a, uint32_t b) {
    const uint32_t words[2] = {a, b};
    INFTR_EVENT(COMPONENT_IP, event, sizeof words, words);
}

void eventWords(uint32_t event, uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t words[3] = {a, b, c};
    INFTR_EVENT(COMPONENT_IP, event, sizeof words, words);
}

void eventBytes(uint32_t event, const void *bytes, uint32_t length, bool message) {
    if (!INFTR_WANTED(COMPONENT_IP, INFTR_CLASS_EVENT) || bytes == nullptr) return;
    uint8_t copy[EVENT_DATA_MAX];
    const uint32_t n = std::min(length, EVENT_DATA_MAX);
    std::memcpy(copy, bytes, n);
    if (!message)
        blankPassword(copy, n);
    else if (n > COMIP_HEADER_LENGTH && (copy[9] & COMIP_RH0_FMH) != 0)
        blankPassword(copy + COMIP_HEADER_LENGTH, n - COMIP_HEADER_LENGTH);
    InfTR_TraceEvent(COMPONENT_IP, event, n, copy);
}

} // namespace comip
