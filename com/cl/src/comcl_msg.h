// The install exchange message's pieces, shared by the request's builder, the reply's reader and CCIN: the
// header's fields, big-endian numbers and EBCDIC text records.
#pragma once

#include "com/su/comsu.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace comcl {

enum : uint8_t {
    PARM_SYSID = 1,
    PARM_PORT = 2,
    PARM_CODEPAGE = 3,
    PARM_CLIENT = 4,   // a client's level and option word
    PARM_SECURITY = 9, // to a client: whether sign-on needs a user id and a password
    PARM_APPLID = 10,
    PARM_OPTION = 12,
    PARM_NONCE = 20, // the sender's nonce (16 bytes)
    PARM_PROOF = 21, // the sender's proof (32 bytes)
};
// A challenge carries the installing side's nonce and proof, a proof message the requester's proof: both
// between the request and the reply.
enum : uint8_t { KIND_REGION = 2, TYPE_INSTALL = 1, TYPE_REPLY = 2, TYPE_CHALLENGE = 5, TYPE_PROOF = 6 };
// A request of kind 1 or 3 is a client's.
inline bool clientKind(uint8_t kind) {
    return kind == 1 || kind == 3;
}
// Header offsets.
enum : uint32_t {
    AT_KIND = 4,
    AT_TYPE = 5,
    AT_RESERVED = 6,
    AT_CLASS = 7,
    AT_CODE = 8,
    AT_COUNT = 10,
    HEADER = 12
};

inline void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
inline uint32_t get32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A text record: id, then text (at most max characters) in EBCDIC; its length, or 0 when it cannot convert.
inline uint32_t putText(uint8_t *at, uint8_t id, const char *text, uint32_t max, uint32_t *rc) {
    const uint32_t n = uint32_t(strnlen(text, max));
    *rc = n > 0 ? ComSU_ConvertA2E(text, reinterpret_cast<char *>(at + 5), n) : 0;
    put32(at, n + 5);
    at[4] = id;
    return n + 5;
}

// A record's text in ASCII, cut at its first blank: 0, or the converter's code (also for a value longer
// than max).
inline uint32_t getText(const uint8_t *value, uint32_t length, uint32_t max, char *out) {
    out[0] = '\0';
    if (length > max) return COMSU_ENO_CONVERTER;
    if (length > 0) {
        if (const uint32_t rc = ComSU_ConvertE2A(reinterpret_cast<const char *>(value), out, length))
            return rc;
    }
    out[length] = '\0';
    if (char *blank = std::strchr(out, ' ')) *blank = '\0';
    return 0;
}

// What a CCIN task has to say at its end: the reply's response, an abend pending.
struct Outcome {
    uint8_t Class = 0;
    uint16_t Code = 0;
    uint32_t Result = 0;
    // A client's sign-on: whether it needs a user id and a password (the reply's security record).
    uint8_t UserIdRequired = 0, PasswordRequired = 0;
    char Abend[5] = "";
    char Text[256] = "";
    void set(uint8_t cls, uint16_t code, uint32_t result) {
        Class = cls;
        Code = code;
        Result = result;
    }
    template <typename... A> void pend(const char *abend, const char *format, A... args) {
        std::snprintf(Abend, sizeof Abend, "%s", abend);
        std::snprintf(Text, sizeof Text, format, args...);
    }
};

} // namespace comcl
