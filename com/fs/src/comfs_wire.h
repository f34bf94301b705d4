// What the writers and readers of shipped messages share: big-endian numbers, the message buffer (task
// storage of component 27, sized once), the FMH-43 parameters written and walked, the EBCDIC conversion of
// names with the process's converter pair, and the three messages of the stages.
#pragma once

#include "com/dl/comdl.h"
#include "com/fs/comfs_xform.h"
#include "com/su/comsu.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"

#include <cstdint>
#include <cstring>

namespace comfs {

constexpr uint32_t COMPONENT = 27;
constexpr const char *ASCII = "Xelm-850", *EBCDIC = "Xelm-037";

inline uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// A prefixed field {1-byte length; value} of an FMH-6 header h whose length is end.
struct Field {
    const uint8_t *Value = nullptr;
    uint32_t Length = 0;
    bool Present = false;
};
// The field at *at inside [0, end): Present false when *at is at the end; false when its value runs past
// the end. *at moves past it.
inline bool nextField(const uint8_t *h, uint32_t end, uint32_t *at, Field *f) {
    *f = Field{};
    if (*at >= end) return true;
    const uint32_t n = h[*at];
    if (n > end - *at - 1) return false;
    f->Value = h + *at + 1;
    f->Length = n;
    f->Present = true;
    *at += 1 + n;
    return true;
}

// Whether option bit is marked in the options, and marking it.
inline bool isSet(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}
inline void mark(PincaOptions *o, uint32_t bit) {
    o->OpMask |= 1u << bit;
}

// Stores abend code for the task: QMV_ABEND.
inline uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// The provider's conversation of a conversation handle (0 for none), and whether kova_tcp carries it.
inline uint32_t providerConv(ComDL_Handle_t handle) {
    const ComDL_HCB_t *h = ComDL_HCB(handle);
    return h != nullptr ? h->ConvId : 0;
}
inline bool onTcpip(ComDL_Handle_t handle) {
    const ComDL_HCB_t *h = ComDL_HCB(handle);
    return h != nullptr && h->Protocol == COMDL_PROTOCOL_TCPIP;
}
// The verbs of function shipping on the conversation of handle, over kova_tcp, the executive or local SNA
// (another provider answers COMDL_NOT_SUPPORTED): 0, or the common primary code with the provider's code in
// *sub. One data record (send option 2, as every send of function shipping); a receive of at most max bytes
// into into, its length, data indicator and control indicator in *got; a converse, the send and the receive.
using Got = ComSU_Received;
uint32_t sendData(ComDL_Handle_t handle, const void *data, uint32_t length, uint32_t *sub);
uint32_t receiveData(ComDL_Handle_t handle, void *into, uint32_t max, Got *got, uint32_t *sub);
uint32_t converseData(ComDL_Handle_t handle, const void *data, uint32_t length, void *into, uint32_t max,
                      Got *got, uint32_t *sub);
// The answer to a partner's confirmation, on the providers that take one.
void confirmed(ComDL_Handle_t handle);

// Opens the process's converter pair once: QMV_OK or COMFS_ENO_CONVERTER.
uint32_t openConverters();
// Length bytes into as many of EBCDIC (A2E) or of ASCII (E2A); false when a byte has no counterpart.
bool toEbcdic(const char *in, uint8_t *out, uint32_t length);
bool toAscii(const uint8_t *in, char *out, uint32_t length);
// The same byte for byte, a byte without counterpart copied as it is (fixed-width names of any bytes).
void toEbcdicBinary(const uint8_t *in, uint8_t *out, uint32_t length);
void toAsciiBinary(const uint8_t *in, uint8_t *out, uint32_t length);

// Logs that a message is malformed (what says how) for command Function: COMFS_EMALFORMED.
uint32_t malformed(uint32_t function, const char *what);
// Logs a failed conversion from code set `from` to `to`: COMFS_ECONVERT.
uint32_t convertFailed(const char *from, const char *to);

// A writer that outgrows the size it computed has a fault of its own: the task abends (A57A).
[[noreturn]] void outgrown(uint32_t size);

// A message being written into one buffer of task storage, sized once by ComFS_BufferSize. The writing
// members are inline: a message is a few short parameters, each written by several calls.
class Writer {
  public:
    // Allocates ComFS_BufferSize(allowance) bytes, zeroed: QMV_OK, or COMFS_ENO_STORAGE (logged).
    uint32_t open(uint32_t allowance);
    ~Writer(); // frees a buffer not handed on
    Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    uint8_t *at() const { return buffer_ + length_; }
    void bytes(const void *data, uint32_t n) {
        room(n);
        if (n > 0) std::memcpy(buffer_ + length_, data, n);
        length_ += n;
    }
    void byte(uint8_t b) { bytes(&b, 1); }
    // Room for n more bytes (A57A when there is none), at at(); the caller writes them and skips them.
    uint8_t *space(uint32_t n) {
        room(n);
        return buffer_ + length_;
    }
    // A parameter {LL = n + 3, id, value} whose value the caller writes next (n bytes).
    void paramHead(uint8_t id, uint32_t n) {
        room(n + COMFS_PARAM_HEAD);
        put16(buffer_ + length_, n + COMFS_PARAM_HEAD);
        buffer_[length_ + 2] = id;
        length_ += COMFS_PARAM_HEAD;
    }
    void param(uint8_t id, const void *value, uint32_t n) {
        paramHead(id, n);
        bytes(value, n);
    }
    void skip(uint32_t n) {
        room(n);
        length_ += n;
    }
    uint32_t length() const { return length_; }
    // Hands the buffer to the caller after checking that nothing ran past it (A57A).
    void finish(uint8_t **buffer, uint32_t *length) {
        room(0);
        *buffer = buffer_;
        *length = length_;
        buffer_ = nullptr;
    }

  private:
    void room(uint32_t n) const {
        if (n > size_ || length_ > size_ - n) outgrown(size_);
    }

    uint8_t *buffer_ = nullptr;
    uint32_t size_ = 0;
    uint32_t length_ = 0;
};

// One parameter of an FMH-43 body.
struct Param {
    uint8_t Id;
    const uint8_t *Value;
    uint32_t Length;
};
// Walks the parameters of message[at .. end): next() is 1 with the parameter, 0 at the end, -1 when a
// parameter's LL is below 3 or runs past the end (nothing past end is read).
class ParamWalk {
  public:
    ParamWalk(const uint8_t *message, uint32_t at, uint32_t end) : m_(message), at_(at), end_(end) {}
    int next(Param *p) {
        if (at_ >= end_) return 0;
        if (end_ - at_ < COMFS_PARAM_HEAD) return -1;
        const uint32_t ll = get16(m_ + at_);
        if (ll < COMFS_PARAM_HEAD || ll > end_ - at_) return -1;
        p->Id = m_[at_ + 2];
        p->Value = m_ + at_ + COMFS_PARAM_HEAD;
        p->Length = ll - COMFS_PARAM_HEAD;
        at_ += ll;
        return 1;
    }

  private:
    const uint8_t *m_;
    uint32_t at_, end_;
};

// The bytes of data without its trailing zero bytes, at most n. A COMMAREA is mostly zeros behind a short
// datum, so the zeros are passed 32 bytes at a time, then 8, then one.
inline uint32_t withoutTrailingZeros(const uint8_t *data, uint32_t n) {
    auto word = [data](uint32_t at) {
        uint64_t w;
        std::memcpy(&w, data + at, sizeof w);
        return w;
    };
    while (n >= 32 && (word(n - 8) | word(n - 16) | word(n - 24) | word(n - 32)) == 0)
        n -= 32;
    while (n >= 8 && word(n - 8) == 0)
        n -= 8;
    while (n > 0 && data[n - 1] == 0)
        --n;
    return n;
}

} // namespace comfs
