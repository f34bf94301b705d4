// Multibyte-safe copy, append and trims under real locales: C.UTF-8, always present, and a double-byte GBK
// locale compiled with localedef into a LOCPATH directory of the test's own (skipped where the locale sources
// are missing). GBK matters because its second bytes include ASCII values, so a cut cannot be found by
// looking at one byte. Every test puts the process locale and LOCPATH back.
#include "sup/pr/suppr_mbstr.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kGuard = 0x55;

// "ab" and one character of 2 (UTF-8 e acute) or 3 bytes (UTF-8 ideographic space), and a GBK character.
const char kAcute[] = "\xC3\xA9";
const char kIdeoSpaceUtf8[] = "\xE3\x80\x80";
const char kNiGbk[] = "\xC4\xE3";         // a GBK ideograph
const char kIdeoSpaceGbk[] = "\xA1\xA1";  // the GBK ideographic space
const char kAsciiTrailGbk[] = "\x81\x40"; // a GBK character whose second byte is '@'

std::string showBytes(const std::string &s) {
    std::string out;
    char b[5];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

class SupPRMBCS : public ::testing::Test {
  protected:
    void TearDown() override {
        std::setlocale(LC_ALL, saved_.c_str());
        locpath_ ? (void)setenv("LOCPATH", oldLocpath_.c_str(), 1) : (void)unsetenv("LOCPATH");
    }
    bool use(const char *name) { return std::setlocale(LC_ALL, name) != nullptr; }
    // The GBK locale, compiled once for the whole program.
    bool useGbk() {
        static std::string *dir = nullptr;
        if (dir == nullptr) {
            char name[] = "/tmp/kova_mbstr_XXXXXX";
            if (mkdtemp(name) == nullptr) return false;
            dir = new std::string(name);
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(*dir, ignored);
            });
            const std::string target = *dir + "/zh_CN.gbk";
            const pid_t pid = fork();
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execlp("localedef", "localedef", "--no-archive", "-i", "zh_CN", "-f", "GBK", target.c_str(),
                       static_cast<char *>(nullptr));
                _exit(127);
            }
            if (pid > 0) waitpid(pid, nullptr, 0);
        }
        setenv("LOCPATH", dir->c_str(), 1);
        return use("zh_CN.gbk");
    }

  private:
    std::string saved_ = std::setlocale(LC_ALL, nullptr);
    const char *rawLocpath_ = std::getenv("LOCPATH");
    bool locpath_ = rawLocpath_ != nullptr;
    std::string oldLocpath_ = rawLocpath_ ? rawLocpath_ : "";
};

#define USE_OR_SKIP(ok, what)                                                                                \
    do {                                                                                                     \
        if (!(ok)) GTEST_SKIP() << "no " what " locale";                                                     \
    } while (0)

// The result of SupPR_MBCSstrncpy into a guarded buffer: the length bytes, and whether the byte after them
// was touched.
struct Copy {
    std::string bytes;
    bool guardIntact;
};
Copy copy(const std::string &source, size_t length) {
    std::vector<char> buffer(length + 4, kGuard);
    EXPECT_EQ(SupPR_MBCSstrncpy(buffer.data(), source.c_str(), length), buffer.data());
    bool intact = true;
    for (size_t i = length; i < buffer.size(); ++i)
        intact = intact && buffer[i] == kGuard;
    return {std::string(buffer.data(), length), intact};
}

struct CopyCase {
    std::string source;
    size_t length;
    std::string bytes; // all length bytes of the destination
};

void expectCopies(const std::vector<CopyCase> &cases) {
    for (const CopyCase &c : cases) {
        const Copy got = copy(c.source, c.length);
        EXPECT_EQ(showBytes(got.bytes), showBytes(c.bytes)) << showBytes(c.source) << " limit " << c.length;
        EXPECT_TRUE(got.guardIntact) << showBytes(c.source) << " limit " << c.length;
    }
}

using std::string_literals::operator""s;

TEST_F(SupPRMBCS, CopyDropsACharacterTheLimitCutsInUtf8) {
    USE_OR_SKIP(use("C.UTF-8"), "C.UTF-8");
    const std::string text = "ab"s + kAcute + "c"; // 5 bytes
    expectCopies({
        {text, 3, "ab\0"s},        // the acute's first byte alone is dropped
        {text, 4, "ab"s + kAcute}, // ends exactly at the limit: no terminator
        {text, 5, text},
        {text, 8, text + "\0\0\0"s},            // padded as strncpy pads
        {"x"s + kIdeoSpaceUtf8, 3, "x\0\x80"s}, // two of three bytes: cut at the character's start
        {"a\xFF"s + "bc", 3, "a\xFF"s + "b"},   // a bad byte is one character and is kept
        {"abc", 3, "abc"},
    });
}

TEST_F(SupPRMBCS, CopyDropsACharacterTheLimitCutsInGbk) {
    USE_OR_SKIP(useGbk(), "zh_CN GBK");
    const std::string text = "ab"s + kNiGbk; // the third and fourth bytes are one character
    expectCopies({
        {text, 3, "ab\0"s},
        {text, 4, text},
        {"a"s + kAsciiTrailGbk + "b", 2, "a\0"s}, // a lone first byte, though the next one is '@'
        {"a"s + kAsciiTrailGbk + "b", 3, "a"s + kAsciiTrailGbk},
    });
}

TEST_F(SupPRMBCS, CopyAndAppendIgnoreNullsAndZeroLengths) {
    char buffer[8] = "keep";
    EXPECT_EQ(SupPR_MBCSstrncpy(nullptr, "x", 3), nullptr);
    EXPECT_EQ(SupPR_MBCSstrncpy(buffer, nullptr, 3), buffer);
    EXPECT_EQ(SupPR_MBCSstrncpy(buffer, "x", 0), buffer);
    EXPECT_EQ(SupPR_MBCSstrncat(nullptr, "x", 3), nullptr);
    EXPECT_EQ(SupPR_MBCSstrncat(buffer, nullptr, 3), buffer);
    EXPECT_EQ(SupPR_MBCSstrncat(buffer, "x", 0), buffer);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(SupPRMBCS, AppendStopsBeforeACutCharacter) {
    struct {
        const char *locale;
        std::string text, source;
        size_t length;
        std::string result;
    } cases[] = {
        {"C.UTF-8", "ab", "x"s + kAcute, 2, "abx"},
        {"C.UTF-8", "ab", "x"s + kAcute, 3, "abx"s + kAcute},
        {"C.UTF-8", "ab", "x"s + kAcute, 9, "abx"s + kAcute},
        {"C.UTF-8", "", kIdeoSpaceUtf8, 2, ""},
        {"C.UTF-8", "ab", "\xFF"s + "c", 2, "ab\xFF"s + "c"},
        {"gbk", "ab", "c"s + kNiGbk, 2, "abc"},
        {"gbk", "ab", "c"s + kNiGbk, 3, "abc"s + kNiGbk},
        {"gbk", "", kAsciiTrailGbk, 1, ""},
    };
    for (const auto &c : cases) {
        const bool ok = std::string(c.locale) == "gbk" ? useGbk() : use(c.locale);
        if (!ok) continue;
        std::vector<char> buffer(c.text.size() + c.length + 1 + 4, kGuard);
        std::copy(c.text.begin(), c.text.end(), buffer.begin());
        buffer[c.text.size()] = 0;
        EXPECT_EQ(SupPR_MBCSstrncat(buffer.data(), c.source.c_str(), c.length), buffer.data());
        EXPECT_EQ(showBytes(buffer.data()), showBytes(c.result)) << c.locale << " " << showBytes(c.source);
        for (size_t i = c.text.size() + c.length + 1; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], kGuard) << "past the room: " << showBytes(c.source);
    }
}

TEST_F(SupPRMBCS, IsMBSpaceKnowsTheLocalesWhiteSpace) {
    USE_OR_SKIP(use("C.UTF-8"), "C.UTF-8");
    for (const char *white : {" ", "\t", "\n", "\v", "\f", "\r", kIdeoSpaceUtf8})
        EXPECT_EQ(SupPR_IsMBSpace(white), 1) << showBytes(white);
    for (const char *other : {"x", "", "\xFF", "\xE3\x80", kAcute, "\xC2\xA0" /* no-break space */})
        EXPECT_EQ(SupPR_IsMBSpace(other), 0) << showBytes(other);
    EXPECT_EQ(SupPR_IsMBSpace(nullptr), 0);
    // Only the first character counts.
    EXPECT_EQ(SupPR_IsMBSpace("\tx"), 1);
    EXPECT_EQ(SupPR_IsMBSpace("x\t"), 0);
}

TEST_F(SupPRMBCS, IsMBSpaceKnowsTheDoubleByteSpace) {
    USE_OR_SKIP(useGbk(), "zh_CN GBK");
    EXPECT_EQ(SupPR_IsMBSpace(kIdeoSpaceGbk), 1);
    EXPECT_EQ(SupPR_IsMBSpace("\t"), 1);
    EXPECT_EQ(SupPR_IsMBSpace("x"), 0);
    EXPECT_EQ(SupPR_IsMBSpace(kNiGbk), 0);
}

struct TrimCase {
    std::string text;
    std::string both;    // SupPR_Trim
    std::string leading; // SupPR_TrimLeadingSpace
};

void expectTrims(const std::vector<TrimCase> &cases) {
    for (const TrimCase &c : cases) {
        std::string a = c.text, b = c.text;
        SupPR_Trim(a.data());
        SupPR_TrimLeadingSpace(b.data());
        EXPECT_EQ(showBytes(a.c_str()), showBytes(c.both)) << showBytes(c.text);
        EXPECT_EQ(showBytes(b.c_str()), showBytes(c.leading)) << showBytes(c.text);
    }
}

TEST_F(SupPRMBCS, TrimsRemoveWhiteCharactersOfTheLocale) {
    USE_OR_SKIP(use("C.UTF-8"), "C.UTF-8");
    const std::string sp = kIdeoSpaceUtf8;
    expectTrims({
        {" \t\n ", "", ""},
        {"\tx ", "x", "x "},
        {" x ", "x", "x "},
        {"", "", ""},
        {"x", "x", "x"},
        {"  a b  ", "a b", "a b  "},
        {sp + "x" + kAcute + sp, "x"s + kAcute, "x"s + kAcute + sp},
        {" \xFF ", "\xFF", "\xFF "},                // a bad byte is kept as text
        {"x \xE3\x80", "x \xE3\x80", "x \xE3\x80"}, // so is a character cut off by the end
    });
    SupPR_Trim(nullptr);
    SupPR_TrimSpaces(nullptr, 0);
}

TEST_F(SupPRMBCS, TrimsRemoveTheDoubleByteSpace) {
    USE_OR_SKIP(useGbk(), "zh_CN GBK");
    const std::string sp = kIdeoSpaceGbk;
    expectTrims({
        {sp + " " + kNiGbk + sp, kNiGbk, kNiGbk + sp},
        {sp + sp, "", ""},
        {" "s + kAsciiTrailGbk + " ", kAsciiTrailGbk, kAsciiTrailGbk + " "s},
    });
}

} // namespace
