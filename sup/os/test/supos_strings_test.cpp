// The reentrant tokenizer, ctime into a caller's buffer, the bounded copy and the in-place text helpers.
#include "sup/os/supos_security.h"
#include "sup/os/supos_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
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

// The copy keeps at most size - 1 characters, always ends them, writes nothing past them and reads no
// further than it keeps (a full fixed field has no terminator of its own).
TEST(SupOSStrings, CopyTextCutsToTheRoomAndReadsNoFurther) {
    struct Case {
        const char *from;
        size_t size;
        const char *expected;
    };
    const Case cases[] = {
        {"", 9, ""},
        {"KOVADEF", 9, "KOVADEF"},
        {"EIGHTCHR", 9, "EIGHTCHR"},
        {"NINECHARS", 9, "NINECHAR"},
        {"DCTX", 5, "DCTX"},
        {"DCTXX", 5, "DCTX"},
        {"ABC", 1, ""},
        {"SIXTEEN-CHARS-XY", 17, "SIXTEEN-CHARS-XY"},
        {"A-PATH/LONGER/THAN/THAT", 20, "A-PATH/LONGER/THAN/"},
    };
    for (const Case &c : cases) {
        char to[32];
        std::memset(to, '#', sizeof to);
        SupOS_CopyText(to, c.size, c.from);
        EXPECT_STREQ(to, c.expected) << c.from << " into " << c.size;
        EXPECT_EQ(to[std::strlen(c.expected) + 1], '#') << c.from << " into " << c.size;
    }
    // A four-byte id without a terminator, right at the end of a page that is followed by none.
    const long page = sysconf(_SC_PAGESIZE);
    void *mapped =
        mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char *pages = static_cast<char *>(mapped);
    ASSERT_EQ(mprotect(pages + page, size_t(page), PROT_NONE), 0);
    char *field = pages + page - 4;
    std::memcpy(field, "SYSA", 4);
    char sysId[5];
    SupOS_CopyText(sysId, sizeof sysId, field);
    EXPECT_STREQ(sysId, "SYSA");
    munmap(mapped, size_t(page) * 2);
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
