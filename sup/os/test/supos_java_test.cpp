// Java settings: the Java home is made once per process from JAVA_HOME (a runtime's "jre" directory stands
// for its parent), and the class path options list the runtime's archives under JAVA_HOME, then CLASSPATH
// and the caller's extra path, with no empty entry that would add the current directory.
#include "sup/os/supos_java.h"

#include "test/support/kovatest.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char UNSET[] = "<unset>";

// Sets or unsets variable name; "<unset>" unsets it.
void setVariable(const char *name, const std::string &value) {
    if (value == UNSET)
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

// args: JAVA_HOME (or "<unset>"), the expected Java home. A later change of JAVA_HOME is not seen.
KOVATEST_CHILD(javaHome) {
    setVariable("JAVA_HOME", args.at(0));
    const char *first = SupOS_GetJavaHome();
    setenv("JAVA_HOME", "/somewhere/else", 1);
    const char *again = SupOS_GetJavaHome();
    if (first != again || std::string(again) != args.at(1)) {
        std::fprintf(stderr, "got \"%s\" then \"%s\", expected \"%s\"\n", first, again, args.at(1).c_str());
        return 1;
    }
    return 0;
}

TEST(SupOSJava, JavaHomeComesFromJavaHomeOncePerProcess) {
    const std::string longest = "/" + std::string(SUPOS_JAVA_DIR_MAX - 1, 'a');
    const struct {
        std::string javaHome, expected;
    } cases[] = {
        {"/usr/lib/jvm/java-17", "JAVA_HOME=/usr/lib/jvm/java-17"},
        {"/opt/java/jre", "JAVA_HOME=/opt/java"},
        {"/opt/java/jre/", "JAVA_HOME=/opt/java"},
        {"/opt/java/", "JAVA_HOME=/opt/java"},
        {"/opt/openjre-11", "JAVA_HOME=/opt/openjre-11"}, // "jre" inside a name is no jre directory
        {"/opt/jre/java", "JAVA_HOME=/opt/jre/java"},
        {"/opt/myjre", "JAVA_HOME=/opt/myjre"},
        {"/jre", "JAVA_HOME=/jre"},
        {"", "JAVA_HOME="},
        {UNSET, "JAVA_HOME="},
        {longest, "JAVA_HOME=" + longest},
        {longest + "b", "JAVA_HOME="}, // too long to be used whole
    };
    for (const auto &c : cases)
        EXPECT_EQ(kovatest::runChild("javaHome", {c.javaHome, c.expected}), 0) << "JAVA_HOME " << c.javaHome;
}

// Splits text at the class path separator, keeping empty entries.
std::vector<std::string> entries(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, SUPOS_JAVA_PATH_SEP);)
        out.push_back(item);
    if (!text.empty() && text.back() == SUPOS_JAVA_PATH_SEP) out.emplace_back();
    return out;
}

struct Freed {
    void operator()(char *p) const { std::free(p); }
};
using Option = std::unique_ptr<char, Freed>;

// Saves JAVA_HOME and CLASSPATH and puts them back.
class SupOSJavaClassPath : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *name : {"JAVA_HOME", "CLASSPATH"}) {
            const char *v = std::getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
    }
    void TearDown() override {
        for (const auto &[name, value] : saved_)
            setVariable(name, value ? *value : UNSET);
    }
    // The ten archives of the boot option for the current JAVA_HOME.
    std::string archives() {
        Option boot(SupOS_GetJavaXbootClassPath());
        const std::string prefix = "-Xbootclasspath:";
        EXPECT_EQ(std::string(boot.get()).rfind(prefix, 0), 0u) << boot.get();
        return boot.get() + prefix.size();
    }
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

TEST_F(SupOSJavaClassPath, BootOptionListsTheRuntimeArchivesUnderJavaHome) {
    for (const std::string home : {"/opt/java", ""}) {
        setenv("JAVA_HOME", home.c_str(), 1);
        const std::vector<std::string> list = entries(archives());
        ASSERT_EQ(list.size(), 10u) << home;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string dir = home + (i == 1 ? "/lib/" : "/jre/lib/");
            EXPECT_EQ(list[i].rfind(dir, 0), 0u) << list[i];
            EXPECT_GT(list[i].size(), dir.size() + 4) << list[i];
            EXPECT_EQ(list[i].substr(list[i].size() - 4), ".jar") << list[i];
        }
    }
    unsetenv("JAVA_HOME");
    EXPECT_EQ(entries(archives())[0], "/jre/lib/rt.jar"); // unset counts as empty
}

TEST_F(SupOSJavaClassPath, ApplicationOptionAddsClassPathAndExtraWithoutEmptyEntries) {
    setenv("JAVA_HOME", "/opt/java", 1);
    const std::string list = archives();
    const struct {
        std::string classPath;
        const char *extra;
        std::string tail;
    } cases[] = {
        {"/cp/a:/cp/b", "/extra", ":/cp/a:/cp/b:/extra"},
        {UNSET, "/extra", ":/extra"},
        {"", "/extra", ":/extra"},
        {"/cp", nullptr, ":/cp"},
        {"/cp", "", ":/cp"},
        {UNSET, nullptr, ""},
    };
    for (const auto &c : cases) {
        setVariable("CLASSPATH", c.classPath);
        Option option(SupOS_GetJavaApplicationClassPath(c.extra));
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option.get(), "-Djava.class.path=" + list + c.tail) << "CLASSPATH " << c.classPath;
    }
}

} // namespace
