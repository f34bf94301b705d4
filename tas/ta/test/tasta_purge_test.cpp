// A force purge that the scheduler aimed at one task reaches the server after that task has ended and the
// server has begun the next: the next task is not purged.
#include "kon/ts/test/sched_region.h"
#include "tas/ta/tasta.h"

#include <cstdint>

using namespace schedtest;

KOVATEST_CHILD(tasta_stale_purge_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    TCA *tca = TasTA_MyTCA();
    tca->TCAReady = 1;
    tca->TaskNumber = 9; // the server's next task; the purge was for task 5
    tca->Task.TaskRunning = 1;
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(TasTA_PurgeRequest), nullptr, KOVA_COMP_TS, &block) ==
                         QMV_OK);
    *static_cast<TasTA_PurgeRequest *>(block) = {0, TASTA_PURGE_KILLTASKS, 5};
    TasTA_ForcePurge(uint32_t(reinterpret_cast<uintptr_t>(block)), uint32_t(tca->ProcessType));
    KOVATEST_CHILD_CHECK(tca->Task.TCA_ForcePurge == 0);
    KOVATEST_CHILD_CHECK(tca->TCAReady == 1);
    KOVATEST_CHILD_CHECK(tca->Perm.AbendInfo.LatestAbend == 0);
    KOVATEST_CHILD_CHECK(tca->EndState != TASTA_ENDSTATE_ENDED_ELSEWHERE);
    return 42; // a purge that goes on ends this process with its own code
}

TEST_F(RegionHostTest, AScheduledPurgeOfATaskThatHasEndedLeavesTheServersNextTaskRunning) {
    EXPECT_EQ(kovatest::runChild("tasta_stale_purge_host"), 42);
}
