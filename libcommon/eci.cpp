// The external-call client. It speaks the region's TCP/IP flows: the install exchange with CCIN (the
// client's nonce, the region's challenge proven before this side's proof goes, the reply), a LINK shipped to
// the mirror CPMI with SYNCONRETURN on a session of its own, and the uninstall. Everything the region sends
// is read within the bytes that came, and every wait is bounded.
#include "kova_eci.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

struct KovaEci {
    int fd = -1;
    char applid[9] = {};
    uint16_t nextSession = 1;
};

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int ANSWER_MS = 60000;      // the longest wait for one message of the region
constexpr size_t MESSAGE_MAX = 70000; // a LINK's reply fits well inside
constexpr uint16_t GDS_APPLICATION = 0x12FF, GDS_SYSTEM = 0x12F2; // the mirror answers in a system record
constexpr size_t NONCE = 16, PROOF = 32, KEY = 32;
enum : uint8_t { CTL_PING = 0x02, CTL_REPLY = 0x04, RH0_FMH = 0x08, RH2_CEB = 0x01 };

// EBCDIC of the characters a name may hold; 0 for any other.
uint8_t toEbcdic(char c) {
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

char fromEbcdic(uint8_t e) {
    for (const char *c = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@#$ "; *c != '\0'; ++c)
        if (toEbcdic(*c) == e) return *c;
    return '?';
}

// A name of 1 to max characters a name may hold, in EBCDIC: false when it is none.
bool ebcdicName(const char *name, size_t max, Bytes *out) {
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

void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
uint32_t get16(const uint8_t *p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The transmission header in front of body.
Bytes framed(uint16_t session, uint8_t control, uint8_t rh0, uint8_t rh2, const Bytes &body) {
    Bytes m(12);
    put32(m.data(), uint32_t(12 + body.size()));
    put16(m.data() + 6, session);
    m[8] = control, m[9] = rh0, m[10] = 0x90, m[11] = rh2;
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// The FMH-5 attach of the transaction tpn (four EBCDIC bytes), mapped, at sync level none or confirm.
Bytes attach(const Bytes &tpn, bool confirm) {
    Bytes a = {
        uint8_t(10 + tpn.size()), 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, uint8_t(confirm ? 0x40 : 0),
        uint8_t(tpn.size())};
    a.insert(a.end(), tpn.begin(), tpn.end());
    return a;
}

// One application record (a single segment: what this client sends is short).
Bytes record(const Bytes &data) {
    Bytes r(4);
    put16(r.data(), uint32_t(data.size() + 4));
    put16(r.data() + 2, GDS_APPLICATION);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// An install exchange message of a client: its header and records {id, value}.
Bytes installMessage(uint8_t type, const std::vector<std::pair<uint8_t, Bytes>> &records) {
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

const Bytes CCIN = {0xC3, 0xC3, 0xC9, 0xD5};
const Bytes CPMI = {0xC3, 0xD7, 0xD4, 0xC9};

bool sendAll(int fd, const Bytes &m) {
    size_t at = 0;
    while (at < m.size()) {
        const ssize_t n = send(fd, m.data() + at, m.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Exactly n bytes by the deadline: KOVA_ECI_OK, KOVA_ECI_ETIMEOUT or KOVA_ECI_ECONNECT.
int readExactly(int fd, uint8_t *into, size_t n, int64_t deadline) {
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
int readMessage(KovaEci *c, Bytes *m, int64_t deadline) {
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
Bytes installBody(const Bytes &m) {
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
Bytes installRecord(const Bytes &body, uint8_t id) {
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

// The proof of a side over both nonces, as the region computes it.
Bytes proofOf(const uint8_t *key, bool requester, const Bytes &requesterNonce, const Bytes &acceptorNonce) {
    std::string text = requester ? "kova install requester" : "kova install acceptor ";
    text.push_back('\0');
    text.append(reinterpret_cast<const char *>(requesterNonce.data()), requesterNonce.size());
    text.append(reinterpret_cast<const char *>(acceptorNonce.data()), acceptorNonce.size());
    Bytes mac(PROOF);
    unsigned int n = PROOF;
    HMAC(EVP_sha256(), key, int(KEY), reinterpret_cast<const uint8_t *>(text.data()), text.size(), mac.data(),
         &n);
    return mac;
}

bool hexKey(const char *text, uint8_t *key) {
    if (text == nullptr || strnlen(text, 2 * KEY + 1) != 2 * KEY) return false;
    for (size_t i = 0; i < KEY; ++i) {
        unsigned v = 0;
        for (int j = 0; j < 2; ++j) {
            const char c = text[2 * i + size_t(j)];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            v = v * 16 + unsigned(d);
        }
        key[i] = uint8_t(v);
    }
    return true;
}

// The install exchange on c's connection: KOVA_ECI_OK, or why not.
int install(KovaEci *c, const Bytes &applid, const uint8_t *key) {
    Bytes nonce(NONCE);
    if (RAND_bytes(nonce.data(), int(NONCE)) != 1) return KOVA_ECI_EARG;
    Bytes body = attach(CCIN, true);
    const Bytes request = record(installMessage(1, {{10, applid}, {4, {1, 0xE0, 0}}, {20, nonce}}));
    body.insert(body.end(), request.begin(), request.end());
    if (!sendAll(c->fd, framed(0, 0, 0x0B, 0xA0, body))) return KOVA_ECI_ECONNECT;
    const int64_t deadline = nowMs() + ANSWER_MS;
    Bytes m;
    if (const int rc = readMessage(c, &m, deadline)) return rc;
    Bytes challenge = installBody(m);
    if (challenge.empty()) return KOVA_ECI_EPROTOCOL;
    if (challenge[5] == 2) return KOVA_ECI_EREFUSED; // a reply at once: refused before any proof
    const Bytes theirs = installRecord(challenge, 20), proof = installRecord(challenge, 21);
    if (challenge[5] != 5 || theirs.size() != NONCE || proof.size() != PROOF) return KOVA_ECI_EPROTOCOL;
    // The region proves the key before this side gives its proof away.
    const Bytes expected = proofOf(key, false, nonce, theirs);
    if (CRYPTO_memcmp(expected.data(), proof.data(), PROOF) != 0) return KOVA_ECI_EREFUSED;
    if (!sendAll(c->fd, framed(0, 0, 0x03, 0x20,
                               record(installMessage(6, {{21, proofOf(key, true, nonce, theirs)}})))))
        return KOVA_ECI_ECONNECT;
    if (const int rc = readMessage(c, &m, deadline)) return rc;
    const Bytes reply = installBody(m);
    if (reply.empty() || reply[5] != 2) return KOVA_ECI_EPROTOCOL;
    const uint8_t cls = reply[7];
    const uint32_t code = get16(reply.data() + 8);
    return (cls == 0 && code == 0) || (cls == 1 && code == 7) ? KOVA_ECI_OK : KOVA_ECI_EREFUSED;
}

} // namespace

extern "C" {

int kova_eci_read_message(const uint8_t *message, size_t length, uint16_t session, uint8_t *data, size_t room,
                          size_t *dataLength, uint32_t *sense, int *last) {
    *dataLength = 0;
    *sense = 0;
    *last = 0;
    if (message == nullptr || length < 12 || get32(message) != length || message[10] != 0x90) return 0;
    if ((message[8] & CTL_PING) != 0) return length == 12 ? 3 : 0;
    if (get16(message + 6) != session) return 4;
    *last = (message[11] & RH2_CEB) != 0;
    size_t at = 12;
    if ((message[9] & RH0_FMH) != 0) {
        if (length - at < 2 || message[at] < 2 || message[at] > length - at) return 0;
        const uint8_t type = message[at + 1] & 0x7F;
        if (type == 7) {
            if (message[at] < 6) return 0;
            *sense = get32(message + at + 2);
            return 2;
        }
        at += message[at]; // an attach's header: the record follows
    }
    if (at == length) return 1; // no record: the end alone
    bool first = true, more = true;
    while (more) {
        const size_t head = first ? 4 : 2;
        if (length - at < head) return 0;
        const uint32_t field = get16(message + at);
        const size_t n = field & 0x7FFFu;
        if (n < head || n > length - at ||
            (first && get16(message + at + 2) != GDS_APPLICATION && get16(message + at + 2) != GDS_SYSTEM))
            return 0;
        if (n - head > room - *dataLength) return 0;
        std::memcpy(data + *dataLength, message + at + head, n - head);
        *dataLength += n - head;
        more = (field & 0x8000u) != 0;
        at += n;
        first = false;
    }
    return at == length ? 1 : 0;
}

int kova_eci_read_reply(const uint8_t *reply, size_t length, void *commarea, size_t room, char abend[5]) {
    std::memset(abend, 0, 5);
    // The reply's header: its length, 0x43, the LINK's function, and the condition's bytes when one was
    // raised.
    if (reply == nullptr || length < 7 || reply[0] < 7 || reply[0] > length || reply[1] != 0x43 ||
        size_t(7) + reply[6] > reply[0])
        return KOVA_ECI_EPROTOCOL;
    int rc = KOVA_ECI_OK;
    if (reply[6] != 0) {
        abend[0] = char(reply[7]);
        rc = KOVA_ECI_ECONDITION;
    }
    for (size_t at = reply[0]; at < length;) {
        if (length - at < 3) return KOVA_ECI_EPROTOCOL;
        const size_t ll = get16(reply + at);
        if (ll < 3 || ll > length - at) return KOVA_ECI_EPROTOCOL;
        const uint8_t id = reply[at + 2];
        const uint8_t *value = reply + at + 3;
        const size_t n = ll - 3;
        if (id == 6) {
            if (n > room) return KOVA_ECI_EPROTOCOL;
            if (n > 0) std::memcpy(commarea, value, n);
            // What the program left zero did not travel.
            std::memset(static_cast<uint8_t *>(commarea) + n, 0, room - n);
        } else if (id == 12) {
            if (n == 0 || n > 4) return KOVA_ECI_EPROTOCOL;
            for (size_t i = 0; i < n; ++i)
                abend[i] = fromEbcdic(value[i]);
            rc = KOVA_ECI_EABEND;
        } else {
            return KOVA_ECI_EPROTOCOL;
        }
        at += ll;
    }
    return rc;
}

int kova_eci_open(const char *host, int port, const char *applid, const char *keyHex, KovaEci **out) {
    *out = nullptr;
    Bytes name;
    uint8_t key[KEY];
    in_addr address{};
    if (!ebcdicName(applid, 8, &name) || port <= 0 || port > 65535 || host == nullptr ||
        inet_pton(AF_INET, host, &address) != 1 || !hexKey(keyHex, key))
        return KOVA_ECI_EARG;
    auto *c = new KovaEci;
    std::snprintf(c->applid, sizeof c->applid, "%s", applid);
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr = address;
    const int one = 1;
    int rc = KOVA_ECI_ECONNECT;
    if (c->fd >= 0 && connect(c->fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        rc = install(c, name, key);
    }
    OPENSSL_cleanse(key, sizeof key);
    if (rc != KOVA_ECI_OK) {
        if (c->fd >= 0) close(c->fd);
        delete c;
        return rc;
    }
    *out = c;
    return KOVA_ECI_OK;
}

int kova_eci_link(KovaEci *c, const char *program, void *commarea, int length, char abend[5]) {
    std::memset(abend, 0, 5);
    Bytes name;
    if (c == nullptr || c->fd < 0 || !ebcdicName(program, 8, &name) || length < 0 || length > 32767 ||
        (length > 0 && commarea == nullptr))
        return KOVA_ECI_EARG;
    const bool withArea = length > 0;
    // The shipped LINK: its header (COMMAREA and SYNCONRETURN flags), the program, the COMMAREA's length and
    // its data without trailing zeros, the mirror's transaction.
    Bytes request = {13, 0x43, 0x0E, 0x02, 0,   0, 6, uint8_t(0x80 | (withArea ? 0x60 : 0)),
                     0,  0x64, 0,    0x80, 0x01};
    auto param = [&](uint8_t id, const uint8_t *value, size_t n) {
        uint8_t head[3];
        put16(head, uint32_t(n + 3));
        head[2] = id;
        request.insert(request.end(), head, head + 3);
        request.insert(request.end(), value, value + n);
    };
    param(2, name.data(), name.size());
    if (withArea) {
        uint8_t l[2];
        put16(l, uint32_t(length));
        param(4, l, 2);
        const auto *area = static_cast<const uint8_t *>(commarea);
        size_t n = size_t(length);
        while (n > 0 && area[n - 1] == 0)
            --n;
        param(6, area, n);
    }
    param(8, CPMI.data(), CPMI.size());
    // Each call on a session of its own: the mirror ends its conversation with the reply.
    const uint16_t session = c->nextSession;
    c->nextSession = uint16_t(c->nextSession == 0x7FFF ? 1 : c->nextSession + 1);
    Bytes body = attach(CPMI, false);
    const Bytes r = record(request);
    body.insert(body.end(), r.begin(), r.end());
    if (!sendAll(c->fd, framed(session, 0, 0x0B, 0xA0, body))) return KOVA_ECI_ECONNECT;
    const int64_t deadline = nowMs() + ANSWER_MS;
    std::vector<uint8_t> reply(MESSAGE_MAX);
    size_t replyLength = 0;
    for (bool done = false; !done;) {
        Bytes m;
        if (const int rc = readMessage(c, &m, deadline)) return rc;
        size_t n = 0;
        uint32_t sense = 0;
        int last = 0;
        const int kind = kova_eci_read_message(m.data(), m.size(), session, reply.data() + replyLength,
                                               reply.size() - replyLength, &n, &sense, &last);
        if (kind == 0) return KOVA_ECI_EPROTOCOL;
        if (kind == 2) return KOVA_ECI_EREFUSED;
        if (kind == 4) continue; // another session's: not this call's
        replyLength += n;
        done = last != 0;
    }
    return kova_eci_read_reply(reply.data(), replyLength, commarea, size_t(length), abend);
}

int kova_eci_close(KovaEci *c) {
    if (c == nullptr) return KOVA_ECI_EARG;
    int rc = KOVA_ECI_OK;
    Bytes name;
    if (c->fd >= 0 && ebcdicName(c->applid, 8, &name)) {
        Bytes body = attach(CCIN, true);
        const Bytes r = record(installMessage(3, {{10, name}}));
        body.insert(body.end(), r.begin(), r.end());
        if (!sendAll(c->fd, framed(0, 0, 0x0B, 0xA0, body))) rc = KOVA_ECI_ECONNECT;
        // The uninstall has no reply: the region ends its conversation once the entry is gone (after its
        // retries while the connection is still in use).
        const int64_t deadline = nowMs() + ANSWER_MS;
        for (bool ended = false; rc == KOVA_ECI_OK && !ended;) {
            Bytes m;
            rc = readMessage(c, &m, deadline);
            uint8_t data[64];
            size_t n = 0;
            uint32_t sense = 0;
            int last = 0;
            const int kind = rc == KOVA_ECI_OK ? kova_eci_read_message(m.data(), m.size(), 0, data,
                                                                       sizeof data, &n, &sense, &last)
                                               : 0;
            ended = kind == 2 || (kind == 1 && last != 0);
        }
        if (rc == KOVA_ECI_ECONNECT) rc = KOVA_ECI_OK; // a closed connection ends the conversation too
    }
    if (c->fd >= 0) close(c->fd);
    delete c;
    return rc;
}

int kova_eci_key(const char *path, char keyHex[65]) {
    keyHex[0] = '\0';
    uint8_t key[KEY];
    if (const char *env = std::getenv("KOVA_ECI_KEY"); env != nullptr && env[0] != '\0') {
        if (!hexKey(env, key)) return KOVA_ECI_EARG;
        std::snprintf(keyHex, 65, "%s", env);
        OPENSSL_cleanse(key, sizeof key);
        return KOVA_ECI_OK;
    }
    if (path == nullptr) return KOVA_ECI_EARG;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return KOVA_ECI_EARG;
    struct stat st {};
    char text[2 * KEY + 2] = {};
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                        (st.st_mode & 077) == 0 && read(fd, text, 2 * KEY + 1) >= ssize_t(2 * KEY);
    close(fd);
    text[2 * KEY] = '\0';
    const bool ok = usable && hexKey(text, key);
    if (ok) std::memcpy(keyHex, text, 2 * KEY + 1);
    OPENSSL_cleanse(text, sizeof text);
    OPENSSL_cleanse(key, sizeof key);
    return ok ? KOVA_ECI_OK : KOVA_ECI_EARG;
}

const char *kova_eci_text(int rc) {
    switch (rc) {
    case KOVA_ECI_OK:
        return "done";
    case KOVA_ECI_EARG:
        return "a name, length or key that cannot be used";
    case KOVA_ECI_ECONNECT:
        return "no connection to the region's listener";
    case KOVA_ECI_EREFUSED:
        return "refused by the region";
    case KOVA_ECI_EPROTOCOL:
        return "the region's answer is not understood";
    case KOVA_ECI_ETIMEOUT:
        return "no answer in time";
    case KOVA_ECI_EABEND:
        return "the program abended";
    case KOVA_ECI_ECONDITION:
        return "the LINK raised a condition";
    default:
        return "unknown";
    }
}

} // extern "C"
