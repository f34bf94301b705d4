// Tables of the Unicode/EUC/GB18030 engine, made from the C library's iconv(3). A unit is how the engine
// carries a character: (high << 8 | low) for host, PC and Unicode characters, the bytes right-aligned for
// EUC and GB18030 ones. Entries hold a unit's bytes most significant first. A character iconv cannot map
// becomes the target's SUB (U+001A in its own code set).
#include "genunicode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <map>
#include <unordered_map>

namespace gen {
namespace {

// Frame a double-byte host character in iconv's byte stream: decode wraps each pair in SO and SI,
// and encode strips them again, so units never contain them as framing.
constexpr uint8_t SO = 0x0E, SI = 0x0F;
constexpr uint32_t kSubCode = 0x1A;

// The order matters: isCodePage tests the range HOST to PC3, and writeUnicodeTables leaves out
// kinds outside HOST to GB.
enum Kind { HOST = 1, PC = 2, PC3 = 3, UCS2 = 4, UTF8 = 5, EUC = 6, GB = 7 };

bool isCodePage(int kind) {
    return kind >= HOST && kind <= PC3;
}
bool isUnicode(int kind) {
    return kind == UCS2 || kind == UTF8;
}

// One iconv descriptor reused for many short conversions, its state reset before each.
class Converter {
  public:
    // iconv_open takes the target first, then the source. A pair it does not know leaves cd_ at
    // -1, so ok() has to be asked before run().
    Converter(const std::string &to, const std::string &from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    // A copy would share the descriptor and close it twice.
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return cd_ != iconv_t(-1); }
    // Converts the bytes of one character; the 32-byte buffer is meant for no more than that. out
    // is assigned on failure too, so it means something only when the result is true.
    bool run(const char *in, size_t length, std::string &out) {
        // Without this reset, a shift state left by an earlier or failed conversion would change
        // how the next bytes are read.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[32];
        char *src = const_cast<char *>(in), *dst = buffer;
        size_t srcLeft = length, dstLeft = sizeof buffer;
        size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
        // With a null input iconv writes what brings the output back to its initial shift state.
        // For a double-byte host character that is the closing SI, which encode expects as the
        // fourth byte.
        if (rc != size_t(-1)) rc = iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.assign(buffer, dst);
        return rc == 0 && srcLeft == 0; // irreversible conversions count as refusals
    }

  private:
    iconv_t cd_;
};

// The characters of a code set: unit -> Unicode value (BMP only).
using Decoded = std::unordered_map<uint32_t, uint32_t>;
// Unicode value -> unit of a code set, -1 where it has none.
using Encoded = std::vector<int64_t>;

struct Sets {
    const std::vector<LeadRanges> &lead;
    const std::vector<EucLengths> &euc;
};

// Takes exactly one little-endian UTF-32 character. A unit that maps to two characters yields 8
// bytes and is refused, as is empty output. The limit of 0xFFFF also keeps every value in a
// Decoded a valid index into an Encoded, which the lookups rely on without checking.
bool oneCodePoint(const std::string &utf32, uint32_t &cp) {
    if (utf32.size() != 4) return false;
    cp = uint8_t(utf32[0]) | uint32_t(uint8_t(utf32[1])) << 8 | uint32_t(uint8_t(utf32[2])) << 16 |
         uint32_t(uint8_t(utf32[3])) << 24;
    return cp <= 0xFFFF;
}

// The bytes 8E A1 A2 give 0x8EA1A2. The length is not kept, so leading zero bytes vanish.
uint32_t unitOfBytes(const uint8_t *b, size_t n) {
    uint32_t u = 0;
    for (size_t i = 0; i < n; ++i)
        u = u << 8 | b[i];
    return u;
}

// A sequence that iconv refuses adds nothing: the unit stays absent, and the table builders later
// turn absence into the substitute.
void decodeInto(Converter &cv, Decoded &d, uint32_t unit, const std::string &bytes) {
    std::string out;
    uint32_t cp;
    if (cv.run(bytes.data(), bytes.size(), out) && oneCodePoint(out, cp)) d.emplace(unit, cp);
}

// Both ends of a range count as lead bytes. A default LeadRanges has count 0, so no byte leads.
bool leads(const LeadRanges &r, int b) {
    for (int i = 0; i < r.count; ++i)
        if (b >= r.low[i] && b <= r.high[i]) return true;
    return false;
}

// EUC characters of prefix followed by length bytes 0xA1-0xFE.
void eucRun(Converter &cv, Decoded &d, std::string prefix, int length) {
    // The recursion ends here with a whole character in prefix. Each level above tries 94 byte
    // values, so a length of 2 makes 94 * 94 = 8836 conversions.
    if (length == 0) {
        decodeInto(cv, d, unitOfBytes(reinterpret_cast<const uint8_t *>(prefix.data()), prefix.size()),
                   prefix);
        return;
    }
    for (int b = 0xA1; b <= 0xFE; ++b)
        eucRun(cv, d, prefix + char(b), length - 1);
}

// Tries every byte sequence that the kind's structure allows and keeps those iconv turns into one
// BMP character. The result is empty when iconv cannot open the code set.
Decoded decode(const CodeSet &c, const Sets &sets) {
    Decoded d;
    if (isUnicode(c.kind)) {
        // A Unicode unit is its own value. Surrogates are left out because they are not characters
        // on their own.
        for (uint32_t cp = 0; cp <= 0xFFFF; ++cp)
            if (cp < 0xD800 || cp > 0xDFFF) d.emplace(cp, cp);
        return d;
    }
    // Naming the byte order gives four bytes per character with no byte order mark, which
    // oneCodePoint depends on.
    Converter cv("UTF-32LE", c.iconvName);
    if (!cv.ok()) return d;
    std::string one(1, '\0');
    switch (c.kind) {
    case HOST:
        for (int b = 0; b < 256; ++b) {
            // In a mixed set iconv reads these bytes as a change of shift state that yields no
            // character, so converting them would leave both units unmapped.
            if ((b == SO || b == SI) && c.dbcs != 0) { // single shift bytes stand for themselves
                d.emplace(b, b);
                continue;
            }
            one[0] = char(b);
            decodeInto(cv, d, b, one);
        }
        if (c.dbcs != 0)
            for (int h = 0x40; h <= 0xFE; ++h)
                for (int l = 0x40; l <= 0xFE; ++l)
                    decodeInto(cv, d, h << 8 | l, std::string{char(SO), char(h), char(l), char(SI)});
        break;
    case PC:
    case PC3: {
        const LeadRanges none;
        // The descriptor counts from 0 here, unlike the EUC one below. A one-byte set or a
        // descriptor out of range gets no lead bytes, so just its 256 single bytes are tried.
        const LeadRanges &r = c.width == 1 || c.descriptor < 0 || size_t(c.descriptor) >= sets.lead.size()
                                  ? none
                                  : sets.lead[size_t(c.descriptor)];
        for (int b = 0; b < 256; ++b) {
            // A byte is either a lead byte or a character, never both. All 256 second bytes are
            // tried, and iconv decides which pairs exist.
            if (leads(r, b)) {
                for (int l = 0; l < 256; ++l)
                    decodeInto(cv, d, b << 8 | l, std::string{char(b), char(l)});
            } else {
                one[0] = char(b);
                decodeInto(cv, d, b, one);
            }
        }
        break;
    }
    case EUC: {
        // The descriptor counts from 1 here. One out of range gives zero lengths, which leaves the
        // single bytes below 0xA0.
        const EucLengths e = c.descriptor >= 1 && size_t(c.descriptor) <= sets.euc.size()
                                 ? sets.euc[size_t(c.descriptor) - 1]
                                 : EucLengths{};
        for (int b = 0; b < 0xA0; ++b) {
            // These two are the single shifts that introduce the third and fourth groups, handled
            // below; they are not characters themselves.
            if (b == 0x8E || b == 0x8F) continue;
            one[0] = char(b);
            decodeInto(cv, d, b, one);
        }
        // A length counts the bytes after any shift byte. The bounds keep out 0, which would
        // convert the bare prefix, and hold a unit to three bytes, as in 0x8FA1A1.
        if (e.length[1] >= 1 && e.length[1] <= 2) eucRun(cv, d, "", e.length[1]);
        if (e.groups >= 3 && e.length[2] >= 1 && e.length[2] <= 2) eucRun(cv, d, "\x8E", e.length[2]);
        if (e.groups >= 4 && e.length[3] >= 1 && e.length[3] <= 2) eucRun(cv, d, "\x8F", e.length[3]);
        break;
    }
    case GB:
        for (int b = 0; b < 256; ++b) {
            // These bytes start the two-byte and four-byte characters tried below.
            if (b >= 0x81 && b <= 0xFE) continue;
            one[0] = char(b);
            decodeInto(cv, d, b, one);
        }
        for (int h = 0x81; h <= 0xFE; ++h)
            for (int l = 0x40; l <= 0xFE; ++l)
                if (l != 0x7F) decodeInto(cv, d, h << 8 | l, std::string{char(h), char(l)});
        // The second and fourth bytes are digits, which tells these characters from the two-byte
        // ones. There are 4 * 10 * 126 * 10 = 50400 sequences.
        for (int b0 = 0x81; b0 <= 0x84; ++b0)
            for (int b1 = 0x30; b1 <= 0x39; ++b1)
                for (int b2 = 0x81; b2 <= 0xFE; ++b2)
                    for (int b3 = 0x30; b3 <= 0x39; ++b3)
                        decodeInto(cv, d, uint32_t(b0) << 24 | b1 << 16 | b2 << 8 | b3,
                                   std::string{char(b0), char(b1), char(b2), char(b3)});
        break;
    }
    return d;
}

// Asks iconv for the reverse direction instead of inverting a Decoded: several units may decode to
// one character, and iconv then chooses the unit to write. Entries stay -1 for surrogates and
// refused characters, and throughout when iconv cannot open the set.
Encoded encode(const CodeSet &c) {
    Encoded e(0x10000, -1);
    if (isUnicode(c.kind)) {
        for (uint32_t cp = 0; cp <= 0xFFFF; ++cp)
            e[cp] = cp;
        return e;
    }
    Converter cv(c.iconvName, "UTF-32LE");
    if (!cv.ok()) return e;
    std::string out;
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const char in[4] = {char(cp), char(cp >> 8), 0, 0};
        if (!cv.run(in, 4, out) || out.empty()) continue;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(out.data());
        size_t n = out.size();
        // For example 0E 42 C1 0F becomes the unit 0x42C1.
        if (c.kind == HOST && n == 4 && b[0] == SO && b[3] == SI) { // a double-byte character
            b += 1;
            n = 2;
        } else if (c.kind == HOST && n != 1) {
            // Any other host output longer than one byte would be mistaken for a double-byte unit.
            continue;
        }
        // Code page units must fit the one-byte and two-byte table entries; EUC and GB18030 units
        // have four bytes.
        if (n > (isCodePage(c.kind) ? 2u : 4u)) continue;
        e[cp] = unitOfBytes(b, n);
    }
    return e;
}

// ---- row-indexed layouts ----

// For each high byte the row of its 256 entries; identical rows are shared, all-substitute rows share one.
struct RowSet {
    int index[256];
    std::vector<std::vector<uint32_t>> rows;
};

// Calls valueOf for each unit from 0 to 0xFFFF, taking a negative result as unmapped. Rows are
// numbered from 0 as they first appear. Past maxRows, which must be at least 1, mappings are given
// up and reported on standard error, and the result is still true.
template <class ValueOf>
bool rowsOf(ValueOf valueOf, uint32_t sub, size_t maxRows, const std::string &what, RowSet &rs) {
    std::map<std::vector<uint32_t>, int> seen;
    std::vector<int> mapped;
    for (int h = 0; h < 256; ++h) {
        std::vector<uint32_t> row(256);
        int count = 0;
        for (int l = 0; l < 256; ++l) {
            const int64_t v = valueOf(uint32_t(h << 8 | l));
            row[size_t(l)] = v < 0 ? sub : uint32_t(v);
            // Counted apart from the row itself, because a character may genuinely map to the same
            // value as sub.
            count += v >= 0;
        }
        // The number offered is that of the next new row; for a row already seen, emplace keeps
        // and returns the earlier number. mapped stays parallel to rs.rows.
        auto [it, fresh] = seen.emplace(row, int(rs.rows.size()));
        if (fresh) {
            rs.rows.push_back(row);
            mapped.push_back(count);
        }
        rs.index[h] = it->second;
    }
    if (rs.rows.size() <= maxRows) return true;
    // More rows than the layout can number: the sparsest high bytes give way to substitutes.
    std::vector<uint32_t> subRow(256, sub);
    std::vector<size_t> order(rs.rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mapped[a] > mapped[b]; });
    std::vector<int> renumber(rs.rows.size(), -1);
    std::vector<std::vector<uint32_t>> kept;
    // One place is reserved for the substitute row. With 130 distinct rows and a limit of 127, the
    // 126 fullest are kept and the other 4 share row 126.
    for (size_t i = 0; i < maxRows - 1; ++i) {
        renumber[order[i]] = int(kept.size());
        kept.push_back(rs.rows[order[i]]);
    }
    const int subAt = int(kept.size());
    kept.push_back(subRow);
    int dropped = 0;
    for (int h = 0; h < 256; ++h) {
        int &r = rs.index[h];
        if (renumber[size_t(r)] < 0) {
            // Read the count before r is renumbered, since mapped is indexed by the old number.
            // High bytes that had no mapping anyway are not counted.
            dropped += mapped[size_t(r)] > 0;
            r = subAt;
        } else {
            r = renumber[size_t(r)];
        }
    }
    std::fprintf(stderr, "gentables: %s: %d sparse rows map to the substitute\n", what.c_str(), dropped);
    rs.rows = kept;
    return true;
}

// Stores the most significant byte first: 0x1234 with width 2 becomes 12 34. Bits above width
// bytes are dropped, and t must already be large enough.
void put(std::vector<uint8_t> &t, size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
        t[at + size_t(i)] = uint8_t(v >> (8 * (width - 1 - i)));
}

// Row number k + first of row k at header + rowBytes * k.
std::vector<uint8_t> rowTable(const RowSet &rs, size_t header, int first, int width) {
    // The header begins with one row number per high byte and is zero after that. When header
    // equals rowBytes and first is 1, a row's number times rowBytes is its offset: row 0 has
    // number 1 and starts at 512 for width 2.
    const size_t rowBytes = 256u * size_t(width);
    std::vector<uint8_t> t(header + rowBytes * rs.rows.size(), 0);
    for (int h = 0; h < 256; ++h)
        t[size_t(h)] = uint8_t(rs.index[h] + first);
    for (size_t k = 0; k < rs.rows.size(); ++k)
        for (size_t l = 0; l < 256; ++l)
            put(t, header + rowBytes * k + l * size_t(width), rs.rows[k][l], width);
    return t;
}

// To GB18030: a page byte and a row byte per high byte; row k is the (k + 1)-th kilobyte.
std::vector<uint8_t> gbTargetTable(const RowSet &rs) {
    std::vector<uint8_t> t(1024 * (rs.rows.size() + 1), 0);
    for (int h = 0; h < 256; ++h) {
        // The number times 1024 is the row's offset, the first kilobyte being the index. If all
        // 256 rows differ, the last has index 255 and linear 256, stored as page 1, row 0.
        const size_t linear = size_t(rs.index[h]) + 1;
        t[2 * size_t(h)] = uint8_t(linear / 256);
        t[2 * size_t(h) + 1] = uint8_t(linear % 256);
    }
    for (size_t k = 0; k < rs.rows.size(); ++k)
        for (size_t l = 0; l < 256; ++l)
            put(t, 1024 * (k + 1) + 4 * l, rs.rows[k][l], 4);
    return t;
}

// ---- EUC three-level, compact ----

// EUC unit -> two-byte unit. Blocks are numbered as the widened table has them: 0 the index, then the
// first-level blocks (one per first byte used, one for the rest), the second-level blocks, the finals.
// Each intermediate block's children are contiguous so that its signed offsets reach them all.
bool eucTable(const std::map<uint32_t, uint32_t> &values, uint32_t sub, std::vector<uint8_t> &out) {
    using Finals = std::map<int, std::vector<uint32_t>>; // c2 -> 256 entries
    using Level2 = std::map<int, Finals>;                // c1 -> ...
    // Ordered maps give the same sequence on each pass, so l1 and rowOf agree, and their nodes
    // stay put for the pointers taken below.
    std::map<int, Level2> tree;                          // c0 -> ...
    for (const auto &[unit, value] : values) {
        // Unit 0x8EA1A2 goes to tree[0][0x8E][0xA1], entry 0xA2; the single byte 0x41 goes to
        // tree[0][0][0], entry 0x41.
        std::vector<uint32_t> &f = tree[int(unit >> 24)][int(unit >> 16 & 0xFF)][int(unit >> 8 & 0xFF)];
        if (f.empty()) f.assign(256, sub);
        f[unit & 0xFF] = value;
    }
    struct Inter {
        // Holds absolute block numbers while building; they become offsets from a base when
        // written out.
        int children[256];
    };
    std::vector<Inter> inter; // blocks 1..N, in order
    std::vector<std::vector<uint32_t>> finals;
    const std::vector<uint32_t> subFinal(256, sub);
    // First level: the used first bytes, then one block for the rest.
    std::vector<const Level2 *> l1;
    int rowOf[256];
    for (const auto &[c0, l2] : tree)
        l1.push_back(&l2);
    const bool rest = tree.size() < 256;
    const int r1 = int(l1.size()) + (rest ? 1 : 0);
    if (r1 > 128) return false;
    // Every first byte starts at the last block, the one for the rest, and the used ones are then
    // overwritten. With no values at all, that block is the only first-level one.
    for (int c0 = 0; c0 < 256; ++c0)
        rowOf[c0] = r1 - 1;
    {
        int r = 0;
        for (const auto &[c0, l2] : tree)
            rowOf[c0] = r++;
    }
    // inter[k] is block k + 1. The first-level blocks take the first r1 places, and the
    // second-level ones are appended later in the order of l2s.
    inter.resize(size_t(r1));
    // Second-level blocks, grouped by parent; a parent with unused entries gets a block of substitutes.
    struct L2Block {
        const Finals *finals; // null: substitutes only
    };
    std::vector<L2Block> l2s;
    for (int i = 0; i < r1; ++i) {
        const Level2 *l2 = i < int(l1.size()) ? l1[size_t(i)] : nullptr;
        // next must advance with each push to l2s, as a block's number is its position there. With
        // r1 = 2, the first second-level block is 3.
        int next = r1 + 1 + int(l2s.size()), subChild = -1;
        for (int c1 = 0; c1 < 256; ++c1) {
            if (l2 != nullptr && l2->count(c1)) {
                inter[size_t(i)].children[c1] = next++;
                l2s.push_back({&l2->at(c1)});
            } else {
                inter[size_t(i)].children[c1] = -1;
            }
        }
        // A second pass, so that the shared substitute child is numbered after all used children
        // and the run stays unbroken. A parent's children thus span at most 256 numbers.
        for (int c1 = 0; c1 < 256; ++c1) {
            if (inter[size_t(i)].children[c1] >= 0) continue;
            if (subChild < 0) {
                subChild = next++;
                l2s.push_back({nullptr});
            }
            inter[size_t(i)].children[c1] = subChild;
        }
    }
    // If the two first-level blocks have 4 children and 1 child, the second level is 3 to 7, n is
    // 7 and the finals start at 8.
    const int n = r1 + int(l2s.size()); // intermediate blocks 1..n
    for (const L2Block &b : l2s) {
        Inter block{};
        int next = n + 1 + int(finals.size()), subChild = -1;
        for (int c2 = 0; c2 < 256; ++c2) {
            if (b.finals != nullptr && b.finals->count(c2)) {
                block.children[c2] = next++;
                finals.push_back(b.finals->at(c2));
            } else {
                block.children[c2] = -1;
            }
        }
        for (int c2 = 0; c2 < 256; ++c2) {
            if (block.children[c2] >= 0) continue;
            if (subChild < 0) {
                subChild = next++;
                finals.push_back(subFinal);
            }
            block.children[c2] = subChild;
        }
        inter.push_back(block);
    }
    // An intermediate block takes 260 bytes, 4 for its base and 256 offsets; a final block takes
    // 512, for 256 two-byte values.
    out.assign(256 + 260 * inter.size() + 512 * finals.size(), 0);
    for (int c0 = 0; c0 < 256; ++c0)
        out[size_t(c0)] = uint8_t(rowOf[c0]);
    for (size_t k = 0; k < inter.size(); ++k) {
        int lo = 1 << 30, hi = -1;
        for (int c : inter[k].children) {
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
        if (hi - lo > 255) return false;
        // Offsets are signed bytes. Children 8 to 100 use base 8 and offsets 0 to 92; children 8
        // to 207 use base 136 and offsets -128 to 71.
        const int base = hi - lo > 127 ? lo + 128 : lo;
        if (base > 0xFFFF) return false;
        uint8_t *b = &out[256 + 260 * k];
        // The base is spread over four bytes, four bits in each, highest first: 136 is stored as
        // 00 00 08 08.
        b[0] = uint8_t(base >> 12 & 15);
        b[1] = uint8_t(base >> 8 & 15);
        b[2] = uint8_t(base >> 4 & 15);
        b[3] = uint8_t(base & 15);
        for (int i = 0; i < 256; ++i)
            b[4 + i] = uint8_t(int8_t(inter[k].children[i] - base));
    }
    const size_t finalsAt = 256 + 260 * inter.size();
    for (size_t k = 0; k < finals.size(); ++k)
        for (size_t l = 0; l < 256; ++l)
            put(out, finalsAt + 512 * k + 2 * l, finals[k][l], 2);
    // The loader widens a table whose size is not a multiple of 512: keep this one so.
    if (out.size() % 512 == 0) out.resize(out.size() + 2, 0);
    return true;
}

// ---- GB18030 source, per character length ----

std::vector<uint8_t> gbOneByte(const Decoded &dec, const Encoded &enc, uint32_t sub) {
    std::vector<uint8_t> t(512, 0);
    for (uint32_t b = 0; b < 256; ++b) {
        const auto it = dec.find(b);
        // The end iterator has to be ruled out before it->second is read. Lead bytes get the
        // substitute, since alone they are no character.
        const int64_t v = it == dec.end() || (b >= 0x81 && b <= 0xFE) ? -1 : enc[it->second];
        put(t, 2 * b, v < 0 ? sub : uint32_t(v), 2);
    }
    return t;
}

// Four-byte characters of the first bytes 0x81-0x84 (the whole BMP); weights per byte position.
std::vector<uint8_t> gbFourByte(const Decoded &dec, const Encoded &enc, uint32_t sub) {
    // One kilobyte whose entries flag the first bytes covered, then four kilobytes of weights, 256
    // four-byte entries for each byte position.
    constexpr size_t kData = 5120;
    std::vector<uint8_t> t(kData + 2 * 4 * 12600, 0);
    for (uint32_t b = 0x81; b <= 0x84; ++b) {
        t[b] = 1;
        // The weights of the four bytes add up to a byte offset from kData. A step in the first
        // byte skips 10 * 126 * 10 = 12600 characters of two bytes each.
        put(t, 1024 + 4 * b, (b - 0x81) * 12600 * 2, 4);
    }
    for (uint32_t b = 0x30; b <= 0x39; ++b) {
        put(t, 2048 + 4 * b, (b - 0x30) * 1260 * 2, 4);
        put(t, 4096 + 4 * b, (b - 0x30) * 2, 4);
    }
    for (uint32_t b = 0x81; b <= 0xFE; ++b)
        put(t, 3072 + 4 * b, (b - 0x81) * 10 * 2, 4);
    for (uint32_t b0 = 0x81; b0 <= 0x84; ++b0)
        for (uint32_t b1 = 0x30; b1 <= 0x39; ++b1)
            for (uint32_t b2 = 0x81; b2 <= 0xFE; ++b2)
                for (uint32_t b3 = 0x30; b3 <= 0x39; ++b3) {
                    const uint32_t unit = b0 << 24 | b1 << 16 | b2 << 8 | b3;
                    const auto it = dec.find(unit);
                    const int64_t v = it == dec.end() ? -1 : enc[it->second];
                    // Must agree with the weights above. For 82 31 82 31 they sum to 25200 + 2520
                    // + 20 + 2 = 27742, and this formula gives 2 * 13871, the same.
                    const size_t at =
                        kData +
                        2 * ((((b0 - 0x81) * 10 + (b1 - 0x30)) * 126 + (b2 - 0x81)) * 10 + (b3 - 0x30));
                    put(t, at, v < 0 ? sub : uint32_t(v), 2);
                }
    return t;
}

// Names come from table numbers in hexadecimal: from 0x25 to 0x4B0 is 002504B0.tbl, or
// 002504B0_2.tbl for variant 2.
bool writeNamed(const std::string &dir, int from, int to, int variant, const std::vector<uint8_t> &t) {
    char name[32];
    if (variant == 0)
        std::snprintf(name, sizeof name, "/%04X%04X.tbl", unsigned(from), unsigned(to));
    else
        std::snprintf(name, sizeof name, "/%04X%04X_%d.tbl", unsigned(from), unsigned(to), variant);
    return writeFile(dir, name, t);
}

} // namespace

// Decodes and encodes each code set once, then composes the two maps for each ordered pair of
// tables. Files already written stay in dir when a later one fails.
int writeUnicodeTables(const std::vector<CodeSet> &all, const std::vector<LeadRanges> &lead,
                       const std::vector<EucLengths> &euc, const std::string &dir) {
    const Sets sets{lead, euc};
    std::vector<const CodeSet *> cs;
    // A code set that iconv cannot open is passed over without a message. Unicode sets need no
    // descriptor, because their units are the values themselves.
    for (const CodeSet &c : all)
        if (c.kind >= HOST && c.kind <= GB && (isUnicode(c.kind) || Converter("UTF-32LE", c.iconvName).ok()))
            cs.push_back(&c);
    std::vector<Decoded> dec(cs.size());
    std::vector<Encoded> enc(cs.size());
    std::vector<uint32_t> sub(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
        dec[i] = decode(*cs[i], sets);
        enc[i] = encode(*cs[i]);
        // When the target has no unit for U+001A, the bare value 0x1A stands in.
        sub[i] = enc[i][kSubCode] < 0 ? kSubCode : uint32_t(enc[i][kSubCode]);
    }
    std::map<std::pair<int, int>, bool> done;
    int written = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        for (size_t j = 0; j < cs.size(); ++j) {
            const CodeSet &x = *cs[i], &y = *cs[j];
            // Code sets may share a table number; the first pair in list order provides the file.
            // A pair counts as done even if its kinds turn out to have no converter.
            if (x.table == y.table || !done.emplace(std::pair{x.table, y.table}, true).second) continue;
            const Decoded &dx = dec[i];
            const Encoded &ey = enc[j];
            // The target unit of a source unit, or -1.
            auto valueOf = [&](uint32_t unit) -> int64_t {
                const auto it = dx.find(unit);
                return it == dx.end() ? -1 : ey[it->second];
            };
            const std::string what = x.iconvName + " to " + y.iconvName;
            RowSet rs{};
            std::vector<uint8_t> t;
            bool ok = true;
            if (isCodePage(x.kind) && isUnicode(y.kind)) {
                if (x.width == 1) {
                    t.assign(512, 0);
                    for (uint32_t b = 0; b < 256; ++b) {
                        const int64_t v = valueOf(b);
                        put(t, 2 * b, v < 0 ? sub[j] : uint32_t(v), 2);
                    }
                } else {
                    // Numbers start at 1 here, so 127 rows use 1 to 127. The row of high byte 0
                    // holds the single-byte characters.
                    ok = rowsOf(valueOf, sub[j], 127, what, rs);
                    t = rowTable(rs, 512, 1, 2);
                }
            } else if (isUnicode(x.kind) && isCodePage(y.kind)) {
                if (y.width == 1) {
                    // A Unicode unit is already the index into ey, so the source's map is not
                    // needed.
                    ok = rowsOf([&](uint32_t u) { return u <= 0xFFFF ? ey[u] : -1; }, sub[j], 127, what, rs);
                    t = rowTable(rs, 256, 1, 1);
                } else {
                    ok = rowsOf([&](uint32_t u) { return u <= 0xFFFF ? ey[u] : -1; }, sub[j], 127, what, rs);
                    t = rowTable(rs, 512, 1, 2);
                }
            } else if ((isCodePage(x.kind) || isUnicode(x.kind)) && y.kind == EUC) {
                // Numbers start at 0 here, so 128 rows again end at 127. Entries are four bytes
                // wide to hold the longer EUC units.
                ok = rowsOf(valueOf, sub[j], 128, what, rs);
                t = isUnicode(x.kind) ? rowTable(rs, 1024, 0, 4) : rowTable(rs, 256, 0, 4);
            } else if (x.kind == EUC && (isCodePage(y.kind) || isUnicode(y.kind))) {
                std::map<uint32_t, uint32_t> values;
                for (const auto &[unit, cp] : dx)
                    if (ey[cp] >= 0) values.emplace(unit, uint32_t(ey[cp]));
                ok = eucTable(values, sub[j], t);
            } else if ((x.kind == HOST || isUnicode(x.kind)) && y.kind == GB) {
                // 256 high bytes give at most 256 rows, so this limit is never reached and no row
                // is dropped.
                ok = rowsOf(valueOf, sub[j], 65535, what, rs);
                t = gbTargetTable(rs);
            } else if (x.kind == GB && (y.kind == HOST || isUnicode(y.kind))) {
                RowSet two{};
                // Excludes the one-byte units, which have a table of their own; four-byte units do
                // not arise, because rowsOf asks for nothing above 0xFFFF.
                auto twoByte = [&](uint32_t unit) -> int64_t { return unit >= 0x8100 ? valueOf(unit) : -1; };
                // The operands run from left to right, so two is filled before rowTable reads it,
                // and the first failure stops the rest.
                if (!rowsOf(twoByte, sub[j], 127, what, two) ||
                    !writeNamed(dir, x.table, y.table, 1, gbOneByte(dx, ey, sub[j])) ||
                    !writeNamed(dir, x.table, y.table, 2, rowTable(two, 512, 1, 2)) ||
                    !writeNamed(dir, x.table, y.table, 4, gbFourByte(dx, ey, sub[j])))
                    return -1;
                written += 3;
                continue;
            } else {
                continue; // no converter between these kinds
            }
            if (!ok) {
                std::fprintf(stderr, "gentables: no table from %s\n", what.c_str());
                return -1;
            }
            if (!writeNamed(dir, x.table, y.table, 0, t)) return -1;
            ++written;
        }
    }
    return written;
}

} // namespace gen
