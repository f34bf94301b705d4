// Intrapartition queues in a started region on the structured file server, C programs as transactions:
// the three queue files opened empty at the cold start, records under their keys, a trigger level that
// starts its transaction once, a physical queue's saved read pointer before and after its commit, DELETEQ TD
// and the write after it, and a logical queue's uncommitted record met with and without NOSUSPEND; logical
// queues in units of work: a trigger requested once at the commit and never at a back-out, a read backed out
// and read again by the next task, one syncpoint batch in which a read pointer comes before a new TS queue's
// control record, and a server killed inside a unit of work that read and wrote a queue, which the next
// task finds as it was, without waiting for the dead server's locks.
#include "dam/td/test/damtd_ip_region.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using damtd_ip_region_test::TDIntraRegion;

TEST_F(TDIntraRegion, QueuesKeepTheirRecordsTriggerOnceSaveReadPointersAndWaitForAnotherUnitOfWork) {
    startWith("TDIK", {"MinServer=3", "MaxServer=3"}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("qn.done")) << console() << symptoms();
    auto n = notes();
    for (const char *k : {"k.start", "q1.1", "q1.2", "q1.3", "qn.1", "qn.2", "qn.3", "qn.4", "qn.5"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(records("NONRECTDQ", "Q1"), "Q1  00000000a:13\nQ1  00000001bb:14\nQ1  00000002ccc:15");
    ASSERT_TRUE(noted("t.ran")) << console();
    note("t.go=1");

    ASSERT_TRUE(noted("qp.done")) << console();
    n = notes();
    EXPECT_EQ(n["qp.read"], "0");
    EXPECT_EQ(n["qp.data"], "p0");
    EXPECT_EQ(saved("PHYSTDQ", "QP"), "01010101010101015150202000000000")
        << "record 0 is read again at a restart";
    note("t.qp=1");
    ASSERT_TRUE(noted("qd.done")) << console();
    n = notes();
    EXPECT_EQ(n["qp.sync"], "0");
    EXPECT_EQ(saved("PHYSTDQ", "QP"), "01010101010101015150202001000000") << "the next number after commit";
    EXPECT_EQ(n["qd.delete"], "0");
    EXPECT_EQ(n["qd.write"], "0");
    EXPECT_EQ(records("NONRECTDQ", "QD"), "QD  00000000after:17") << "all ten went; the next write is 0";

    ASSERT_TRUE(noted("b.busy")) << console();
    EXPECT_EQ(notes()["b.nosuspend"], "25") << "QBUSY";
    EXPECT_FALSE(notes().count("b.read")) << "the reader waits for the writer's unit of work";
    note("t.ql=1");
    ASSERT_TRUE(noted("b.done")) << console();
    n = notes();
    EXPECT_EQ(n["ql.write"], "0");
    EXPECT_EQ(n["ql.sync"], "0");
    EXPECT_EQ(n["b.read"], "0");
    EXPECT_EQ(n["b.data"], "logical");
    EXPECT_EQ(count("t.ran=1"), 1) << "the trigger level of 3 starts its transaction once";
    const std::string c = console();
    for (size_t i = c.find("QMV022"); i != std::string::npos; i = c.find("QMV022", i + 1))
        EXPECT_EQ(c[i + 9], 'I') << "no error or warning of transient data: " << c.substr(i, 100);
    EXPECT_TRUE(running()) << c;
}

TEST_F(TDIntraRegion, LogicalQueueWorkCommitsBacksOutAndIsBackedOutForAKilledServer) {
    using namespace std::chrono_literals;
    startWith("TDIK", {"MinServer=3", "MaxServer=3"}, [] {
        auto env = kovatest::pgEnvironment();
        env.emplace_back("KOVATEST_START", "TDLA");
        return env;
    }());
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("a.done") == 1; }, 120s))
        << console() << symptoms();
    auto n = notes();
    for (const char *k :
         {"k.start", "g.undone", "g.rollback", "g.kept", "g.sync", "r.write", "r.sync", "r.rollback",
          "r.start", "b.write", "b.first", "b.ts", "b.sync", "k.write", "k.sync", "k.start"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(n["r.read"], "0:keep");
    EXPECT_EQ(n["b.read"], "0:b0");

    // The trigger: five committed records start TDTG once, the five backed out nothing.
    ASSERT_TRUE(noted("g.done")) << console();
    n = notes();
    EXPECT_EQ(n["g.count"], "5") << "it ran after the commit only";
    EXPECT_EQ(n["g.sync"], "0");
    EXPECT_EQ(records("LOGTDQ", "QG"), "QG  00000000kept:16\nQG  00000001kept:16\nQG  00000002kept:16\n"
                                       "QG  00000003kept:16\nQG  00000004kept:16");
    // The back-out of the read: the next task reads the record.
    ASSERT_TRUE(noted("n.done")) << console();
    EXPECT_EQ(notes()["n.read"], "0:keep");
    EXPECT_EQ(notes()["n.sync"], "0");

    // One batch: QB's read pointer first, then RQ's control record, in one transaction.
    EXPECT_EQ(saved("LOGTDQ", "QB"), "01010101010101015142202001000000");
    const std::string td = madeBy(table("LOGTDQ"), "fixed = '\\x0101010101010101'::bytea || 'QB  '::bytea");
    const std::string ts = madeBy(table("RECTSQ"), "k0 = 'RQ       '::bytea || '\\xff7f'::bytea");
    ASSERT_NE(td.find(':'), std::string::npos) << td;
    ASSERT_NE(ts.find(':'), std::string::npos) << ts;
    EXPECT_EQ(td.substr(0, td.find(':')), ts.substr(0, ts.find(':'))) << "one transaction";
    EXPECT_LT(std::stoi(td.substr(td.find(':') + 1)), std::stoi(ts.substr(ts.find(':') + 1)))
        << "the read pointer before the control record";

    // A server killed after TDKL read QK's record and wrote one: the next task finds QK as it was.
    ASSERT_TRUE(noted("kl.pid")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["kl.read"], "0:k0");
    EXPECT_EQ(n["kl.write"], "0");
    ASSERT_EQ(kill(std::stoi(n["kl.pid"]), SIGKILL), 0);
    note("t.killed=1");
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("kn.done") == 1; }, 120s))
        << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["kn.read"], "0:k0") << "the dead unit of work's read was backed out";
    EXPECT_EQ(n["kn.empty"], "23:") << "QZERO: its write is gone";
    EXPECT_EQ(n["kn.write"], "0");
    EXPECT_EQ(n["kn.sync"], "0");
    EXPECT_EQ(n["kn.again"], "0:next") << "written where the dead write was";
    EXPECT_EQ(n["kn.end"], "0");
    EXPECT_EQ(records("LOGTDQ", "QK"), "QK  00000000k0:14\nQK  00000001next:16");
    EXPECT_EQ(count("g.ran=1"), 1) << "the trigger transaction ran once";
    EXPECT_TRUE(running()) << console();
}

TEST_F(TDIntraRegion, AQueueFileWithANonUniqueIndexStaysClosedAndOnlyItsQueuesAbendA22B) {
    // The physical queue file made again with an index that takes duplicate keys.
    const std::string file = region_.regionName() + "_PHYSTDQ";
    ASSERT_EQ(std::system((stage_ + "/bin/kovajorvdef -d srv1 '" + file + "' >/dev/null").c_str()), 0);
    const std::string define =
        stage_ + "/bin/kovajorvdef srv1 '" + file +
        "' 2 '[[\"KEY\",10,12],[\"DATA\",12,32768]]' "
        "'[{\"name\":\"PRIMARY\",\"unique\":false,\"keys\":[[\"KEY\",0]]}]' >/dev/null";
    ASSERT_EQ(std::system(define.c_str()), 0);
    addStanza("TD", kovatest::transactionStanza("TDNU", "TDNU"));
    std::vector<std::pair<std::string, std::string>> env = kovatest::pgEnvironment();
    env.emplace_back("KOVATEST_START", "TDNU");
    startWith("TDIK", {"MinServer=2", "MaxServer=2"}, env);
    ASSERT_TRUE(noted("nu.qp")) << console() << symptoms();
    EXPECT_EQ(notes()["nu.q1"], "0") << "the other files work";
    EXPECT_EQ(records("NONRECTDQ", "Q1"), "Q1  00000000kept:16");
    EXPECT_TRUE(consoleLine({"A22B"})) << console();
    EXPECT_FALSE(notes().count("nu.after")) << "the write of QP ends the task";
    const std::string c = console();
    EXPECT_NE(c.find(kovatest::messageName(0x058511ADu)), std::string::npos) << "the file is not used: " << c;
    for (uint32_t other : {0x058521B1u, 0x058531B5u})
        EXPECT_EQ(c.find(kovatest::messageName(other)), std::string::npos)
            << "the other files are used: " << c;
    EXPECT_TRUE(running()) << c;
}

} // namespace
