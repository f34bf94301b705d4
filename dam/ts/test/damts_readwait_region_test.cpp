// A READQ of a recoverable queue that another task's unit of work has written and not ended, on both kinds of
// queue file: the reader waits for that unit of work and then reads the queue as it left it (the item backed
// out is past the end, ITEMERR; the committed item is there), where it abended A23G on an item the working
// count promised and its handle could not see; the writer's next update waits until that read is done. A
// reader of an item that another task writes and backs out again and again. And a writer behind another
// task's unit of work whose later update abends on an unexpected file result: it waits for the back-out, the
// queue-name lock held until then.
#include "dam/ts/test/damts_aux_region.h"
#include "test/support/gdbattach.h"
#include "test/support/queuekinds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace damts_readwait_region_test {

using damts_aux_region_test::sql;

class TSReadWait : public kovatest::QueueKindRegion {
  protected:
    void SetUp() override {
        QueueKindRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTS_PROGRAMS);
        addStarter(KOVA_DAMTS_PROGRAMS);
        addStanza("TSD", kovatest::recoverableTSStanza("RQ"));
        for (const char *tran : {"TSUW", "TSUR"})
            addStanza("TD", kovatest::runningTransactionStanza(tran, "TSU"));
        for (const char *tran : {"TSVW", "TSVR"})
            addStanza("TD", kovatest::runningTransactionStanza(tran, "TSV"));
        for (const char *tran : {"TSYW", "TSYO"})
            addStanza("TD", kovatest::runningTransactionStanza(tran, "TSY"));
        for (const char *tran : {"TSZW", "TSZR"})
            addStanza("TD", kovatest::runningTransactionStanza(tran, "TSZ"));
    }
    // Takes item's record of queue out of the recoverable queue file from outside the region: how many went.
    std::string takeRecord(const std::string &queue, int item) const {
        char bytes[8];
        std::snprintf(bytes, sizeof bytes, "%02x%02x", item % 256, item / 256);
        const std::string key =
            "convert_to(rpad('" + queue + "', 9), 'SQL_ASCII') || '\\x" + bytes + "'::bytea";
        const std::string file = region_.regionName() + "_RECTSQ";
        std::string from = "kova." + file + " WHERE tsqkey = " + key;
        if (!relational()) {
            std::string id =
                sql("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" + file + "'");
            from = "kova_jorv.f" + id + " WHERE k0 = " + key;
        }
        return sql("WITH gone AS (DELETE FROM " + from + " RETURNING 1) SELECT count(*) FROM gone");
    }
};

TEST_P(TSReadWait, AReadBehindAnotherTasksUnitOfWorkWaitsForIt) {
    startOn("COSTART", true, {"MinServer=2"}, {{"KOVATEST_START", "TSUW,TSUR"}});
    ASSERT_TRUE(noted("r.reading")) << console() << symptoms();
    // The reader reads while the writer's item 2 is not committed; the writer backs out once it read.
    std::ofstream(notes_, std::ios::app) << "end=1\n";
    ASSERT_TRUE(noted("r.item1")) << messages() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["w.first"], "0");
    EXPECT_EQ(n["w.second"], "0");
    EXPECT_EQ(n["w.rollback"], "0");
    EXPECT_EQ(n["r.item2"], "26:8::0") << "ITEMERR: the item was backed out\n" << messages();
    EXPECT_EQ(n["r.item1"], "0:2:c1:1");
    EXPECT_EQ(messages().find("A23G"), std::string::npos) << messages();
}

// A reader of an item that another task writes and backs out, again and again, meets the write, its backout
// and the moment between: each read answers ITEMERR (waiting where the write is not ended), never an abend.
TEST_P(TSReadWait, AReadWhileAnotherTaskBacksOutItsWritesAnswersItemerr) {
    startOn("COSTART", true, {"MinServer=2"}, {{"KOVATEST_START", "TSVW,TSVR"}});
    ASSERT_TRUE(noted("w.done")) << console() << symptoms();
    ASSERT_TRUE(noted("r.done")) << messages() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["w.first"], "0");
    EXPECT_EQ(n.count("w.failed"), 0u) << n["w.failed"];
    EXPECT_EQ(n.count("r.other"), 0u) << "RESP " << n["r.other"] << "\n" << messages();
    EXPECT_NE(n["r.itemerr"], "0");
    EXPECT_EQ(messages().find("A23G"), std::string::npos) << messages();
}

// The reader, done waiting for the writer's back-out, is held (gdb) at its second look at the queue until the
// writer's next write of item 2 is done or waits for the queue: the read answers the queue as the back-out
// left it, ITEMERR, and the write comes after it.
TEST_P(TSReadWait, AReadDoneWaitingComesBeforeTheWritersNextUnitOfWork) {
    if (std::system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
    startOn("COSTART", true, {"MinServer=2"}, {{"KOVATEST_START", "TSZW,TSZR"}});
    ASSERT_TRUE(noted("w.pid") && noted("r.pid")) << console() << symptoms();
    auto n = notes();
    const pid_t writer = pid_t(std::stol(n["w.pid"])), reader = pid_t(std::stol(n["r.pid"]));
    ASSERT_NE(writer, reader);
    auto mark = [&](const std::string &key) { return kovatest::gdbMark(notes_, key); };
    const pid_t atReader =
        kovatest::gdbOn(reader,
                        {"break damts::LockQueueName", mark("gdb.r.ready"), "continue", mark("gdb.r.waits"),
                         "break damts::GetPrivateData", "continue", mark("gdb.r.reread"),
                         kovatest::gdbUntil(notes_, 60, {"w.again", "gdb.w.waits"}), "detach"},
                        dir() + "/gdb.reader");
    const pid_t atWriter = kovatest::gdbOn(
        writer, {"break ConTI_NewWT", mark("gdb.w.ready"), "continue", mark("gdb.w.waits"), "detach"},
        dir() + "/gdb.writer");
    ASSERT_TRUE(noted("gdb.r.ready") && noted("gdb.w.ready"));
    std::ofstream(notes_, std::ios::app) << "read=1\n";
    ASSERT_TRUE(noted("gdb.r.waits")) << messages();
    std::ofstream(notes_, std::ios::app) << "end=1\n";
    EXPECT_TRUE(noted("r.item2")) << messages() << symptoms();
    EXPECT_TRUE(noted("w.commit")) << messages() << symptoms();
    EXPECT_EQ(kovatest::exitOf(atReader), 0);
    n = notes();
    // A writer that never waited keeps its gdb until its process ends: ended here instead.
    if (n.count("gdb.w.waits") == 0) kill(atWriter, SIGTERM);
    EXPECT_EQ(kovatest::exitOf(atWriter), 0) << "the writer's next write did not wait for the read";
    EXPECT_EQ(n["w.rollback"], "0");
    EXPECT_EQ(n["r.item2"], "26:8::0") << "ITEMERR: the item was backed out\n" << messages();
    EXPECT_EQ(n["w.again"], "0:2");
    EXPECT_EQ(n["w.commit"], "0");
    EXPECT_EQ(messages().find("A23G"), std::string::npos) << messages();
}

// W's rewrite of item 1 finds its record gone and abends A23F, item 2 of its unit of work not committed. O,
// waiting to write, must not get the queue before W's back-out: it writes item 2, not item 3 behind W's
// uncommitted one.
TEST_P(TSReadWait, AnUpdateBehindAnotherTasksAbendedUpdateWaitsForItsBackOut) {
    startOn("COSTART", true, {"MinServer=2"}, {{"KOVATEST_START", "TSYW,TSYO"}});
    ASSERT_TRUE(noted("o.writing")) << console() << symptoms();
    ASSERT_EQ(takeRecord("RQ", 1), "1");
    std::ofstream(notes_, std::ios::app) << "rewrite=1\n";
    ASSERT_TRUE(noted("o.commit")) << messages() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["w.first"], "0");
    EXPECT_EQ(n["w.second"], "0");
    EXPECT_EQ(n.count("w.rewrite"), 0u) << "the rewrite abends: " << n["w.rewrite"];
    EXPECT_NE(messages().find("A23F"), std::string::npos) << messages();
    EXPECT_EQ(n["o.write"], "0:2") << messages();
    EXPECT_EQ(n["o.commit"], "0");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TSReadWait,
                         testing::Values(kovatest::QueueKind::Relational, kovatest::QueueKind::Structured),
                         kovatest::queueKindName);

} // namespace damts_readwait_region_test
