// Application programs' conversations in a real region whose LU0 runtime has a scripted data partner:
// ALLOCATE POOL and its refusals, a task waiting for a connection served by another's FREE HOLD and a
// wait that times out, SEND and RECEIVE DATASTREAM and their length checks, ISSUE's checks, CONVERSE on a
// temporary conversation over a chain of two, FREE FORCE, and a task that ends without FREE.
#include "com/lu/test/comlu_region.h"
#include "test/support/gdbattach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace comlu_conversation_test {

using FEPIConversations = comlutest::FEPIRegion;
using comlutest::fileText;

// The lines of the call log that name verb.
std::string linesOf(const std::string &log, const std::string &verb) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find(verb) != std::string::npos) out += line + "\n";
    return out;
}

TEST_F(FEPIConversations, AllocateWaitSendReceiveConverseAndFree) {
    startRegion(true, "", "FEPC",
                "APPL1 partner\n"
                "APPL1 data 20 R 0 502\n"  // RECEIVE: 20 bytes with an FMH
                "APPL1 data 100 A 493 0\n" // CONVERSE: a chain of two
                "APPL1 data 50 B 0 0\n",
                2);
    ASSERT_TRUE(noted("fepc.done")) << console();
    auto n = notes();
    // Each command's EIBRESP/EIBRESP2: ALLOCATE POOL's refusals, SEND and RECEIVE lengths against MaxFLength
    // 4096, ISSUE's checks, another task's conversation (FEPA), the temporary conversation's pools.
    const std::pair<const char *, const char *> answers[] = {
        {"install.ps1", "0/0"},
        {"install.ps2", "0/0"},
        {"install.t1", "0/0"},
        {"install.nodes", "0/0"},
        {"install.p1", "0/0"},
        {"install.p2", "0/0"},
        {"alloc.c1", "0/0"},
        {"alloc.timeout.max", "0/0"},
        {"alloc.timeout.over", "16/241"},
        {"alloc.unknown", "16/30"},
        {"alloc.badtarget", "16/32"},
        {"alloc.unknowntarget", "16/32"},
        {"send.max", "0/0"},
        {"send.over", "16/40"},
        {"send.unknown", "16/240"},
        {"receive", "0/0"},
        {"receive.over", "16/60"},
        {"issue.523.nosense", "16/82"},
        {"issue.522.sense", "16/82"},
        {"issue.530", "16/80"},
        {"issue.509.novalue", "0/0"},
        {"issue.509.528", "16/81"},
        {"issue.525.value", "16/81"},
        {"extract", "0/0"},
        {"a.free.theirs", "16/240"},
        {"a.extract.theirs", "16/240"},
        {"free.hold.c2", "0/0"},
        {"a.alloc.wait", "0/0"},
        {"a.alloc.timeout", "16/213"},
        {"free.hold.c1", "0/0"},
        {"converse.temp", "0/0"},
        {"converse.contention", "16/35"},
        {"converse.unknown", "16/115"},
        {"alloc.force", "0/0"},
        {"free.force", "0/0"},
        {"free.unknown", "16/240"},
        {"install.ps4", "0/0"},
        {"install.t4", "0/0"},
        {"install.n4", "0/0"},
        {"install.p4", "0/0"},
        {"alloc.p4", "0/0"},
        {"issue.526.format542", "16/211"},
        {"free.p4", "0/0"},
    };
    for (const auto &[key, want] : answers)
        EXPECT_EQ(answer(key), want) << key;
    EXPECT_EQ(n["acquired"], "1");
    EXPECT_EQ(n["p4.acquired"], "1");
    // ALLOCATE POOL.
    EXPECT_EQ(n["alloc.c1.id"].size(), 8u);
    EXPECT_EQ(n["c1.state"], "559");
    EXPECT_EQ(n["c1.convnum"], "1");
    // SEND: exactly FLENGTH bytes reach the partner; one more than MaxFLength is refused.
    const std::string log = fileText(dir() + "/lurt.log");
    EXPECT_NE(log.find("partner received 4096 bytes 'SSSS"), std::string::npos) << log;
    EXPECT_EQ(linesOf(log, "partner received").find("4097"), std::string::npos) << log;
    // RECEIVE delivers the data, its length, end status and FMH status.
    EXPECT_EQ(n["receive.flength"], "20");
    EXPECT_EQ(n["receive.end"], "0");
    EXPECT_EQ(n["receive.fmh"], "502");
    EXPECT_EQ(n["receive.first"], std::to_string(int('R')));
    EXPECT_EQ(n["receive.after"], "0");
    // ISSUE's checks; CONTROL 509 without VALUE passes 529.
    EXPECT_NE(linesOf(log, "ComLU_LU0Issue").find(" 509 "), std::string::npos)
        << linesOf(log, "ComLU_LU0Issue");
    EXPECT_NE(linesOf(log, "ComLU_LU0Issue").find(" 529 "), std::string::npos)
        << linesOf(log, "ComLU_LU0Issue");
    // EXTRACT CONV leaves FORMAT alone for device 541 and gives the names, 8 characters each.
    EXPECT_EQ(n["extract.device"], "541");
    EXPECT_EQ(n["extract.format"], "77");
    EXPECT_EQ(n["extract.names"], "P1      T1      N1      ");
    // The waiter: another task's conversation is not its own; FREE HOLD of c2 serves its wait; a wait with
    // TIMEOUT 2 ends with 213 after about 2 s.
    EXPECT_EQ(n["waitconvnum"], "1");
    EXPECT_EQ(n["fepa.seen"], "1");
    EXPECT_EQ(n["a.alloc.wait.id"].size(), 8u);
    EXPECT_NE(n["a.alloc.wait.id"], n["alloc.timeout.max.id"]); // a new conversation on N2
    const long waited = std::stol(n["a.alloc.timeout.ms"]);
    EXPECT_GE(waited, 1900);
    EXPECT_LE(waited, 4500);
    // FEPA ended without FREE: its conversation was freed in the runtime and the connection has none.
    EXPECT_EQ(n["c2.state.after.fepa"], "556");
    EXPECT_NE(log.find("ComLU_LU0Free"), std::string::npos);
    // FREE without a form holds; CONVERSE on a temporary conversation collects both chains.
    EXPECT_EQ(n["c1.state.held"], "556");
    EXPECT_EQ(n["converse.toflength"], "150");
    EXPECT_EQ(n["converse.at0"], std::to_string(int('A')));
    EXPECT_EQ(n["converse.at99"], std::to_string(int('A')));
    EXPECT_EQ(n["converse.at100"], std::to_string(int('B')));
    EXPECT_EQ(n["converse.at149"], std::to_string(int('B')));
    EXPECT_EQ(n["converse.at150"], "0");
    EXPECT_EQ(n["converse.state"], "556"); // held afterwards
    EXPECT_NE(log.find("partner received 5 bytes 'HELLO'"), std::string::npos) << log;
    // FREE FORCE (with RELEASE too): out of service, the session released and acquired again.
    EXPECT_EQ(n["force.servstatus"], "74");
    EXPECT_EQ(n["force.state"], "556");
    // The bounce in order: the forced conversation freed, N1's session released, then acquired again.
    std::string calls;
    const auto bounced = [&] {
        calls = fileText(dir() + "/lurt.log");
        const size_t released = calls.rfind("ComLU_LU0ReleaseConnection pid");
        return released != std::string::npos &&
               calls.rfind("ComLU_LU0Free pid", released) != std::string::npos &&
               calls.find("ComLU_LU0AcquireConnection pid", released) != std::string::npos;
    };
    EXPECT_TRUE(comlutest::eventually(bounced, std::chrono::seconds(30))) << calls;
    const size_t released = calls.rfind("ComLU_LU0ReleaseConnection pid");
    const size_t freed = calls.rfind("ComLU_LU0Free pid", released);
    const size_t acquired = calls.find("ComLU_LU0AcquireConnection pid", released);
    if (released != std::string::npos && acquired != std::string::npos && freed != std::string::npos) {
        const std::string forced =
            "args " + std::to_string(std::stoul(n["alloc.force.id"], nullptr, 16)) + " ";
        EXPECT_EQ(calls.compare(calls.find("args", freed), forced.size(), forced), 0) << calls;
        EXPECT_EQ(calls.compare(calls.find("names", released), 14, "names 'N1     "), 0) << calls;
        EXPECT_EQ(calls.compare(calls.find("names", acquired), 14, "names 'N1     "), 0) << calls;
        EXPECT_EQ(calls.find("ComLU_LU0Release", freed + 1), released)
            << calls; // nothing else released between
    }
    stop();
}

// User exit 31 sees every send and receive: a shortened send goes out shortened, a length of 0 is refused,
// a failing answer fails the command and says why, a receive the runtime fails still reaches the exit, and
// 7 turns the exit off for the region. Exit 33 sees the FEPI tables' inserts and replacements.
TEST_F(FEPIConversations, UserExit31ChangesAndStopsDataStreamsAndExit33SeesTheTables) {
    addStanza("PD", kovatest::programStanza("FEPXUE31", "FEPX", 31));
    addStanza("PD", kovatest::programStanza("FEPXUE33", "FEPX", 33));
    startRegion(true, "", "FEPE", "APPL1 partner\n");
    ASSERT_TRUE(noted("fepe.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["acquired"], "1");
    EXPECT_EQ(answer("alloc"), "0/0");
    EXPECT_EQ(answer("send.short"), "0/0");
    EXPECT_EQ(answer("send.zero"), "16/40");
    EXPECT_EQ(answer("send.answer2"), "16/58");
    EXPECT_EQ(n["abcode.answer2"], "A82O"); // the failing answer's abend code, as ASSIGN ABCODE reads it
    EXPECT_EQ(answer("receive.nodata"), "16/1015"); // the runtime's code, not 71
    EXPECT_EQ(answer("send.answer7"), "16/58");
    EXPECT_EQ(answer("send.disabled"), "0/0");
    EXPECT_EQ(answer("free"), "0/0");
    const std::string sent = linesOf(fileText(dir() + "/lurt.log"), "partner received");
    // Only the shortened send and the one after the exit was turned off reached the partner.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 2) << sent;
    EXPECT_NE(sent.find("partner received 10 bytes 'SSSSSSSSSS'\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("partner received 100 bytes"), std::string::npos) << sent;
    std::istringstream calls(fileText(notes_));
    std::string exitCalls;
    for (std::string line; std::getline(calls, line);)
        if (line.rfind("x31.call=", 0) == 0) exitCalls += line.substr(9) + "\n";
    EXPECT_EQ(exitCalls, "S 100 0 P1      \nS 100 0 P1      \nS 100 0 P1      \nR 0 1015 P1      \n"
                         "S 100 0 P1      \n");
    // Exit 33: the pool's insert with its name and zeros, each connection's with its 24-byte key, and the
    // connections' replacements (their acquire and conversation states).
    std::istringstream changes(fileText(notes_));
    std::vector<std::string> tableCalls;
    for (std::string line; std::getline(changes, line);)
        if (line.rfind("x33.call=", 0) == 0) tableCalls.push_back(line.substr(9));
    const auto has = [&](const std::string &call) {
        return std::find(tableCalls.begin(), tableCalls.end(), call) != tableCalls.end();
    };
    // The call as noted: action, type, the key's names blank-padded to 8 and zeros up to 32 bytes.
    const auto call = [](const char *action, int type, std::vector<std::string> names) {
        std::string key;
        for (std::string &name : names)
            key += name.append(8 - name.size(), ' ');
        return std::string(action) + " " + std::to_string(type) + " " + key +
               std::string(32 - key.size(), '.');
    };
    for (const std::string &want : {call("I", 9, {"PS1"}), call("I", 12, {"T1"}), call("I", 11, {"N1"}),
                                    call("I", 10, {"P1"}), call("I", 13, {"N1", "T1", "P1"}),
                                    call("I", 13, {"N2", "T1", "P1"}), call("M", 13, {"N1", "T1", "P1"})})
        EXPECT_TRUE(has(want)) << want << "\n" << ::testing::PrintToString(tableCalls);
    const std::string c = console();
    EXPECT_NE(c.find("QMV109049E"), std::string::npos) << c;
    EXPECT_NE(c.find("UE_Abend"), std::string::npos) << c;
    EXPECT_NE(c.find("QMV015048W"), std::string::npos) << c;
    EXPECT_NE(c.find("UE109031"), std::string::npos) << c;
    EXPECT_NE(c.find("standard"), std::string::npos) << c;
    stop();
}

// Whom a freed connection serves, what a purge of a waiting task does, and the waiters at a normal shutdown.
TEST_F(FEPIConversations, WaitersAreServedInOrderCancelledByAPurgeAndWokenByTheShutdown) {
    startRegion(true, "", "FEPD", "APPL1 partner\n", 4);
    ASSERT_TRUE(noted("fepd.done")) << fileText(notes_) << console();
    auto n = notes();
    for (const char *key :
         {"install.ps1", "install.ps2", "install.t1", "install.nodes", "install.p1", "install.p2", "alloc.c1",
          "alloc.c2", "start.fev1", "start.fev2", "free.c2", "purge.fev2", "free.c1", "start.fepz"})
        EXPECT_EQ(answer(key), "0/0") << key;
    EXPECT_EQ(n["acquired"], "1");
    EXPECT_EQ(n["waiting.1"], "1");
    EXPECT_EQ(n["waiting.2"], "2");
    // The freed connection serves FEV1, which waited longer (for T1), not FEV2 (any target).
    EXPECT_EQ(n["fev1.seen"], "1");
    EXPECT_EQ(answer("FEV1.alloc"), "0/0");
    EXPECT_EQ(n["FEV1.alloc.id"].size(), 8u);
    EXPECT_EQ(n["waiting.after.free"], "1");
    // SET TASK PURGE ends FEV2's wait with 18 and the task goes on.
    EXPECT_EQ(n["fev2.seen"], "1");
    EXPECT_EQ(answer("FEV2.alloc"), "16/18");
    // The normal shutdown wakes FEV3 with 12 while FEPZ keeps the pool busy.
    ASSERT_TRUE(noted("z.waiting")) << console();
    n = notes();
    EXPECT_EQ(answer("z.alloc"), "0/0");
    EXPECT_EQ(n["z.waiting"], "1");
    ASSERT_EQ(kill(main_, SIGHUP), 0);
    EXPECT_TRUE(noted("FEV3.after")) << console();
    std::ofstream(notes_, std::ios::app) << "fepz.end=1\n";
    EXPECT_EQ(exitCode(), comlutest::SHUT_DOWN) << console();
    n = notes();
    EXPECT_EQ(answer("FEV3.alloc"), "16/12") << console();
    EXPECT_EQ(n["FEV3.after"], "1");
}

using kovatest::exitOf;
using kovatest::gdbMark;
using kovatest::gdbOn;
using kovatest::gdbUntil;

// The last waiter of a discarded pool leaves while the discard is between its look at the wait chain and the
// pool record's deletion (gdb holds the discard at the deletion and the waiter on its way out until both are
// there, then lets the waiter go first): the chain's sentinel is given back all the same, and the table
// engine holds the blocks it held before the pool was installed.
TEST_F(FEPIConversations, ADiscardedPoolsLastWaiterLeavingDuringTheDiscardGivesEveryBlockBack) {
    if (::system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
    startRegion(true, "", "FEPH",
                "APPL1 acquire refuse 1001 0\nAPPL1 acquire refuse 1001 0\nAPPL1 acquire refuse 1001 0\n", 3);
    ASSERT_TRUE(noted("fph.pid")) << fileText(notes_) << console();
    auto n = notes();
    for (const char *key : {"install.ps1", "install.t1", "install.n1", "install.p1", "start.fev3"})
        EXPECT_EQ(answer(key), "0/0") << key;
    ASSERT_EQ(n["waiting"], "1");
    const pid_t discarder = pid_t(std::stol(n["fph.pid"])), waiter = pid_t(std::stol(n["FEV3.pid"]));
    ASSERT_NE(discarder, waiter);
    auto until = [&](int seconds, const std::string &key) { return gdbUntil(notes_, seconds, {key}); };
    auto mark = [&](const std::string &key) { return gdbMark(notes_, key); };
    const pid_t atExit = gdbOn(waiter,
                               {"break ComLU_RemoveWaitingTask", mark("gdbw.ready"), "continue",
                                until(60, "gdb.at.delete"), "detach"},
                               dir() + "/gdb.waiter");
    const pid_t atDelete = gdbOn(discarder,
                                 {"break ComLU_FaaTmnDeleteRecord if tableId == 1", mark("gdbd.ready"),
                                  "continue", mark("gdb.at.delete"), until(5, "FEV3.after"), "detach"},
                                 dir() + "/gdb.discarder");
    ASSERT_TRUE(noted("gdbw.ready") && noted("gdbd.ready")) << fileText(dir() + "/gdb.waiter");
    std::ofstream(notes_, std::ios::app) << "gdb.ready=1\n";
    EXPECT_EQ(exitOf(atDelete), 0) << fileText(dir() + "/gdb.discarder");
    EXPECT_EQ(exitOf(atExit), 0) << fileText(dir() + "/gdb.waiter");
    ASSERT_TRUE(noted("fph.done")) << fileText(notes_) << console();
    n = notes();
    EXPECT_EQ(n["gdb.at.delete"], "1");
    EXPECT_EQ(answer("discard.p1"), "0/0");
    EXPECT_EQ(answer("FEV3.alloc"), "16/36");
    EXPECT_EQ(n["fev3.left"], "1");
    EXPECT_EQ(n["blocks.after"], n["blocks.before"]);
    stop();
}

// A pool record whose deletion fails (gdb makes it answer a table engine failure) stays whole: it is still
// found, a later discard deletes it, and the table engine then holds the blocks it held before the pool was
// installed.
TEST_F(FEPIConversations, APoolRecordWhoseDeletionFailsStaysWholeForTheNextDiscard) {
    if (::system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
    startRegion(true, "", "FEPH", "APPL1 acquire refuse 1001 0\n", 2, {{"KOVATEST_FAILED_DELETE", "1"}});
    ASSERT_TRUE(noted("fph.pid")) << fileText(notes_) << console();
    const pid_t discarder = pid_t(std::stol(notes()["fph.pid"]));
    const pid_t gdb = gdbOn(discarder,
                            {"break ComLU_FaaTmnDeleteRecord if tableId == 1", gdbMark(notes_, "gdb.armed"),
                             "continue", "return (unsigned int)0xFF02", "detach"},
                            dir() + "/gdb.discarder");
    ASSERT_TRUE(noted("gdb.armed")) << fileText(dir() + "/gdb.discarder");
    std::ofstream(notes_, std::ios::app) << "gdb.ready=1\n";
    EXPECT_EQ(exitOf(gdb), 0) << fileText(dir() + "/gdb.discarder");
    ASSERT_TRUE(noted("fph.done")) << fileText(notes_) << console();
    auto n = notes();
    for (const char *key :
         {"install.ps1", "install.t1", "install.n1", "install.p1", "inquire.kept", "discard.again"})
        EXPECT_EQ(answer(key), "0/0") << key;
    EXPECT_NE(answer("discard.p1"), "0/0");
    EXPECT_EQ(answer("inquire.gone"), "16/115");
    EXPECT_EQ(n["blocks.after"], n["blocks.before"]);
    EXPECT_TRUE(consoleLine({"0xFF02"})) << console();
    stop();
}

// A force purge of a task waiting in ALLOCATE POOL and of a task holding a conversation: no release protocol,
// the runtime force-purges the holder's conversation and its connection serves the next allocation. The
// purges come once the region runs, or while it still starts (its start-up program waits for them): a server
// ended by a purge is no server that failed its start, and the region starts on.
class FEPIForcePurge : public comlutest::FEPIRegion, public ::testing::WithParamInterface<bool> {};

TEST_P(FEPIForcePurge, EndsTheTasksConversationsAndFreesTheirConnections) {
    const bool whileStarting = GetParam();
    startRegion(true, "", "FEPF", "APPL1 partner\n", 4,
                whileStarting ? std::vector<std::pair<std::string, std::string>>{{"KOVATEST_HOLD_START", "1"}}
                              : std::vector<std::pair<std::string, std::string>>{});
    ASSERT_TRUE(noted("fepg.done")) << fileText(notes_) << console();
    auto n = notes();
    for (const char *key : {"start.fepg", "alloc.c1", "start.fepz", "z.alloc", "purge.fev3", "purge.fepz",
                            "alloc.again", "free.again", "free.c1"})
        EXPECT_EQ(answer(key), "0/0") << key;
    EXPECT_EQ(n["z.seen"], "1");
    EXPECT_EQ(n["waiting.after.purge"], "0");
    EXPECT_EQ(n["one.free"], "1");
    const std::string log = fileText(dir() + "/lurt.log");
    const std::string purged = linesOf(log, "ComLU_LU0ForcePurge");
    EXPECT_EQ(std::count(purged.begin(), purged.end(), '\n'), 1) << log;
    if (whileStarting) {
        ASSERT_TRUE(noted("fepg.before.start.end")) << console();
        EXPECT_EQ(notes()["fepg.before.start.end"], "1");
        ASSERT_TRUE(running()) << console();
    }
    stop();
}

// An immediate shutdown while FEPZ holds the pool's only conversation and FEV3 waits for it: both tasks are
// purged without the release protocol (the runtime force-purges the conversation and frees nothing), the
// table engine holds the blocks it held before they began (gdb counts them in the LU0 listener as it stops,
// after the servers ended), and at the next start the pool serves an allocation. The servers are
// registered with the transaction manager (their tasks end with the server), or not (their tasks end
// through task end first).
class FEPIImmediateShutdown : public comlutest::FEPIRegion, public ::testing::WithParamInterface<bool> {};

TEST_P(FEPIImmediateShutdown, ForcePurgesAHeldConversationAndLeavesNoBlock) {
    if (::system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
    const std::vector<std::string> more =
        GetParam() ? std::vector<std::string>{} : std::vector<std::string>{"ServerSideTran=yes"};
    startRegion(true, "", "FEPM", "APPL1 partner\n", 3, {}, more);
    ASSERT_TRUE(noted("z.waiting")) << fileText(notes_) << console();
    auto n = notes();
    for (const char *key :
         {"install.ps1", "install.t1", "install.n1", "install.p1", "start.fepz", "z.alloc", "z.start.fev3"})
        EXPECT_EQ(answer(key), "0/0") << key;
    ASSERT_EQ(n["acquired"], "1");
    ASSERT_EQ(n["z.waiting"], "1");
    const std::string convid = n["z.alloc.id"];
    const size_t before = fileText(dir() + "/lurt.log").size();
    const auto listeners = running("kovalu");
    ASSERT_EQ(listeners.size(), 1u);
    const pid_t gdb =
        gdbOn(listeners.begin()->second,
              {"break ComLU_FEPIShutdownImmediate", gdbMark(notes_, "gdb.armed"), "continue",
               "print (void *) malloc(8)",
               "print (unsigned) ComLU_FaaTmnStorageInUse((unsigned *) $1, (unsigned *) $1 + 1)",
               "printf \"blocks.after=%u\\n\", ((unsigned *) $1)[1]", "detach"},
              dir() + "/gdb.listener");
    ASSERT_TRUE(noted("gdb.armed")) << fileText(dir() + "/gdb.listener");
    ASSERT_EQ(kill(main_, SIGTERM), 0);
    EXPECT_EQ(exitOf(gdb), 0) << fileText(dir() + "/gdb.listener");
    EXPECT_EQ(exitCode(), comlutest::SHUT_DOWN) << console();
    EXPECT_EQ(notes().count("FEV3.after"), 0u); // purged in its wait, not woken
    const std::string log = fileText(dir() + "/lurt.log").substr(before);
    const std::string tasksEnd = log.substr(0, log.find("FAAFPSIN"));
    const std::string purged = linesOf(tasksEnd, "ComLU_LU0ForcePurge");
    EXPECT_EQ(std::count(purged.begin(), purged.end(), '\n'), 1) << log;
    EXPECT_EQ(linesOf(tasksEnd, "ComLU_LU0Free"), "") << log;
    EXPECT_EQ(linesOf(tasksEnd, "ComLU_LU0ReleaseConnection"), "") << log;
    const std::string gdbOut = fileText(dir() + "/gdb.listener");
    EXPECT_NE(gdbOut.find("blocks.after=" + n["blocks.before"] + "\n"), std::string::npos)
        << "before " << n["blocks.before"] << "\n"
        << gdbOut;
    EXPECT_FALSE(convid.empty());

    kovatest::writeFile(notes_, "");
    startRegion(true, "", "FEPM", "APPL1 partner\n", 3, {{"KOVATEST_AGAIN", "1"}}, more);
    ASSERT_TRUE(noted("again.done")) << fileText(notes_) << console();
    EXPECT_EQ(answer("again.alloc"), "0/0");
    EXPECT_EQ(answer("again.free"), "0/0");
    stop();
}

INSTANTIATE_TEST_SUITE_P(Conversations, FEPIImmediateShutdown, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? "ServersUnderXA" : "ServersWithoutXA";
                         });

INSTANTIATE_TEST_SUITE_P(Conversations, FEPIForcePurge, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? "WhileTheRegionStarts" : "OnceTheRegionRuns";
                         });

} // namespace comlu_conversation_test
