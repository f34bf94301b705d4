// Leak debugging: the settings KOVA_LEAKDEBUG gives a process, and the records of a program run.
#include "sto/ma/stoma.h"
#include "tas/pr/taspr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// KOVA_LEAKDEBUG set to value while it lives.
struct LeakEnv {
    explicit LeakEnv(const std::string &value) {
        setenv("KOVA_LEAKDEBUG", value.c_str(), 1);
        TasPR_DebugInitialiseAS();
    }
    // The settings stay with the process: an empty value switches them off for the tests after this one.
    ~LeakEnv() {
        setenv("KOVA_LEAKDEBUG", "", 1);
        TasPR_DebugInitialiseAS();
        unsetenv("KOVA_LEAKDEBUG");
    }
};

TEST(TasPRLeakDebug, OptionsDecideWhatIsMeasuredAndForWhichLanguages) {
    struct Case {
        const char *options;
        uint32_t enabled;
        uint16_t mask;
        uint32_t memType;
    };
    const Case cases[] = {
        {"LANG=c", 0, 0, 0},                   // no LOGDIR
        {"LOGDIR=/tmp LANG=fortran", 0, 0, 0}, // a language that is not supported
        {"LOGDIR=/tmp LANG=cobol, c", 1, 0x3, STOMA_LEAK_TASKSHARED},
        {"LOGDIR=/tmp LANG=Cobol", 1, 0x1, STOMA_LEAK_TASKSHARED}, // the one-letter test takes it as C
        {"LOGDIR=/tmp LANG=all MEM=heap FILEDES=minlimit=10", 1, 0x1FF, STOMA_LEAK_HEAP},
        {"LOGDIR=/tmp LANG=java FILEDES=allowcore", 1, 0x20, STOMA_LEAK_FDS},
        {"LOGDIR=/tmp LANG=c MEM=disk", 0, 0x1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        LeakEnv env(c.options);
        const TasPR_LeakDebug *s = TasPR_LeakSettings();
        EXPECT_EQ(s->LeakEnabled, c.enabled);
        if (c.enabled == 0) continue;
        EXPECT_EQ(s->LeakLangMask, c.mask);
        EXPECT_EQ(s->LeakMemType, c.memType);
        EXPECT_EQ(std::string(s->LeakLogName), "/tmp/kovaas.leakdebug." + std::to_string(getpid()) + ".log");
    }
    LeakEnv fds("LOGDIR=/tmp LANG=c FILEDES=allowcore");
    EXPECT_EQ(TasPR_LeakSettings()->LeakFdMin, 1000);
    EXPECT_EQ(TasPR_LeakSettings()->LeakFdMax, 1001);
}

TEST(TasPRLeakDebug, TokenValuesJoinTheirPiecesUpToTheNextKeyword) {
    char value[256];
    EXPECT_EQ(TasPR_GetTokenArgs("LOGDIR=/var/x LANG=cobol, c MEM = heap", "LANG", value), 0);
    EXPECT_STREQ(value, "cobol,c");
    EXPECT_EQ(TasPR_GetTokenArgs("LOGDIR=/var/x LANG=cobol, c MEM = heap", "MEM", value), 0);
    EXPECT_STREQ(value, "heap");
    EXPECT_EQ(TasPR_GetTokenArgs("LOGDIR=/var/x", "TRAN", value), 1);
    EXPECT_STREQ(value, "");
}

TEST(TasPRLeakDebug, ARunOfAListedTransactionIsLoggedAsABracketedTree) {
    char pattern[] = "/tmp/kovatest.leakXXXXXX";
    const std::string dir = mkdtemp(pattern);
    {
        LeakEnv env("LOGDIR=" + dir + " LANG=c MEM=heap TRAN=ABCD");
        const std::string log = TasPR_LeakSettings()->LeakLogName;
        TasPR_LeakRunStart(TASPR_METHOD_C, "ABCE", "/x/OTHER", 0, 0);
        TasPR_LeakRunEnd(TASPR_METHOD_C);
        EXPECT_FALSE(std::filesystem::exists(log)); // not a listed transaction
        TasPR_LeakRunStart(TASPR_METHOD_C, "ABCD", "/x/PROG", 10, 20);
        TasPR_LeakRunEnd(TASPR_METHOD_C);
        TasPR_LeakUnload(TASPR_METHOD_C, 30, 25);
        TasPR_LeakRunStart(TASPR_METHOD_COBOL, "ABCD", "/x/COBPROG", 0, 0); // COBOL is not selected
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], " [BL 10 AL 20");
        EXPECT_EQ(lines[2], " {");
        EXPECT_EQ(lines[3].rfind("  BE ", 0), 0u) << lines[3];
        EXPECT_NE(lines[3].find(" ABCD /x/PROG (LANGMETHOD = C)"), std::string::npos) << lines[3];
        EXPECT_EQ(lines[4].rfind("  AE ", 0), 0u) << lines[4];
        EXPECT_EQ(lines[5].rfind(" }", 0), 0u) << lines[5];
        EXPECT_EQ(lines[6], " BUL 30 AUL 25]");
        EXPECT_EQ(TasPR_LeakSettings()->LeakDepth, 0u);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
