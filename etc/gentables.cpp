// Build-time generator of the conversion tables: reads the code-set table and, for every ordered pair of
// code sets that name a system iconv code set, writes the tables the region's engines read into the install
// tree's etc directory: for two code sets of kinds 1 to 3 the tables of their single-byte parts and of their
// double-byte parts, for the others those of genunicode.cpp. Every byte comes from the C library's iconv(3);
// a character iconv cannot convert becomes the target's substitution character.
#include "genunicode.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint8_t SO = 0x0E, SI = 0x0F;

using gen::CodeSet;

// Converts in from one code set to another; the output, or nothing when iconv refuses any of the input.
bool convert(const std::string &to, const std::string &from, const std::string &in, std::string &out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == iconv_t(-1)) return false;
    char buffer[16];
    char *src = const_cast<char *>(in.data()), *dst = buffer;
    size_t srcLeft = in.size(), dstLeft = sizeof buffer;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (rc != size_t(-1)) rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft); // closing shift, if any
    iconv_close(cd);
    out.assign(buffer, dst);
    return rc == 0 && srcLeft == 0; // irreversible conversions count as refusals
}

bool isHost(const CodeSet &c) {
    return c.kind == 1;
}

// The target's substitution character: the control SUB (U+001A) in its own code set.
uint8_t singleSubstitute(const CodeSet &target) {
    std::string out;
    return convert(target.iconvName, "UTF-8", "\x1A", out) && out.size() == 1 ? uint8_t(out[0]) : 0x3F;
}

// A double-byte character of the code set from UTF-8 text, without shift bytes; empty when it has none.
std::string doubleOf(const CodeSet &c, const std::string &utf8) {
    std::string out;
    if (!convert(c.iconvName, "UTF-8", utf8, out)) return {};
    if (isHost(c) && out.size() == 4 && uint8_t(out[0]) == SO) out = out.substr(1, 2);
    return out.size() == 2 ? out : std::string();
}

std::vector<uint8_t> singleTable(const CodeSet &from, const CodeSet &to) {
    std::vector<uint8_t> table(256, singleSubstitute(to));
    for (int b = 0; b < 256; ++b) {
        // In a mixed host code set SO and SI shift; as single bytes they stand for themselves.
        if ((b == SO || b == SI) && isHost(from) && from.dbcs != 0) {
            table[b] = uint8_t(b);
            continue;
        }
        std::string out;
        if (convert(to.iconvName, from.iconvName, std::string(1, char(b)), out) && out.size() == 1)
            table[b] = uint8_t(out[0]);
    }
    return table;
}

// Row-indexed double-byte table: bytes 0-255 the row of each lead byte, row r the 256 two-byte entries at
// 512r. Row 1 holds only substitutes and serves every byte that leads no convertible character.
bool doubleTable(const CodeSet &from, const CodeSet &to, std::vector<uint8_t> &table) {
    std::string sub = doubleOf(to, "\xEF\xBC\x9F");      // FULLWIDTH QUESTION MARK
    if (sub.empty()) sub = doubleOf(to, "\xE3\x80\x80"); // IDEOGRAPHIC SPACE
    if (sub.empty()) return false;
    table.assign(1024, 0);
    for (int b = 0; b < 256; ++b)
        table[b] = 1;
    for (int t = 0; t < 256; ++t)
        std::memcpy(&table[512 + 2 * t], sub.data(), 2);
    int rows = 2;
    for (int lead = 0x40; lead < 0x100; ++lead) {
        std::string alone;
        if (!isHost(from) && convert("UTF-8", from.iconvName, std::string(1, char(lead)), alone))
            continue; // a single-byte character, not a lead byte
        std::vector<uint8_t> row(512);
        bool any = false;
        for (int trail = 0; trail < 256; ++trail) {
            std::string in = std::string(1, char(lead)) + char(trail), out;
            if (isHost(from)) in = std::string(1, char(SO)) + in + char(SI);
            bool ok = convert(to.iconvName, from.iconvName, in, out);
            if (ok && isHost(to) && out.size() == 4 && uint8_t(out[0]) == SO) out = out.substr(1, 2);
            if (ok && out.size() == 2) {
                std::memcpy(&row[2 * trail], out.data(), 2);
                any = true;
            } else {
                std::memcpy(&row[2 * trail], sub.data(), 2);
            }
        }
        if (!any) continue;
        if (rows > 127) {
            std::fprintf(stderr, "gentables: %s has more lead bytes than a table has rows\n",
                         from.iconvName.c_str());
            return false;
        }
        table[lead] = uint8_t(rows++);
        table.insert(table.end(), row.begin(), row.end());
    }
    return true;
}

bool writeTable(const std::string &dir, int from, int to, const std::vector<uint8_t> &table) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04X%04X.tbl", unsigned(from), unsigned(to));
    return gen::writeFile(dir, name, table);
}

struct Table {
    std::vector<CodeSet> sets;
    std::vector<gen::LeadRanges> lead; // by descriptor number, 0 = every byte leads
    std::vector<gen::EucLengths> euc;  // descriptor number d is element d - 1
};

// The code-set lines that carry an iconv name as their ninth word, and the descriptor sections.
Table readTable(FILE *f) {
    Table t;
    t.lead.resize(21);
    t.lead[0] = {1, {0x00}, {0xFF}};
    t.euc.resize(10);
    char line[256];
    char section = 'C';
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#') {
            if (std::strncmp(line, "##P", 3) == 0)
                section = 'P';
            else if (std::strncmp(line, "##EUC", 5) == 0)
                section = 'E';
            else if (std::strncmp(line, "##", 2) == 0)
                section = '-';
            continue;
        }
        if (std::strncmp(line, "default", 7) == 0) continue;
        if (section == 'C') {
            CodeSet c{};
            char name[256], iconvName[256];
            if (std::sscanf(line, "%d %d %d %d %d %d %d %255s %255s", &c.ccsid, &c.table, &c.dbcs, &c.sbcs,
                            &c.width, &c.kind, &c.descriptor, name, iconvName) == 9) {
                c.iconvName = iconvName;
                t.sets.push_back(c);
            }
        } else if (section == 'P') {
            int number = 0, count = 0;
            unsigned r[6] = {};
            if (std::sscanf(line, "%d %d %x %x %x %x %x %x", &number, &count, &r[0], &r[1], &r[2], &r[3],
                            &r[4], &r[5]) >= 4 &&
                number >= 1 && number <= 20 && count >= 1 && count <= 3) {
                gen::LeadRanges &l = t.lead[size_t(number)];
                l.count = count;
                for (int i = 0; i < count; ++i) {
                    l.low[i] = int(r[2 * i]);
                    l.high[i] = int(r[2 * i + 1]);
                }
            }
        } else if (section == 'E') {
            int number = 0;
            gen::EucLengths e{};
            if (std::sscanf(line, "%d %d %d %d %d %d", &number, &e.groups, &e.length[0], &e.length[1],
                            &e.length[2], &e.length[3]) >= 3 &&
                number >= 1 && number <= 10)
                t.euc[size_t(number) - 1] = e;
        }
    }
    return t;
}

} // namespace

namespace gen {

bool writeFile(const std::string &dir, const char *name, const std::vector<uint8_t> &bytes) {
    const std::string path = dir + name, temp = path + ".new";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace gen

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gentables CODE-SET-TABLE OUTPUT-DIRECTORY\n");
        return 2;
    }
    FILE *f = std::fopen(argv[1], "r");
    if (f == nullptr) {
        std::fprintf(stderr, "gentables: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const Table read = readTable(f);
    std::fclose(f);
    std::vector<CodeSet> sets;
    for (const CodeSet &c : read.sets)
        if (c.kind >= 1 && c.kind <= 3) sets.push_back(c);
    std::set<std::pair<int, int>> singles, doubles;
    int written = 0;
    for (const CodeSet &from : sets) {
        for (const CodeSet &to : sets) {
            std::vector<uint8_t> table;
            if (from.sbcs != to.sbcs && singles.insert({from.sbcs, to.sbcs}).second) {
                table = singleTable(from, to);
                if (!writeTable(argv[2], from.sbcs, to.sbcs, table)) return 1;
                ++written;
            }
            if (from.dbcs != 0 && to.dbcs != 0 && from.dbcs != to.dbcs &&
                doubles.insert({from.dbcs, to.dbcs}).second) {
                if (!doubleTable(from, to, table) || !writeTable(argv[2], from.dbcs, to.dbcs, table)) {
                    std::fprintf(stderr, "gentables: no table from %s to %s\n", from.iconvName.c_str(),
                                 to.iconvName.c_str());
                    return 1;
                }
                ++written;
            }
        }
    }
    const int unicode = gen::writeUnicodeTables(read.sets, read.lead, read.euc, argv[2]);
    if (unicode < 0) return 1;
    written += unicode;
    std::printf("gentables: %d conversion tables\n", written);
    return 0;
}
