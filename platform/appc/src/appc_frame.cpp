// The node protocol's frames. Each type's body is described once (layout()), and the same description is
// walked by a reader, which checks every length before it reads what the length covers, and by a writer,
// which refuses what the reader would: what one side writes the other side takes.
#include "platform/appc/appc_frame.h"

#include <cstring>

namespace {

// A name is 1 to Max printable characters without blanks; an optional one may also be empty.
bool nameSound(const char *s, size_t n, size_t max, bool optional) {
    if (n > max || (n == 0 && !optional)) return false;
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(s[i]) < 0x21 || uint8_t(s[i]) > 0x7E) return false;
    return true;
}

struct Reading {
    const uint8_t *At;
    uint32_t Left;
    bool bytes(void *to, uint32_t n) {
        if (n > Left) return false;
        std::memcpy(to, At, n);
        At += n;
        Left -= n;
        return true;
    }
    bool u8(uint8_t &v) { return bytes(&v, 1); }
    bool u8(uint8_t &v, uint8_t last) { return bytes(&v, 1) && v <= last; }
    bool u32(uint32_t &v) {
        uint8_t b[4];
        if (!bytes(b, 4)) return false;
        v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return true;
    }
    template <size_t N> bool name(char (&to)[N], bool optional = false) {
        uint8_t n = 0;
        if (!u8(n) || n > N - 1 || !bytes(to, n)) return false;
        to[n] = '\0';
        return nameSound(to, n, N - 1, optional);
    }
    // A 32-bit length and that many bytes, at most Max, left where they lie.
    bool span(const uint8_t *&to, uint32_t &length, uint32_t max) {
        if (!u32(length) || length > max || length > Left) return false;
        to = length ? At : nullptr;
        At += length;
        Left -= length;
        return true;
    }
    bool done() const { return Left == 0; }
};

struct Writing {
    uint8_t *At;
    uint32_t Left;
    bool Room = true;
    bool bytes(const void *from, uint32_t n) {
        if (n > Left) return Room = false;
        if (n) std::memcpy(At, from, n);
        At += n;
        Left -= n;
        return true;
    }
    bool u8(uint8_t &v) { return bytes(&v, 1); }
    bool u8(uint8_t &v, uint8_t last) { return v <= last && bytes(&v, 1); }
    bool u32(uint32_t &v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        return bytes(b, 4);
    }
    template <size_t N> bool name(char (&from)[N], bool optional = false) {
        const size_t n = strnlen(from, N);
        if (!nameSound(from, n, N - 1, optional)) return false;
        uint8_t len = uint8_t(n);
        return u8(len) && bytes(from, len);
    }
    bool span(const uint8_t *&from, uint32_t &length, uint32_t max) {
        if (length > max || (length && !from)) return false;
        return u32(length) && bytes(from, length);
    }
    bool done() const { return true; }
};

template <class Walk> bool layout(Walk &w, AppcFrame &f) {
    switch (f.Type) {
    case APPC_FRAME_HELLO:
        return w.name(f.Node) && w.bytes(f.Nonce, APPC_FRAME_NONCE) && w.done();
    case APPC_FRAME_CHALLENGE:
        return w.bytes(f.Nonce, APPC_FRAME_NONCE) && w.bytes(f.Proof, APPC_FRAME_PROOF) && w.done();
    case APPC_FRAME_PROVE:
        return w.bytes(f.Proof, APPC_FRAME_PROOF) && w.done();
    case APPC_FRAME_REGISTER:
        return w.name(f.Lu) && w.done();
    case APPC_FRAME_RESULT:
    case APPC_FRAME_SEND_ERROR:
        return w.u32(f.Code) && w.done();
    case APPC_FRAME_ALLOCATE:
        return w.u8(f.SyncLevel, APPC_SYNC_LAST) && w.u8(f.ConvType, APPC_CONV_TYPE_LAST) && w.name(f.Lu) &&
               w.name(f.Partner) && w.name(f.Tpn) && w.name(f.Mode, true) && w.name(f.User, true) &&
               w.span(f.Pip, f.PipLength, APPC_FRAME_MAX_PIP) && w.done();
    case APPC_FRAME_DATA:
        return w.u8(f.Flags, APPC_DATA_TURN | APPC_DATA_LAST | APPC_DATA_CONFIRM) &&
               w.span(f.Data, f.DataLength, APPC_FRAME_MAX_DATA) && w.done();
    case APPC_FRAME_CONFIRM:
        return w.u8(f.Flags, APPC_CONFIRM_TURN | APPC_CONFIRM_LAST) && w.done();
    case APPC_FRAME_CONFIRMED:
    case APPC_FRAME_REQUEST_TO_SEND:
        return w.done();
    case APPC_FRAME_DEALLOCATE:
        return w.u8(f.Flags, APPC_DEALLOCATE_LAST) && w.u32(f.Code) && w.done();
    default:
        return false;
    }
}

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

APPC_EXPORT uint32_t AppcFrame_Parse(const uint8_t *Bytes, uint32_t Length, AppcFrame *Frame,
                                     uint32_t *Used) {
    if ((!Bytes && Length) || !Frame || !Used) return APPC_FRAME_BAD;
    *Used = APPC_FRAME_HEADER;
    if (Length < APPC_FRAME_HEADER) return APPC_FRAME_SHORT;
    if (Bytes[0] != 'K' || Bytes[1] != 'S' || Bytes[2] != APPC_FRAME_VERSION) return APPC_FRAME_BAD;
    const uint32_t body = get32(Bytes + 8);
    if (body > APPC_FRAME_MAX_BODY) return APPC_FRAME_BAD;
    *Used = APPC_FRAME_HEADER + body;
    if (Length - APPC_FRAME_HEADER < body) return APPC_FRAME_SHORT;
    *Frame = AppcFrame{};
    Frame->Type = Bytes[3];
    Frame->Session = get32(Bytes + 4);
    Reading r{Bytes + APPC_FRAME_HEADER, body};
    if (!layout(r, *Frame)) {
        *Frame = AppcFrame{};
        return APPC_FRAME_BAD;
    }
    return APPC_FRAME_OK;
}

APPC_EXPORT uint32_t AppcFrame_Encode(const AppcFrame *Frame, uint8_t *Out, uint32_t Room, uint32_t *Length) {
    if (!Frame || !Out || !Length) return APPC_FRAME_BAD;
    *Length = 0;
    if (Room < APPC_FRAME_HEADER) return APPC_FRAME_ROOM;
    AppcFrame f = *Frame;
    const uint32_t room = Room - APPC_FRAME_HEADER;
    Writing w{Out + APPC_FRAME_HEADER, room < APPC_FRAME_MAX_BODY ? room : uint32_t(APPC_FRAME_MAX_BODY)};
    if (!layout(w, f)) return w.Room ? APPC_FRAME_BAD : APPC_FRAME_ROOM;
    const uint32_t body = uint32_t(w.At - (Out + APPC_FRAME_HEADER));
    Out[0] = 'K';
    Out[1] = 'S';
    Out[2] = APPC_FRAME_VERSION;
    Out[3] = f.Type;
    Writing h{Out + 4, 8};
    h.u32(f.Session);
    uint32_t b = body;
    h.u32(b);
    *Length = APPC_FRAME_HEADER + body;
    return APPC_FRAME_OK;
}
