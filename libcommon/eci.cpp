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

#include "eci_flows.h"

#include "com/fs/comfs.h"
#include "sup/os/supos_icnv.h"

using namespace kovaeci;

namespace {

// The proof of a side over both nonces, as the region computes it.
Bytes proofOf(const uint8_t *key, bool requester, const Bytes &requesterNonce, const Bytes &acceptorNonce) {
    // The trailing blank brings the acceptor's label to the requester's 22 characters, so with the
    // NUL 23 bytes stand before the nonces for either side. The labels must differ: otherwise both
    // proofs would be equal, and a side could return the one it received as its own.
    std::string text = requester ? "kova install requester" : "kova install acceptor ";
    text.push_back('\0');
    text.append(reinterpret_cast<const char *>(requesterNonce.data()), requesterNonce.size());
    text.append(reinterpret_cast<const char *>(acceptorNonce.data()), acceptorNonce.size());
    // HMAC writes the whole 32-byte SHA-256 digest and uses n only for output, so PROOF must not
    // be smaller than that.
    Bytes mac(PROOF);
    unsigned int n = PROOF;
    HMAC(EVP_sha256(), key, int(KEY), reinterpret_cast<const uint8_t *>(text.data()), text.size(), mac.data(),
         &n);
    return mac;
}

} // namespace

// Decodes exactly 2 * KEY hex digits of either case. strnlen stops one past that count, so a
// longer text is refused without being read to its end. On false, key may already hold the bytes
// decoded before the bad digit.
bool kovaeci::hexKey(const char *text, uint8_t *key) {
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
            // For "1f" v is 1 after the first digit and 1 * 16 + 15 = 31 after the second.
            v = v * 16 + unsigned(d);
        }
        key[i] = uint8_t(v);
    }
    return true;
}

// Runs the install on a connection that is already open: request with this side's nonce,
// challenge, proof, reply. It neither closes nor frees c on failure; the caller does that. The key
// is used only to compute the two proofs and is not stored in c.
int kovaeci::install(KovaEci *c, const Bytes &applid, const uint8_t *key) {
    Bytes nonce(NONCE);
    if (RAND_bytes(nonce.data(), int(NONCE)) != 1) return KOVA_ECI_EARG;
    Bytes body = attach(CCIN, true);
    std::vector<std::pair<uint8_t, Bytes>> records = {{10, applid}, {4, {1, 0xE0, 0}}};
    // The code page of this client's data, as a region names its own: its short code when it has one.
    const char *local = SupOS_LangInfo();
    char shortCode[8] = "";
    // Without a short code the local name itself is sent, cut to CODEPAGE_MAX characters. If that
    // cannot be converted, the record is left out and the install goes on without it.
    const std::string named = ComFS_CodePageToShortCode(local, shortCode) ? shortCode : local;
    Bytes codePage;
    if (printableEbcdic(named.substr(0, CODEPAGE_MAX).c_str(), CODEPAGE_MAX, &codePage))
        records.push_back({3, codePage});
    records.push_back({20, nonce});
    const Bytes request = record(installMessage(1, records));
    body.insert(body.end(), request.begin(), request.end());
    // Over RPC the conversation's session is this client's own; the region's answer names its session.
    const uint16_t first = c->rpc != nullptr ? newSession(c) : 0;
    // The early returns of this form take any nonzero value as a failure, so they depend on
    // KOVA_ECI_OK being zero.
    if (const int rc = sendBody(c, first, 0x0B, 0xA0, body)) return rc;
    // One deadline covers both the challenge and the final reply, so a slow challenge leaves less
    // time for the reply.
    const int64_t deadline = nowMs() + ANSWER_MS;
    Bytes m;
    if (const int rc = nextOf(c, c->rpc != nullptr ? first : ANY_SESSION, &m, deadline)) return rc;
    Bytes challenge = installBody(m);
    if (challenge.empty()) return KOVA_ECI_EPROTOCOL;
    // Byte 5 tells the kind of message: 5 is the challenge and 2 the reply.
    if (challenge[5] == 2) return KOVA_ECI_EREFUSED; // a reply at once: refused before any proof
    const Bytes theirs = installRecord(challenge, 20), proof = installRecord(challenge, 21);
    // Both sizes are checked before the comparison below, which reads PROOF bytes from each buffer
    // whatever their real size.
    if (challenge[5] != 5 || theirs.size() != NONCE || proof.size() != PROOF) return KOVA_ECI_EPROTOCOL;
    // The region proves the key before this side gives its proof away.
    const Bytes expected = proofOf(key, false, nonce, theirs);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of a proof matched.
    if (CRYPTO_memcmp(expected.data(), proof.data(), PROOF) != 0) return KOVA_ECI_EREFUSED;
    // This proof covers the same two nonces in the same order as the region's, under the
    // requester's label. No attach precedes the record this time, hence header bytes other than
    // those of the first message.
    if (const int rc = sendBody(c, first, 0x03, 0x20,
                                record(installMessage(6, {{21, proofOf(key, true, nonce, theirs)}}))))
        return rc;
    if (const int rc = nextOf(c, c->rpc != nullptr ? first : ANY_SESSION, &m, deadline)) return rc;
    const Bytes reply = installBody(m);
    if (reply.empty() || reply[5] != 2) return KOVA_ECI_EPROTOCOL;
    const uint8_t cls = reply[7];
    const uint32_t code = get16(reply.data() + 8);
    // Two pairs count as installed: class 0 with code 0, and class 1 with code 7. Class 1 with
    // code 0, for example, is a refusal.
    return (cls == 0 && code == 0) || (cls == 1 && code == 7) ? KOVA_ECI_OK : KOVA_ECI_EREFUSED;
}

int kovaeci::sendBody(KovaEci *c, uint16_t session, uint8_t rh0, uint8_t rh2, const Bytes &body) {
    if (c->rpc != nullptr) return rpcSend(c, session, rh0, rh2, body);
    return sendAll(c->fd, framed(session, 0, rh0, rh2, body)) ? KOVA_ECI_OK : KOVA_ECI_ECONNECT;
}

// Over TCP, messages for other sessions, or too short to name one, are dropped while waiting. The
// deadline is absolute, so dropped messages do not extend the wait.
int kovaeci::nextOf(KovaEci *c, uint32_t session, Bytes *m, int64_t deadline) {
    if (c->rpc != nullptr) return rpcNext(c, session, m, deadline);
    for (;;) {
        if (const int rc = readMessage(c, m, deadline)) return rc;
        if (session == ANY_SESSION || (m->size() >= 12 && get16(m->data() + 6) == session))
            return KOVA_ECI_OK;
    }
}

extern "C" {

// Sorts one whole message and returns 0 when it is malformed or its data does not fit, 1 for data
// or a bare end, 2 for an error header with its sense, 3 for a ping and 4 for another session. The
// outputs are zeroed first, but after a 0 data and dataLength may hold the segments copied before
// the fault.
int kova_eci_read_message(const uint8_t *message, size_t length, uint16_t session, uint8_t *data, size_t room,
                          size_t *dataLength, uint32_t *sense, int *last) {
    *dataLength = 0;
    *sense = 0;
    *last = 0;
    if (message == nullptr || length < 12 || get32(message) != length || message[10] != 0x90) return 0;
    // Tested before the session, so a ping is reported whatever session it names. It must be the
    // 12-byte header alone.
    if ((message[8] & CTL_PING) != 0) return length == 12 ? 3 : 0;
    if (get16(message + 6) != session) return 4;
    *last = (message[11] & RH2_CEB) != 0;
    size_t at = 12;
    if ((message[9] & RH0_FMH) != 0) {
        // The header's length byte counts itself, so 2 is the least that covers length and type.
        if (length - at < 2 || message[at] < 2 || message[at] > length - at) return 0;
        const uint8_t type = message[at + 1] & 0x7F;
        if (type == 7) {
            // Length, type and the four sense bytes make six.
            if (message[at] < 6) return 0;
            *sense = get32(message + at + 2);
            return 2;
        }
        at += message[at]; // an attach's header: the record follows
    }
    if (at == length) return 1; // no record: the end alone
    // A record comes in segments. Each starts with a 2-byte field whose top bit says that another
    // follows and whose low 15 bits give the length, field included; the first also has a 2-byte
    // identifier. Thus 0x8006 is a first segment with 6 - 4 = 2 data bytes and more to come, and
    // 0x0005 after it adds 5 - 2 = 3 and ends the record.
    bool first = true, more = true;
    while (more) {
        const size_t head = first ? 4 : 2;
        if (length - at < head) return 0;
        const uint32_t field = get16(message + at);
        const size_t n = field & 0x7FFFu;
        // The lower bound keeps n - head from wrapping below zero, and the upper one keeps the
        // copy within the message.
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
    // Bytes left over after the last segment make the message malformed.
    return at == length ? 1 : 0;
}

// Takes the joined records of a LINK's reply. commarea must have room bytes and changes only if
// the reply carries parameter 6; it may have changed even when a later parameter makes the call
// fail.
int kova_eci_read_reply(const uint8_t *reply, size_t length, void *commarea, size_t room, char abend[5]) {
    std::memset(abend, 0, 5);
    // The reply's header: its length, 0x43, the LINK's function, and the condition's bytes when one was
    // raised.
    if (reply == nullptr || length < 7 || reply[0] < 7 || reply[0] > length || reply[1] != 0x43 ||
        size_t(7) + reply[6] > reply[0])
        return KOVA_ECI_EPROTOCOL;
    int rc = KOVA_ECI_OK;
    if (reply[6] != 0) {
        // This is the condition's raw byte, not a printable character. The header check ensures it
        // is there whenever reply[6] is not zero.
        abend[0] = char(reply[7]);
        rc = KOVA_ECI_ECONDITION;
    }
    for (size_t at = reply[0]; at < length;) {
        if (length - at < 3) return KOVA_ECI_EPROTOCOL;
        const size_t ll = get16(reply + at);
        // ll counts its own two bytes and the id, so at least 3 is needed for n not to wrap and
        // for the loop to advance.
        if (ll < 3 || ll > length - at) return KOVA_ECI_EPROTOCOL;
        const uint8_t id = reply[at + 2];
        const uint8_t *value = reply + at + 3;
        const size_t n = ll - 3;
        if (id == 6) {
            // With room 10 and 3 bytes received, bytes 3 to 9 of the area are cleared.
            if (n > room) return KOVA_ECI_EPROTOCOL;
            if (n > 0) std::memcpy(commarea, value, n);
            // What the program left zero did not travel.
            std::memset(static_cast<uint8_t *>(commarea) + n, 0, room - n);
        } else if (id == 12) {
            // At most four characters, so the fifth byte zeroed at the start still ends the
            // string. An abend replaces a condition found in the header.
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

// On success the caller owns *out and gives it up through kova_eci_close; on failure *out is null.
// host must be a dotted IPv4 address, since inet_pton looks up no names.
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
    // Stays in force when the socket or the connect fails, so those cases share the clean-up below
    // with a failed install.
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

// commarea is both input and output: it is read while the request is built and overwritten from
// the reply, whose data may not exceed length.
int kova_eci_link(KovaEci *c, const char *program, void *commarea, int length, char abend[5]) {
    std::memset(abend, 0, 5);
    Bytes name;
    if (!usable(c) || !ebcdicName(program, 8, &name) || length < 0 || length > 32767 ||
        (length > 0 && commarea == nullptr))
        return KOVA_ECI_EARG;
    const bool withArea = length > 0;
    // The shipped LINK: its header (COMMAREA and SYNCONRETURN flags), the program, the COMMAREA's length and
    // its data without trailing zeros, the mirror's transaction.
    Bytes request = {13, 0x43, 0x0E, 0x02, 0,   0, 6, uint8_t(0x80 | (withArea ? 0x60 : 0)),
                     0,  0x64, 0,    0x80, 0x01};
    // Writes the layout that kova_eci_read_reply walks: a 2-byte length that includes the three
    // head bytes, the id, the value. A 2-byte value therefore goes out with length 5.
    auto param = [&](uint8_t id, const uint8_t *value, size_t n) {
        uint8_t head[3];
        put16(head, uint32_t(n + 3));
        head[2] = id;
        request.insert(request.end(), head, head + 3);
        request.insert(request.end(), value, value + n);
    };
    param(2, name.data(), name.size());
    // The full length travels apart from the trimmed data. An area of 100 bytes with only the
    // first three nonzero sends 100 in parameter 4 and three bytes in parameter 6; an all-zero
    // area sends an empty parameter 6.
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
    const uint16_t session = newSession(c);
    Bytes body = attach(CPMI, false);
    const Bytes r = record(request);
    body.insert(body.end(), r.begin(), r.end());
    if (const int rc = sendBody(c, session, 0x0B, 0xA0, body)) return rc;
    const int64_t deadline = nowMs() + ANSWER_MS;
    std::vector<uint8_t> reply(MESSAGE_MAX);
    size_t replyLength = 0;
    for (bool done = false; !done;) {
        Bytes m;
        if (const int rc = nextOf(c, session, &m, deadline)) return rc;
        size_t n = 0;
        uint32_t sense = 0;
        int last = 0;
        // Each message's data is appended to what came before, and the room passed shrinks with
        // it, so a reply larger than MESSAGE_MAX in total ends as a protocol error.
        const int kind = kova_eci_read_message(m.data(), m.size(), session, reply.data() + replyLength,
                                               reply.size() - replyLength, &n, &sense, &last);
        if (kind == 0) return KOVA_ECI_EPROTOCOL;
        if (kind == 2) return KOVA_ECI_EREFUSED;
        if (kind == 4) continue; // another session's: not this call's
        // A ping also gets here, with n and last still zero, so it adds nothing and the loop goes
        // on waiting.
        replyLength += n;
        done = last != 0;
    }
    return kova_eci_read_reply(reply.data(), replyLength, commarea, size_t(length), abend);
}

// Over TCP, c is freed whatever the result, so it must not be used again even after a timeout is
// returned.
int kova_eci_close(KovaEci *c) {
    if (c == nullptr) return KOVA_ECI_EARG;
    if (c->rpc != nullptr) return rpcClose(c);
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
            // Other kinds, malformed messages included, are passed over until the end, an error
            // header, a read failure or the deadline.
            ended = kind == 2 || (kind == 1 && last != 0);
        }
        if (rc == KOVA_ECI_ECONNECT) rc = KOVA_ECI_OK; // a closed connection ends the conversation too
    }
    if (c->fd >= 0) close(c->fd);
    delete c;
    return rc;
}

// The environment variable wins over the file: if it is set but malformed the call fails and path
// is not tried. keyHex is an empty string on failure.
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
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return KOVA_ECI_EARG;
    struct stat st {};
    char text[2 * KEY + 2] = {};
    // fstat looks at the open descriptor, so the checks hold for the very file that is read. It
    // must be a regular file of the effective user with no group or other permissions: 0600
    // passes, 0640 does not.
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                        (st.st_mode & 077) == 0 && read(fd, text, 2 * KEY + 1) >= ssize_t(2 * KEY);
    close(fd);
    // The read may take one byte past the digits, such as a newline; this cuts it off so that
    // hexKey sees the exact length.
    text[2 * KEY] = '\0';
    const bool ok = usable && hexKey(text, key);
    if (ok) std::memcpy(keyHex, text, 2 * KEY + 1);
    OPENSSL_cleanse(text, sizeof text);
    OPENSSL_cleanse(key, sizeof key);
    return ok ? KOVA_ECI_OK : KOVA_ECI_EARG;
}

// The texts are string literals, which the caller must not free; a code not listed gives
// "unknown", never null.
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
