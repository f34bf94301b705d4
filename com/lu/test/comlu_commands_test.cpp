// The system programming interface's commands in a real region, with and without an LU0 listener
// definition: SP NOOP and AP NOOP, the INQUIRE browses and single look-ups over empty tables, a browse that
// does not outlive its transaction, an event record that a CLU0 task writes to CSZX, and commands that
// still answer after the listener process was killed.
#include "com/lu/test/comlu_region.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace comlu_commands_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::listenerStanza;
using kovatest::messageName;

const char *const KINDS[] = {"connection", "node", "pool", "propertyset", "target"};

using FEPICommands = comlutest::FEPIRegion;
using comlutest::eventRecords;
using comlutest::fileText;
using comlutest::word;
using kova::msg::QMV010954W;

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
    // A normal start and stop say nothing of errors or warnings.
    std::istringstream lines(console());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("QMV", 0) == 0 && line.size() > 9) {
            EXPECT_TRUE(line[9] != 'E' && line[9] != 'W') << line;
        }
    }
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
    ASSERT_TRUE(consoleLine({messageName(kova::msg::QMV010954W)})) << console();
    std::ofstream(notes_, std::ios::app) << "kill.done=1\n";
    ASSERT_TRUE(noted("afterkill.done")) << console();
    EXPECT_EQ(answer("afterkill.spnoop"), "0/0");
    EXPECT_EQ(answer("node.afterkill.start"), "0/0");
    EXPECT_EQ(answer("node.afterkill.end"), "0/0");
    stop();
}

// The runtime's callbacks move the records it reports on: an acquire in progress ends acquired, the
// session the script loses ends released with the runtime's reason (CSZL and an event record say so) and
// is acquired again, and
// an acquired session without a record is an event record of its own. INQUIRE follows every step.
TEST_F(FEPICommands, TheRuntimesCallbacksMoveTheRecordsAndInquireShowsThem) {
    startRegion(true, "", "FEPT", "APPL1 lose 300\n");
    ASSERT_TRUE(noted("fept.done")) << console();
    auto n = notes();
    for (const char *key : {"plant.ps", "plant.pool", "plant.n1", "plant.n2", "plant.t1", "plant.conn", "add",
                            "acquire", "add9", "acquire9"})
        EXPECT_EQ(n[key], "0") << key;
    EXPECT_EQ(n["before.acq"], "71"); // acquiring: nothing else pending
    EXPECT_EQ(n["before.instl"], "550");
    EXPECT_EQ(n["acquired.acq"], "69");
    EXPECT_EQ(n["acquired.num"], "1");
    EXPECT_EQ(n["lost.acq"], "69"); // a lost session is acquired again
    EXPECT_EQ(n["lost.num"], "2");

    EXPECT_EQ(answer("browse.1"), "0/0");
    EXPECT_EQ(n["browse.1.name"], "N1      ");
    EXPECT_EQ(n["browse.2.name"], "N2      ");
    EXPECT_EQ(answer("browse.3"), "83/2");
    EXPECT_EQ(answer("cbrowse.1"), "0/0");
    EXPECT_EQ(n["cbrowse.1.name"], "N1      T1      ");
    EXPECT_EQ(answer("cbrowse.2"), "83/2");
    EXPECT_EQ(answer("pool"), "0/0");
    EXPECT_EQ(n["pool.device"], "541");
    EXPECT_EQ(n["pool.wait"], "0");
    EXPECT_EQ(n["pool.ps"], "PS1     ");
    EXPECT_EQ(n["ps.maxf"], "4096");
    EXPECT_EQ(answer("notarget"), "16/116"); // the node exists, the target does not
    EXPECT_EQ(answer("noconn"), "16/118");

    const std::string cszl = fileText(dir() + "/data/CSZL.out");
    EXPECT_NE(cszl.find("QMV109042E"), std::string::npos) << cszl;
    EXPECT_NE(cszl.find("0x000003f5"), std::string::npos) << cszl;
    std::map<uint32_t, std::string> records;
    ASSERT_TRUE(eventually(
        [&] {
            records = eventRecords(fileText(dir() + "/data/CSZX.out"));
            return records.size() == 3;
        },
        30s))
        << console();
    const std::string &lost = records[516];
    EXPECT_EQ(word(lost, 8), 186u);
    EXPECT_EQ(word(lost, 12), 1013u);
    EXPECT_EQ(lost.substr(24, 24), "P1      T1      N1      ");
    EXPECT_EQ(word(lost, 56), 541u); // the pool's device and format
    EXPECT_EQ(word(lost, 60), 1u);
    const std::string &unknown = records[372];
    EXPECT_EQ(unknown.substr(24, 24), std::string(8, '\0') + "APPL1   N9      ");
    EXPECT_EQ(word(unknown, 56), 0u);
    const std::string &failed = records[514];
    EXPECT_EQ(word(failed, 8), 110u);
    EXPECT_EQ(failed.substr(24, 8), "P1      ");
    EXPECT_EQ(word(failed, 56), 541u);
    stop();
}

} // namespace comlu_commands_test
