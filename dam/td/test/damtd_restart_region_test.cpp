// Intrapartition queues across real restarts of a region on the structured file server, with the log
// daemon's checkpoints: after a normal shutdown the final checkpoint gives every queue its pointers back and
// nothing is rebuilt; after every process of the region is killed following a periodic checkpoint, the
// recoverable queues' pointers are rebuilt from their files (what a committed unit of work read is not read
// again, what an open one read is, what it wrote is gone) and the records read before are deleted, and the
// non-recoverable queue is empty. CTDP runs at each start, asks for its next run, and deletes what was read.
#include "dam/td/test/damtd_ip_region.h"
#include "test/support/logreader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

class TDRestartRegion : public damtd_ip_region_test::TDIntraRegion {
  protected:
    void SetUp() override {
        TDIntraRegion::SetUp();
        if (HasFatalFailure()) return;
        addStanza("TDD", kovatest::intrapartitionStanza("RL", "logical"));
        addStanza("TDD", kovatest::intrapartitionStanza("RP", "physical"));
        addStanza("TDD", kovatest::intrapartitionStanza("RN", "none"));
        for (const char *tran : {"TDC1", "TDC2", "TDC3"})
            addStanza("TD", kovatest::transactionStanza(tran, tran));
    }
    // Transaction tran started once the region runs; CTDP every 90 minutes, on a second server while tran
    // waits.
    void run(const std::string &tran, bool cold) {
        const std::vector<std::string> more = {"TDPurgeInterval=90", "MinServer=2", "MaxServer=2"};
        auto env = kovatest::pgEnvironment();
        env.emplace_back("KOVATEST_START", tran);
        if (cold)
            startWith("TDIK", more, env);
        else
            autoStartWith("TDIK", more, env);
    }
    // Whether the master log's latest checkpoint is a periodic one with transient data's block: a restart
    // after it rebuilds the pointers.
    bool periodic() const {
        const auto data = kovatest::periodicCheckpointData(dir() + "/log", region_.regionName(), 22);
        return !data.empty() && data[0].compare(0, 8, "QMV22CHK") == 0;
    }
    // Waits for CTDP's count-th run since from, tells program to look at the pending starts (key) and
    // checks that one of CTDP is there, 90 minutes ahead.
    void expectCtdpRescheduled(size_t from, int count, const std::string &go, const std::string &key) {
        EXPECT_TRUE(
            eventually([&] { return messageCount(from, messageName(0x0586F224u)) >= size_t(count); }, 60s))
            << "CTDP ran: " << messages().substr(from);
        note(go + "=1");
        ASSERT_TRUE(noted(key)) << console() << symptoms();
        const std::string starts = notes()[key];
        ASSERT_EQ(starts.substr(0, 2), "1:") << starts;
        const int seconds = std::stoi(starts.substr(2));
        EXPECT_GE(seconds, 90 * 60 - 10) << starts;
        EXPECT_LE(seconds, 90 * 60) << starts;
    }
};

TEST_F(TDRestartRegion, PointersComeBackAfterANormalShutdownAndAreRebuiltAfterACrash) {
    const std::string rebuilt = messageName(0x058631F4u), recovered = messageName(0x058571C4u);
    run("TDC1", true);
    ASSERT_TRUE(noted("c1.done")) << console() << symptoms();
    auto n = notes();
    for (const char *k : {"c1.write", "c1.sync", "c1.read"})
        EXPECT_EQ(n[k], "0") << k;
    for (const char *k : {"l0", "l1", "p0", "p1", "n0"})
        EXPECT_EQ(n[std::string("c1.") + k], std::string("0:") + k);
    expectCtdpRescheduled(0, 1, "t.ctdp1", "c1.ctdp");
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256) << console() << symptoms();

    // Auto start after the normal shutdown: each queue goes on where it was, nothing rebuilt.
    size_t from = messages().size();
    run("TDC2", false);
    ASSERT_TRUE(noted("c2.sync")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["c2.l"], "0:l2");
    EXPECT_EQ(n["c2.p"], "0:p2");
    EXPECT_EQ(n["c2.n"], "0:n1") << "the final checkpoint keeps a non-recoverable queue too";
    EXPECT_EQ(n["c2.write"], "0");
    EXPECT_EQ(n["c2.sync"], "0");
    EXPECT_TRUE(eventually([&] { return messageCount(from, recovered) >= 1; }, 60s))
        << messages().substr(from);
    EXPECT_EQ(messageCount(from, rebuilt), 0u) << messages().substr(from);
    expectCtdpRescheduled(from, 1, "t.ctdp2", "c2.ctdp");
    ASSERT_TRUE(noted("c2.open")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["c2.open.l"], "0:l3");
    EXPECT_EQ(n["c2.open.p"], "0:p3");
    EXPECT_EQ(n["c2.open.write"], "0");
    ASSERT_TRUE(eventually([&] { return periodic(); }, 60s)) << "a periodic checkpoint of this run";
    crash();

    // Auto start after the crash: rebuilt from the files, the records read before the restart deleted.
    from = messages().size();
    run("TDC3", false);
    ASSERT_TRUE(noted("c3.ready")) << console() << symptoms();
    ASSERT_TRUE(eventually([&] { return messageCount(from, recovered) >= 1; }, 60s))
        << messages().substr(from);
    EXPECT_EQ(messageCount(from, rebuilt), 1u) << messages().substr(from);
    EXPECT_GE(messageCount(from, messageName(0x05801004u)), 1u) << messages().substr(from);
    EXPECT_EQ(records("LOGTDQ", "RL"), "RL  00000002l2:14\nRL  00000003l3:14\nRL  00000004l4:14")
        << "the open unit of work's record gone, records 0 and 1 deleted";
    // The physical queue's read of the open unit of work is saved as not done, but CTDP's clean-up of the
    // last run may have come after it and deleted record 2 already.
    const std::string rp = records("PHYSTDQ", "RP");
    EXPECT_TRUE(rp == "RP  00000002p2:14\nRP  00000003p3:14\nRP  00000004p4:14" ||
                rp == "RP  00000003p3:14\nRP  00000004p4:14")
        << rp;
    EXPECT_EQ(records("NONRECTDQ", "RN"), "") << "not recoverable: the file starts empty";
    note("t.read3=1");
    ASSERT_TRUE(noted("c3.sync")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["c3.l1"], "0:l3") << "the open unit of work's read was backed out";
    EXPECT_EQ(n["c3.l2"], "0:l4");
    EXPECT_EQ(n["c3.l3"], "23:");
    EXPECT_EQ(n["c3.p1"], "0:p3");
    EXPECT_EQ(n["c3.p2"], "0:p4");
    EXPECT_EQ(n["c3.p3"], "23:");
    EXPECT_EQ(n["c3.n"], "23:");
    EXPECT_EQ(n["c3.write"], "0");
    EXPECT_EQ(n["c3.sync"], "0");
    // Written behind the rebuilt write pointer (what comes before may be gone already: CTDP's first run
    // here may come after the reads).
    const std::string rl = records("LOGTDQ", "RL");
    const std::string tail = "RL  00000004l4:14\nRL  00000005l5:14";
    EXPECT_TRUE(rl.size() >= tail.size() && rl.compare(rl.size() - tail.size(), tail.size(), tail) == 0)
        << rl;
    expectCtdpRescheduled(from, 1, "t.ctdp3", "c3.ctdp");
    // CTDP once more: the records before the last one read go.
    ASSERT_TRUE(noted("c3.done")) << console();
    EXPECT_EQ(notes()["c3.ctdp.start"], "0");
    EXPECT_TRUE(eventually([&] { return messageCount(from, messageName(0x0586F224u)) >= 2; }, 60s))
        << messages().substr(from);
    EXPECT_TRUE(eventually(
        [&] {
            return records("LOGTDQ", "RL") == "RL  00000004l4:14\nRL  00000005l5:14" &&
                   records("PHYSTDQ", "RP") == "RP  00000004p4:14";
        },
        60s))
        << records("LOGTDQ", "RL") << "\n"
        << records("PHYSTDQ", "RP");
    // And the region rebuilt after the crash shuts down cleanly.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console() << symptoms();
}

} // namespace
