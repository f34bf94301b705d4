// Pattern matching: what the matcher accepts, what it refuses to compile, and how it reads multibyte text.
#include "sup/os/supos_regex.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace supos_regex_test {

// Compiles patterns with SupOS_Regcomp, matches them with SupOS_Regexec and compares the result
// codes. Most single matches go through compileAndMatch, which frees the record afterwards and, if
// the compile fails, reports it and returns that code without matching. Other tests call the
// functions directly to see what a record holds after a failed compile, at its size limit or when
// filled by hand. The last test changes the process-wide locale through LocaleGuard, which
// restores it on leaving.
int32_t compileAndMatch(const char *pattern, const char *subject) {
    SupOS_Regex compiled;
    const int32_t rc = SupOS_Regcomp(&compiled, pattern, SUPOS_REGEX_NOSUB);
    EXPECT_EQ(rc, SUPOS_REGEX_MATCH) << "compiling " << pattern;
    if (rc != SUPOS_REGEX_MATCH) return rc;
    const int32_t result = SupOS_Regexec(&compiled, subject, 0, nullptr, 0);
    SupOS_Regfree(&compiled);
    return result;
}

struct MatchCase {
    const char *pattern;
    const char *subject;
    bool matches;
};

// Sets a locale for LC_ALL and puts the previous one back.
class LocaleGuard {
  public:
    // A null name only queries. The returned text may be overwritten by the next setlocale, so it
    // is copied here, before the body changes the locale.
    explicit LocaleGuard(const char *name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        // When the locale is not installed setlocale returns null and changes nothing.
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

TEST(SupOSRegex, MatchesFromTheSubjectStart) {
    // A match may stop before the subject ends: "ab" takes "abz", but not "xab". An unescaped ^
    // inside a pattern is an anchor, so "a^b" fits neither "ab" nor "a^b", while in "[x^]" it is a
    // plain member. "a.*z$" on "azbz" has to give up the first z and go on to the last. "(ab)?z"
    // refuses "az" because the group is taken whole or not at all.
    const MatchCase cases[] = {
        {"^[yY]", "yes", true},
        {"^[yY]", "Y", true},
        {"^[yY]", "y2", true},
        {"^[yY]", "no", false},
        {"^[yY]", "", false},
        {"^[^nN]", "yes", true},
        {"^[^nN]", "no", false},
        {"^[^nN]", "", false},
        {"a.*z", "abzxz", true},
        {"a.*z", "az", true},
        {"a.*z", "ab", false},
        {"ab?z", "az", true},
        {"ab?z", "abz", true},
        {"ab?z", "abbz", false},
        {"a\\.b", "a.b", true},
        {"a\\.b", "axb", false},
        {"x$", "x", true},
        {"x$", "xy", false},
        {"ab", "abz", true},
        {"ab", "xab", false},
        {"(ab)?z", "z", true},
        {"(ab)?z", "abz", true},
        {"(ab)?z", "az", false},
        {"(ab)z", "abz", true},
        {"(ab)z", "az", false},
        {"a^b", "ab", false},
        {"a^b", "a^b", false},
        {"a\\^b", "a^b", true},
        {"[x^]", "^", true},
        {"", "anything", true},
        {".", "", false},
        {"a*b", "aaab", true},
        {"a*b", "b", true},
        {"a*b", "ac", false},
        {"[ab]*c", "abbac", true},
        {"a.*b.*c", "axbyc", true},
        {"a.*b.*c", "axbyd", false},
        {"^[-0nN]", "-", true},
        {"^[-0nN]", "0", true},
        {"a.*z$", "azbz", true},
        {"a.*z$", "azb", false},
        {"a.*", "a", true},
        {"a.*\\.b", "ax.b", true},
        {"[a-]", "-", true},
        {"a}", "a}", true},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(compileAndMatch(c.pattern, c.subject), c.matches ? SUPOS_REGEX_MATCH : SUPOS_REGEX_NOMATCH)
            << "'" << c.pattern << "' against '" << c.subject << "'";
}

// What an extended regular expression would read otherwise is refused, never matched another way.
TEST(SupOSRegex, RefusesSyntaxItCannotHonour) {
    // Refused are operators such as | and +, ranges and classes, unclosed brackets, and repeats
    // with nothing before them or following another repeat. Some are close to accepted forms:
    // "(ab)?z" compiles above, but "(ab)*" does not. The entry "\\" is a single backslash with
    // nothing left to escape.
    const char *refused[] = {
        "x|y",
        "a+",
        "a{2}",
        "[a-z]",
        "[[:alpha:]]",
        "[]a]",
        "[^]a]",
        "[abc",
        "(ab",
        "ab)",
        "*a",
        "?a",
        "a**",
        "a*?",
        "(ab)*",
        "\\",
        "\\.?",
        "^*",
        "$?",
        "(?a)",
        "^([+1yY\xEF\xBD\x99]|\xE3\x81\xAF\xE3\x81\x84)", // the Japanese yes expression: alternation
    };
    for (const char *pattern : refused) {
        // Left uninitialised, so the BADPAT that SupOS_Regexec returns rests on what the failed
        // compile stored.
        SupOS_Regex compiled;
        EXPECT_EQ(SupOS_Regcomp(&compiled, pattern, 0), SUPOS_REGEX_BADPAT) << pattern;
        // A record left by a failed compile matches nothing, not everything.
        EXPECT_EQ(SupOS_Regexec(&compiled, "", 0, nullptr, 0), SUPOS_REGEX_BADPAT) << pattern;
    }
}

TEST(SupOSRegex, PatternLengthIsBoundedByTheRecord) {
    SupOS_Regex compiled;
    // One character below the record size, which leaves room for the terminating null.
    const std::string longest(SUPOS_REGEX_SIZE - 1, 'a');
    ASSERT_EQ(SupOS_Regcomp(&compiled, longest.c_str(), 0), SUPOS_REGEX_MATCH);
    EXPECT_EQ(SupOS_Regexec(&compiled, (longest + "b").c_str(), 0, nullptr, 0), SUPOS_REGEX_MATCH);
    // One 'a' short of the pattern, so this would match if the compile had cut the pattern.
    EXPECT_EQ(SupOS_Regexec(&compiled, longest.substr(1).c_str(), 0, nullptr, 0), SUPOS_REGEX_NOMATCH);

    const std::string tooLong(SUPOS_REGEX_SIZE, 'a');
    EXPECT_EQ(SupOS_Regcomp(&compiled, tooLong.c_str(), 0), SUPOS_REGEX_ESIZE);
    // The record held the longest valid pattern a moment ago, and that would match this subject.
    // BADPAT shows the failed compile replaced it.
    EXPECT_EQ(SupOS_Regexec(&compiled, tooLong.c_str(), 0, nullptr, 0), SUPOS_REGEX_BADPAT);
}

TEST(SupOSRegex, LongSubjectsMatchLikeShortOnes) {
    // Long enough to expose a limit on how far a repeat can run, or a match that nests once per
    // character.
    const std::string middle(5000, 'b');
    EXPECT_EQ(compileAndMatch("a.*z$", ("a" + middle + "z").c_str()), SUPOS_REGEX_MATCH);
    EXPECT_EQ(compileAndMatch("a.*z$", ("a" + middle + "zb").c_str()), SUPOS_REGEX_NOMATCH);
    EXPECT_EQ(compileAndMatch("ab*c", ("a" + middle + "c").c_str()), SUPOS_REGEX_MATCH);
}

TEST(SupOSRegex, NullArgumentsAreRefused) {
    SupOS_Regex compiled;
    EXPECT_EQ(SupOS_Regcomp(nullptr, "a", 0), SUPOS_REGEX_EINVAL);
    EXPECT_EQ(SupOS_Regcomp(&compiled, nullptr, 0), SUPOS_REGEX_EINVAL);
    // The refused null pattern still marked the record as bad, so using it gives a defined answer.
    EXPECT_EQ(SupOS_Regexec(&compiled, "a", 0, nullptr, 0), SUPOS_REGEX_BADPAT);
    // A valid record first, so that the null argument alone explains each EINVAL below.
    ASSERT_EQ(SupOS_Regcomp(&compiled, "a", 0), SUPOS_REGEX_MATCH);
    EXPECT_EQ(SupOS_Regexec(nullptr, "a", 0, nullptr, 0), SUPOS_REGEX_EINVAL);
    EXPECT_EQ(SupOS_Regexec(&compiled, nullptr, 0, nullptr, 0), SUPOS_REGEX_EINVAL);
    SupOS_Regfree(nullptr);
}

// The record is the caller's: one written by hand, past the compile's checks, still gets an answer.
TEST(SupOSRegex, HandWrittenRecordsNeverHangOrOverrun) {
    const struct {
        const char *pattern;
        const char *subject;
        int32_t result;
    } cases[] = {{"$*", "", SUPOS_REGEX_MATCH},
                 {"[abc", "a", SUPOS_REGEX_NOMATCH},
                 {"(ab", "ax", SUPOS_REGEX_NOMATCH},
                 {"a)*", "a*", SUPOS_REGEX_MATCH},
                 {"(a[b", "ac", SUPOS_REGEX_NOMATCH}};
    for (const auto &c : cases) {
        SupOS_Regex compiled;
        // Written straight into the record, so the matcher meets text such as "[abc" and "(ab",
        // which SupOS_Regcomp refuses above.
        std::strcpy(compiled.Pattern, c.pattern);
        EXPECT_EQ(SupOS_Regexec(&compiled, c.subject, 0, nullptr, 0), c.result) << c.pattern;
    }
}

TEST(SupOSRegex, ErrorTextIsEmpty) {
    char buffer[8] = "xxxxxxx";
    // The returned 1 is the size the text needs: no characters plus the terminator.
    EXPECT_EQ(SupOS_Regerror(SUPOS_REGEX_BADPAT, nullptr, buffer, sizeof buffer), 1u);
    EXPECT_STREQ(buffer, "");
    char untouched = 'x';
    // With size 0 not even the terminator may be written.
    EXPECT_EQ(SupOS_Regerror(SUPOS_REGEX_BADPAT, nullptr, &untouched, 0), 1u);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(SupOS_Regerror(SUPOS_REGEX_BADPAT, nullptr, nullptr, 4), 1u);
}

// Hebrew yes is U+05DB, no U+05DC: their UTF-8 forms share the first byte, so a byte matcher would take
// "no" for "yes".
TEST(SupOSRegex, MatchesWholeCharactersOfTheLocale) {
    LocaleGuard utf8("C.UTF-8");
    if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
    const char *yes = "^[+1yY\xD7\x9B]";
    EXPECT_EQ(compileAndMatch(yes, "\xD7\x9B"), SUPOS_REGEX_MATCH);
    // Both letters begin with the byte D7. A set read byte by byte would contain D7 and accept
    // this one.
    EXPECT_EQ(compileAndMatch(yes, "\xD7\x9C"), SUPOS_REGEX_NOMATCH);
    // One character of two bytes: if the dot took a single byte, $ would meet the second one and
    // fail.
    EXPECT_EQ(compileAndMatch("^.$", "\xD7\x9B"), SUPOS_REGEX_MATCH);
    EXPECT_EQ(compileAndMatch("^.$", "\xD7\x9B\xD7\x9C"), SUPOS_REGEX_NOMATCH);
    // Read as bytes, the negated set would exclude D7 and refuse this subject.
    EXPECT_EQ(compileAndMatch("^[^\xD7\x9C]", "\xD7\x9B"), SUPOS_REGEX_MATCH);
    // A bad byte is a character of its own: it matches only itself.
    EXPECT_EQ(compileAndMatch("a.b", "a\xFF"
                                     "b"),
              SUPOS_REGEX_MATCH);
    EXPECT_EQ(compileAndMatch("a\xFF", "a\xFF"), SUPOS_REGEX_MATCH);
    // The stray byte FF and a properly decoded character must not compare equal.
    EXPECT_EQ(compileAndMatch("a\xFF", "a\xD7\x9B"), SUPOS_REGEX_NOMATCH);
}

} // namespace supos_regex_test
