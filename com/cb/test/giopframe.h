// GIOP messages as a client writes them, in either byte order, for the tests of the IIOP listener.
#pragma once

#include "com/cb/comcb_giop.h"

#include <cstdint>
#include <string>

namespace giopframe {

class Message {
  public:
    Message(uint8_t minor, uint8_t type, bool little) : little_(little) {
        s_ = std::string("GIOP") + char(1) + char(minor) + char(little ? 1 : 0) + char(type) +
             std::string(4, '\0');
    }
    Message &align(size_t a) {
        while (s_.size() % a != 0)
            s_.push_back('\0');
        return *this;
    }
    Message &octet(uint8_t v) {
        s_.push_back(char(v));
        return *this;
    }
    Message &u16(uint16_t v) {
        align(2);
        return little_ ? octet(uint8_t(v)).octet(uint8_t(v >> 8)) : octet(uint8_t(v >> 8)).octet(uint8_t(v));
    }
    Message &u32(uint32_t v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            octet(uint8_t(v >> (little_ ? 8 * i : 24 - 8 * i)));
        return *this;
    }
    Message &octets(const std::string &bytes) {
        u32(uint32_t(bytes.size()));
        s_ += bytes;
        return *this;
    }
    Message &string(const std::string &text) { return octets(text + '\0'); }
    // The whole message, its size in the head.
    std::string done() const {
        std::string out = s_;
        const uint32_t size = uint32_t(out.size() - COMCB_GIOP_HEADER);
        for (int i = 0; i < 4; ++i)
            out[8 + size_t(i)] = char(size >> (little_ ? 8 * i : 24 - 8 * i));
        return out;
    }

  private:
    bool little_;
    std::string s_;
};

// A Request of operation op to key, in version minor, ready for its arguments.
inline Message request(uint8_t minor, bool little, uint32_t id, const std::string &key,
                       const std::string &op) {
    Message m(minor, COMCB_GIOP_REQUEST, little);
    if (minor < 2) {
        m.u32(1).u32(7).octets("ctx"); // one service context
        m.u32(id).octet(1);
        if (minor == 1) m.octet(0).octet(0).octet(0);
        m.octets(key).string(op).octets("");
    } else {
        m.u32(id).octet(3).octet(0).octet(0).octet(0);
        m.u16(0).octets(key).string(op).u32(0);
        m.align(8);
    }
    return m;
}

} // namespace giopframe
