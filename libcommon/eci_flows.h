// The TCP/IP flows of libcommon's external-call client, shared by its install and LINK (eci.cpp) and its
// terminals and conversations (eci_conv.cpp): names in EBCDIC, the transmission header, attaches, records,
// the install exchange's messages, and bounded reads of the region's messages with its pings answered.
#pragma once

#include "kova_eci.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <utility>
#include <vector>

namespace kovaeci {
struct RpcLink;
}

// An installed client: its TCP/IP connection to the listener, or (rpc set) its RPC client (eci_rpc.cpp).
struct ncl_binding;

struct KovaEci {
    int fd = -1;
    char applid[9] = {};
    uint16_t nextSession = 1;
    kovaeci::RpcLink *rpc = nullptr;
};

namespace kovaeci {

using Bytes = std::vector<uint8_t>;

constexpr int ANSWER_MS = 60000;      // the longest wait for one message of the region
constexpr size_t MESSAGE_MAX = 70000; // a LINK's reply fits well inside
constexpr uint16_t GDS_APPLICATION = 0x12FF, GDS_SYSTEM = 0x12F2; // the mirror answers in a system record
constexpr size_t NONCE = 16, PROOF = 32, KEY = 32;
constexpr size_t CODEPAGE_MAX = 10; // an install request's code page, short code or name
enum : uint8_t { CTL_PING = 0x02, CTL_REPLY = 0x04, RH0_FMH = 0x08, RH2_CEB = 0x01 };

// EBCDIC of the characters a name may hold; 0 for any other.
inline uint8_t toEbcdic(char c) {
    if (c >= 'A' && c <= 'I') return uint8_t(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return uint8_t(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return uint8_t(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') return uint8_t(0xF0 + (c - '0'));
    switch (c) {
    case '@':
        return 0x7C;
    case '#':
        return 0x7B;
    case '$':
        return 0x5B;
    case ' ':
        return 0x40;
    default:
        return 0;
    }
}

inline char fromEbcdic(uint8_t e) {
    for (const char *c = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@#$ "; *c != '\0'; ++c)
        if (toEbcdic(*c) == e) return *c;
    return '?';
}

// A name of 1 to max characters a name may hold, in EBCDIC: false when it is none.
inline bool ebcdicName(const char *name, size_t max, Bytes *out) {
    const size_t n = name != nullptr ? strnlen(name, max + 1) : 0;
    if (n == 0 || n > max) return false;
    out->clear();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t e = toEbcdic(name[i]);
        if (e == 0 || e == 0x40) return false;
        out->push_back(e);
    }
    return true;
}

inline void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
inline uint32_t get16(const uint8_t *p) {
    return uint32_t(p[0]) << 8 | p[1];
}
inline uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The transmission header in front of body.
inline Bytes framed(uint16_t session, uint8_t control, uint8_t rh0, uint8_t rh2, const Bytes &body) {
    Bytes m(12);
    put32(m.data(), uint32_t(12 + body.size()));
    put16(m.data() + 6, session);
    m[8] = control, m[9] = rh0, m[10] = 0x90, m[11] = rh2;
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// The FMH-5 attach of the transaction tpn (four EBCDIC bytes), mapped, at sync level none or confirm.
inline Bytes attach(const Bytes &tpn, bool confirm) {
    Bytes a = {
        uint8_t(10 + tpn.size()), 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, uint8_t(confirm ? 0x40 : 0),
        uint8_t(tpn.size())};
    a.insert(a.end(), tpn.begin(), tpn.end());
    return a;
}

// One application record (a single segment: what this client sends is short).
inline Bytes record(const Bytes &data) {
    Bytes r(4);
    put16(r.data(), uint32_t(data.size() + 4));
    put16(r.data() + 2, GDS_APPLICATION);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// An install exchange message of a client: its header and records {id, value}.
inline Bytes installMessage(uint8_t type, const std::vector<std::pair<uint8_t, Bytes>> &records) {
    Bytes m = {0, 0, 0, 12, 1, type, 0, 0, 0, 0, 0, uint8_t(records.size())};
    for (const auto &[id, value] : records) {
        uint8_t head[5];
        put32(head, uint32_t(value.size() + 5));
        head[4] = id;
        m.insert(m.end(), head, head + 5);
        m.insert(m.end(), value.begin(), value.end());
    }
    return m;
}

inline const Bytes CCIN = {0xC3, 0xC3, 0xC9, 0xD5};
inline const Bytes CPMI = {0xC3, 0xD7, 0xD4, 0xC9};

inline bool sendAll(int fd, const Bytes &m) {
    size_t at = 0;
    while (at < m.size()) {
        const ssize_t n = send(fd, m.data() + at, m.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

inline int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Exactly n bytes by the deadline: KOVA_ECI_OK, KOVA_ECI_ETIMEOUT or KOVA_ECI_ECONNECT.
inline int readExactly(int fd, uint8_t *into, size_t n, int64_t deadline) {
    size_t at = 0;
    while (at < n) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) return KOVA_ECI_ETIMEOUT;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return KOVA_ECI_ETIMEOUT;
        const ssize_t got = recv(fd, into + at, n - at, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return KOVA_ECI_ECONNECT;
        at += size_t(got);
    }
    return KOVA_ECI_OK;
}

// The region's next message, answering the connection's pings meanwhile.
inline int readMessage(KovaEci *c, Bytes *m, int64_t deadline) {
    for (;;) {
        uint8_t header[12];
        if (const int rc = readExactly(c->fd, header, sizeof header, deadline)) return rc;
        const uint32_t total = get32(header);
        if (total < 12 || total > MESSAGE_MAX || header[10] != 0x90) return KOVA_ECI_EPROTOCOL;
        m->assign(header, header + 12);
        m->resize(total);
        if (const int rc = readExactly(c->fd, m->data() + 12, total - 12, deadline)) return rc;
        if (total == 12 && (header[8] & CTL_PING) != 0) {
            Bytes reply(header, header + 12);
            reply[8] = CTL_REPLY;
            if (!sendAll(c->fd, reply)) return KOVA_ECI_ECONNECT;
            continue;
        }
        return KOVA_ECI_OK;
    }
}

// The install message inside a message of the region (its record after the header): its body, or empty.
inline Bytes installBody(const Bytes &m) {
    uint8_t data[4096];
    size_t n = 0;
    uint32_t sense = 0;
    int last = 0;
    if (kova_eci_read_message(m.data(), m.size(), get16(m.data() + 6), data, sizeof data, &n, &sense,
                              &last) != 1 ||
        n < 12 || get32(data) != 12)
        return {};
    return Bytes(data, data + n);
}

// The value of record id of an install message body, or empty.
inline Bytes installRecord(const Bytes &body, uint8_t id) {
    const size_t count = get16(body.data() + 10);
    size_t at = 12;
    for (size_t i = 0; i < count && body.size() - at >= 5; ++i) {
        const size_t len = get32(body.data() + at);
        if (len < 5 || len > body.size() - at) break;
        if (body[at + 4] == id) return Bytes(body.begin() + long(at) + 5, body.begin() + long(at + len));
        at += len;
    }
    return {};
}

// The client's transport. A message of session with the RH bytes rh0 and rh2 and body (what follows the
// 12-byte transmission header): KOVA_ECI_OK or KOVA_ECI_ECONNECT.
int sendBody(KovaEci *c, uint16_t session, uint8_t rh0, uint8_t rh2, const Bytes &body);
// The region's next message of session (any with ANY_SESSION) as the TCP/IP flows carry it, by deadline.
constexpr uint32_t ANY_SESSION = 0x10000;
int nextOf(KovaEci *c, uint32_t session, Bytes *m, int64_t deadline);
// The same over an RPC client (eci_rpc.cpp).
int rpcSend(KovaEci *c, uint16_t session, uint8_t rh0, uint8_t rh2, const Bytes &body);
int rpcNext(KovaEci *c, uint32_t session, Bytes *m, int64_t deadline);
// The RPC client's binding to the region's listener, or null (eci_rpc.cpp).
::ncl_binding *rpcListener(const KovaEci *c);
// Uninstalls an RPC client and frees it (eci_rpc.cpp).
int rpcClose(KovaEci *c);
// Whether c is an open client.
inline bool usable(const KovaEci *c) {
    return c != nullptr && (c->fd >= 0 || c->rpc != nullptr);
}
// A text of 1 to max printable characters in EBCDIC, appended to out: false when it is none (eci_conv.cpp).
bool printableEbcdic(const char *text, size_t max, Bytes *out);
// The 32-byte key of 64 hex digits.
bool hexKey(const char *text, uint8_t *key);
// The install exchange on c's transport (applid in EBCDIC, proving key): KOVA_ECI_OK, or why not.
int install(KovaEci *c, const Bytes &applid, const uint8_t *key);
// A client's next session id.
inline uint16_t newSession(KovaEci *c) {
    const uint16_t s = c->nextSession;
    c->nextSession = uint16_t(c->nextSession == 0x7FFF ? 1 : c->nextSession + 1);
    return s;
}

} // namespace kovaeci
