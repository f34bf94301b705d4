// The stages of a region's life in real regions: start and stop with no program of the user's, start-up and
// shutdown programs, the failures that must be loud (a table of starts that do not run), an auto start
// that runs its start-up program again, a start-up program's START of a transaction whose PERFORM SHUTDOWN
// ends the region, the RPC client's answers, and a transient-data queue whose trigger level starts a
// transaction.
#include "test/e2e/e2e_region.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e_stages_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

class Stages : public e2etest::SampleRegion {
  protected:
    void startJorv(const std::vector<std::string> &more,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
        std::vector<std::string> args = {"FileSystemType=Jorv"};
        args.insert(args.end(), more.begin(), more.end());
        env.emplace_back("KOVATEST_NOTES", notes_);
        start(args, env);
    }
    void stopNormally() {
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << console();
    }
    size_t count(const std::string &text) const {
        size_t n = 0;
        for (size_t at = csmt("HELLO:").find(text); at != std::string::npos;
             at = csmt("HELLO:").find(text, at + 1))
            ++n;
        return n;
    }
};

TEST_F(Stages, AStartWithNoProgramOfTheUsersRunsAndAStopLeavesNothingBehind) {
    startJorv({"StartType=cold"});
    ASSERT_TRUE(running()) << console();
    for (uint32_t id : {0x02814050u, 0x0286A204u}) // start-up ended, running
        EXPECT_TRUE(consoleHas(messageName(id))) << messageName(id);
    EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(main_));
    EXPECT_EQ(state(), 1);
    stopNormally();
    EXPECT_NE(console().find(messageName(0x02811044u)), std::string::npos); // shuts down normally
    EXPECT_NE(console().find(messageName(0x028260ACu)), std::string::npos); // ends
    EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir() + "/region.Dynamicinfo").c_str(), F_OK), -1);
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 10s));
    EXPECT_TRUE(shmObjects().empty());
    std::istringstream lines(console());
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.size() > 10 && line.rfind("QMV", 0) == 0 && (line[9] == 'E' || line[9] == 'W'))
            << "a normal start and stop logs no error or warning: " << line;
}

TEST_F(Stages, StartUpAndShutdownProgramsWriteTheirLinesAndAnAutoStartRunsTheStartUpProgramAgain) {
    addHello();
    ASSERT_FALSE(HasFatalFailure());
    startJorv({"StartType=cold", "StartupProgList=HELLO", "ShutdownProgList1=HELLO"});
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(csmt("HELLO:"),
              "HELLO: transaction CRAB says hello\nHELLO: WRITEQ TS answered 0, HELLOQ holds 1 item(s)\n");
    stopNormally();
    EXPECT_EQ(count("says hello"), 2u) << "the shutdown program ran too: " << csmt("HELLO:");
    EXPECT_EQ(count("HELLOQ holds 2 item(s)"), 1u) << csmt("HELLO:");

    const size_t before = console().size();
    startJorv({"StartupProgList=HELLO"});
    ASSERT_TRUE(running()) << console().substr(before);
    EXPECT_NE(console().find(messageName(0x028611D8u), before), std::string::npos) << "an auto start";
    // CSMT begins again at each start; main storage's queue is new too.
    EXPECT_EQ(csmt("HELLO:"),
              "HELLO: transaction CRAB says hello\nHELLO: WRITEQ TS answered 0, HELLOQ holds 1 item(s)\n");
    stopNormally();
}

TEST_F(Stages, TheRpcClientRunsATransactionNamesOneThatIsNotDefinedAndTellsAnAbendsCode) {
    addHello();
    addTestProgram("ABND");
    ASSERT_FALSE(HasFatalFailure());
    startJorv({"StartType=cold"});
    ASSERT_TRUE(running()) << console();
    kovatest::RpccOutput o = rpcc({"run", "HELO"});
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(kovatest::rpccField(o, "result"), "0") << o.text;
    EXPECT_EQ(csmt("HELLO: transaction HELO"), "HELLO: transaction HELO says hello\n");
    o = rpcc({"schedule", "NONE"});
    EXPECT_EQ(kovatest::rpccField(o, "result"), "3");
    EXPECT_EQ(o.exit, 3) << "a refused request";
    EXPECT_EQ(kovatest::rpccField(rpcc({"schedule", "HELO", "", "", "sync"}), "result"), "0");
    EXPECT_EQ(count("transaction HELO says hello"), 2u);
    // A run whose task abends was run: the client is told the task's abend code.
    o = rpcc({"run", "ABND"});
    EXPECT_EQ(kovatest::rpccField(o, "result"), "0") << o.text;
    EXPECT_EQ(kovatest::rpccField(o, "abend"), "E2EA") << o.text;
    EXPECT_EQ(o.exit, 4) << "an abend";
    EXPECT_TRUE(consoleLine({messageName(0x0380F041u), "ABND", "E2EA"})) << console();
    stopNormally();
    EXPECT_EQ(rpcc({"query", "0"}).exit, 1) << "no listener once the region has ended";
}

TEST_F(Stages, AStartUpProgramStartsATransactionWhosePerformShutdownEndsTheRegionByItself) {
    addHello();
    ASSERT_FALSE(HasFatalFailure());
    for (const char *program : {"COSTART", "COSHUT"})
        addRegionControlProgram(program);
    // STARTed while the region starts, it runs once the region runs.
    addStanza("TD", kovatest::runningTransactionStanza("SHUT", "COSHUT"));
    startJorv({"StartType=cold", "StartupProgList=HELLO,COSTART"}, {{"KOVATEST_START", "SHUT"}});
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_NE(console().find(messageName(0x0286A204u)), std::string::npos) << "it ran first";
    EXPECT_NE(console().find(messageName(0x02811044u)), std::string::npos) << "a normal shutdown";
    auto n = notes();
    EXPECT_EQ(n["start.SHUT"], "0");
    EXPECT_EQ(n["shut.SHUT.resp"], "0");
    EXPECT_EQ(csmt("HELLO:"),
              "HELLO: transaction CRAB says hello\nHELLO: WRITEQ TS answered 0, HELLOQ holds 1 item(s)\n");
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

// The structured-file kind with its queue files on a file server of the private cluster: a transaction's
// record on an intrapartition queue of trigger level 1 starts the queue's transaction once it commits.
class TriggerStage : public Stages {
  protected:
    TriggerStage() { fileServer_ = "srv1"; }
    void SetUp() override {
        // The queue files are made with the region, by a tool that reads the cluster's environment.
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env_.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        Stages::SetUp();
    }
    void TearDown() override {
        Stages::TearDown();
        kovatest::pgDropQueueFiles(fileServer_, region_.regionName());
    }
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env_;
};

TEST_F(TriggerStage, ARecordOnAQueueOfTriggerLevelOneStartsItsTransaction) {
    addHello();
    addTestProgram("TRGW");
    addStanza("TDD", kovatest::intrapartitionStanza("TRGQ", "logical",
                                                    "TriggeredTransId=\"HELO\"\nTriggerLevel=1\n"));
    ASSERT_FALSE(HasFatalFailure());
    startJorv({"StartType=cold"}, kovatest::pgEnvironment());
    ASSERT_TRUE(running()) << console();
    kovatest::RpccOutput o = rpcc({"run", "TRGW"});
    EXPECT_EQ(kovatest::rpccField(o, "result"), "0") << o.text;
    EXPECT_EQ(kovatest::rpccField(o, "abend"), "") << o.text;
    ASSERT_TRUE(consoleLine({"HELLO: transaction HELO says hello"})) << console();
    EXPECT_EQ(csmt("HELLO: transaction HELO"), "HELLO: transaction HELO says hello\n");
    stopNormally();
    EXPECT_EQ(count("transaction HELO says hello"), 1u) << "one start for the one record";
}

// A start that must not run: what is cut from the region's stanza files first, its arguments after kova,
// the exit code, and the message that says why, on the console or on standard error.
struct LoudFailure {
    const char *name;
    std::function<std::vector<std::string>(const std::string &region)> args;
    int exit;
    uint32_t message;
    const char *cls = nullptr; // with cut: a stanza "KEY:" or the attribute line "Name=" of this class's file
    const char *cut = nullptr;
    const char *program = nullptr; // a test program of programs/ put into the region and defined
    const char *broken = nullptr;  // a program defined whose file is no shared object
};

void PrintTo(const LoudFailure &row, std::ostream *os) {
    *os << row.name;
}

std::vector<std::string> cold(const std::string &region, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"-r", region, "StartType=cold", "FileSystemType=Jorv"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class LoudFailures : public e2etest::SampleRegion, public ::testing::WithParamInterface<LoudFailure> {
  protected:
    // kova with args, its standard error kept: the exit code and what it wrote there.
    std::pair<int, std::string> kova(const std::vector<std::string> &args) {
        const std::string err = region_.dataPath() + "/kova.err";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            setsid();
            setenv("KOVA_NO_SERVICE", "1", 1);
            std::vector<std::string> all = {stage_ + "/bin/kova"};
            all.insert(all.end(), args.begin(), args.end());
            kovatest::execArgs(all);
        }
        main_ = pid; // the fixture kills the session whatever happens
        reaped_ = false;
        const int code = exitCode();
        return {code, kovatest::readFile(err)};
    }
};

TEST_P(LoudFailures, EndsTheStartWithItsExitCodeAndMessage) {
    const LoudFailure &row = GetParam();
    if (row.cut != nullptr) {
        const std::string file = dir() + "/database/" + row.cls + "/" + row.cls + ".stanza";
        std::string text = kovatest::readFile(file);
        const std::string what = row.cut;
        const size_t at = text.find("\n" + what) + 1;
        ASSERT_NE(at, 0u) << what;
        const size_t end = what.back() == ':' ? text.find("\n\n", at) + 1 : text.find('\n', at) + 1;
        text.erase(at, end - at);
        kovatest::writeFile(file, text);
    }
    if (row.program != nullptr) addTestProgram(row.program);
    if (row.broken != nullptr) {
        kovatest::writeFile(dir() + "/bin/" + row.broken + ".so", "not a shared object\n");
        addStanza("PD", kovatest::programStanza(row.broken));
    }
    const auto [code, err] = kova(row.args(region_.regionName()));
    EXPECT_EQ(code, row.exit) << err << console();
    const std::string name = messageName(row.message);
    EXPECT_TRUE(err.find(name) != std::string::npos || console().find(name) != std::string::npos)
        << name << "\n"
        << err << console();
    EXPECT_NE(state(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoudFailures,
    ::testing::Values(
        LoudFailure{"NineCharacterName", [](const std::string &) { return cold("ABCDEFGHI"); }, 1,
                    0x0285319Du},
        LoudFailure{"NoRegionName", [](const std::string &) { return std::vector<std::string>{"-r"}; }, 1,
                    0x02840135u},
        LoudFailure{"StartUpProgramMissing",
                    [](const std::string &region) { return cold(region, {"StartupProgList=NOPROG"}); }, 231,
                    0x02BB4ED1u},
        LoudFailure{.name = "StartUpProgramAbends",
                    .args = [](const std::string &region) { return cold(region, {"StartupProgList=ABND"}); },
                    .exit = 231,
                    .message = 0x0284314Du,
                    .program = "ABND"},
        LoudFailure{
            .name = "StartUpProgramCannotBeLoaded",
            .args = [](const std::string &region) { return cold(region, {"StartupProgList=BROKEN"}); },
            .exit = 231,
            .message = 0x02805015u,
            .broken = "BROKEN"},
        LoudFailure{"RegionDefinitionAttributeMissing",
                    [](const std::string &region) { return cold(region); }, 1, 0x12801005u, "RD",
                    "MaxServer="},
        LoudFailure{"IntervalControlsTransactionMissing",
                    [](const std::string &region) { return cold(region); }, 231, 0x01C310E1u, "TD", "CICE:"}),
    [](const ::testing::TestParamInfo<LoudFailure> &info) { return std::string(info.param.name); });

} // namespace e2e_stages_test
