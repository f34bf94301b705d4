// The rows a command tag counts, read without libpq's look: the tags that carry a count give it, every other
// text (cut, misspelt, with anything after the digits) counts none, and no text is read past its end.
#include "platform/sqlrt/src/sqlrt_int.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>

namespace {

TEST(SqlRtTag, CountsTheRowsOfTheTagsThatCarryThemAndOfNoOther) {
    const struct {
        const char *tag;
        bool counted;
        uint32_t rows;
    } cases[] = {
        {"UPDATE 1", true, 1},
        {"UPDATE 0", true, 0},
        {"DELETE 12", true, 12},
        {"INSERT 0 1", true, 1},
        {"INSERT 16384 3", true, 3},
        {"SELECT 7", true, 7},
        {"MERGE 2", true, 2},
        {"FETCH 32", true, 32},
        {"MOVE 5", true, 5},
        {"COPY 9", true, 9},
        {"UPDATE 4294967295", true, 4294967295u},
        {"UPDATE 4294967296", true, 4294967295u},
        {"DELETE 99999999999999999999999", true, 4294967295u},
        {"", false, 0},
        {"UPDATE", false, 0},
        {"UPDATE ", false, 0},
        {"UPDATE x", false, 0},
        {"UPDATE 1x", false, 0},
        {"UPDATE 1 ", false, 0},
        {"UPDATEX 1", false, 0},
        {"update 1", false, 0},
        {"INSERT 1", false, 0},
        {"INSERT  1", false, 0},
        {"INSERT 0 ", false, 0},
        {"INSERT x 1", false, 0},
        {"MOV 1", false, 0},
        {"CREATE TABLE", false, 0},
        {"LOCK TABLE", false, 0},
        {"BEGIN", false, 0},
        {"COMMIT", false, 0},
    };
    for (const auto &c : cases) {
        uint32_t rows = 77;
        EXPECT_EQ(sqlrt::rowsOfTag(c.tag, &rows), c.counted) << '"' << c.tag << '"';
        EXPECT_EQ(rows, c.rows) << '"' << c.tag << '"';
    }
}

// Tags made of the verbs' pieces, digits, spaces and other bytes, each in a heap block of its own exact size
// (a read past its terminator is seen by AddressSanitizer), beside a grammar of the counted tags.
TEST(SqlRtTagFuzz, TagsOfAnyKindAreReadWithinTheirTerminatorAndCountAsTheirGrammarSays) {
    const std::regex counted("^(INSERT [0-9]+ |UPDATE |DELETE |SELECT |MERGE |FETCH |MOVE |COPY )([0-9]+)$");
    const char *const pieces[] = {"INSERT", "UPDATE",  "DELETE", "SELECT", "MERGE", "FETCH", "MOVE",
                                  "COPY",   "INS",     "UP",     " ",      " ",     "0",     "1",
                                  "42",     "9999999", "x",      "\t",     "-",     "\xff"};
    std::mt19937 rng(20270103);
    for (int i = 0; i < 20000; ++i) {
        std::string tag;
        const int n = int(rng() % 5);
        for (int p = 0; p < n; ++p)
            tag += pieces[rng() % std::size(pieces)];
        auto block = std::make_unique<char[]>(tag.size() + 1);
        std::memcpy(block.get(), tag.c_str(), tag.size() + 1);
        uint32_t rows = 77;
        const bool got = sqlrt::rowsOfTag(block.get(), &rows);
        std::smatch m;
        const bool want = std::regex_match(tag, m, counted);
        ASSERT_EQ(got, want) << '"' << tag << '"';
        if (!want) {
            ASSERT_EQ(rows, 0u) << '"' << tag << '"';
            continue;
        }
        std::string digits = m[2].str();
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        const uint32_t expected = digits.size() > 10 || std::stoull(digits) > UINT32_MAX
                                      ? UINT32_MAX
                                      : uint32_t(std::stoull(digits));
        ASSERT_EQ(rows, expected) << '"' << tag << '"';
    }
}

} // namespace
