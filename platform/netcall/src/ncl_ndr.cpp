// The marshalling interpreter: walks an operation's parameter table to turn C arguments into NDR data and
// back. One walker serves every interface; the server side draws storage from the call's memory, the client
// side writes into the caller's. Every count read is checked against its bound and the bytes left first.
#include "ncl_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ncl {

namespace {

// The memory form of ncl_t_counted_ptr.
struct CountedMem {
    // The number of bytes at data. A null data goes with length 0 alone; putFixed and getFixed
    // both refuse it with another length.
    unsigned32 length;
    unsigned8 *data;
};

// The kinds checkTable admits as an operation's result. They take at most 4 bytes in memory, which
// the scratch buffer in unmarshalReply counts on.
bool isScalar(unsigned8 kind) {
    return kind == ncl_t_u8 || kind == ncl_t_u16 || kind == ncl_t_u32 || kind == ncl_t_enum16;
}

// Types with a size known from the table alone (everything but the top-level counted arrays and strings).
bool isFixed(const ncl_type_t &t) {
    // A struct is fixed when its members are, checked recursively, so a list or a counted array
    // cannot hide inside one. The walkers below follow members[i].type without a null check and
    // depend on this test.
    switch (t.kind) {
    case ncl_t_u8:
    case ncl_t_u16:
    case ncl_t_u32:
    case ncl_t_enum16:
    case ncl_t_fixed_string:
    case ncl_t_bytes:
    case ncl_t_varying:
    case ncl_t_counted_ptr:
        return true;
    case ncl_t_struct:
        if (t.members == nullptr && t.member_count > 0) return false;
        for (unsigned32 i = 0; i < t.member_count; ++i)
            if (t.members[i].type == nullptr || !isFixed(*t.members[i].type)) return false;
        return true;
    default:
        return false;
    }
}

// Size of the C object, used to allocate storage and to step through arrays. The wire size can
// differ: an enum16 is 4 bytes here and 2 on the wire, and a varying type with bound 10 is 14
// bytes here whatever its length.
size_t memSize(const ncl_type_t &t) {
    switch (t.kind) {
    case ncl_t_u8:
        return 1;
    case ncl_t_u16:
        return 2;
    case ncl_t_u32:
    case ncl_t_enum16:
        return 4;
    case ncl_t_varying:
        return 4 + size_t(t.bound);
    case ncl_t_counted_ptr:
        return sizeof(CountedMem);
    default: // fixed strings, bytes, structs
        return t.size;
    }
}

// Alignment in the data, not in memory. Strings, varying and counted types give 4 because they
// start with 32-bit words. A struct takes the largest alignment among its members: a u8 and a u16
// give 2.
size_t wireAlign(const ncl_type_t &t) {
    switch (t.kind) {
    case ncl_t_u8:
    case ncl_t_bytes:
        return 1;
    case ncl_t_u16:
    case ncl_t_enum16:
        return 2;
    case ncl_t_struct: {
        size_t a = 1;
        for (unsigned32 i = 0; i < t.member_count; ++i)
            a = std::max(a, wireAlign(*t.members[i].type));
        return a;
    }
    default:
        return 4;
    }
}

// A bound of 0 means that the frame limit applies. Varying types are compared with t.bound itself,
// as it also sizes their memory.
uint32_t boundOf(const ncl_type_t &t) {
    return t.bound != 0 ? t.bound : NCL_FRAME_MAX;
}

// Writes through a cursor into the string's own bytes, grown in steps and cut to what was written at the end:
// an append a word (a call into the string's library each) cost more than the words.
class Writer {
  public:
    // Writing goes on after what out already holds. base is the offset in out from which alignment
    // is counted, so what stands before it need not have an aligned length.
    Writer(std::string *out, size_t base) : out_(out), base_(base), pos_(out->size()) {}
    // While writing, the string may be longer than its data; its size is right once the Writer is
    // gone.
    ~Writer() { out_->resize(pos_); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    void align(size_t a) { // a is 1, 2 or 4
        // Unsigned wrap-around gives the distance to the next multiple: with base 10, pos 13 and a
        // 4, (10 - 13) & 3 is 1, and the cursor moves to 14, which is 4 past base.
        const size_t pad = (base_ - pos_) & (a - 1);
        std::memset(room(pad), 0, pad);
        pos_ += pad;
    }
    void u8(uint8_t v) {
        *room(1) = char(v);
        ++pos_;
    }
    void u16(uint16_t v) {
        // When pad is 1, p[0] is the padding byte; when it is 0, the value's low byte overwrites
        // the zero. The low byte goes first whatever the host's order.
        const size_t pad = (base_ - pos_) & 1;
        char *p = room(pad + 2);
        p[0] = '\0';
        p[pad] = char(v);
        p[pad + 1] = char(v >> 8);
        pos_ += pad + 2;
    }
    // The padding and the word in one step: the three bytes before the word are zeroed whatever the padding.
    void u32(uint32_t v) {
        const size_t pad = (base_ - pos_) & 3;
        // With pad 1 the word fills p[1] to p[4] and overwrites two of the zeros stored next, so
        // the zeros have to be written before the loop.
        char *p = room(pad + 4);
        p[0] = p[1] = p[2] = '\0';
        for (int i = 0; i < 4; ++i)
            p[pad + i] = char(v >> (8 * i));
        pos_ += pad + 4;
    }
    void bytes(const void *p, size_t n) {
        if (n >= kStep) { // appended: room for it would be zeroed first
            // append adds at the string's end, so the spare room behind the cursor has to go first
            // or the bytes would land after it.
            out_->resize(pos_);
            out_->append(static_cast<const char *>(p), n);
        } else if (n != 0) {
            std::memcpy(room(n), p, n);
        }
        pos_ += n;
    }

  private:
    // n writable bytes at the cursor.
    char *room(size_t n) {
        // The cursor never passes the string's size, so the subtraction cannot wrap. Growing may
        // move the bytes, so the returned pointer is good until the next call that resizes.
        if (n > out_->size() - pos_) out_->resize(pos_ + std::max<size_t>(n, kStep));
        return out_->data() + pos_;
    }
    static constexpr size_t kStep = 256;

    std::string *out_;
    size_t base_, pos_;
};

class Reader {
  public:
    // Alignment is counted from p, so p has to match the point the sender's Writer had as base.
    // big is the sender's byte order and affects the 16-bit and 32-bit reads. The data is not
    // copied and has to outlive the reader.
    Reader(const unsigned char *p, size_t len, bool big) : p_(p), len_(len), big_(big) {}
    bool align(size_t a) {
        // Rounds up: pos 5 with a 4 gives (5 + 3) / 4 * 4 = 8. Padding that would run past the end
        // fails and leaves the position alone; the skipped bytes are not examined.
        const size_t to = (pos_ + a - 1) / a * a;
        if (to > len_) return false;
        pos_ = to;
        return true;
    }
    bool u8(uint8_t *v) {
        if (pos_ + 1 > len_) return false;
        *v = p_[pos_++];
        return true;
    }
    bool u16(uint16_t *v) {
        if (!align(2) || pos_ + 2 > len_) return false;
        const unsigned char *q = p_ + pos_;
        *v = big_ ? uint16_t(q[0] << 8 | q[1]) : get16(q);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t *v) {
        if (!align(4) || pos_ + 4 > len_) return false;
        const unsigned char *q = p_ + pos_;
        *v = big_ ? uint32_t(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3] : get32(q);
        pos_ += 4;
        return true;
    }
    // The next n bytes, or NULL when fewer are left.
    const unsigned char *take(size_t n) {
        // Written as a subtraction because pos_ + n could wrap for a huge n, while pos_ never
        // exceeds len_. The result points into the input, so callers copy what they keep.
        if (n > len_ - pos_) return nullptr;
        const unsigned char *q = p_ + pos_;
        pos_ += n;
        return q;
    }
    size_t left() const { return len_ - pos_; }

  private:
    const unsigned char *p_;
    size_t len_, pos_ = 0;
    bool big_;
};

// Storage for what unmarshalling allocates: call memory on the server, malloc on the client (released
// again when the reply turns out malformed).
class Allocator {
  public:
    explicit Allocator(CallMemory *mem) : mem_(mem) {}
    // Frees the client's blocks unless keep was called, so an early return from unmarshalReply
    // needs no cleanup of its own. With call memory the list stays empty.
    ~Allocator() {
        if (!kept_)
            for (void *p : malloced_)
                std::free(p);
    }
    void *alloc(size_t n) {
        if (mem_ != nullptr) return mem_->alloc(n);
        void *p = std::calloc(1, n);
        if (p != nullptr) malloced_.push_back(p);
        return p;
    }
    void keep() { kept_ = true; }

  private:
    CallMemory *mem_;
    std::vector<void *> malloced_;
    bool kept_ = false;
};

// Writes one fixed value from its C layout at src, calling itself for struct members. The memcpy
// loads mean src needs no particular alignment. After an error, what was written before it stays
// in the output.
unsigned32 putFixed(const ncl_type_t &t, const unsigned char *src, Writer &w) {
    switch (t.kind) {
    case ncl_t_u8:
        w.u8(*src);
        return rpc_s_ok;
    case ncl_t_u16: {
        uint16_t v;
        std::memcpy(&v, src, 2);
        w.u16(v);
        return rpc_s_ok;
    }
    case ncl_t_u32: {
        uint32_t v;
        std::memcpy(&v, src, 4);
        w.u32(v);
        return rpc_s_ok;
    }
    case ncl_t_enum16: {
        int32_t v;
        std::memcpy(&v, src, 4);
        // The low 16 bits are sent and getFixed widens them without a sign, so values from 0 to
        // 65535 come back unchanged.
        w.u16(uint16_t(v));
        return rpc_s_ok;
    }
    case ncl_t_bytes:
        w.bytes(src, t.size);
        return rpc_s_ok;
    case ncl_t_fixed_string: {
        const size_t n = strnlen(reinterpret_cast<const char *>(src), t.size);
        if (n == t.size) return rpc_s_invalid_bound; // no NUL inside the array
        // "abc" in an 8-byte array goes out as the words 0 and 4, then 4 bytes with the NUL. The
        // array's unused tail is not sent.
        w.u32(0);
        w.u32(uint32_t(n + 1));
        w.bytes(src, n + 1);
        return rpc_s_ok;
    }
    case ncl_t_varying: {
        uint32_t len;
        std::memcpy(&len, src, 4);
        // Tested before the copy, since a length over the bound would read past the bytes behind
        // the length word.
        if (len > t.bound) return rpc_s_invalid_bound;
        w.u32(len);
        w.u32(0);
        w.u32(len);
        w.bytes(src + 4, len);
        return rpc_s_ok;
    }
    case ncl_t_counted_ptr: {
        CountedMem c;
        std::memcpy(&c, src, sizeof c);
        if (c.length > boundOf(t)) return rpc_s_invalid_bound;
        if (c.length > 0 && c.data == nullptr) return rpc_s_invalid_arg;
        w.u32(c.length);
        // This word tells null from empty: a non-null pointer with length 0 goes out as 0, 1, 0
        // and a null one as 0, 0.
        w.u32(c.data != nullptr ? 1 : 0);
        if (c.data != nullptr) {
            w.u32(c.length);
            w.bytes(c.data, c.length);
        }
        return rpc_s_ok;
    }
    case ncl_t_struct: {
        // The struct is aligned for its widest member before the first is written. A u8 and a u32
        // starting at position 1 land at 4 and 8. getFixed takes the same step, and the two have
        // to stay alike.
        w.align(wireAlign(t));
        for (unsigned32 i = 0; i < t.member_count; ++i)
            if (unsigned32 st = putFixed(*t.members[i].type, src + t.members[i].offset, w); st != rpc_s_ok)
                return st;
        return rpc_s_ok;
    }
    default:
        return rpc_s_coding_error;
    }
}

// Reverses putFixed, reading the words in the same order into dst, which needs memSize(t) bytes.
// Data that ends early or contradicts itself gives rpc_s_protocol_error; a length beyond the
// table's limit gives rpc_s_invalid_bound.
unsigned32 getFixed(const ncl_type_t &t, unsigned char *dst, Reader &r, Allocator &alloc) {
    switch (t.kind) {
    case ncl_t_u8:
        return r.u8(dst) ? rpc_s_ok : rpc_s_protocol_error;
    case ncl_t_u16: {
        uint16_t v;
        if (!r.u16(&v)) return rpc_s_protocol_error;
        std::memcpy(dst, &v, 2);
        return rpc_s_ok;
    }
    case ncl_t_u32: {
        uint32_t v;
        if (!r.u32(&v)) return rpc_s_protocol_error;
        std::memcpy(dst, &v, 4);
        return rpc_s_ok;
    }
    case ncl_t_enum16: {
        uint16_t v;
        if (!r.u16(&v)) return rpc_s_protocol_error;
        const int32_t wide = v; // the 16-bit value, not sign-extended
        std::memcpy(dst, &wide, 4);
        return rpc_s_ok;
    }
    case ncl_t_bytes: {
        const unsigned char *q = r.take(t.size);
        if (q == nullptr) return rpc_s_protocol_error;
        std::memcpy(dst, q, t.size);
        return rpc_s_ok;
    }
    case ncl_t_fixed_string: {
        uint32_t offset, actual;
        if (!r.u32(&offset) || !r.u32(&actual) || offset != 0 || actual == 0) return rpc_s_protocol_error;
        // actual includes the NUL, so it may equal the array's size. The test protects the copy
        // and keeps t.size - actual below from wrapping.
        if (actual > t.size) return rpc_s_invalid_bound;
        const unsigned char *q = r.take(actual);
        if (q == nullptr || q[actual - 1] != '\0') return rpc_s_protocol_error;
        std::memcpy(dst, q, actual);
        std::memset(dst + actual, 0, t.size - actual);
        return rpc_s_ok;
    }
    case ncl_t_varying: {
        uint32_t len, offset, actual;
        if (!r.u32(&len) || !r.u32(&offset) || !r.u32(&actual) || offset != 0 || actual != len)
            return rpc_s_protocol_error;
        if (len > t.bound) return rpc_s_invalid_bound;
        const unsigned char *q = r.take(len);
        if (q == nullptr) return rpc_s_protocol_error;
        std::memcpy(dst, &len, 4);
        std::memcpy(dst + 4, q, len);
        return rpc_s_ok;
    }
    case ncl_t_counted_ptr: {
        uint32_t len, referent;
        if (!r.u32(&len) || !r.u32(&referent)) return rpc_s_protocol_error;
        if (len > boundOf(t)) return rpc_s_invalid_bound;
        CountedMem c{len, nullptr};
        if (referent == 0) {
            if (len != 0) return rpc_s_protocol_error;
        } else {
            uint32_t count;
            // Comparing len with the bytes left before allocating stops a wrong length from
            // claiming memory the data cannot fill, and it means that take below cannot return
            // null.
            if (!r.u32(&count) || count != len || len > r.left()) return rpc_s_protocol_error;
            // Length 0 still gets one byte, so that a non-null pointer arrives as non-null.
            c.data = static_cast<unsigned8 *>(alloc.alloc(len > 0 ? len : 1));
            if (c.data == nullptr) return rpc_s_no_memory;
            std::memcpy(c.data, r.take(len), len);
        }
        std::memcpy(dst, &c, sizeof c);
        return rpc_s_ok;
    }
    case ncl_t_struct: {
        if (!r.align(wireAlign(t))) return rpc_s_protocol_error;
        for (unsigned32 i = 0; i < t.member_count; ++i)
            if (unsigned32 st = getFixed(*t.members[i].type, dst + t.members[i].offset, r, alloc);
                st != rpc_s_ok)
                return st;
        return rpc_s_ok;
    }
    default:
        return rpc_s_coding_error;
    }
}

bool wants(const ncl_param_t &p, unsigned8 dirs) {
    return (p.direction & dirs) != 0;
}

// args[p.size_is] points at the count's own value. checkTable demands a by-value u32 that stands
// earlier in the list, so unmarshalRequest has already decoded it when it asks.
uint32_t countOf(const ncl_op_t &op, const ncl_param_t &p, void *const *args) {
    uint32_t n;
    std::memcpy(&n, args[p.size_is], 4);
    (void)op;
    return n;
}

// ncl_t_sized_varying: the record's two words, checked against the bound and each other.
bool sizedHeader(const unsigned char *src, uint32_t *length, uint32_t *size) {
    // In memory length comes first and size second, the reverse of the wire order in
    // putSizedVarying. Here the two are compared with each other; the bound is tested there.
    std::memcpy(length, src, 4);
    std::memcpy(size, src + 4, 4);
    return *length <= *size;
}

unsigned32 putSizedVarying(const ncl_type_t &t, const unsigned char *src, Writer &w) {
    uint32_t length, size;
    if (!sizedHeader(src, &length, &size)) return rpc_s_invalid_arg;
    if (size > boundOf(t)) return rpc_s_invalid_bound;
    // size travels although length bytes are sent, because the server allocates room by it. A
    // record of size 100 and length 10 takes two words and 10 bytes.
    w.u32(size);
    w.u32(length);
    w.bytes(src + 8, length);
    return rpc_s_ok;
}

// Reads size and length; false for a malformed pair (length over size, or more bytes than are left).
unsigned32 getSizedHeader(const ncl_type_t &t, Reader &r, uint32_t *size, uint32_t *length) {
    if (!r.u32(size) || !r.u32(length)) return rpc_s_protocol_error;
    if (*size > boundOf(t)) return rpc_s_invalid_bound;
    // Callers use r.take(*length) without a null check and rely on this test. size may exceed what
    // is left, since unused room is not sent.
    if (*length > *size || *length > r.left()) return rpc_s_protocol_error;
    return rpc_s_ok;
}

// ncl_t_list and ncl_t_sized_array: the element type and its size in memory.
const ncl_type_t &elementOf(const ncl_type_t &t) {
    return *t.members[0].type;
}

unsigned32 putElements(const ncl_type_t &t, const unsigned char *first, uint32_t n, Writer &w) {
    // This is the step in memory; the position on the wire advances by what putFixed writes,
    // padding included.
    const size_t size = memSize(elementOf(t));
    for (uint32_t k = 0; k < n; ++k)
        if (unsigned32 st = putFixed(elementOf(t), first + k * size, w); st != rpc_s_ok) return st;
    return rpc_s_ok;
}

unsigned32 getElements(const ncl_type_t &t, unsigned char *first, uint32_t n, Reader &r, Allocator &alloc) {
    const size_t size = memSize(elementOf(t));
    for (uint32_t k = 0; k < n; ++k)
        if (unsigned32 st = getFixed(elementOf(t), first + k * size, r, alloc); st != rpc_s_ok) return st;
    return rpc_s_ok;
}

// A list's record: null, or {count; entries}; storage holds the full pointer.
unsigned32 putList(const ncl_type_t &t, const unsigned char *storage, Writer &w) {
    const unsigned char *list;
    std::memcpy(&list, storage, sizeof list);
    if (list == nullptr) {
        w.u32(0);
        return rpc_s_ok;
    }
    uint32_t count;
    std::memcpy(&count, list, 4);
    if (count > boundOf(t)) return rpc_s_invalid_bound;
    // A list of two u16 entries goes out as 1, 2 and the two values, 12 bytes in all. An empty
    // list is 1, 0 and a null one the single word 0.
    w.u32(1);
    w.u32(count);
    return putElements(t, list + t.members[0].offset, count, w);
}

// Reads a list into storage allocated by alloc and stores its address (or null) at target.
unsigned32 getList(const ncl_type_t &t, unsigned char *target, Reader &r, Allocator &alloc) {
    uint32_t referent, count;
    if (!r.u32(&referent) || referent > 1) return rpc_s_protocol_error;
    unsigned char *list = nullptr;
    if (referent == 1) {
        if (!r.u32(&count)) return rpc_s_protocol_error;
        if (count > boundOf(t)) return rpc_s_invalid_bound;
        if (count > r.left()) return rpc_s_protocol_error; // every element takes a byte at least
        // The entries stand at members[0].offset, as in the C struct. checkTable demands an offset
        // of at least 4, so the count fits in front even without entries.
        list = static_cast<unsigned char *>(
            alloc.alloc(t.members[0].offset + size_t(count) * memSize(elementOf(t))));
        if (list == nullptr) return rpc_s_no_memory;
        std::memcpy(list, &count, 4);
        if (unsigned32 st = getElements(t, list + t.members[0].offset, count, r, alloc); st != rpc_s_ok)
            return st;
    }
    // Stored last, so a list that failed halfway does not leave its address at target when the
    // Allocator frees the block.
    std::memcpy(target, &list, sizeof list);
    return rpc_s_ok;
}

} // namespace

// Checks in one pass what the walkers take for granted. They follow types, members and size_is as
// given, so a table has to pass here before marshal or the unmarshal functions use it.
unsigned32 checkTable(const ncl_if_table_t &table) {
    if (table.op_count > 0 && table.ops == nullptr) return rpc_s_coding_error;
    for (unsigned32 o = 0; o < table.op_count; ++o) {
        const ncl_op_t &op = table.ops[o];
        if (op.invoke == nullptr || (op.param_count > 0 && op.params == nullptr)) return rpc_s_coding_error;
        if (op.result != nullptr && !isScalar(op.result->kind)) return rpc_s_coding_error;
        for (unsigned32 i = 0; i < op.param_count; ++i) {
            const ncl_param_t &p = op.params[i];
            if (p.type == nullptr || p.direction == 0 || p.direction > ncl_dir_in_out)
                return rpc_s_coding_error;
            if (p.written_within_length && (p.type->kind != ncl_t_varying || !(p.direction & ncl_dir_out)))
                return rpc_s_coding_error;
            const unsigned8 kind = p.type->kind;
            if (kind == ncl_t_string) {
                // unmarshalReply has no case for strings, so they can travel in requests alone.
                if (p.direction != ncl_dir_in) return rpc_s_coding_error;
            } else if (kind == ncl_t_list || kind == ncl_t_sized_array) {
                const ncl_type_t &t = *p.type;
                if (p.by_value || t.members == nullptr || t.member_count != 1 ||
                    t.members[0].type == nullptr || !isFixed(*t.members[0].type))
                    return rpc_s_coding_error;
                // unmarshalRequest reads no data for a list and just provides a pointer slot, so a
                // list cannot travel in.
                if (kind == ncl_t_list && (p.direction != ncl_dir_out || t.members[0].offset < 4))
                    return rpc_s_coding_error;
                if (kind == ncl_t_sized_array) {
                    // The count has to stand earlier because unmarshalRequest works in order. It
                    // also means that the count's type passed the null test in an earlier round of
                    // this loop, so n.type can be followed below.
                    if (!(p.direction & ncl_dir_in) || p.size_is >= i) return rpc_s_coding_error;
                    const ncl_param_t &n = op.params[p.size_is];
                    if (!n.by_value || n.type->kind != ncl_t_u32 || !(n.direction & ncl_dir_in))
                        return rpc_s_coding_error;
                }
            } else if (kind == ncl_t_sized_varying) {
                // The caller's size is the room the server gets: an [out]-only record would have none.
                if (p.by_value || !(p.direction & ncl_dir_in)) return rpc_s_coding_error;
            } else if (kind == ncl_t_conformant || kind == ncl_t_sized_bytes) {
                if (p.by_value || p.direction != ncl_dir_in) return rpc_s_coding_error;
                if (kind == ncl_t_sized_bytes) {
                    if (p.size_is >= i) return rpc_s_coding_error;
                    const ncl_param_t &n = op.params[p.size_is];
                    if (!n.by_value || n.type->kind != ncl_t_u32 || !(n.direction & ncl_dir_in))
                        return rpc_s_coding_error;
                }
            } else if (!isFixed(*p.type) || (p.by_value && p.direction != ncl_dir_in)) {
                // Reached by kinds that isFixed refuses and by by-value parameters marked as
                // output: a value passed as a copy has no place in the caller to write back to.
                return rpc_s_coding_error;
            }
        }
    }
    return rpc_s_ok;
}

// Writes the parameters that match dirs in table order, then a reply's result. args[i] is the
// address of the C argument: of the value itself for by_value, of the pointer otherwise.
// unmarshalRequest builds the same layout, so a reply can be written from its args.
unsigned32 marshal(const ncl_op_t &op, unsigned8 dirs, void *const *args, const void *result,
                   std::string *out, size_t base) {
    Writer w(out, base);
    for (unsigned32 i = 0; i < op.param_count; ++i) {
        const ncl_param_t &p = op.params[i];
        if (!wants(p, dirs)) continue;
        const ncl_type_t &t = *p.type;
        unsigned32 st = rpc_s_ok;
        if (t.kind == ncl_t_string) {
            const char *s = *static_cast<char *const *>(args[i]);
            if (s == nullptr) return rpc_s_invalid_arg;
            const size_t n = std::strlen(s) + 1;
            // The bound includes the NUL: a bound of 4 admits "abc" and refuses "abcd".
            if (n > boundOf(t)) return rpc_s_invalid_bound;
            w.u32(uint32_t(n));
            w.u32(0);
            w.u32(uint32_t(n));
            w.bytes(s, n);
        } else if (p.by_value) {
            st = putFixed(t, static_cast<const unsigned char *>(args[i]), w);
        } else {
            const auto *src = *static_cast<const unsigned char *const *>(args[i]);
            // A parameter passed by pointer may not be null. A list may, but one level down, where
            // putList looks.
            if (src == nullptr) return rpc_s_invalid_arg;
            if (t.kind == ncl_t_list) {
                st = putList(t, src, w);
            } else if (t.kind == ncl_t_sized_array) {
                const uint32_t n = countOf(op, p, args);
                if (n > boundOf(t)) return rpc_s_invalid_bound;
                w.u32(n);
                st = putElements(t, src, n, w);
            } else if (t.kind == ncl_t_sized_varying) {
                st = putSizedVarying(t, src, w);
            } else if (t.kind == ncl_t_conformant) {
                uint32_t len;
                std::memcpy(&len, src, 4);
                if (len > boundOf(t)) return rpc_s_invalid_bound;
                w.u32(len);
                w.u32(len);
                w.bytes(src + 4, len);
            } else if (t.kind == ncl_t_sized_bytes) {
                const uint32_t n = countOf(op, p, args);
                if (n > boundOf(t)) return rpc_s_invalid_bound;
                w.u32(n);
                w.bytes(src, n);
            } else {
                st = putFixed(t, src, w);
            }
        }
        if (st != rpc_s_ok) return st;
    }
    // Tested for equality, so the result is written when dirs is ncl_dir_out alone; result then
    // has to point at a value of that type.
    if (dirs == ncl_dir_out && op.result != nullptr)
        return putFixed(*op.result, static_cast<const unsigned char *>(result), w);
    return rpc_s_ok;
}

// Decodes a request into args, which needs param_count slots, and provides storage for the result.
// Everything comes from mem, which may not be null, and nothing is released here on failure.
// Output parameters get storage too, for the operation to write through.
unsigned32 unmarshalRequest(const ncl_op_t &op, const unsigned char *data, size_t len, bool bigEndian,
                            CallMemory *mem, void **args, void **result) {
    Reader r(data, len, bigEndian);
    Allocator alloc(mem);
    for (unsigned32 i = 0; i < op.param_count; ++i) {
        const ncl_param_t &p = op.params[i];
        const ncl_type_t &t = *p.type;
        const bool in = (p.direction & ncl_dir_in) != 0;
        unsigned32 st = rpc_s_ok;
        if (t.kind == ncl_t_string) {
            auto *slot = static_cast<char **>(mem->alloc(sizeof(char *)));
            if (slot == nullptr) return rpc_s_no_memory;
            args[i] = slot;
            uint32_t max, offset, actual;
            // The first word may exceed the actual count, though marshal sends them equal. An
            // actual of 0 is refused because even an empty string has its NUL, and q[actual - 1]
            // is read below.
            if (!r.u32(&max) || !r.u32(&offset) || !r.u32(&actual) || offset != 0 || actual == 0 ||
                actual > max)
                return rpc_s_protocol_error;
            if (actual > boundOf(t)) return rpc_s_invalid_bound;
            const unsigned char *q = r.take(actual);
            if (q == nullptr || q[actual - 1] != '\0') return rpc_s_protocol_error;
            *slot = static_cast<char *>(mem->alloc(actual));
            if (*slot == nullptr) return rpc_s_no_memory;
            std::memcpy(*slot, q, actual);
            continue;
        }
        if (p.by_value) {
            void *slot = mem->alloc(memSize(t));
            if (slot == nullptr) return rpc_s_no_memory;
            args[i] = slot;
            st = getFixed(t, static_cast<unsigned char *>(slot), r, alloc);
            if (st != rpc_s_ok) return st;
            continue;
        }
        auto *pointer = static_cast<void **>(mem->alloc(sizeof(void *)));
        if (pointer == nullptr) return rpc_s_no_memory;
        args[i] = pointer;
        if (t.kind == ncl_t_list) {
            // The manager's full pointer, null until it sets one.
            auto *storage = static_cast<unsigned char *>(mem->alloc(sizeof(void *)));
            if (storage == nullptr) return rpc_s_no_memory;
            *pointer = storage;
            continue;
        }
        if (t.kind == ncl_t_sized_array) {
            uint32_t n;
            if (!r.u32(&n)) return rpc_s_protocol_error;
            if (n > boundOf(t)) return rpc_s_invalid_bound;
            // The array's own count has to agree with the count argument, so that the operation
            // sees one length. A count the data cannot fill is refused before memory is taken for
            // it.
            if (n != countOf(op, p, args) || n > r.left()) return rpc_s_protocol_error;
            auto *storage = static_cast<unsigned char *>(mem->alloc(size_t(n) * memSize(elementOf(t))));
            if (storage == nullptr) return rpc_s_no_memory;
            *pointer = storage;
            if ((st = getElements(t, storage, n, r, alloc)) != rpc_s_ok) return st;
            continue;
        }
        if (t.kind == ncl_t_sized_varying) {
            uint32_t size = 0, length = 0;
            if ((st = getSizedHeader(t, r, &size, &length)) != rpc_s_ok) return st;
            // Allocates the full size so that the record can grow in place: size 100 with length
            // 10 takes 108 bytes, of which 10 after the two header words come from the request.
            auto *storage = static_cast<unsigned char *>(mem->alloc(8 + size_t(size)));
            if (storage == nullptr) return rpc_s_no_memory;
            std::memcpy(storage, &length, 4);
            std::memcpy(storage + 4, &size, 4);
            if (length > 0) std::memcpy(storage + 8, r.take(length), length);
            *pointer = storage;
            continue;
        }
        if (t.kind == ncl_t_conformant || t.kind == ncl_t_sized_bytes) {
            uint32_t n;
            if (!r.u32(&n)) return rpc_s_protocol_error;
            if (n > boundOf(t)) return rpc_s_invalid_bound;
            size_t header = 0;
            // A conformant parameter keeps its length in memory before the bytes, so 4 bytes are
            // reserved for it; a sized_bytes one has it in another argument, which has to match.
            if (t.kind == ncl_t_conformant) {
                uint32_t length;
                if (!r.u32(&length) || length != n) return rpc_s_protocol_error;
                header = 4;
            } else if (n != countOf(op, p, args)) {
                return rpc_s_protocol_error;
            }
            if (n > r.left()) return rpc_s_protocol_error;
            auto *storage = static_cast<unsigned char *>(mem->alloc(header + n));
            if (storage == nullptr) return rpc_s_no_memory;
            if (header != 0) std::memcpy(storage, &n, 4);
            std::memcpy(storage + header, r.take(n), n);
            *pointer = storage;
            continue;
        }
        auto *storage = static_cast<unsigned char *>(mem->alloc(memSize(t)));
        if (storage == nullptr) return rpc_s_no_memory;
        *pointer = storage;
        // A parameter that is output alone has storage but no data in the request, so reading here
        // would take the next parameter's bytes.
        if (in && (st = getFixed(t, storage, r, alloc)) != rpc_s_ok) return st;
        if (p.written_within_length) {
            uint32_t lengthIn = 0;
            if (in) std::memcpy(&lengthIn, storage, 4);
            mem->writtenWithinLength(storage, t.bound, lengthIn);
        }
    }
    // Bytes left over mean that the sender's idea of the parameters differs from the table, so the
    // request is refused although the arguments could be read.
    if (r.left() != 0) return rpc_s_protocol_error;
    *result = nullptr;
    if (op.result != nullptr && (*result = mem->alloc(memSize(*op.result))) == nullptr)
        return rpc_s_no_memory;
    return rpc_s_ok;
}

// Reads the output parameters in the order marshal wrote them into the storage the caller's
// pointers name, then the result. Blocks made for lists and counted pointers come from calloc and
// pass to the caller on success.
unsigned32 unmarshalReply(const ncl_op_t &op, const unsigned char *data, size_t len, bool bigEndian,
                          void *const *args, void *result) {
    Reader r(data, len, bigEndian);
    Allocator alloc(nullptr);
    for (unsigned32 i = 0; i < op.param_count; ++i) {
        const ncl_param_t &p = op.params[i];
        if (!wants(p, ncl_dir_out)) continue;
        auto *dst = *static_cast<unsigned char *const *>(args[i]);
        if (dst == nullptr) return rpc_s_invalid_arg;
        if (p.type->kind == ncl_t_list) {
            if (unsigned32 st = getList(*p.type, dst, r, alloc); st != rpc_s_ok) return st;
            continue;
        }
        if (p.type->kind == ncl_t_sized_array) {
            uint32_t n;
            if (!r.u32(&n)) return rpc_s_protocol_error;
            // The caller's count says how many elements dst holds, so another number is refused
            // before the first write.
            if (n != countOf(op, p, args)) return rpc_s_protocol_error;
            if (unsigned32 st = getElements(*p.type, dst, n, r, alloc); st != rpc_s_ok) return st;
            continue;
        }
        if (p.type->kind == ncl_t_sized_varying) {
            uint32_t size, length, room, ignored;
            if (unsigned32 st = getSizedHeader(*p.type, r, &size, &length); st != rpc_s_ok) return st;
            // room is the size word in the caller's own record, and it limits the copy whatever
            // size the reply states. With room 16, length 12 fits and length 20 is refused. The
            // caller's size word stays as it was.
            sizedHeader(dst, &ignored, &room);
            if (length > room) return rpc_s_invalid_bound;
            std::memcpy(dst, &length, 4);
            std::memcpy(dst + 8, r.take(length), length);
            continue;
        }
        if (unsigned32 st = getFixed(*p.type, dst, r, alloc); st != rpc_s_ok) return st;
    }
    if (op.result != nullptr) {
        // An unwanted result is still read, or its bytes would count as left over below.
        unsigned char scratch[4];
        const unsigned32 st = getFixed(
            *op.result, result != nullptr ? static_cast<unsigned char *>(result) : scratch, r, alloc);
        if (st != rpc_s_ok) return st;
    }
    if (r.left() != 0) return rpc_s_protocol_error;
    // Has to follow the last check: until here an early return frees the blocks, and afterwards
    // they are the caller's.
    alloc.keep();
    return rpc_s_ok;
}

} // namespace ncl
