// GIOP 1.0-1.2 messages of the IIOP listener: the reading of its clients' Requests, LocateRequests and
// CancelRequests and of the gateway operations' arguments, every length checked against the message before
// use, and the writing of its replies (little-endian, alignment from the message's head).
#include "com/cb/comcb_giop.h"

#include <cstdio>
#include <cstring>

namespace {

// A bounded CDR reader over one message; alignment counts from the message's first byte.
class Reader {
  public:
    Reader(const uint8_t *message, size_t length, bool little, size_t at)
        : m_(message), n_(length), little_(little), at_(at) {}

    bool ok() const { return ok_; }
    size_t at() const { return at_; }

    bool align(size_t a) {
        const size_t next = (at_ + a - 1) / a * a;
        if (next > n_) return fail();
        at_ = next;
        return true;
    }
    bool octet(uint8_t *v) {
        if (!ok_ || at_ + 1 > n_) return fail();
        *v = m_[at_++];
        return true;
    }
    bool u16(uint16_t *v) {
        if (!ok_ || !align(2) || at_ + 2 > n_) return fail();
        const uint8_t *p = m_ + at_;
        *v = little_ ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
        at_ += 2;
        return true;
    }
    bool u32(uint32_t *v) {
        if (!ok_ || !align(4) || at_ + 4 > n_) return fail();
        const uint8_t *p = m_ + at_;
        *v = little_ ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                     : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        at_ += 4;
        return true;
    }
    bool skip(size_t count) {
        if (!ok_ || count > n_ - at_) return fail();
        at_ += count;
        return true;
    }
    // A sequence of octets: its length and where it lies.
    bool octets(const uint8_t **p, uint32_t *length) {
        if (!u32(length) || *length > n_ - at_) return fail();
        *p = m_ + at_;
        at_ += *length;
        return true;
    }
    // A string: at least its NUL, which must end it; Out gets it when it fits (else "?" and false in *fits).
    bool string(char *out, size_t size, bool *fits) {
        const uint8_t *p = nullptr;
        uint32_t length = 0;
        if (!octets(&p, &length) || length == 0 || p[length - 1] != 0) return fail();
        *fits = length <= size && std::memchr(p, 0, length - 1) == nullptr;
        if (*fits)
            std::memcpy(out, p, length);
        else
            std::snprintf(out, size, "?");
        return true;
    }
    // A service context list, skipped: each context at least 8 bytes, so the count is bounded by them.
    bool contexts() {
        uint32_t count = 0;
        if (!u32(&count) || count > (n_ - at_) / 8) return fail();
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id = 0;
            const uint8_t *p = nullptr;
            uint32_t length = 0;
            if (!u32(&id) || !octets(&p, &length)) return fail();
        }
        return true;
    }

  private:
    bool fail() {
        ok_ = false;
        return false;
    }
    const uint8_t *m_;
    size_t n_;
    bool little_;
    size_t at_;
    bool ok_ = true;
};

// A CDR writer of a reply, little-endian, alignment from the message's head.
class Writer {
  public:
    explicit Writer(uint8_t minor, uint8_t type) {
        const uint8_t head[COMCB_GIOP_HEADER] = {'G', 'I', 'O', 'P', 1, minor, 1, type, 0, 0, 0, 0};
        s_.assign(reinterpret_cast<const char *>(head), sizeof head);
    }
    void align(size_t a) {
        while (s_.size() % a != 0)
            s_.push_back('\0');
    }
    void octet(uint8_t v) { s_.push_back(char(v)); }
    void u16(uint16_t v) {
        align(2);
        s_.push_back(char(v));
        s_.push_back(char(v >> 8));
    }
    void u32(uint32_t v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            s_.push_back(char(v >> (8 * i)));
    }
    void string(const char *text) {
        const size_t n = std::strlen(text);
        u32(uint32_t(n + 1));
        s_.append(text, n);
        s_.push_back('\0');
    }
    void raw(const std::string &bytes) { s_ += bytes; }
    std::string done() {
        const uint32_t size = uint32_t(s_.size() - COMCB_GIOP_HEADER);
        for (int i = 0; i < 4; ++i)
            s_[8 + size_t(i)] = char(size >> (8 * i));
        return std::move(s_);
    }

  private:
    std::string s_;
};

// The head of a reply of Status, ready for its body (which starts 8-aligned in every version).
Writer replyHead(uint8_t minor, uint32_t requestId, uint32_t status) {
    Writer w(minor, COMCB_GIOP_REPLY);
    if (minor < 2) {
        w.u32(0); // no service contexts
        w.u32(requestId);
        w.u32(status);
    } else {
        w.u32(requestId);
        w.u32(status);
        w.u32(0);
        w.align(8);
    }
    return w;
}

// The body of a bare CDR value, as a writer at an 8-aligned place would write it.
class Body {
  public:
    void u32(uint32_t v) {
        while (s_.size() % 4 != 0)
            s_.push_back('\0');
        for (int i = 0; i < 4; ++i)
            s_.push_back(char(v >> (8 * i)));
    }
    std::string s_;
};

} // namespace

KOVA_EXPORT int32_t ComCB_GiopReadHead(const uint8_t *Bytes, ComCB_GiopHead *Head) {
    if (std::memcmp(Bytes, "GIOP", 4) != 0 || Bytes[4] != 1 || Bytes[5] > 2) return 1;
    Head->Minor = Bytes[5];
    const uint8_t flags = Bytes[6];
    Head->Little = (flags & 1) != 0;
    Head->Type = Bytes[7];
    const uint8_t *s = Bytes + 8;
    Head->Size = Head->Little
                     ? uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24
                     : uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | uint32_t(s[3]);
    // GIOP 1.0 has no fragments; from 1.1 the second flag bit announces one, which the gateway refuses.
    if (Head->Minor >= 1 && (flags & 2) != 0) return 1;
    if (Head->Type >= COMCB_GIOP_FRAGMENT) return 1;
    return Head->Size > COMCB_GIOP_MAX_MESSAGE ? 1 : 0;
}

KOVA_EXPORT int32_t ComCB_GiopReadRequest(const uint8_t *Message, const ComCB_GiopHead &Head,
                                          ComCB_GiopRequest *Request) {
    *Request = ComCB_GiopRequest{};
    Reader r(Message, COMCB_GIOP_HEADER + size_t(Head.Size), Head.Little, COMCB_GIOP_HEADER);
    ComCB_GiopRequest &q = *Request;
    const bool locate = Head.Type == COMCB_GIOP_LOCATE;
    if (Head.Type != COMCB_GIOP_REQUEST && !locate) return 1;
    if (Head.Minor < 2) {
        if (!locate) {
            uint8_t expected = 0;
            if (!r.contexts() || !r.u32(&q.RequestId) || !r.octet(&expected)) return 1;
            q.ResponseExpected = expected != 0;
            if (Head.Minor == 1 && !r.skip(3)) return 1;
        } else if (!r.u32(&q.RequestId)) {
            return 1;
        }
        if (!r.octets(&q.Key, &q.KeyLength)) return 1;
    } else {
        uint8_t flags = 0;
        if (!r.u32(&q.RequestId)) return 1;
        if (!locate) {
            if (!r.octet(&flags) || !r.skip(3)) return 1;
            q.ResponseExpected = (flags & 3) != 0;
        }
        uint16_t disposition = 0;
        if (!r.u16(&disposition)) return 1;
        if (disposition == 0) {
            if (!r.octets(&q.Key, &q.KeyLength)) return 1;
        } else if (disposition == 1 || disposition == 2) {
            // Addressed by profile or by reference: read over, and answered with the addressing wanted.
            uint32_t word = 0;
            const uint8_t *p = nullptr;
            uint32_t length = 0;
            if (!r.u32(&word)) return 1;
            if (disposition == 1 && !r.octets(&p, &length)) return 1;
            if (disposition == 2) {
                // IOR: type id, then tagged profiles.
                bool fits = false;
                char type[8];
                uint32_t profiles = 0;
                if (!r.string(type, sizeof type, &fits) || !r.u32(&profiles)) return 1;
                if (profiles > Head.Size / 8) return 1;
                for (uint32_t i = 0; i < profiles; ++i)
                    if (!r.u32(&word) || !r.octets(&p, &length)) return 1;
            }
            q.KeyAddressed = false;
        } else {
            return 1;
        }
    }
    if (!locate) {
        bool fits = false;
        if (!r.string(q.Operation, sizeof q.Operation, &fits)) return 1;
        if (Head.Minor < 2) {
            const uint8_t *p = nullptr;
            uint32_t length = 0;
            if (!r.octets(&p, &length)) return 1; // the requesting principal
        } else if (!r.contexts()) {
            return 1;
        }
    }
    // From 1.2 a body starts 8-aligned; an empty body may end before that.
    if (Head.Minor >= 2 && !locate && r.at() < COMCB_GIOP_HEADER + size_t(Head.Size)) {
        if (!r.align(8)) return 1;
    }
    q.BodyAt = r.at();
    return r.ok() ? 0 : 1;
}

KOVA_EXPORT int32_t ComCB_GiopReadCancel(const uint8_t *Message, const ComCB_GiopHead &Head,
                                         uint32_t *RequestId) {
    Reader r(Message, COMCB_GIOP_HEADER + size_t(Head.Size), Head.Little, COMCB_GIOP_HEADER);
    return Head.Type == COMCB_GIOP_CANCEL && r.u32(RequestId) ? 0 : 1;
}

KOVA_EXPORT int32_t ComCB_GatewayReadArgs(const uint8_t *Message, const ComCB_GiopHead &Head,
                                          const ComCB_GiopRequest &Request, ComCB_GatewayArgs *Args) {
    *Args = ComCB_GatewayArgs{};
    Reader r(Message, COMCB_GIOP_HEADER + size_t(Head.Size), Head.Little, Request.BodyAt);
    const std::string op = Request.Operation;
    bool fits = true;
    if (op == "run" || op == "work") {
        if (op == "work" && !r.u32(&Args->Unit)) return -1;
        if (!r.string(Args->Program, sizeof Args->Program, &fits) || !fits) return -1;
        if (!r.octets(&Args->Data, &Args->DataLength)) return -1;
        return op == "run" ? COMCB_GW_RUN : COMCB_GW_WORK;
    }
    if (op == "begin") return COMCB_GW_BEGIN;
    if (op == "commit" || op == "abort") {
        if (!r.u32(&Args->Unit)) return -1;
        return op == "commit" ? COMCB_GW_COMMIT : COMCB_GW_ABORT;
    }
    if (op == "_is_a") {
        // An id longer than the field is no id of the gateway's: it stays "?".
        if (!r.string(Args->TypeId, sizeof Args->TypeId, &fits)) return -1;
        return COMCB_GW_IS_A;
    }
    if (op == "_non_existent" || op == "_not_existent") return COMCB_GW_NON_EXISTENT;
    return COMCB_GW_UNKNOWN;
}

KOVA_EXPORT std::string ComCB_GiopReply(uint8_t Minor, uint32_t RequestId, const std::string &Body) {
    Writer w = replyHead(Minor, RequestId, 0);
    w.raw(Body);
    return w.done();
}

KOVA_EXPORT std::string ComCB_GiopAbend(uint8_t Minor, uint32_t RequestId, const char *Code) {
    Writer w = replyHead(Minor, RequestId, 1);
    w.string("IDL:kova/Gateway/Abend:1.0");
    w.string(Code);
    return w.done();
}

KOVA_EXPORT std::string ComCB_GiopSystemException(uint8_t Minor, uint32_t RequestId, const char *Name,
                                                  uint32_t Completed) {
    Writer w = replyHead(Minor, RequestId, 2);
    const std::string id = std::string("IDL:omg.org/CORBA/") + Name + ":1.0";
    w.string(id.c_str());
    w.u32(0); // minor code
    w.u32(Completed);
    return w.done();
}

KOVA_EXPORT std::string ComCB_GiopNeedsKey(uint32_t RequestId) {
    Writer w = replyHead(2, RequestId, 5);
    w.u16(0); // KeyAddr
    return w.done();
}

KOVA_EXPORT std::string ComCB_GiopLocateReply(uint8_t Minor, uint32_t RequestId, bool Here) {
    Writer w(Minor, COMCB_GIOP_LOCATE_REPLY);
    w.u32(RequestId);
    w.u32(Here ? 1 : 0);
    return w.done();
}

KOVA_EXPORT std::string ComCB_GiopBare(uint8_t Minor, uint8_t Type) {
    Writer w(Minor, Type);
    return w.done();
}

KOVA_EXPORT std::string ComCB_CdrOctets(const uint8_t *Data, uint32_t Length) {
    Body b;
    b.u32(Length);
    b.s_.append(reinterpret_cast<const char *>(Data), Length);
    return b.s_;
}

KOVA_EXPORT std::string ComCB_CdrULong(uint32_t Value) {
    Body b;
    b.u32(Value);
    return b.s_;
}

KOVA_EXPORT std::string ComCB_CdrBoolean(bool Value) {
    return std::string(1, Value ? '\1' : '\0');
}
