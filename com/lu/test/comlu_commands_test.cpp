// The system programming interface's commands in a real region, with and without an LU0 listener
// definition: SP NOOP and AP NOOP, the INQUIRE browses and single look-ups over empty tables, a browse that
// does not outlive its transaction, an event record that a CLU0 task writes to CSZX, and commands that
// still answer after the listener process was killed.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace comlu_commands_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::listenerStanza;
using kovatest::messageName;

constexpr int SHUT_DOWN = 666 % 256;
constexpr uint32_t MSG_LISTENER_GONE = 0x02BBAEEAu;
const char *const KINDS[] = {"connection", "node", "pool", "propertyset", "target"};

std::string fileText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class FEPICommands : public kovatest::ProgramRegion {
  protected:
    // A region of one server whose start-up program is FEPQ, with listener LU0L of protocol LU0 (action on
    // its exit as given) when lu0.
    void startRegion(bool lu0, const std::string &action = "") {
        if (lu0) {
            std::string stanza = listenerStanza("LU0L", "LU0", 1);
            if (!action.empty()) stanza.insert(stanza.size() - 1, "ActionOnExit=" + action + "\n");
            addStanza("LD", stanza);
        }
        addPrograms(KOVA_COMLU_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("FEPR", "FEPR"));
        startWith("FEPQ", {"MinServer=1", "MaxServer=1"}, {{"KOVA_LURT_LOG", dir() + "/lurt.log"}});
    }
    // EIBRESP/EIBRESP2 of a noted command, "resp/resp2".
    std::string answer(const std::string &key) const {
        auto n = notes();
        return n[key + ".resp"] + "/" + n[key + ".resp2"];
    }
    void stop() {
        ASSERT_EQ(kill(main_, SIGHUP), 0);
        EXPECT_EQ(exitCode(), SHUT_DOWN) << console();
    }
};

TEST_F(FEPICommands, WithTheListenerTheCommandsAnswerOverEmptyTables) {
    startRegion(true);
    ASSERT_TRUE(noted("fepr.done")) << console();
    EXPECT_EQ(answer("spnoop"), "0/0");
    EXPECT_EQ(answer("apnoop"), "0/0");
    for (const char *kind : KINDS) {
        const std::string k = kind;
        EXPECT_EQ(answer(k + ".start"), "0/0") << k;
        EXPECT_EQ(answer(k + ".next1"), "83/2") << k; // END: nothing to return
        EXPECT_EQ(answer(k + ".next2"), "83/2") << k;
        EXPECT_EQ(answer(k + ".end1"), "0/0") << k;
        EXPECT_EQ(answer(k + ".end2"), "21/1") << k; // ILLOGIC: no browse
        EXPECT_EQ(answer(k + ".next3"), "21/1") << k;
        EXPECT_EQ(answer(k + ".start2"), "0/0") << k;
        EXPECT_EQ(answer(k + ".start3"), "21/1") << k; // a browse runs already
        // The next transaction of the same server finds no browse of its own.
        EXPECT_EQ(answer(k + ".fepr.next"), "21/1") << k;
    }
    EXPECT_EQ(answer("pool.single"), "16/115");
    EXPECT_EQ(answer("propertyset.single"), "16/171");
    EXPECT_EQ(answer("node.single"), "16/117");
    EXPECT_EQ(answer("target.single"), "16/116");
    EXPECT_EQ(answer("connection.single"), "16/117"); // neither node nor target: the node's reason

    // The event record arrives whole on CSZX, written by a CLU0 task.
    const std::string path = dir() + "/data/CSZX.out";
    ASSERT_TRUE(eventually([&] { return fileText(path).size() >= 72; }, 30s)) << console();
    const std::string record = fileText(path);
    ASSERT_EQ(record.size(), 72u);
    std::string expected(72, '\0');
    const uint32_t words[] = {2, 512, 163};
    std::memcpy(expected.data(), words, sizeof words);
    std::memcpy(expected.data() + 40, "N1      ", 8);
    EXPECT_EQ(record, expected);
    stop();
}

TEST_F(FEPICommands, WithoutTheListenerEveryCommandAnswersNotInstalled) {
    startRegion(false);
    ASSERT_TRUE(noted("fepr.done")) << console();
    EXPECT_EQ(answer("spnoop"), "16/11");
    EXPECT_EQ(answer("apnoop"), "16/11");
    for (const char *kind : KINDS) {
        EXPECT_EQ(answer(std::string(kind) + ".start"), "16/11") << kind;
        EXPECT_EQ(answer(std::string(kind) + ".fepr.next"), "16/11") << kind;
    }
    EXPECT_EQ(answer("connection.single"), "16/11");
    EXPECT_TRUE(running("kovalu").empty());
    stop();
}

// kill -9 of the listener process: the region goes on without it (ActionOnExit ignore) and says so, and a
// task's commands still answer instead of waiting for it.
TEST_F(FEPICommands, AfterTheListenerIsKilledTheCommandsStillAnswer) {
    std::ofstream(notes_, std::ios::app) << "kill.wanted=1\n";
    startRegion(true, "ignore");
    ASSERT_TRUE(noted("fepr.done")) << console();
    const auto listeners = running("kovalu");
    ASSERT_EQ(listeners.size(), 1u);
    ASSERT_EQ(kill(listeners.begin()->second, SIGKILL), 0);
    ASSERT_TRUE(consoleLine({messageName(MSG_LISTENER_GONE)})) << console();
    std::ofstream(notes_, std::ios::app) << "kill.done=1\n";
    ASSERT_TRUE(noted("afterkill.done")) << console();
    EXPECT_EQ(answer("afterkill.spnoop"), "0/0");
    EXPECT_EQ(answer("node.afterkill.start"), "0/0");
    EXPECT_EQ(answer("node.afterkill.end"), "0/0");
    stop();
}

} // namespace comlu_commands_test
