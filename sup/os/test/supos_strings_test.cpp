// The reentrant tokenizer, ctime into a caller's buffer, and the in-place text helpers.
#include "sup/os/supos_security.h"
#include "sup/os/supos_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> tokens(const char *text, const char *delimiters) {
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    std::vector<std::string> out;
    char *save = reinterpret_cast<char *>(0x1); // whatever the caller left there
    for (char *t = SupOS_strtok_r(copy.data(), delimiters, &save); t != nullptr;
         t = SupOS_strtok_r(nullptr, delimiters, &save))
        out.push_back(t);
    return out;
}

TEST(SupOSStrings, TokenizerTable) {
    struct Case {
        const char *text, *delimiters;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {" ,, ,", ", ", {}}, // delimiters only
        {"", ",", {}},
        {"a", ",", {"a"}},
        {",,a,,b,", ",", {"a", "b"}},
        {"key=value; other=x", "=; ", {"key", "value", "other", "x"}},
        {"no delimiter here", "", {"no delimiter here"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.text, c.delimiters), c.expected) << '"' << c.text << '"';
}

TEST(SupOSStrings, TokenizerEndsWithNullSavePosition) {
    char text[] = "a,b";
    char *save = nullptr;
    EXPECT_STREQ(SupOS_strtok_r(text, ",", &save), "a");
    EXPECT_EQ(save, text + 2);
    EXPECT_STREQ(SupOS_strtok_r(nullptr, ",", &save), "b");
    EXPECT_EQ(save, nullptr);
    EXPECT_EQ(SupOS_strtok_r(nullptr, ",", &save), nullptr);
    EXPECT_EQ(SupOS_strtok_r(text, nullptr, &save), nullptr);
    EXPECT_EQ(SupOS_strtok_r(text, ",", nullptr), nullptr);
}

TEST(SupOSStrings, CtimeCopiesAtMostTheRoomGiven) {
    const time_t t = 86400 * 365;
    char expected[64];
    ASSERT_NE(ctime_r(&t, expected), nullptr);
    ASSERT_EQ(std::strlen(expected), 25u);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(SupOS_ctime_r(&t, buffer, 26), 0);
    EXPECT_STREQ(buffer, expected);
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(SupOS_ctime_r(&t, buffer, 11), 0);
    EXPECT_EQ(std::string(buffer), std::string(expected, 10)); // cut, and still terminated
    EXPECT_EQ(buffer[11], '#');
    EXPECT_EQ(SupOS_ctime_r(nullptr, buffer, 26), -1);
    EXPECT_EQ(SupOS_ctime_r(&t, buffer, 0), -1);
    const time_t farAway = INT64_MAX;
    EXPECT_EQ(SupOS_ctime_r(&farAway, buffer, 26), -1);
}

TEST(SupOSStrings, InPlaceHelpers) {
    char path[] = "c:\\kova\\data\\\\x";
    EXPECT_EQ(SupOS_NormalisePath(path), 0);
    EXPECT_STREQ(path, "c:/kova/data//x");
    char name[] = "KovaGroup-\xe9x9";
    EXPECT_EQ(SupOS_StrToUpper(name), 0);
    EXPECT_STREQ(name, "KOVAGROUP-\xe9X9"); // ASCII only, whatever the locale
    EXPECT_EQ(SupOS_NormalisePath(nullptr), 1);
    EXPECT_EQ(SupOS_StrToUpper(nullptr), 1);
}

} // namespace
