// Auxiliary temporary-storage queues created, written twice and deleted in one unit of work, on both kinds of
// region: on the relational backend (every auxiliary queue follows the unit of work) and on the structured
// file server (the recoverable queue does). The delete answers normally, the queue is gone at once and after
// both the commit and the back-out, no record of it stays, and the queue takes a new first item afterwards.
#include "test/e2e/e2e_region.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e_tsnewdelete_test {

using namespace std::chrono_literals;

class NewQueueDeleted : public e2etest::SampleRegion, public ::testing::WithParamInterface<bool> {
  protected:
    NewQueueDeleted() {
        if (relational())
            queueTables_ = true;
        else
            fileServer_ = "srv1";
    }
    bool relational() const { return GetParam(); }
    void SetUp() override {
        takeClusterEnvironment();
        SampleRegion::SetUp();
        if (HasFatalFailure()) return;
        addTestProgram("TSND");
        addRegionControlProgram("COSTART");
        addStanza("TSD", kovatest::recoverableTSStanza("NDR"));
        // The samples bring the database's resource-manager definition; last, as their stanzas end without
        // the blank line a further stanza would need.
        if (relational()) addSamples();
    }
    void TearDown() override {
        SampleRegion::TearDown();
        if (relational())
            kovatest::pgDropQueueTables(region_.regionName());
        else
            kovatest::pgDropQueueFiles("srv1", region_.regionName());
    }
    void startRegion() {
        std::vector<std::string> args =
            relational() ? tableArgs() : std::vector<std::string>{"FileSystemType=Jorv", "MinServer=2"};
        auto env = relational() ? tableEnv() : kovatest::pgEnvironment();
        env.emplace_back("KOVATEST_START", "TSND");
        startWith("COSTART", args, env);
    }
    // The records of the queues whose names begin with ND, in either queue table (relational kind).
    std::string tableRecords() const {
        std::string all;
        for (const char *suffix : {"RECTSQ", "NONRECTSQ"})
            all += e2etest::outside("SELECT count(*) FROM kova." + region_.regionName() + "_" + suffix +
                                    " WHERE substr(tsqkey, 1, 2) = 'ND'::bytea");
        return all;
    }
};

TEST_P(NewQueueDeleted, IsGoneAfterCommitAndBackOutAndTheRegionRunsOn) {
    ASSERT_FALSE(HasFatalFailure());
    startRegion();
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("nd.done") == 1; }, 120s))
        << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["start.TSND"], "0");
    for (const std::string queue : {"NDR1", "NDN1"}) {
        for (const std::string round : {"c", "r"}) {
            const std::string p = queue + "." + round + ".";
            EXPECT_EQ(n[p + "w1"], "0:1") << p;
            EXPECT_EQ(n[p + "w2"], "0:2") << p;
            EXPECT_EQ(n[p + "delete"], "0") << p;
            EXPECT_EQ(n[p + "gone"], "44:16::0") << p << "QIDERR at once";
            EXPECT_EQ(n[p + "end"], "0") << p;
            EXPECT_EQ(n[p + "after"], "44:16::0") << p << "QIDERR after the unit of work";
            EXPECT_EQ(n[p + "again"], "0:1") << p << "a new queue";
            EXPECT_EQ(n[p + "sync"], "0") << p;
            EXPECT_EQ(n[p + "kept"], "0:3:new:1") << p;
            EXPECT_EQ(n[p + "clear"], "0") << p;
        }
    }
    if (relational()) {
        EXPECT_EQ(tableRecords(), "00") << "no record of the queues stays";
    }
    EXPECT_TRUE(running()) << console();
    EXPECT_EQ(console().find(kovatest::messageName(0x0E405015u)), std::string::npos) << console();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, NewQueueDeleted, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Relational" : "StructuredFile";
                         });

} // namespace e2e_tsnewdelete_test
