// The operator's tools as a newcomer meets them: each tool's --help and a wrong word against the tables of
// doc/operating.md, a tool run from the install tree without a registry, kovarpcc's results with their
// meanings and the terminal it names, and a shutdown that names the tasks it waits for.
#include "test/e2e/e2e_region.h"

#include "test/support/execargs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace e2e_tools_test {

using namespace std::chrono_literals;
using kovatest::messageName;
using kovatest::Ran;

std::string stage() {
    const char *s = std::getenv("KOVAPATH");
    return s != nullptr ? s : "";
}

// The rows "| `name` | text |" of the table of doc/operating.md whose header begins with header.
std::map<std::string, std::string> guideTable(const std::string &header) {
    std::istringstream doc(kovatest::readFile(std::string(KOVA_SOURCE_DIR) + "/doc/operating.md"));
    std::map<std::string, std::string> rows;
    bool in = false;
    const std::regex row(R"(^\| `?([^`|]+?)`? \| (.*) \|$)");
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("| " + header, 0) == 0) {
            in = true;
            continue;
        }
        if (!in) continue;
        if (line.empty() || line[0] != '|') break;
        std::smatch m;
        if (std::regex_match(line, m, row) && m[1] != "---") rows[m[1]] = m[2];
    }
    return rows;
}

std::string oneSpaced(const std::string &text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// A tool of the install tree with the environment changes env (runCaptured's).
Ran tool(const std::string &name, const std::vector<std::string> &args, std::vector<std::string> env = {}) {
    std::vector<std::string> all = {stage() + "/bin/" + name};
    all.insert(all.end(), args.begin(), args.end());
    env.push_back("KOVA_NO_SERVICE=1");
    return kovatest::runCaptured(all, env);
}

// Every tool of the guide's table: --help prints its usage on standard output with exit code 0 and lists
// each exit code of the table; a word it does not take is named on standard error and answered with the
// table's usage code.
TEST(ToolHelp, EveryToolsHelpAndAWrongWordMatchTheOperatingGuidesTable) {
    const auto tools = guideTable("tool | exit codes");
    ASSERT_GE(tools.size(), 14u);
    for (const auto &[name, codes] : tools) {
        SCOPED_TRACE(name);
        const Ran help = tool(name, {"--help"});
        EXPECT_EQ(help.exit, 0) << help.err;
        const size_t listed = help.out.find("xit codes");
        EXPECT_NE(listed, std::string::npos) << help.out;
        const std::string list = listed != std::string::npos ? help.out.substr(listed) : "";
        int usage = -1;
        std::istringstream items(codes);
        for (std::string item; std::getline(items, item, ';');) {
            const int code = std::atoi(item.c_str());
            EXPECT_TRUE(std::regex_search(list, std::regex("\\b" + std::to_string(code) + "\\b")))
                << code << " is not in\n"
                << list;
            if (usage < 0 && (item.find("usage") != std::string::npos ||
                              item.find("bad command line") != std::string::npos))
                usage = code;
        }
        const Ran wrong = tool(name, {"--frobnicate"});
        EXPECT_EQ(wrong.exit, usage) << wrong.err;
        EXPECT_NE(wrong.err.find("--frobnicate"), std::string::npos) << "the word is named: " << wrong.err;
    }
}

TEST(ToolHelp, KovarpccsHelpGivesEachResultTheMeaningOfTheGuidesTable) {
    const auto results = guideTable("kovarpcc result | meaning");
    ASSERT_EQ(results.size(), 8u);
    const std::string help = oneSpaced(tool("kovarpcc", {"--help"}).out);
    for (const auto &[code, meaning] : results)
        EXPECT_NE(help.find(code + " " + meaning), std::string::npos) << code << " " << meaning << "\n"
                                                                      << help;
}

// No registry, no KOVAPATH, no NLSPATH: the catalogue beside the program gives every message its text, the
// missing registry is no fault worth a line, and each tool's first line of standard error is a console line
// that shows a long command-line path cut.
TEST(ToolHelp, AToolOfTheInstallTreeFindsItsMessagesWithoutARegistry) {
    const std::vector<std::string> bare = {
        "KOVA_REGISTRY=/nonexistent/kova/registry", "KOVAPATH", "NLSPATH", "LANG", "LC_ALL", "LC_MESSAGES"};
    struct Case {
        const char *tool;
        std::vector<std::string> args;
        int exit;
        uint32_t message;
        const char *words;
    };
    // A command-line path of any length is shown cut, its end kept.
    const std::string longPath = "/nonexistent/" + std::string(300, 'd') + "/tables.stanza";
    const Case cases[] = {
        {"kovactl", {"-r", "NOSUCHRG", "status"}, 4, 0x02BA8EA1u, "does not exist"},
        {"kovactl", {"frob"}, 2, 0x02BB5ED5u, "Unknown command frob"},
        {"kovadef", {"-r", "NOSUCHRG", "list", "XX"}, 2, 0x088E5395u, "Unknown class XX"},
        {"kovadef", {"-r", "NOSUCHRG", "install", "TD", longPath}, 3, 0, "dddd/tables.stanza"},
        {"kovarpcc", {"-r", "NOSUCHRG", "frob"}, 2, 0x02BD5F55u, "Unknown command frob"},
        {"kovarpcc", {"-r", "NOSUCHRG", "query", "0"}, 1, 0x02BD8F61u, "No listener of region NOSUCHRG"},
        {"kovarpcc", {"--frob"}, 2, 0x02BB6ED9u, "Unknown argument --frob of kovarpcc"},
        {"kovalog", {"/nonexistent/logs", "L"}, 1, 0x02BDBF6Du, "cannot open the log directory /nonexistent"},
    };
    // A diagnostic line: the console's header, then the text.
    const std::regex consoleLine(R"(^QMV\d{6}[IEW]/\d{4} \d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d+ .*: .*$)");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool + std::string(" ") + c.args.back().substr(0, 20));
        const Ran r = tool(c.tool, c.args, bare);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.message != 0) {
            EXPECT_NE(r.err.find(messageName(c.message) + "/"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Cannot access message catalog"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("SERVICE_MESSAGE"), std::string::npos) << "no registry is no fault: " << r.err;
        EXPECT_EQ(r.err.find(longPath), std::string::npos) << r.err;
        std::istringstream lines(r.err);
        std::string first;
        std::getline(lines, first);
        EXPECT_TRUE(std::regex_match(first, consoleLine)) << first;
    }
}

class Tools : public e2etest::SampleRegion {
  protected:
    void SetUp() override {
        SampleRegion::SetUp();
        if (HasFatalFailure()) return;
        addSamples();
        ASSERT_FALSE(HasFatalFailure());
        startOnTables({"StartType=cold"});
        ASSERT_TRUE(running()) << console();
    }
};

// Each result is printed with its meaning. A terminal the region defines is the task's terminal (NAME's
// maps abend ABM3 without one), and what the task left for it is printed: its next transaction and its last
// output, as it came and as the screen's text; one it does not define is named on the console.
TEST_F(Tools, KovarpccPrintsEachResultWithItsMeaningAndRunsTheTaskWithTheTerminalItNames) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"run", "HELO"}, 0, {"result=0 (done)", "output="}},
        {{"run", "E2XX"}, 3, {"result=3 (transaction E2XX is not defined)"}},
        {{"schedule", "E2XX", "", "", "async"}, 3, {"result=3 (transaction E2XX is not defined)"}},
        {{"run", "NAME", "", "DSP1"},
         0,
         {"result=0 (done)", "nexttran=NAME",
          "screen=WHAT IS YOUR NAME? | Your name: | Type your name and press ENTER. | ENTER answer   PF3 "
          "end"}},
        {{"run", "HELO", "", "E2T1"}, 3, {"result=6 (failed; the region's console says why)"}},
        {{"query", "0"}, 0, {"result=0 (answered)"}},
        {{"query", "7"}, 3, {"result=-1 (the request is not known)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const kovatest::RpccOutput o = rpcc(c.args);
        EXPECT_EQ(o.exit, c.exit) << o.text;
        for (const std::string &line : c.lines)
            EXPECT_NE(("\n" + o.text).find("\n" + line + "\n"), std::string::npos) << line << "\n" << o.text;
        EXPECT_EQ(o.text.find("abend=A"), std::string::npos) << o.text;
    }
    // The stream itself, on one line: its orders as \xNN.
    EXPECT_NE(rpcc({"run", "NAME", "", "DSP1"}).text.find("\\x1D8WHAT IS YOUR NAME?\\x11"),
              std::string::npos);
    EXPECT_TRUE(consoleLine({messageName(0x0A41105Au), "HELO", "E2T1"})) << console();
    const kovatest::RpccOutput wrong = tool("kovarpcc", {"frob"}, true);
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_NE(wrong.text.find(messageName(0x02BD5F55u) + "/"), std::string::npos) << wrong.text;
    EXPECT_NE(wrong.text.find("Unknown command frob"), std::string::npos) << wrong.text;
}

// HOLD waits a minute before its syncpoint: kovarpcc's run of it gets no answer within 30 s and says the
// transaction may have run; the normal shutdown names it while it waits; a second request ends the region
// at once.
TEST_F(Tools, ARunWithoutAnAnswerAndANormalShutdownNameTheTaskThatWaits) {
    const kovatest::RpccOutput run = tool("kovarpcc", {"run", "HOLD"}, true);
    EXPECT_EQ(run.exit, 1) << run.text;
    EXPECT_NE(run.text.find("no answer within 30 s; the transaction may have run"), std::string::npos)
        << run.text;
    ASSERT_TRUE(consoleLine({"HOLD: server", "REWRITE answered 0"})) << console();
    ASSERT_EQ(kill(main_, SIGHUP), 0);
    EXPECT_TRUE(consoleLine({messageName(0x02BB7EDCu), "1 running task(s): HOLD (task "})) << console();
    ASSERT_EQ(kill(main_, SIGTERM), 0);
    exitCode();
}

} // namespace e2e_tools_test
