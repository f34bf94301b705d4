// A process that ends before task start has set up its area's other mutexes: the end sets them up under the
// names task start gives them, one name for each mutex in the lock table and the dumps.
#include "tas/ta/tasta.h"

#include "tas/ta/test/tca_region.h"

#include <gtest/gtest.h>

using namespace tcatest;

namespace {

class TasTAEnd : public TaskRegionTest {};

bool named(const SupPR_Mutex &m, const char *signature) {
    return std::memcmp(m.Signature, signature, sizeof m.Signature) == 0;
}

} // namespace

// A recovery server's area with only its TCAMutex, as task start-up builds it first, not taking events (the
// end's request to its responder fails at once). A responder thread named keeps the records for the parent
// to read: the end then leaves them to the process clean-up.
KOVATEST_CHILD(tasta_early_end) {
    if (!joinAsTask(2, 51, 5, false)) return 120;
    tca(2)->TCAReady = 0;
    tca(2)->ERTThread = 1;
    TasTA_CauseProcessShutdown();
    return 121; // not reached
}

TEST_F(TasTAEnd, EarlyEndNamesTheMutexesAsTaskStartDoes) {
    EXPECT_EQ(kovatest::runChild("tasta_early_end"), 1);
    TCA *t = tca(2);
    EXPECT_TRUE(named(t->TCAMutex, TCA::TCAMutexSignature));
    EXPECT_TRUE(named(t->EndMutex, TCA::EndMutexSignature)) << std::string(t->EndMutex.Signature, 8);
    if (t->EndMutex.Type != 0) SupPR_MutexTerminate(&t->EndMutex);
    unchain(t);
}
