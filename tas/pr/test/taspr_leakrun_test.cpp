// Leak debugging in a running application server: the records of program runs, their unloads and the
// LINK between them, nested as the log's tree; commands other than LINK only above debug level 1.
#include "tas/pr/test/taspr_region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using namespace taspr_test;

namespace taspr_leakrun_test {

class LeakRun : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        char pattern[] = "/tmp/kovatest.leakrunXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char *p : {"PCTOP", "PCXA", "PCXB", "PCXC"})
            define(p);
    }
    void TearDown() override {
        // Settings are the process's: switch them off again for the tests after this one.
        setenv("KOVA_LEAKDEBUG", "", 1);
        TasPR_DebugInitialiseAS();
        unsetenv("KOVA_LEAKDEBUG");
        std::filesystem::remove_all(dir_);
        ProgramTest::TearDown();
    }
    // Runs PCTOP (LINK PCXA, XCTL PCXB, XCTL PCXC, RETURN) with options; the log's lines with paths cut
    // to their last part, figures as "#" and a close's difference dropped.
    std::vector<std::string> runLogged(const std::string &options) {
        setenv("KOVA_LEAKDEBUG", ("LOGDIR=" + dir_ + " LANG=c MEM=taskprivate " + options).c_str(), 1);
        TasPR_DebugInitialiseAS();
        const std::string log = TasPR_LeakSettings()->LeakLogName;
        char ca[16] = "commarea";
        EXPECT_EQ(run("PCTOP", ca, sizeof ca), QMV_OK);
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            line = std::regex_replace(line, std::regex("/\\S*/"), "");
            line = std::regex_replace(line, std::regex("-?[0-9]+"), "#");
            line = std::regex_replace(line, std::regex("\\} = #$"), "}");
            lines.push_back(line);
        }
        return lines;
    }
    std::string dir_;
};

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines)
        s += "[" + l + "]\n";
    return s;
}

TEST_F(LeakRun, RunsUnloadsAndTheLinkBetweenThemFormATree) {
    const std::vector<std::string> expected = {
        "",
        " [BL # AL #",
        " {",
        "  BE # PCTS PCTOP.so (LANGMETHOD = C)",
        "  (LINK # ",
        "    [BL # AL #",
        "    {",
        "      BE # PCTS PCXA.so (LANGMETHOD = C)",
        "      AE #",
        "    }",
        "    BUL # AUL #]",
        "",
        "    [BL # AL #",
        "    {",
        "      BE # PCTS PCXB.so (LANGMETHOD = C)",
        "      AE #",
        "    }",
        "    BUL # AUL #]",
        "",
        "    [BL # AL #",
        "    {",
        "      BE # PCTS PCXC.so (LANGMETHOD = C)",
        "      AE #",
        "    }",
        "    BUL # AUL #]",
        "  LINK #)",
        "  AE #",
        " }",
        " BUL # AUL #]",
    };
    const std::vector<std::string> lines = runLogged("");
    EXPECT_EQ(lines, expected) << joined(lines);
    EXPECT_EQ(TasPR_LeakSettings()->LeakDepth, 0u);
}

TEST_F(LeakRun, AboveLevelOneEveryCommandIsLoggedAndOtherTransactionsNotAtAll) {
    const std::vector<std::string> lines = runLogged("DEBUGLEVEL=2");
    const std::string text = joined(lines);
    for (const char *record :
         {"[      (XCTL # XCTL #)]", "[      (RETURN # RETURN #)]", "[  (LINK # ]", "[  LINK #)]"})
        EXPECT_NE(text.find(record), std::string::npos) << record << " in\n" << text;

    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    EXPECT_TRUE(runLogged("TRAN=ABCD").empty()) << "PCTS is not listed";
}

} // namespace taspr_leakrun_test
