// The handshake's frames in their wire form, and the text each side's proof covers. Decoding checks every
// length, so a frame of any bytes is either one of these or refused.
#include "ncl_internal.h"

#include <cstring>

namespace ncl {

namespace {

// Turns the handshake's four payloads into bytes and back, and builds the text that proofs are
// computed over. Integers are little-endian whatever the host's byte order, and the other fields
// have fixed sizes, so each decoder compares the total size first and then reads at fixed offsets.
// The helpers check no bounds themselves and rely on that comparison. Decoders pass the version on
// without judging it.
void le32(std::string *out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(char((v >> (8 * i)) & 0xFF));
}

uint32_t le32At(const std::string &s, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte: 02 00 00 00 gives 2. The unsigned cast keeps bytes from 0x80 up
    // from being sign-extended into the higher bits.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

void bytes(std::string *out, const unsigned char *p, size_t n) {
    out->append(reinterpret_cast<const char *>(p), n);
}

void take(const std::string &s, size_t at, unsigned char *out, size_t n) {
    std::memcpy(out, s.data() + at, n);
}

} // namespace

std::string encodeHello(const Hello &h) {
    std::string out;
    le32(&out, h.version);
    bytes(&out, h.nonce, kNonceSize);
    return out;
}

bool decodeHello(const std::string &payload, Hello *h) {
    if (payload.size() != 4 + kNonceSize) return false;
    h->version = le32At(payload, 0);
    take(payload, 4, h->nonce, kNonceSize);
    return true;
}

std::string encodeChallenge(const Challenge &c) {
    std::string out;
    le32(&out, c.version);
    bytes(&out, c.nonce, kNonceSize);
    le32(&out, c.uid);
    return out;
}

bool decodeChallenge(const std::string &payload, Challenge *c) {
    // Exactly 40 bytes: version at 0, nonce at 4, uid at 36.
    if (payload.size() != 8 + kNonceSize) return false;
    c->version = le32At(payload, 0);
    take(payload, 4, c->nonce, kNonceSize);
    c->uid = le32At(payload, 4 + kNonceSize);
    return true;
}

std::string encodeBind(const BindClaim &b) {
    std::string out;
    le32(&out, b.version);
    le32(&out, b.flags);
    le32(&out, b.uid);
    bytes(&out, b.keyId, kKeyIdSize);
    bytes(&out, b.proof, kMacSize);
    return out;
}

bool decodeBind(const std::string &payload, BindClaim *b) {
    // Exactly 60 bytes. The fields are filled before the flags are judged, so *b may be written
    // even when the result is false.
    if (payload.size() != 12 + kKeyIdSize + kMacSize) return false;
    b->version = le32At(payload, 0);
    b->flags = le32At(payload, 4);
    b->uid = le32At(payload, 8);
    take(payload, 12, b->keyId, kKeyIdSize);
    take(payload, 12 + kKeyIdSize, b->proof, kMacSize);
    // One claim at most, of a kind this side knows.
    return b->flags == 0 || b->flags == kClaimUid || b->flags == kClaimKey;
}

std::string encodeBindAck(const BindAck &a) {
    std::string out;
    le32(&out, a.flags);
    bytes(&out, a.proof, kMacSize);
    return out;
}

bool decodeBindAck(const std::string &payload, BindAck *a) {
    if (payload.size() != 4 + kMacSize) return false;
    a->flags = le32At(payload, 0);
    take(payload, 4, a->proof, kMacSize);
    // Only 0 and kAckProven pass.
    return a->flags <= kAckProven;
}

// Both sides must build identical bytes, so field order and widths are part of the protocol. The
// leading label differs by role, so one side's proof cannot be sent back as the other's.
std::string proofText(bool server, const ProofInput &in) {
    std::string out(server ? "KNC2 server" : "KNC2 client");
    bytes(&out, in.clientNonce, kNonceSize);
    bytes(&out, in.serverNonce, kNonceSize);
    le32(&out, in.uid);
    bytes(&out, in.keyId, kKeyIdSize);
    // Everything before the endpoint has a fixed size, and its length precedes it, so two
    // different inputs cannot yield the same text.
    le32(&out, uint32_t(in.endpoint.size()));
    out += in.endpoint;
    return out;
}

} // namespace ncl
