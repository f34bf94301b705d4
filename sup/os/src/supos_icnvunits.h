// The pieces of the Unicode/EUC/GB18030 engine: readers that take one character of the source into a unit,
// table lookups that map a unit into the target's unit, and writers that put a unit into the target. A
// two-byte unit is (high << 8 | low); a four-byte unit holds an EUC or GB18030 character right-aligned. One
// converter is one reader, one lookup and one writer, joined at compile time so the loop inlines. Internal.
#pragma once

#include "sup/os/supos_icnv.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace supos_uni {

constexpr uint8_t SO = 0x0E, SI = 0x0F;
constexpr int32_t kEnd = 1; // a reader's "nothing more to read": ends the loop with code 0

// One call's buffers and counts.
struct Buf {
    const uint8_t *s;
    uint32_t n, c; // source length, consumed
    uint8_t *t;
    uint32_t m, p; // target length, produced
};

// A character as read: its unit and, for GB18030, its class (1, 2 or 4 bytes; 0 invalid).
struct Ch {
    uint32_t u;
    int32_t cls;
};

// ---- readers: called with c < n; 0, kEnd or -68 ----

struct HostReader {
    bool dbcs = false;
    int32_t read(Buf &b, Ch &ch) {
        for (;;) {
            if (dbcs) {
                if (b.s[b.c] == SI) {
                    ++b.c;
                    dbcs = false;
                    if (b.c >= b.n) return kEnd;
                    continue;
                }
                if (b.n - b.c < 2) return SUPOS_ICNV_BADSOURCE;
                ch.u = uint32_t(b.s[b.c]) << 8 | b.s[b.c + 1];
                b.c += 2;
                if (b.c < b.n && b.s[b.c] == SI) {
                    ++b.c;
                    dbcs = false;
                }
                return 0;
            }
            const uint8_t x = b.s[b.c];
            if (x == SO && b.c + 1 < b.n && b.s[b.c + 1] != SI) { // else a lone SO is a character
                ++b.c;
                dbcs = true;
                continue;
            }
            ++b.c;
            ch.u = x;
            return 0;
        }
    }
};

struct PCReader {
    SupOS_LeadByteDesc lead{}; // no ranges: every byte is a single-byte character
    bool isLead(uint8_t x) const {
        for (int32_t i = 0; i < lead.Ranges; ++i)
            if (x >= lead.Range[i].Low && x <= lead.Range[i].High) return true;
        return false;
    }
    int32_t read(Buf &b, Ch &ch) {
        const uint8_t x = b.s[b.c];
        if (!isLead(x)) {
            ++b.c;
            ch.u = x;
            return 0;
        }
        if (b.n - b.c < 2) return SUPOS_ICNV_BADSOURCE;
        ch.u = uint32_t(x) << 8 | b.s[b.c + 1];
        b.c += 2;
        return 0;
    }
};

struct ByteReader {
    int32_t read(Buf &b, Ch &ch) {
        ch.u = b.s[b.c++];
        return 0;
    }
};

struct UCSReader {
    int32_t read(Buf &b, Ch &ch) {
        if (b.n - b.c < 2) return SUPOS_ICNV_BADSOURCE;
        ch.u = uint32_t(b.s[b.c + 1]) << 8 | b.s[b.c];
        b.c += 2;
        return 0;
    }
};

// One to three bytes; the bytes after the first are not checked for the 10xxxxxx form.
struct UTFReader {
    int32_t read(Buf &b, Ch &ch) {
        const uint8_t *s = b.s + b.c;
        const uint32_t left = b.n - b.c;
        const uint8_t x = s[0];
        if (x < 0x80) {
            ch.u = x;
            b.c += 1;
        } else if ((x & 0xE0) == 0xC0) {
            if (left < 2) return SUPOS_ICNV_BADSOURCE;
            ch.u = uint32_t(x & 0x1F) << 6 | (s[1] & 0x3F);
            b.c += 2;
        } else if ((x & 0xF0) == 0xE0) {
            if (left < 3) return SUPOS_ICNV_BADSOURCE;
            ch.u = uint32_t(x & 0x0F) << 12 | uint32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
            b.c += 3;
        } else {
            return SUPOS_ICNV_BADSOURCE; // a continuation byte first, or a four-byte sequence
        }
        return 0;
    }
};

// The bytes of the EUC character that starts with x, or 0 when the code set has none starting so (or one
// longer than a unit holds).
inline int32_t eucLength(const SupOS_EucDesc &desc, uint8_t x) {
    int32_t length;
    if (x == 0x8E)
        length = desc.Groups >= 3 ? 1 + desc.Length[2] : 0;
    else if (x == 0x8F)
        length = desc.Groups >= 4 ? 1 + desc.Length[3] : 0;
    else if (x >= 0xA0)
        length = desc.Length[1];
    else
        length = 1;
    return length >= 1 && length <= 4 ? length : 0;
}

// The EUC descriptor of number (1 to 10), all zeroes when there is none.
SupOS_EucDesc eucDescriptor(int32_t number);

struct EUCReader {
    SupOS_EucDesc desc{};
    int32_t read(Buf &b, Ch &ch) {
        const int32_t length = eucLength(desc, b.s[b.c]);
        if (length == 0 || uint32_t(length) > b.n - b.c) return SUPOS_ICNV_BADSOURCE;
        uint32_t u = 0;
        for (int32_t i = 0; i < length; ++i)
            u = u << 8 | b.s[b.c + uint32_t(i)];
        b.c += uint32_t(length);
        ch.u = u;
        return 0;
    }
};

struct GBReader {
    int32_t read(Buf &b, Ch &ch) {
        const uint8_t *s = b.s + b.c;
        const uint32_t left = b.n - b.c;
        const uint8_t x = s[0];
        if (x < 0x81 || x == 0xFF) {
            ch = {x, 1};
            b.c += 1;
            return 0;
        }
        if (left < 2) return SUPOS_ICNV_BADSOURCE;
        const uint8_t y = s[1];
        if ((y >= 0x40 && y <= 0x7E) || (y >= 0x80 && y <= 0xFE)) {
            ch = {uint32_t(x) << 8 | y, 2};
            b.c += 2;
            return 0;
        }
        if (y >= 0x30 && y <= 0x39) {
            if (left < 3) return SUPOS_ICNV_BADSOURCE;
            if (s[2] >= 0x81 && s[2] <= 0xFE) {
                if (left < 4) return SUPOS_ICNV_BADSOURCE;
                if (s[3] >= 0x30 && s[3] <= 0x39) {
                    ch = {uint32_t(x) << 24 | uint32_t(y) << 16 | uint32_t(s[2]) << 8 | s[3], 4};
                    b.c += 4;
                    return 0;
                }
            }
        }
        ch = {x, 0}; // the first byte alone, invalid: the lookup substitutes it
        b.c += 1;
        return 0;
    }
};

// ---- lookups: 0, or -66 when a table does not hold the entry its index names ----

// A cached table as one call sees it.
struct Table {
    const uint8_t *t = nullptr;
    uint32_t size = 0;
    bool has(uint32_t offset, uint32_t width) const { return offset <= size && size - offset >= width; }
    uint32_t two(uint32_t offset) const { return uint32_t(t[offset]) << 8 | t[offset + 1]; }
    uint32_t four(uint32_t offset) const {
        return uint32_t(t[offset]) << 24 | uint32_t(t[offset + 1]) << 16 | uint32_t(t[offset + 2]) << 8 |
               t[offset + 3];
    }
    int32_t row(uint32_t high) const { return int8_t(t[high & 0xFF]); }
};

struct NoLookup {
    int32_t map(Ch &) const { return 0; }
};

inline int32_t oneToTwo(const Table &tb, uint32_t byte, uint32_t &u) {
    const uint32_t off = 2 * (byte & 0xFF);
    if (!tb.has(off, 2)) return SUPOS_ICNV_NOCONVERTER;
    u = tb.two(off);
    return 0;
}

inline int32_t twoToTwo(const Table &tb, uint32_t in, uint32_t &u) {
    const int32_t r = tb.row(in >> 8);
    const uint32_t off = 512u * uint32_t(r) + 2 * (in & 0xFF);
    if (r < 0 || !tb.has(off, 2)) return SUPOS_ICNV_NOCONVERTER;
    u = tb.two(off);
    return 0;
}

struct OneToTwo {
    Table tb;
    int32_t map(Ch &ch) const { return oneToTwo(tb, ch.u, ch.u); }
};

struct TwoToTwo {
    Table tb;
    int32_t map(Ch &ch) const { return twoToTwo(tb, ch.u, ch.u); }
};

struct TwoToOne {
    Table tb;
    int32_t map(Ch &ch) const {
        const int32_t r = tb.row(ch.u >> 8);
        const uint32_t off = 256u * uint32_t(r) + (ch.u & 0xFF);
        if (r < 0 || !tb.has(off, 1)) return SUPOS_ICNV_NOCONVERTER;
        ch.u = tb.t[off];
        return 0;
    }
};

// To EUC from UCS-2 or UTF-8: rows of 1024 bytes after a first block of 1024 that holds the index.
struct UnicodeToEuc {
    Table tb;
    int32_t map(Ch &ch) const {
        const int32_t r = tb.row(ch.u >> 8);
        const uint32_t off = 1024u * uint32_t(r + 1) + 4 * (ch.u & 0xFF);
        if (r < 0 || !tb.has(off, 4)) return SUPOS_ICNV_NOCONVERTER;
        ch.u = tb.four(off);
        return 0;
    }
};

// To EUC from host or PC: rows of 1024 bytes right after the 256-byte index.
struct CodePageToEuc {
    Table tb;
    int32_t map(Ch &ch) const {
        const int32_t r = tb.row(ch.u >> 8);
        const uint32_t off = 256u + 1024u * uint32_t(r) + 4 * (ch.u & 0xFF);
        if (r < 0 || !tb.has(off, 4)) return SUPOS_ICNV_NOCONVERTER;
        ch.u = tb.four(off);
        return 0;
    }
};

// To GB18030: a page and a row byte for each high byte.
struct ToGB {
    Table tb;
    int32_t map(Ch &ch) const {
        const uint32_t h = (ch.u >> 8) & 0xFF;
        const uint32_t off = 262144u * tb.t[2 * h] + 1024u * tb.t[2 * h + 1] + 4 * (ch.u & 0xFF);
        if (!tb.has(off, 4)) return SUPOS_ICNV_NOCONVERTER;
        ch.u = tb.four(off);
        return 0;
    }
};

// EUC three-level blocks of 512 bytes: an index, two levels of blocks of a base number (four digits of 0-15)
// and signed offsets, and final blocks of two-byte entries.
struct EucThreeLevel {
    Table tb;
    bool next(uint32_t block, uint32_t byte, uint32_t &child) const {
        const uint32_t at = 512u * block;
        if (!tb.has(at, 260)) return false;
        const uint8_t *d = tb.t + at;
        const int32_t base = ((int32_t(d[0] & 15) * 16 + (d[1] & 15)) * 16 + (d[2] & 15)) * 16 + (d[3] & 15);
        const int32_t to = base + int8_t(d[4 + byte]);
        if (to < 0) return false;
        child = uint32_t(to);
        return true;
    }
    int32_t map(Ch &ch) const {
        const int32_t r = tb.row(ch.u >> 24);
        uint32_t b2, b3;
        if (r < 0 || !next(uint32_t(r) + 1, (ch.u >> 16) & 0xFF, b2) || !next(b2, (ch.u >> 8) & 0xFF, b3))
            return SUPOS_ICNV_NOCONVERTER;
        const uint32_t off = 512u * b3 + 2 * (ch.u & 0xFF);
        if (!tb.has(off, 2)) return SUPOS_ICNV_NOCONVERTER;
        ch.u = tb.two(off);
        return 0;
    }
};

// GB18030 by class: one-byte, two-byte and four-byte characters through their own tables; an invalid byte
// becomes the substitution unit.
struct GBByClass {
    Table one, two, four;
    uint32_t substitute;
    int32_t map(Ch &ch) const {
        switch (ch.cls) {
        case 1:
            return oneToTwo(one, ch.u, ch.u);
        case 2:
            return twoToTwo(two, ch.u, ch.u);
        case 4: {
            const uint32_t c0 = ch.u >> 24, c1 = (ch.u >> 16) & 0xFF, c2 = (ch.u >> 8) & 0xFF,
                           c3 = ch.u & 0xFF;
            if (four.t[c0] == 0) { // not a first byte the table maps
                ch.u = 0xFEFE;
                return 0;
            }
            const uint32_t off = 5120u + four.four(1024 + 4 * c0) + four.four(2048 + 4 * c1) +
                                 four.four(3072 + 4 * c2) + four.four(4096 + 4 * c3);
            if (off < 5120u || !four.has(off, 2)) return SUPOS_ICNV_NOCONVERTER;
            ch.u = four.two(off);
            return 0;
        }
        default:
            ch.u = substitute;
            return 0;
        }
    }
};

// ---- writers: called with p < m; 0 or -63 ----

struct HostWriter {
    bool dbcs = false;
    int32_t write(Buf &b, uint32_t u) {
        if ((u >> 8) == 0) {
            if (dbcs) {
                b.t[b.p++] = SI;
                dbcs = false;
                if (b.p >= b.m) return SUPOS_ICNV_TARGETFULL;
            }
            b.t[b.p++] = uint8_t(u);
            return 0;
        }
        if (!dbcs) {
            if (b.m - b.p < 2) return SUPOS_ICNV_TARGETFULL;
            b.t[b.p++] = SO;
            dbcs = true;
        }
        if (b.m - b.p >= 3) { // the character and room for the closing SI
            b.t[b.p++] = uint8_t(u >> 8);
            b.t[b.p++] = uint8_t(u);
            return 0;
        }
        b.t[b.p++] = SI;
        dbcs = false;
        return SUPOS_ICNV_TARGETFULL;
    }
};

struct PCWriter {
    int32_t write(Buf &b, uint32_t u) {
        if ((u >> 8) == 0) {
            b.t[b.p++] = uint8_t(u);
            return 0;
        }
        if (b.m - b.p < 2) return SUPOS_ICNV_TARGETFULL;
        b.t[b.p++] = uint8_t(u >> 8);
        b.t[b.p++] = uint8_t(u);
        return 0;
    }
};

struct UCSWriter {
    int32_t write(Buf &b, uint32_t u) {
        if (b.m - b.p < 2) return SUPOS_ICNV_TARGETFULL;
        b.t[b.p++] = uint8_t(u);
        b.t[b.p++] = uint8_t(u >> 8);
        return 0;
    }
};

// Surrogate halves are written like any other value: units never pair them.
struct UTFWriter {
    int32_t write(Buf &b, uint32_t u) {
        const uint32_t room = b.m - b.p;
        if (u < 0x80) {
            b.t[b.p++] = uint8_t(u);
        } else if (u < 0x800) {
            if (room < 2) return SUPOS_ICNV_TARGETFULL;
            b.t[b.p++] = uint8_t(0xC0 | u >> 6);
            b.t[b.p++] = uint8_t(0x80 | (u & 0x3F));
        } else {
            if (room < 3) return SUPOS_ICNV_TARGETFULL;
            b.t[b.p++] = uint8_t(0xE0 | u >> 12);
            b.t[b.p++] = uint8_t(0x80 | ((u >> 6) & 0x3F));
            b.t[b.p++] = uint8_t(0x80 | (u & 0x3F));
        }
        return 0;
    }
};

// EUC and GB18030: the unit without its leading zero bytes.
struct FourWriter {
    int32_t write(Buf &b, uint32_t u) {
        const uint32_t length = (u >> 24) ? 4 : (u >> 16) ? 3 : (u >> 8) ? 2 : 1;
        if (b.m - b.p < length) return SUPOS_ICNV_TARGETFULL;
        for (uint32_t i = length; i-- > 0;)
            b.t[b.p++] = uint8_t(u >> (8 * i));
        return 0;
    }
};

struct OneWriter {
    int32_t write(Buf &b, uint32_t u) {
        b.t[b.p++] = uint8_t(u);
        return 0;
    }
};

// ---- the converter loop ----

// UTF-8 to UCS-2 of a run of ASCII bytes, 16 (then 8) at a time while both buffers have room: the same
// units the reader, the empty lookup and the writer make one by one.
inline void asciiRun(Buf &b) {
    while (b.n - b.c >= 16 && b.m - b.p >= 32) {
#ifdef __SSE2__
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.s + b.c));
        if (_mm_movemask_epi8(in) != 0) return;
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b.t + b.p), _mm_unpacklo_epi8(in, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b.t + b.p + 16), _mm_unpackhi_epi8(in, zero));
#else
        uint64_t w[2];
        std::memcpy(w, b.s + b.c, 16);
        if (((w[0] | w[1]) & 0x8080808080808080ull) != 0) return;
        for (uint32_t i = 0; i < 16; ++i) {
            b.t[b.p + 2 * i] = b.s[b.c + i];
            b.t[b.p + 2 * i + 1] = 0;
        }
#endif
        b.c += 16;
        b.p += 32;
    }
    if (b.n - b.c >= 8 && b.m - b.p >= 16) { // a shorter run between wider characters
        uint64_t w;
        std::memcpy(&w, b.s + b.c, 8);
        if ((w & 0x8080808080808080ull) != 0) return;
        for (uint32_t i = 0; i < 8; ++i) {
            b.t[b.p + 2 * i] = uint8_t(w >> (8 * i));
            b.t[b.p + 2 * i + 1] = 0;
        }
        b.c += 8;
        b.p += 16;
    }
}

// A source that ends inside a host double-byte section is refused (readerEnd); a host target gets its
// closing SI (writerEnd). A full target is padded with zeros to its length; the source stops before the
// character that did not fit.
template <bool ReaderEnd, bool WriterEnd, class R, class L, class W>
int32_t run(Buf &b, R r, const L &l, W w) {
    int32_t code = 0;
    Ch ch{0, 1};
    while (b.c < b.n && b.p < b.m) {
        if constexpr (std::is_same_v<R, UTFReader> && std::is_same_v<L, NoLookup> &&
                      std::is_same_v<W, UCSWriter>) {
            asciiRun(b);
            if (b.c >= b.n) break;
        }
        const uint32_t at = b.c;
        code = r.read(b, ch);
        if (code != 0) {
            if (code == kEnd) code = 0;
            break;
        }
        if ((code = l.map(ch)) != 0) break;
        if ((code = w.write(b, ch.u)) != 0) {
            // A character without room stays in the source, so a full target never looks like a whole
            // conversion.
            b.c = at;
            break;
        }
    }
    if constexpr (ReaderEnd)
        if (code == 0 && r.dbcs && b.c >= b.n) code = SUPOS_ICNV_BADSOURCE;
    if constexpr (WriterEnd)
        if (w.dbcs && b.p < b.m) b.t[b.p++] = SI;
    if (code == 0 && b.c < b.n) code = SUPOS_ICNV_TARGETFULL;
    if (code == SUPOS_ICNV_TARGETFULL) {
        std::memset(b.t + b.p, 0, b.m - b.p);
        b.p = b.m;
    }
    return code;
}

} // namespace supos_uni
