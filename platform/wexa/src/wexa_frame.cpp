// The executive's frames: a reader that checks each length before it reads what the length covers, and a
// writer that refuses what the reader would refuse, so that what one side writes the other side takes.
#include "platform/wexa/wexa_frame.h"

#include <cstring>

namespace {

// Numbers travel high byte first, and each byte is widened before it is shifted so the top one
// cannot spill into a sign bit. The bytes 00 00 01 2C give 300.
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// A name is 1 to Max printable characters without blanks.
bool nameSound(const char *s, size_t n, size_t max) {
    if (n == 0 || n > max) return false;
    // The cast matters where char is signed: 0xE9 would be negative there, whereas as 233 it is
    // plainly above 0x7E.
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(s[i]) < 0x21 || uint8_t(s[i]) > 0x7E) return false;
    return true;
}

// Reads the body's fields in order, each only when the body still holds it.
struct Reader {
    const uint8_t *At;
    uint32_t Left;
    bool take(void *to, uint32_t n) {
        if (n > Left) return false;
        std::memcpy(to, At, n);
        At += n;
        Left -= n;
        return true;
    }
    bool byte(uint8_t &v) { return take(&v, 1); }
    bool word(uint32_t &v) {
        uint8_t b[4];
        if (!take(b, 4)) return false;
        v = get32(b);
        return true;
    }
    // The length byte is checked against max before anything is copied, so a long name cannot
    // overrun the target. The target needs max + 1 bytes, because the terminator goes in at to[n].
    bool name(char *to, size_t max) {
        uint8_t n = 0;
        if (!byte(n) || n > max || !take(to, n)) return false;
        to[n] = '\0';
        return nameSound(to, n, max);
    }
};

// The PIP items: Count items of a 16-bit length and its bytes, filling the rest of the body exactly.
bool pipsSound(const uint8_t *p, uint32_t length, uint32_t count) {
    if (count > WEXA_FRAME_MAX_PIPS) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (length < 2) return false;
        const uint32_t n = get16(p);
        // Length is at least 2 here, so the subtraction cannot wrap. Comparing this way round also
        // avoids adding to a length the sender chose.
        if (n > length - 2) return false;
        p += 2 + n;
        length -= 2 + n;
    }
    return length == 0;
}

// The last flag each two-phase-commit frame carries.
uint8_t lastFlag(uint8_t type) {
    switch (type) {
    case WEXA_FRAME_PREPARE:
        return WEXA_PREPARE_LAST;
    case WEXA_FRAME_VOTE:
        return WEXA_VOTE_READ_ONLY;
    case WEXA_FRAME_COMMIT:
        return WEXA_COMMIT_UNKNOWN;
    case WEXA_FRAME_ACK:
        return WEXA_ACK_HEURISTIC_BACKOUT;
    case WEXA_FRAME_QUERY:
        return WEXA_QUERY_FORCED_COMMIT;
    default:
        return 0;
    }
}

bool uowSound(uint8_t length) {
    return length >= 1 && length <= WEXA_FRAME_MAX_UOW;
}

// The && chains run left to right, so their order is the order of fields on the wire and must
// match the switch in WexaFrame_Encode. The closing test that nothing is left refuses trailing
// bytes. On failure, fields read before the bad one stay set in the frame.
bool parseBody(Reader r, WexaFrame *f) {
    switch (f->Type) {
    case WEXA_FRAME_HELLO:
        return r.name(f->Lu, WEXA_FRAME_MAX_LU) && r.take(f->Nonce, WEXA_FRAME_NONCE) && r.Left == 0;
    case WEXA_FRAME_CHALLENGE:
        return r.take(f->Nonce, WEXA_FRAME_NONCE) && r.take(f->Proof, WEXA_FRAME_PROOF) && r.Left == 0;
    case WEXA_FRAME_PROVE:
        return r.take(f->Proof, WEXA_FRAME_PROOF) && r.Left == 0;
    case WEXA_FRAME_ATTACH: {
        uint8_t count[2];
        if (!r.byte(f->SyncLevel) || f->SyncLevel > 2 || !r.name(f->Lu, WEXA_FRAME_MAX_LU) ||
            !r.name(f->Tpn, WEXA_FRAME_MAX_TPN) || !r.take(count, 2))
            return false;
        f->PipCount = get16(count);
        f->PipLength = r.Left;
        // Items are not copied: Pips points into the caller's input and is good only as long as
        // that buffer is. An empty list gives null.
        f->Pips = r.Left > 0 ? r.At : nullptr;
        return pipsSound(r.At, r.Left, f->PipCount);
    }
    case WEXA_FRAME_DATA:
        // The flag byte is taken first, so Left then counts data alone. Data, like Pips, points
        // into the input.
        if (!r.byte(f->Flags) || (f->Flags & ~WEXA_DATA_TURN) != 0 || r.Left > WEXA_FRAME_MAX_DATA)
            return false;
        f->DataLength = r.Left;
        f->Data = r.Left > 0 ? r.At : nullptr;
        return true;
    case WEXA_FRAME_CONFIRM:
        return r.byte(f->Flags) &&
               (f->Flags == 0 || f->Flags == WEXA_CONFIRM_TURN || f->Flags == WEXA_CONFIRM_LAST) &&
               r.Left == 0;
    case WEXA_FRAME_CONFIRMED:
    case WEXA_FRAME_REQUEST_TO_SEND:
        return r.Left == 0;
    case WEXA_FRAME_SEND_ERROR:
        return r.word(f->Code) && r.Left == 0;
    case WEXA_FRAME_DEALLOCATE:
        return r.byte(f->Flags) && f->Flags <= WEXA_DEALLOCATE_FAILED && r.word(f->Code) && r.Left == 0;
    case WEXA_FRAME_PREPARE:
    case WEXA_FRAME_VOTE:
    case WEXA_FRAME_COMMIT:
    case WEXA_FRAME_ACK:
    case WEXA_FRAME_QUERY:
        // The length is checked before the take, which keeps the copy within WEXA_FRAME_MAX_UOW
        // bytes.
        return r.byte(f->Flags) && f->Flags <= lastFlag(f->Type) && r.byte(f->UowLength) &&
               uowSound(f->UowLength) && r.take(f->Uow, f->UowLength) && r.Left == 0;
    default:
        return false;
    }
}

// Appends the body's fields, each only when the room still holds it.
struct Writer {
    uint8_t *At;
    uint32_t Left;
    bool Fits = true;
    void put(const void *from, uint32_t n) {
        if (!Fits || n > Left) {
            Fits = false;
            return;
        }
        // An empty data or PIP field may come with a null pointer, which memcpy must not be given
        // even for zero bytes.
        if (n > 0) std::memcpy(At, from, n);
        At += n;
        Left -= n;
    }
    void byte(uint8_t v) { put(&v, 1); }
    void word(uint32_t v) {
        uint8_t b[4];
        put32(b, v);
        put(b, 4);
    }
    void name(const char *s) {
        byte(uint8_t(std::strlen(s)));
        put(s, uint32_t(std::strlen(s)));
    }
};

// Applies the parser's field rules before a byte is written. It also guards the writer, which runs
// strlen on names and copies by the lengths given here.
bool fieldsSound(const WexaFrame *f) {
    // The scan stops after max + 1 characters, so an unterminated name is not read further. With
    // max 8, such a name measures 9 and is refused as too long.
    const auto named = [](const char *s, size_t max) { return nameSound(s, strnlen(s, max + 1), max); };
    switch (f->Type) {
    case WEXA_FRAME_HELLO:
        return named(f->Lu, WEXA_FRAME_MAX_LU);
    case WEXA_FRAME_ATTACH:
        return f->SyncLevel <= 2 && named(f->Lu, WEXA_FRAME_MAX_LU) && named(f->Tpn, WEXA_FRAME_MAX_TPN) &&
               f->PipLength <= WEXA_FRAME_MAX_BODY && (f->PipLength == 0 || f->Pips != nullptr) &&
               pipsSound(f->Pips, f->PipLength, f->PipCount);
    case WEXA_FRAME_DATA:
        return (f->Flags & ~WEXA_DATA_TURN) == 0 && f->DataLength <= WEXA_FRAME_MAX_DATA &&
               (f->DataLength == 0 || f->Data != nullptr);
    case WEXA_FRAME_CONFIRM:
        return f->Flags == 0 || f->Flags == WEXA_CONFIRM_TURN || f->Flags == WEXA_CONFIRM_LAST;
    case WEXA_FRAME_DEALLOCATE:
        return f->Flags <= WEXA_DEALLOCATE_FAILED;
    case WEXA_FRAME_PREPARE:
    case WEXA_FRAME_VOTE:
    case WEXA_FRAME_COMMIT:
    case WEXA_FRAME_ACK:
    case WEXA_FRAME_QUERY:
        return f->Flags <= lastFlag(f->Type) && uowSound(f->UowLength);
    // These types have no field whose value could be wrong, so only the type's range is tested.
    default:
        return f->Type >= WEXA_FRAME_HELLO && f->Type <= WEXA_FRAME_LAST;
    }
}

} // namespace

// On a short result, Used tells how many bytes to gather before trying again: the header size
// until the body length is known, then the whole frame. On success it is the size to skip to reach
// the next frame. Frame is left untouched until the whole body is there.
WEXA_EXPORT uint32_t WexaFrame_Parse(const uint8_t *Bytes, uint32_t Length, WexaFrame *Frame,
                                     uint32_t *Used) {
    *Used = WEXA_FRAME_HEADER;
    if (Length < 2) return WEXA_FRAME_SHORT;
    if (Bytes[0] != 'K' || Bytes[1] != 'W') return WEXA_FRAME_BAD;
    // Tested as soon as the third byte arrives, so a wrong version is refused without waiting for
    // the rest of the header.
    if (Length >= 3 && Bytes[2] != WEXA_FRAME_VERSION) return WEXA_FRAME_BAD;
    if (Length < WEXA_FRAME_HEADER) return WEXA_FRAME_SHORT;
    const uint32_t body = get32(Bytes + 8);
    // The limit is tested before the sum below, so a huge length is refused at once instead of
    // making the caller wait for it.
    if (body > WEXA_FRAME_MAX_BODY) return WEXA_FRAME_BAD;
    *Used = WEXA_FRAME_HEADER + body;
    if (Length - WEXA_FRAME_HEADER < body) return WEXA_FRAME_SHORT;
    // Fields the type does not carry read as zero, whatever the caller's frame held before.
    std::memset(Frame, 0, sizeof *Frame);
    Frame->Type = Bytes[3];
    Frame->Conversation = get32(Bytes + 4);
    if (!parseBody(Reader{Bytes + WEXA_FRAME_HEADER, body}, Frame)) return WEXA_FRAME_BAD;
    return WEXA_FRAME_OK;
}

// Length stays 0 unless the whole frame was written. When room runs out, Out may already hold part
// of a body, but its header bytes are not written.
WEXA_EXPORT uint32_t WexaFrame_Encode(const WexaFrame *Frame, uint8_t *Out, uint32_t Room, uint32_t *Length) {
    *Length = 0;
    if (!fieldsSound(Frame)) return WEXA_FRAME_BAD;
    if (Room < WEXA_FRAME_HEADER) return WEXA_FRAME_ROOM;
    // The body goes in first, behind space kept for the header, because the header holds the
    // body's length.
    Writer w{Out + WEXA_FRAME_HEADER, Room - WEXA_FRAME_HEADER};
    switch (Frame->Type) {
    case WEXA_FRAME_HELLO:
        w.name(Frame->Lu);
        w.put(Frame->Nonce, WEXA_FRAME_NONCE);
        break;
    case WEXA_FRAME_CHALLENGE:
        w.put(Frame->Nonce, WEXA_FRAME_NONCE);
        w.put(Frame->Proof, WEXA_FRAME_PROOF);
        break;
    case WEXA_FRAME_PROVE:
        w.put(Frame->Proof, WEXA_FRAME_PROOF);
        break;
    case WEXA_FRAME_ATTACH: {
        w.byte(Frame->SyncLevel);
        w.name(Frame->Lu);
        w.name(Frame->Tpn);
        uint8_t count[2];
        put16(count, Frame->PipCount);
        w.put(count, 2);
        // PipLength bytes go out as they stand, already in wire form with their own lengths. The
        // parser finds where they end from the body length, so they must come last.
        w.put(Frame->Pips, Frame->PipLength);
        break;
    }
    case WEXA_FRAME_DATA:
        w.byte(Frame->Flags);
        w.put(Frame->Data, Frame->DataLength);
        break;
    case WEXA_FRAME_CONFIRM:
        w.byte(Frame->Flags);
        break;
    case WEXA_FRAME_SEND_ERROR:
        w.word(Frame->Code);
        break;
    case WEXA_FRAME_DEALLOCATE:
        w.byte(Frame->Flags);
        w.word(Frame->Code);
        break;
    case WEXA_FRAME_PREPARE:
    case WEXA_FRAME_VOTE:
    case WEXA_FRAME_COMMIT:
    case WEXA_FRAME_ACK:
    case WEXA_FRAME_QUERY:
        w.byte(Frame->Flags);
        w.byte(Frame->UowLength);
        w.put(Frame->Uow, Frame->UowLength);
        break;
    default: // confirmed, request-to-send: the header alone
        break;
    }
    // What the writer used is the room it began with less what is left: 10 bytes of body room with
    // 4 left means a body of 6.
    const uint32_t body = Room - WEXA_FRAME_HEADER - w.Left;
    if (!w.Fits) return WEXA_FRAME_ROOM;
    if (body > WEXA_FRAME_MAX_BODY) return WEXA_FRAME_BAD;
    Out[0] = 'K';
    Out[1] = 'W';
    Out[2] = WEXA_FRAME_VERSION;
    Out[3] = Frame->Type;
    put32(Out + 4, Frame->Conversation);
    put32(Out + 8, body);
    *Length = WEXA_FRAME_HEADER + body;
    return WEXA_FRAME_OK;
}
