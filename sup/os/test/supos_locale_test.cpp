// Locale helpers against real glibc locales: a "minimal" machine is a LOCPATH naming an empty directory (only
// C, C.UTF-8 and POSIX remain); an "installed" one is a LOCPATH directory into which the tests compile the
// locales they need with localedef (skipped where the locale sources are missing). Every test puts back the
// process locale and the variables it touched.
#include "sup/os/supos_locale.h"
#include "sup/os/src/supos_swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

// Sets (or with null unsets) an environment variable and puts the old value back.
class EnvGuard {
  public:
    EnvGuard(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        set(value);
    }
    ~EnvGuard() { had_ ? (void)setenv(name_.c_str(), old_.c_str(), 1) : (void)unsetenv(name_.c_str()); }
    void set(const char *value) const {
        value ? (void)setenv(name_.c_str(), value, 1) : (void)unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

// Puts the process locale of every category back as it was.
class LocaleGuard {
  public:
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

  private:
    std::string saved_;
};

std::string inForce(int category = LC_ALL) {
    const char *name = std::setlocale(category, nullptr);
    return name ? name : "(null)";
}

std::string orNull(const char *text) {
    return text ? text : "(null)";
}

// A directory for LOCPATH, removed at the end.
struct LocaleDir {
    std::string path;
    LocaleDir() {
        char name[] = "/tmp/kova_locales_XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~LocaleDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The variables that choose a locale besides LANG, cleared so that only what a test sets counts.
class LocaleTest : public ::testing::Test {
  protected:
    LocaleGuard locale_;
    EnvGuard lang_{"LANG", nullptr};
    EnvGuard lcAll_{"LC_ALL", nullptr};
    EnvGuard lcCtype_{"LC_CTYPE", nullptr};
    EnvGuard lcMessages_{"LC_MESSAGES", nullptr};
};

class SupOSLocaleMinimal : public LocaleTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path.empty());
        locpath_.set(dir_.path.c_str());
        ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    }
    LocaleDir dir_;
    EnvGuard locpath_{"LOCPATH", nullptr};
};

// A locale to compile: localedef's source and charset, and the directory name a system install gives it.
struct LocaleBuild {
    const char *source, *charset, *directory;
};

class SupOSLocaleInstalled : public LocaleTest {
  protected:
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr; // a repeated run makes it again
    }
    void SetUp() override {
        if (dir_ == nullptr) dir_ = new LocaleDir;
        ASSERT_FALSE(dir_->path.empty());
        locpath_.set(dir_->path.c_str());
        ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    }
    // Compiles the locales in parallel, as a system install names them; false when localedef cannot.
    static bool install(std::initializer_list<LocaleBuild> builds) {
        std::vector<pid_t> children;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        for (const LocaleBuild &s : builds) {
            // A path with a slash and --no-archive: never the system's locale archive.
            std::string target = dir_->path + "/" + s.directory;
            if (std::filesystem::exists(target)) continue;
            const char *argv[] = {"localedef", "--no-archive", "-i",           s.source,
                                  "-f",        s.charset,      target.c_str(), nullptr};
            pid_t pid;
            if (posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char **>(argv), environ) == 0)
                children.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
        for (pid_t pid : children)
            waitpid(pid, nullptr, 0);
        for (const LocaleBuild &s : builds)
            if (!std::filesystem::exists(dir_->path + "/" + s.directory + "/LC_CTYPE")) return false;
        return true;
    }
    static LocaleDir *dir_;
    EnvGuard locpath_{"LOCPATH", nullptr};
};
LocaleDir *SupOSLocaleInstalled::dir_ = nullptr;

#define INSTALL_OR_SKIP(...)                                                                                 \
    do {                                                                                                     \
        if (!install({__VA_ARGS__})) GTEST_SKIP() << "localedef or the locale sources are missing";          \
    } while (0)

const LocaleBuild kEnUS{"en_US", "UTF-8", "en_US.utf8"};
const LocaleBuild kEnGB{"en_GB", "UTF-8", "en_GB.utf8"};
const LocaleBuild kDeLatin1{"de_DE", "ISO-8859-1", "de_DE.iso88591"};
const LocaleBuild kJaJP{"ja_JP", "UTF-8", "ja_JP.utf8"};
const LocaleBuild kHeIL{"he_IL", "UTF-8", "he_IL.utf8"};

// ---- setting and naming the locale ----

TEST_F(SupOSLocaleMinimal, WithoutLangNothingIsSet) {
    for (const char *name : {(const char *)nullptr, "", "En_US", "C"}) {
        EXPECT_EQ(SupOS_SetLocale(SUPOS_LC_ALL, name), nullptr) << orNull(name);
        EXPECT_EQ(inForce(), "C");
    }
}

TEST_F(SupOSLocaleMinimal, ShortNamesFallBackToC) {
    lang_.set("En_US");
    struct {
        int32_t category;
        const char *name;
        int systemCategory;
    } cases[] = {{SUPOS_LC_ALL, "En_US", LC_ALL}, {SUPOS_LC_ALL, "Ja_JP", LC_ALL},
                 {SUPOS_LC_ALL, "Ar_AA", LC_ALL}, {SUPOS_LC_CTYPE, "Zh_TW", LC_CTYPE},
                 {SUPOS_LC_ALL, "C", LC_ALL},     {SUPOS_LC_ALL, "", LC_ALL}};
    for (const auto &c : cases) {
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        EXPECT_STREQ(orNull(SupOS_SetLocale(c.category, c.name)).c_str(), "C") << c.name;
        EXPECT_EQ(inForce(c.systemCategory), "C") << c.name;
    }
    EXPECT_STREQ(SupOS_SetLocale(SUPOS_LC_ALL, nullptr), "C");
}

TEST_F(SupOSLocaleMinimal, UnknownNamesAndCategoriesFail) {
    lang_.set("En_US");
    EXPECT_EQ(SupOS_SetLocale(SUPOS_LC_ALL, "xx_YY"), nullptr);
    EXPECT_EQ(SupOS_SetLocale(SUPOS_LC_ALL, "English_United States.1252"), nullptr);
    EXPECT_EQ(SupOS_SetLocale(6, "En_US"), nullptr);
    EXPECT_EQ(SupOS_SetLocale(-1, nullptr), nullptr);
    EXPECT_EQ(inForce(), "C");
    // An environment naming neither a glibc locale nor a short name.
    lang_.set("xx_YY");
    EXPECT_EQ(SupOS_SetLocale(SUPOS_LC_ALL, ""), nullptr);
}

TEST_F(SupOSLocaleInstalled, ShortNameSetsItsFirstRowsLocale) {
    INSTALL_OR_SKIP(kEnUS, kEnGB, kDeLatin1, kJaJP, kHeIL);
    lang_.set("En_US");
    struct {
        int32_t category;
        const char *name;
        const char *shortName;
        int systemCategory;
        const char *set;
    } cases[] = {
        {SUPOS_LC_ALL, "En_US", "En_US", LC_ALL, "en_US.UTF-8"},
        {SUPOS_LC_ALL, "en_US", "En_US", LC_ALL, "en_US.UTF-8"},
        {SUPOS_LC_ALL, "en_US.ISO8859-1", "En_US", LC_ALL, "en_US.UTF-8"},
        {SUPOS_LC_ALL, "En_GB", "En_GB", LC_ALL, "en_GB.UTF-8"},      // only its code-page-850 row
        {SUPOS_LC_ALL, "De_DE", "De_DE", LC_ALL, "de_DE.ISO-8859-1"}, // no UTF-8 German here
        {SUPOS_LC_ALL, "Fr_FR", "C", LC_ALL, "C"},                    // no French at all
        {SUPOS_LC_CTYPE, "Ja_JP", "Ja_JP", LC_CTYPE, "ja_JP.UTF-8"},
        {SUPOS_LC_ALL, "iw_IL", "Iw_IL", LC_ALL, "he_IL.UTF-8"},       // the first row of he_IL
        {SUPOS_LC_ALL, "ja_JP.UTF-8", "Ja_JP", LC_ALL, "ja_JP.UTF-8"}, // a glibc name as it stands
    };
    for (const auto &c : cases) {
        ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
        EXPECT_EQ(orNull(SupOS_SetLocale(c.category, c.name)), c.shortName) << c.name;
        EXPECT_EQ(inForce(c.systemCategory), c.set) << c.name;
    }
}

TEST_F(SupOSLocaleInstalled, AskingNamesTheLocaleInForce) {
    INSTALL_OR_SKIP(kEnGB, kJaJP);
    lang_.set("En_US");
    struct {
        const char *set;
        const char *shortName;
    } cases[] = {
        {"en_GB.UTF-8", "En_GB"}, {"ja_JP.UTF-8", "Ja_JP"}, {"C", "C"}, {"C.UTF-8", "C"}, {"POSIX", "C"}};
    for (const auto &c : cases) {
        ASSERT_NE(std::setlocale(LC_ALL, c.set), nullptr) << c.set;
        const std::string before = inForce();
        EXPECT_EQ(orNull(SupOS_SetLocale(SUPOS_LC_ALL, nullptr)), c.shortName) << c.set;
        EXPECT_EQ(inForce(), before) << "asking changed the locale";
    }
    // Categories that differ: the whole has no row of its own, the character type does.
    ASSERT_NE(std::setlocale(LC_CTYPE, "ja_JP.UTF-8"), nullptr);
    EXPECT_STREQ(SupOS_SetLocale(SUPOS_LC_ALL, nullptr), "En_US");
    EXPECT_STREQ(SupOS_SetLocale(SUPOS_LC_CTYPE, nullptr), "Ja_JP");
}

TEST_F(SupOSLocaleInstalled, EmptyNameTakesTheEnvironmentShortNamesIncluded) {
    INSTALL_OR_SKIP(kDeLatin1, kJaJP);
    struct {
        const char *lang;
        const char *shortName;
        const char *set;
    } cases[] = {
        {"de_DE.ISO-8859-1", "De_DE", "de_DE.ISO-8859-1"}, // glibc reads it
        {"Ja_JP", "Ja_JP", "ja_JP.UTF-8"},                 // a short name, as SupOS_SetLang leaves it
        {"Fr_FR", "C", "C"},                               // a short name this machine has no locale for
    };
    for (const auto &c : cases) {
        lang_.set(c.lang);
        ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
        EXPECT_EQ(orNull(SupOS_SetLocale(SUPOS_LC_ALL, "")), c.shortName) << c.lang;
        EXPECT_EQ(inForce(), c.set) << c.lang;
    }
}

TEST_F(SupOSLocaleInstalled, ChineseLangIgnoresTheNameGiven) {
    INSTALL_OR_SKIP(kEnUS);
    lang_.set("ZHTW950");
    // No Chinese locale here: the Zh_TW row falls back to C, and En_US is not set.
    EXPECT_STREQ(orNull(SupOS_SetLocale(SUPOS_LC_ALL, "En_US")).c_str(), "C");
    EXPECT_EQ(inForce(), "C");
    // The user's default locale, when the environment names one glibc can read.
    lcAll_.set("en_US.UTF-8");
    lang_.set("ZHCN936");
    EXPECT_STREQ(orNull(SupOS_SetLocale(SUPOS_LC_ALL, "Ja_JP")).c_str(), "En_US");
    EXPECT_EQ(inForce(), "en_US.UTF-8");
}

// ---- LANG ----

TEST(SupOSLocaleLang, SetLangPutsTheNameInLang) {
    EnvGuard lang("LANG", "before");
    const std::string longName(300, 'x'); // longer than any fixed buffer would hold
    struct {
        const char *name;
        const char *lang;
    } cases[] = {{"En_GB", "En_US"},
                 {"en_GB", "en_US"},
                 {"Ja_JP", "Ja_JP"},
                 {"EN_GB", "EN_GB"},
                 {longName.c_str(), longName.c_str()}};
    for (const auto &c : cases) {
        SupOS_SetLang(c.name);
        EXPECT_STREQ(std::getenv("LANG"), c.lang);
    }
    SupOS_SetLang(nullptr);
    EXPECT_STREQ(std::getenv("LANG"), longName.c_str());
    // The environment holds its own copy: the caller's text may change afterwards.
    char name[] = "Ja_JP";
    SupOS_SetLang(name);
    name[0] = 'X';
    EXPECT_STREQ(std::getenv("LANG"), "Ja_JP");
}

// ---- yes or no ----

struct Answer {
    const char *text;
    int32_t result;
};

void expectAnswers(const char *locale, std::initializer_list<Answer> answers) {
    for (const Answer &a : answers)
        EXPECT_EQ(SupOS_rpmatch(a.text), a.result) << locale << ": '" << orNull(a.text) << "'";
}

TEST_F(SupOSLocaleMinimal, AnswersByTheCLocalesExpressions) {
    expectAnswers("C", {{"y", 1},
                        {"Yes", 1},
                        {"n", 0},
                        {"No", 0},
                        {"maybe", -1},
                        {"", -1},
                        {nullptr, -1},
                        {"+", -1},
                        {" y", -1}});
}

TEST_F(SupOSLocaleInstalled, AnswersByTheLocalesExpressions) {
    INSTALL_OR_SKIP(kEnUS, kDeLatin1, kHeIL, kJaJP);
    ASSERT_NE(std::setlocale(LC_ALL, "en_US.UTF-8"), nullptr);
    expectAnswers("en_US", {{"+", 1}, {"1", 1}, {"yes", 1}, {"-", 0}, {"0", 0}, {"no", 0}, {"j", -1}});
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
    expectAnswers("de_DE", {{"ja", 1}, {"Ja", 1}, {"nein", 0}, {"x", -1}});
    // Yes and no begin with the same UTF-8 byte: only whole characters tell them apart.
    ASSERT_NE(std::setlocale(LC_ALL, "he_IL.UTF-8"), nullptr);
    expectAnswers("he_IL", {{"\xD7\x9B\xD7\x9F", 1}, {"\xD7\x9C\xD7\x90", 0}, {"\xD7\x90", -1}});
    // An alternation the matcher does not have: reported, not answered wrongly.
    ASSERT_NE(std::setlocale(LC_ALL, "ja_JP.UTF-8"), nullptr);
    expectAnswers("ja_JP", {{"y", -2}, {"n", -2}});
}

// ---- multibyte text ----

TEST_F(SupOSLocaleMinimal, FirstInvalidCharacterOfTheLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const struct {
        const char *text;
        int offset; // -1: valid to the end
    } cases[] = {{"", -1},
                 {"abc", -1},
                 {"a\xC3\xA9z", -1},
                 {"\xE4\xB8\xAD", -1},
                 {"ab\xFF"
                  "c",
                  2},
                 {"a\xE4\xB8", 1},
                 {"\x80", 0},
                 {"a\xC3\xA9\xC3", 3}};
    for (const auto &c : cases) {
        const char *invalid = SupOS_mbsinvalid(c.text);
        EXPECT_EQ(invalid ? invalid - c.text : -1, c.offset) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(SupOS_mbsinvalid(nullptr), nullptr);
    // glibc's C locale is ASCII: every byte above 0x7F begins no character there.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const char latin1[] = "caf\xE9";
    EXPECT_EQ(SupOS_mbsinvalid(latin1), latin1 + 3);
}

// ---- native locale names ----

TEST(SupOSLocaleNative, NativeLocaleIsTheTextBeforeTheFirstBlank) {
    const struct {
        const char *locale;
        const char *native; // null: no result
    } cases[] = {{"Ja_JP more text", "Ja_JP"},
                 {"En_US", "En_US"},
                 {"de_DE\tx", "de_DE"},
                 {" En_US", ""},
                 {"", nullptr},
                 {nullptr, nullptr}};
    for (const auto &c : cases) {
        char out[32] = "untouched";
        const char *result = SupOS_NativeLocale(out, c.locale);
        if (c.native == nullptr) {
            EXPECT_EQ(result, nullptr) << orNull(c.locale);
            EXPECT_STREQ(out, "untouched");
            continue;
        }
        EXPECT_EQ(result, out);
        EXPECT_STREQ(out, c.native);
        EXPECT_EQ(SupOS_NativeLocaleLength(c.locale), std::strlen(c.native));
    }
    EXPECT_EQ(SupOS_NativeLocaleLength(nullptr), 0u);
    EXPECT_EQ(SupOS_NativeLocale(nullptr, "Ja_JP"), nullptr);
}

// ---- error texts ----

TEST_F(SupOSLocaleMinimal, ErrorStringIsTheSystemTextCutToTheBuffer) {
    const std::string full = std::strerror(ENOENT);
    ASSERT_GT(full.size(), 4u);
    char buffer[128];
    EXPECT_EQ(SupOS_GetErrorString(ENOENT, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer, full);

    char exact[64];
    ASSERT_LT(full.size(), sizeof exact);
    EXPECT_EQ(SupOS_GetErrorString(ENOENT, exact, full.size() + 1), 0);
    EXPECT_EQ(exact, full);
    EXPECT_EQ(SupOS_GetErrorString(ENOENT, exact, full.size()), 0);
    EXPECT_EQ(exact, full.substr(0, full.size() - 1));

    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(SupOS_GetErrorString(ENOENT, small, 4), 0);
    EXPECT_EQ(std::string(small), full.substr(0, 3));
    EXPECT_EQ(small[4], 'x') << "wrote past the size given";

    EXPECT_EQ(SupOS_GetErrorString(99999, buffer, sizeof buffer), 0); // the system's "unknown" text
    EXPECT_NE(buffer[0], 0);
    EXPECT_EQ(SupOS_GetErrorString(ENOENT, nullptr, 16), -1);
    small[0] = 'x';
    EXPECT_EQ(SupOS_GetErrorString(ENOENT, small, 0), -1);
    EXPECT_EQ(small[0], 'x');
}

} // namespace

TEST(SupOSSwapByteArray, FourByteElementsExchangeHalvesAndTwoByteElementsExchangeBytes) {
    unsigned char four[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    SupOS_SwapByteArray(reinterpret_cast<uint32_t *>(four), 2);
    EXPECT_EQ(std::vector<unsigned char>(four, four + 9),
              (std::vector<unsigned char>{3, 4, 1, 2, 7, 8, 5, 6, 9}));
    unsigned char two[5] = {1, 2, 3, 4, 5};
    SupOS_SwapByteArray(reinterpret_cast<uint16_t *>(two), 2);
    EXPECT_EQ(std::vector<unsigned char>(two, two + 5), (std::vector<unsigned char>{2, 1, 4, 3, 5}));
    SupOS_SwapByteArray(static_cast<uint16_t *>(nullptr), 3); // nothing to do
    SupOS_SwapByteArray(reinterpret_cast<uint32_t *>(four), 0);
    EXPECT_EQ(four[0], 3);
}
