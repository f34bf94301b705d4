// A READQ of a recoverable queue that another task's unit of work has written and not ended, on both kinds of
// queue file: the reader waits for that unit of work and then reads the queue as it left it (the item backed
// out is past the end, ITEMERR; the committed item is there), where it abended A23G on an item the working
// count promised and its handle could not see. And a reader of an item that another task writes and backs
// out again and again.
#include "test/support/queuekinds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace damts_readwait_region_test {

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

INSTANTIATE_TEST_SUITE_P(Kinds, TSReadWait,
                         testing::Values(kovatest::QueueKind::Relational, kovatest::QueueKind::Structured),
                         kovatest::queueKindName);

} // namespace damts_readwait_region_test
