// The LU0 listener process of a real region: started for an LU0 listener definition, it brings the
// interface up (the LU0 runtime's start in its call log) and takes it down at shutdown; killed, the region
// does what the definition's ActionOnExit says; a start the runtime refuses halts the region.
#include "test/support/realregion.h"
#include "test/support/kovatest.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::listenerStanza;
using kovatest::messageName;

constexpr int SHUT_DOWN = 666 % 256;
constexpr int START_FAILED = 231; // a region halted before its start was complete

class LU0Listener : public kovatest::RealRegion {
  protected:
    // The region with listener LU0L of protocol LU0 (ActionOnExit as given, "" for the default), its LU0
    // runtime's call log and script in the region's directory.
    void startWith(const std::string &action, const std::string &script = "") {
        std::string stanza = listenerStanza("LU0L", "LU0", 1);
        if (!action.empty()) stanza.insert(stanza.size() - 1, "ActionOnExit=" + action + "\n");
        addStanza("LD", stanza);
        std::ofstream(scriptPath()) << script;
        start({"StartType=cold", "FileSystemType=Jorv"},
              {{"KOVA_LURT_LOG", logPath()}, {"KOVA_LURT_SCRIPT", scriptPath()}});
    }
    std::string logPath() const { return dir() + "/lurt.log"; }
    std::string scriptPath() const { return dir() + "/lurt.script"; }
    std::string calls() const {
        std::ifstream f(logPath());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    size_t said(uint32_t id) const { return kovatest::occurrences(console(), messageName(id)); }
};

TEST_F(LU0Listener, BringsTheInterfaceUpWithTheRegionAndDownAtShutdown) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    // The application servers wait for the interface before their first transaction.
    EXPECT_TRUE(eventually([&] { return !running("kovaas").empty(); }, 30s)) << console();
    ASSERT_TRUE(consoleHas(messageName(kova::msg::QMV109045I))) << console();
    EXPECT_EQ(running("kovalu").size(), 1u);
    const std::string text = console();
    const size_t starting = text.find(messageName(kova::msg::QMV109001I));
    const size_t listener = text.find(messageName(kova::msg::QMV109002I));
    const size_t active = text.find(messageName(kova::msg::QMV109045I));
    ASSERT_NE(starting, std::string::npos) << text;
    EXPECT_LT(starting, listener);
    EXPECT_LT(listener, active);
    EXPECT_NE(text.find("LU0L", active), std::string::npos) << text;
    EXPECT_EQ(kovatest::occurrences(calls(), "FAAFPSIN pid"), 1u) << calls();
    EXPECT_NE(calls().find("args 1 0 0 0 0 -> 0"), std::string::npos) << calls();

    ASSERT_EQ(kill(main_, SIGHUP), 0);
    EXPECT_EQ(exitCode(), SHUT_DOWN) << console();
    // An immediate shutdown of the sessions, then the stop of the listener.
    const std::string log = calls();
    const size_t now = log.find("FAAFPSIN pid", log.find("args 1 0 0 0 0") + 1);
    ASSERT_NE(now, std::string::npos) << log;
    EXPECT_NE(log.find("args 4 0 0 0 0 -> 0", now), std::string::npos) << log;
    EXPECT_LT(log.find("args 4 0 0 0 0 -> 0"), log.find("args 2 0 0 0 0 -> 0")) << log;
    // A normal start and stop say nothing of errors or warnings.
    std::istringstream lines(console());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("QMV", 0) == 0 && line.size() > 9) {
            EXPECT_TRUE(line[9] != 'E' && line[9] != 'W') << line;
        }
    }
    EXPECT_EQ(said(kova::msg::QMV010952E), 0u) << console();
}

// Without an LU0 listener definition nothing of the interface starts, and the application servers' start
// does not wait for it.
TEST_F(LU0Listener, WithoutAnLU0DefinitionNothingStartsAndServersDoNotWait) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=2", "MaxServer=2"},
          {{"KOVA_LURT_LOG", logPath()}});
    ASSERT_TRUE(running()) << console();
    EXPECT_TRUE(eventually([&] { return running("kovaas").size() == 2; }, 30s)) << console();
    EXPECT_TRUE(running("kovalu").empty());
    EXPECT_EQ(said(kova::msg::QMV109001I), 0u) << console();
    EXPECT_EQ(calls(), "");
    ASSERT_EQ(kill(main_, SIGHUP), 0);
    EXPECT_EQ(exitCode(), SHUT_DOWN) << console();
}

TEST_F(LU0Listener, AStartTheRuntimeRefusesHaltsTheRegion) {
    startWith("", "FAAFPSIN 1007\n");
    EXPECT_EQ(exitCode(), START_FAILED) << console();
    EXPECT_EQ(said(kova::msg::QMV109003E), 1u) << console();
    EXPECT_NE(console().find("1007"), std::string::npos) << console();
    EXPECT_EQ(said(kova::msg::QMV109045I), 0u) << console();
    EXPECT_NE(symptoms().find("Unable to initialize FEPI LU0 Listener"), std::string::npos) << symptoms();
    EXPECT_NE(symptoms().find("U5701"), std::string::npos) << symptoms();
}

struct KillRow {
    const char *name;
    const char *action;
};
void PrintTo(const KillRow &row, std::ostream *out) {
    *out << row.name;
}

class KilledLU0Listener : public LU0Listener, public ::testing::WithParamInterface<KillRow> {};

// kill -9 of kovalu: end_region (the default) ends the region; restart starts a listener that brings the
// interface up again on the same channel; ignore leaves the region running without it. The console says
// each.
TEST_P(KilledLU0Listener, TheRegionSaysSoAndDoesWhatTheDefinitionAsks) {
    const std::string action = GetParam().action;
    startWith(action);
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(consoleHas(messageName(kova::msg::QMV109045I))) << console();
    const auto before = running("kovalu");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(kill(before.begin()->second, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return said(kova::msg::QMV010952E) == 1; }, 30s)) << console();
    if (action.empty()) {
        EXPECT_EQ(exitCode(), SHUT_DOWN) << console();
        return;
    }
    if (action == "restart") {
        EXPECT_TRUE(eventually([&] { return said(kova::msg::QMV109045I) == 2; }, 60s)) << console();
        EXPECT_EQ(said(kova::msg::QMV010953I), 1u) << console();
        const auto after = running("kovalu");
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(after.begin()->second, before.begin()->second);
        EXPECT_EQ(kovatest::occurrences(calls(), "args 1 0 0 0 0 -> 0"), 2u) << calls();
    } else {
        EXPECT_TRUE(eventually([&] { return said(kova::msg::QMV010954W) == 1; }, 30s)) << console();
        EXPECT_TRUE(running("kovalu").empty());
    }
    EXPECT_EQ(state(), 1) << console();
    ASSERT_EQ(kill(main_, SIGHUP), 0);
    EXPECT_EQ(exitCode(), SHUT_DOWN) << console();
}

INSTANTIATE_TEST_SUITE_P(Rows, KilledLU0Listener,
                         ::testing::Values(KillRow{"EndRegion", ""}, KillRow{"Restart", "restart"},
                                           KillRow{"Ignore", "ignore"}),
                         [](const ::testing::TestParamInfo<KillRow> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
