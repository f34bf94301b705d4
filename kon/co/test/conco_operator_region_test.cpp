// What an operator and a program see of a real region's start and end: the console of a normal start and
// stop, a start-up program whose file is missing, PERFORM SHUTDOWN from programs in each region state, the
// STARTs a start-up program makes before the region runs, a SIGHUP as start-up ends, and the start date of a
// region with a short name.
#include "test/support/programregion.h"
#include "test/support/serverkill.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace conco_operator_region_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

// A normal shutdown's region end: exit code 666 mod 256, no process left.
constexpr int CLEAN_EXIT = 666 % 256;

// The source tree this test was built from: no line of the region may name it.
std::string sourceDir() {
    return std::filesystem::weakly_canonical(__FILE__)
        .parent_path()
        .parent_path()
        .parent_path()
        .parent_path();
}

class Operator : public kovatest::ProgramRegion {
  protected:
    using ProgramRegion::ProgramRegion;
    void SetUp() override {
        ProgramRegion::SetUp();
        if (!HasFatalFailure()) addPrograms(KOVA_CONCO_PROGRAMS);
    }
    std::vector<std::string> noteLines() const {
        std::vector<std::string> out;
        std::istringstream text(kovatest::readFile(notes_));
        for (std::string line; std::getline(text, line);)
            out.push_back(line);
        return out;
    }
    bool endsCleanly() {
        const int code = exitCode();
        EXPECT_EQ(code, CLEAN_EXIT) << console();
        EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 10s));
        return code == CLEAN_EXIT;
    }
};

// Every console line begins with a message header or a service line's; none is an error or a warning, none
// tells of a body not built or names a directory of the build, and none reaches a body not built.
TEST_F(Operator, ANormalStartAndStopWritesNoErrorOrWarningAndNoNotBuiltLine) {
    // As an installation names it: no line about a missing install path then.
    region_.writeRegistry("[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=" + stage_ +
                          "\nDataPath=" + region_.dataPath() + "\n");
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    ASSERT_TRUE(endsCleanly());
    const std::regex header(R"(^(QMV\d{6}[IEW]/\d{4} |SERVICE_MESSAGE ))");
    const std::regex errorOrWarning(R"(^QMV\d{6}[EW]|^SERVICE_MESSAGE)");
    std::istringstream text(console());
    size_t lines = 0;
    for (std::string line; std::getline(text, line); ++lines) {
        EXPECT_TRUE(std::regex_search(line, header)) << "a line without its header: " << line;
        EXPECT_FALSE(std::regex_search(line, errorOrWarning)) << line;
        EXPECT_EQ(line.find("not built"), std::string::npos) << line;
        EXPECT_EQ(line.find(sourceDir()), std::string::npos) << line;
    }
    EXPECT_GT(lines, 20u);
    EXPECT_NE(console().find(messageName(0x0286A204u)), std::string::npos) << "it ran";
    // The symptom files keep failures: a normal start and stop write none. Nothing on their way is left
    // unbuilt, so the file of calls into bodies not built stays empty.
    EXPECT_EQ(symptoms(), "");
    EXPECT_EQ(kovatest::readFile(dir() + "/notbuilt"), "");
}

TEST_F(Operator, AStartUpProgramWhoseFileIsMissingIsNamedWithTheRegionsProgramDirectory) {
    addStanza("PD", kovatest::programStanza("CONOFILE"));
    startWith("CONOFILE");
    EXPECT_TRUE(consoleLine({messageName(0x03C3C0F1u), "CONOFILE", dir() + "/bin"})) << console();
    EXPECT_EQ(console().find(messageName(0x03C15059u)), std::string::npos) << console();
}

// The request is held while the region starts and applies when start-up has ended.
// The shutdown program's request then finds the region shutting down: INVREQ with EIBRESP2 1.
TEST_F(Operator, PerformShutdownWhileStartingIsHeldAndASecondWhileShuttingDownIsRefused) {
    startWith("COSHUT", {"ShutdownProgList1=COSHUT"});
    ASSERT_TRUE(endsCleanly());
    const std::vector<std::string> expected = {"shut.CRAB.resp=0", "shut.CRAB.resp2=0", "shut.CRAB.resp=16",
                                               "shut.CRAB.resp2=1"};
    EXPECT_EQ(noteLines(), expected);
    EXPECT_NE(console().find(messageName(0x02850190u)), std::string::npos) << console();
    EXPECT_NE(console().find(messageName(0x02811044u)), std::string::npos) << console();
}

// A transaction of a running region stops it without a signal, normally or at once.
TEST_F(Operator, PerformShutdownFromARunningTransactionEndsTheRegionNormallyOrImmediately) {
    addStanza("TD", kovatest::runningTransactionStanza("COTS", "COSHUT"));
    struct Case {
        bool immediate;
        uint32_t message; // the kind of shutdown the console tells
    };
    for (const Case &c : {Case{false, 0x02811044u}, Case{true, 0x0280C030u}}) {
        kovatest::writeFile(notes_, "");
        std::vector<std::pair<std::string, std::string>> env = {{"KOVATEST_START", "COTS"}};
        if (c.immediate) env.emplace_back("KOVATEST_IMMEDIATE", "1");
        const size_t before = console().size();
        startWith("COSTART", {}, env);
        ASSERT_TRUE(endsCleanly()) << c.immediate;
        const std::string text = console().substr(before);
        EXPECT_NE(text.find(messageName(0x0286A204u)), std::string::npos) << "it ran first";
        EXPECT_NE(text.find(messageName(c.message)), std::string::npos) << c.immediate << text;
        EXPECT_EQ(text.find(messageName(c.immediate ? kova::msg::QMV010017I : kova::msg::QMV010012I)),
                  std::string::npos)
            << text;
        EXPECT_EQ(notes()["start.COTS"], "0");
        if (!c.immediate) {
            EXPECT_EQ(notes()["shut.COTS.resp"], "0") << "the task ends after its request";
        }
    }
}

// Transactions defined from the template's default stanza may not run while the region starts: STARTed by a
// start-up program they wait until it runs, then run, however soon a server takes them.
TEST_F(Operator, TwentyStartsWhoseStartUpProgramStartsThreeTransactionsRunEachOfThem) {
    for (const char *tran : {"COT1", "COT2", "COT3"})
        addStanza("TD", kovatest::runningTransactionStanza(tran, "CORAN"));
    for (int round = 0; round < 20; ++round) {
        kovatest::writeFile(notes_, "");
        startWith("COSTART", {"MinServer=3", "MaxServer=3"}, {{"KOVATEST_START", "COT1,COT2,COT3"}});
        ASSERT_TRUE(running()) << round << console();
        ASSERT_TRUE(eventually([&] { return notes().size() == 6; }, 60s)) << round << console();
        for (const char *tran : {"COT1", "COT2", "COT3"}) {
            EXPECT_EQ(notes()[std::string("start.") + tran], "0") << round << tran;
            EXPECT_EQ(notes()[std::string("ran.") + tran], "1") << round << tran;
        }
        kill(main_, SIGTERM);
        ASSERT_TRUE(endsCleanly()) << round;
        ASSERT_EQ(console().find("A146"), std::string::npos) << round << console();
    }
}

// The region's own transactions run only where the region starts them: a program's START of one abends
// the program's task (A07A) before anything is queued, and the region runs on as it was.
TEST_F(Operator, AProgramsStartOfTheRegionsOwnTransactionsIsRefusedAndTheRegionRunsOn) {
    addStanza("TD", kovatest::runningTransactionStanza("COTS", "COSTART"));
    for (const char *tran : {"CROW", "CAIN", "CLAM"}) {
        kovatest::writeFile(notes_, "");
        startWith("", {"IntrospectInterval=0"}, {{"KOVATEST_START", tran}});
        ASSERT_TRUE(running()) << tran << console();
        const size_t before = console().size();
        const kovatest::RpccOutput o = rpcc({"schedule", "COTS", "", "", "sync"});
        EXPECT_TRUE(consoleLine({"COTS", "A07A"})) << tran << o.text << console().substr(before);
        EXPECT_EQ(notes().count(std::string("start.") + tran), 0u) << tran;
        EXPECT_EQ(state(), 1) << tran;
        const std::string text = console().substr(before);
        for (uint32_t begins : {0x0287422Cu, 0x02872224u, 0x0281B078u})
            EXPECT_EQ(text.find(messageName(begins)), std::string::npos) << tran << text;
        kill(main_, SIGTERM);
        ASSERT_TRUE(endsCleanly()) << tran;
    }
}

// The operator's SIGHUP as start-up ends, sent at times spread over the last milliseconds of start-up (from
// the end of the start-up program on): whether it comes while the region still starts or once it runs, the
// region shuts down normally. A request that came just as start-up ended used to be lost.
TEST_F(Operator, ASighupAsStartUpEndsIsNeverLost) {
    addStanza("TD", kovatest::runningTransactionStanza("COT1", "CORAN"));
    for (int round = 0; round < 12; ++round) {
        kovatest::writeFile(notes_, "");
        const size_t before = console().size();
        startWith("COSTART", {}, {{"KOVATEST_START", "COT1"}});
        // Looked at every 100 µs, not at eventually's pace: the end of start-up is a few milliseconds away.
        const auto limit = std::chrono::steady_clock::now() + 90s;
        while (kovatest::readFile(notes_).empty() && !exited() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(100us);
        ASSERT_FALSE(kovatest::readFile(notes_).empty()) << round << console();
        std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
        kill(main_, SIGHUP);
        EXPECT_TRUE(eventually([&] { return exited(); }, 60s)) << round << console().substr(before);
        ASSERT_TRUE(endsCleanly()) << round;
        EXPECT_NE(console().find(messageName(0x02811044u), before), std::string::npos)
            << round << console().substr(before);
    }
}

// An immediate shutdown whose one server can be neither purged nor given CROW (the process is stopped):
// CROW waits for a server a bounded time and says so, and once the server can end the region ends. The
// server is stopped whole before the shutdown begins (a stop takes effect only as its threads next run, so
// one may still take the purge) and where it holds no region mutex the shutdown would wait for.
TEST_F(Operator, AnImmediateShutdownWhoseCrowFindsNoServerGoesOnAndSaysSo) {
    addStanza("TD", kovatest::runningTransactionStanza("COTH", "COHOLD"));
    startWith("COSTART", {"MinServer=1", "MaxServer=1"}, {{"KOVATEST_START", "COTH"}});
    ASSERT_TRUE(noted("hold.pid")) << console();
    const pid_t server = std::stoi(notes()["hold.pid"]);
    ASSERT_TRUE(kovatest::stopOutsideHolds(server)) << console();
    const size_t before = console().size();
    kill(main_, SIGTERM);
    // The purge's 15 s, then CROW's 30 s without a server.
    const bool said = eventually(
        [&] {
            const std::string text = console().substr(before);
            const size_t at = text.find(messageName(0x02BCFF3Eu));
            return at != std::string::npos &&
                   text.find("took transaction CROW within 30 seconds", at) != std::string::npos;
        },
        90s);
    kill(server, SIGCONT);
    EXPECT_TRUE(said) << console().substr(before);
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s)) << console().substr(before);
}

// The start-up stamp puts the time after the name's 8 bytes, padded: a name of 7 characters must not move
// the date a character.
class ShortName : public Operator {
  protected:
    ShortName() : Operator(7) {}
};

TEST_F(ShortName, StartUpDateIsTheDayTheRegionStarted) {
    ASSERT_EQ(region_.regionName().size(), 7u);
    auto today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const int day = local.tm_yday + 1, year = local.tm_year % 100;
        char text[32];
        std::snprintf(text, sizeof text, "01%02d%03dC", year, day);
        return std::string(text);
    };
    const std::string before = today();
    startWith("CODATE");
    ASSERT_TRUE(noted("date")) << console();
    const std::string after = today();
    EXPECT_EQ(notes()["date.resp"], "0");
    EXPECT_TRUE(notes()["date"] == before || notes()["date"] == after) << notes()["date"] << " " << before;
    kill(main_, SIGTERM);
    EXPECT_TRUE(endsCleanly());
}

} // namespace conco_operator_region_test
