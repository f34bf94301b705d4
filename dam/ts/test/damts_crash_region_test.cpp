// Auxiliary queues across a kill of the region's main process, on both kinds of queue file: the auto start
// rebuilds each recoverable queue from its records, with its items and count, and a write goes on behind
// them; a queue that is not recoverable is gone.
#include "test/support/queuekinds.h"

#include <gtest/gtest.h>

#include <string>

namespace damts_crash_region_test {

class TSCrash : public kovatest::QueueKindRegion {
  protected:
    void SetUp() override {
        QueueKindRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTS_PROGRAMS);
        addStanza("TSD", kovatest::recoverableTSStanza("RQ"));
    }
};

TEST_P(TSCrash, QueuesTheKindKeepsComeBackWithTheirItemsAfterTheMainProcessIsKilled) {
    startOn("TSK1", true);
    ASSERT_TRUE(noted("k1.done")) << console() << symptoms();
    auto n = notes();
    ASSERT_EQ(n["k1.write"], "0");
    ASSERT_EQ(n["k1.sync"], "0");
    ASSERT_TRUE(running()) << console();
    killMain();
    if (HasFatalFailure()) return;

    const size_t from = messages().size();
    startOn("TSK2", false);
    ASSERT_TRUE(noted("k2.done")) << messages().substr(from) << symptoms();
    n = notes();
    EXPECT_EQ(n["k2.rq"], "0:2:i3:3");
    EXPECT_EQ(n["k2.rq.item"], "4");
    EXPECT_EQ(n["k2.rq4"], "0:2:i4:4");
    EXPECT_EQ(n["k2.nq"], "44:8::0") << "not recoverable: removed";
    EXPECT_EQ(n["k2.nq.item"], "1");
    EXPECT_EQ(n["k2.nq4"], "26:8::0") << "ITEMERR";
    EXPECT_EQ(n["k2.sync"], "0") << messages().substr(from);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << messages().substr(from) << symptoms();
}

INSTANTIATE_TEST_SUITE_P(Kinds, TSCrash,
                         testing::Values(kovatest::QueueKind::Relational, kovatest::QueueKind::Structured),
                         kovatest::queueKindName);

} // namespace damts_crash_region_test
