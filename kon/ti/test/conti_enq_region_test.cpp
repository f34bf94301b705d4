// ENQ across the servers of a real region: a nested ENQ, ENQBUSY with NOSUSPEND, the abend AKCS after the
// transaction's deadlock time-out, three waiters served in the order they asked at the holder's SYNCPOINT,
// a killed waiter taken out of the queue, and a deadlock of two that one AKCS ends; the intersystem counts
// of ENQs, their waits and queued starts in the statistics of the local system's connection and the region.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class RegionEnq : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_CONTI_PROGRAMS);
        for (const char *tran : {"TIEA", "TIW1", "TIW2", "TIW3", "TIEK", "TIK1", "TIK2"})
            addStanza("TD", kovatest::transactionStanza(tran, "TIENQ"));
        for (const char *tran : {"TIIA", "TIIB", "TIIZ"})
            addStanza("TD", kovatest::transactionStanza(tran, "TIISC"));
        // TIDY outwaits TIDX, so that their deadlock ends in TIDX's time-out however long its abend takes.
        for (const char *tran : {"TIEB", "TIDX", "TIDY"}) {
            std::string b = kovatest::transactionStanza(tran, "TIENQ");
            b.replace(b.find("DeadLockTimeout=0"), 17,
                      std::string(tran) == "TIDY" ? "DeadLockTimeout=60" : "DeadLockTimeout=3");
            addStanza("TD", b);
        }
    }
    void tell(const std::string &key) { std::ofstream(notes_, std::ios::app) << key << "=1\n"; }
    // The waiters in the order they got the lock.
    // Once the transactions have ended, a normal shutdown.
    void endAfter(const std::vector<std::string> &trans) {
        for (const std::string &t : trans)
            EXPECT_TRUE(kovatest::eventually([&] { return noted("done." + t); }, 30s)) << t << console();
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << console();
    }
    std::vector<std::string> served() const {
        std::vector<std::string> order;
        std::istringstream lines(kovatest::readFile(notes_));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("got.", 0) == 0) order.push_back(line.substr(4, 4) + line.substr(8));
        return order;
    }
};

} // namespace

TEST_F(RegionEnq, BusyWithNosuspendAbendAfterTheDeadlockTimeoutAndWaitersServedInOrder) {
    startWith("TIKICK", {"MinServer=5", "MaxServer=5"}, {{"KOVATEST_START", "TIEA"}});
    ASSERT_TRUE(kovatest::eventually([&] { return noted("b.asking"); }, 60s)) << console();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(kovatest::eventually([&] { return consoleLine({"TIEB", "AKCS"}); }, 30s)) << console();
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, 2s);
    EXPECT_LE(waited, 10s);
    auto n = notes();
    EXPECT_EQ(n["a.enq.resp"], "0");
    EXPECT_EQ(n["a.again.resp"], "0");
    EXPECT_EQ(n["a.deq.resp"], "0");
    EXPECT_EQ(n["b.busy.resp"], "55") << "held once more after one DEQ";
    EXPECT_EQ(n.count("b.returned"), 0u);
    tell("b.gone");
    ASSERT_TRUE(kovatest::eventually([&] { return noted("a.waiting"); }, 60s)) << console();
    EXPECT_TRUE(served().empty()) << "nobody gets it while it is held";
    tell("a.release");
    ASSERT_TRUE(kovatest::eventually([&] { return served().size() == 3; }, 30s)) << console();
    EXPECT_EQ(served(), (std::vector<std::string>{"TIW1=0", "TIW2=0", "TIW3=0"}));
    tell("a.end");
    endAfter({"TIEA", "TIW1", "TIW2", "TIW3"});
}

TEST_F(RegionEnq, AKilledWaiterLeavesTheQueueAndTheNextIsServed) {
    startWith("TIKICK", {"MinServer=3", "MaxServer=3"}, {{"KOVATEST_START", "TIEK"}});
    ASSERT_TRUE(kovatest::eventually([&] { return noted("k.waiting"); }, 60s)) << console();
    const pid_t waiter = pid_t(std::stol(notes()["w.TIK1.pid"]));
    kill(waiter, SIGKILL);
    ASSERT_TRUE(consoleLine({"TIK1", "A147"})) << console();
    tell("k.release");
    ASSERT_TRUE(kovatest::eventually([&] { return served().size() == 1; }, 30s)) << console();
    EXPECT_EQ(served(), (std::vector<std::string>{"TIK2=0"}));
    EXPECT_TRUE(consoleLine({"QMV016065I"})) << "the killed server's recovery ends" << console();
    tell("k.end");
    endAfter({"TIEK", "TIK2"});
}

TEST_F(RegionEnq, ADeadlockOfTwoEndsInOneAkcsAndTheOtherGoesOn) {
    startWith("TIKICK", {"MinServer=2", "MaxServer=2"}, {{"KOVATEST_START", "TIDX,TIDY"}});
    ASSERT_TRUE(kovatest::eventually([&] { return noted("y.got"); }, 30s)) << console();
    auto n = notes();
    EXPECT_EQ(n["y.got"], "0");
    EXPECT_EQ(n.count("x.got"), 0u);
    EXPECT_TRUE(consoleLine({"TIDX", "AKCS"})) << console();
    EXPECT_EQ(console().find("TIDY ended abnormally"), std::string::npos) << console();
    endAfter({"TIDY"});
}

// An immediate shutdown as the transactions end, just after a server was killed: the force purge of a task
// can reach its server after the task ended, with the server waiting for work where no cancel lands. The
// server still ends and so does the region, long before the application manager's wait would run out.
TEST_F(RegionEnq, AnImmediateShutdownAsTheTasksEndAfterAServerWasKilledEndsTheRegion) {
    startWith("TIKICK", {"MinServer=3", "MaxServer=3"}, {{"KOVATEST_START", "TIEK"}});
    ASSERT_TRUE(kovatest::eventually([&] { return noted("k.waiting"); }, 60s)) << console();
    kill(pid_t(std::stol(notes()["w.TIK1.pid"])), SIGKILL);
    ASSERT_TRUE(consoleLine({"TIK1", "A147"})) << console();
    tell("k.release");
    ASSERT_TRUE(kovatest::eventually([&] { return served().size() == 1; }, 30s)) << console();
    tell("k.end");
    kill(main_, SIGTERM);
    EXPECT_TRUE(kovatest::eventually([&] { return exited(); }, 30s)) << console();
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

// Counts as the transaction TIIA reads them through the statistics producers, in the local system's
// connection
// ("cd") and in the region ("region"), while it holds two ENQs, one START waits an hour and TIIB waits for an
// ENQ, and again once the waiting START is cancelled.
class RegionIscCounts : public RegionEnq, public testing::WithParamInterface<bool> {};

TEST_P(RegionIscCounts, EnqsWaitsAndQueuedStartsAreCountedWhereTheStatisticsShowThem) {
    const bool withLocal = GetParam();
    std::vector<std::string> more = {"MinServer=2", "MaxServer=2"};
    if (!withLocal) more.push_back("LocalSysId=\"\"");
    startWith("TIKICK", more, {{"KOVATEST_START", "TIIA"}});
    ASSERT_TRUE(noted("done.TIIA")) << console();
    ASSERT_TRUE(noted("done.TIIB")) << console();
    auto n = notes();
    EXPECT_EQ(n["a.enq1.resp"], "0");
    EXPECT_EQ(n["a.later.resp"], "0");
    EXPECT_EQ(n["a.cancel.resp"], "0");
    EXPECT_EQ(n["b.got"], "0") << "the waiter goes on once TIIA's unit of work ends";
    EXPECT_EQ(n.count("z.ran"), 0u);
    std::vector<std::string> places = {"region"};
    if (withLocal) places.push_back("cd");
    for (const std::string &p : places) {
        EXPECT_EQ(n[p + ".held.rc"], "0") << p;
        EXPECT_EQ(n[p + ".held.3000D"], "2") << p << ": ENQ lock resources created";
        EXPECT_EQ(n[p + ".held.3000F"], "1") << p << ": ENQ waits";
        EXPECT_EQ(n[p + ".held.30010"], "0") << p << ": internal lock waits";
        const long queued = std::stol(n[p + ".held.3000C"]), peak = std::stol(n[p + ".held.3000E"]);
        EXPECT_GE(queued, 1) << p << ": the START an hour on";
        EXPECT_GE(peak, queued) << p;
        EXPECT_EQ(queued - std::stol(n[p + ".cancelled.3000C"]), 1) << p << ": the cancelled START";
    }
    const std::string csmt = kovatest::readFile(dir() + "/data/CSMT.out");
    if (withLocal) {
        EXPECT_EQ(csmt.find("QMV007030W"), std::string::npos) << csmt;
    } else {
        EXPECT_EQ(n["cd.held.rc"], "13") << "no connection to report: NOTFND";
        EXPECT_NE(csmt.find("QMV007030W"), std::string::npos) << csmt;
        EXPECT_NE(console().find("QMV030002W"), std::string::npos) << console();
    }
    EXPECT_EQ(csmt.find("QMV007004E"), std::string::npos) << csmt;
    endAfter({});
    if (withLocal) {
        std::istringstream lines(console());
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.size() > 10 && line.rfind("QMV", 0) == 0 && (line[9] == 'E' || line[9] == 'W'))
                << line;
    }
}

INSTANTIATE_TEST_SUITE_P(LocalSystem, RegionIscCounts, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Defined" : "Undefined");
                         });
