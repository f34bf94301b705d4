// A force purge that the scheduler aimed at one task reaches the server after that task has ended: the
// server has begun the next task, has taken the next item without beginning it yet, or waits between tasks.
// The purge is not for this server any more: nothing is purged and the server goes on.
#include "kon/ts/test/sched_region.h"
#include "tas/ta/tasta.h"

#include <cstdint>
#include <cstring>

using namespace schedtest;

namespace {

enum Stage : int { NEXT_BEGUN, NEXT_TAKEN, BETWEEN_TASKS };

int stalePurge(Stage stage) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    TCA *tca = TasTA_MyTCA();
    tca->TCAReady = 1;
    tca->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
    const uint32_t me = uint32_t(tca->AppSrvId);
    for (const char *id : {"TPA", "TPB"}) {
        defineTransaction(id);
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork(id, "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    }
    WI *item = nullptr, *next = nullptr;
    uint32_t purged = 0, following = 0;
    char tran[5], user[9], device[5];
    KOVATEST_CHILD_CHECK(ConTS_GetASWork(me, &item, &purged, nullptr, tran, user, device, nullptr, nullptr) ==
                         0);
    if (stage == BETWEEN_TASKS) {
        KOVATEST_CHILD_CHECK(ConTS_FinishedWork(me, item) == 0);
    } else {
        KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(me, item, &next, &following, nullptr, tran, user,
                                                      device, nullptr, nullptr) == 0);
        if (stage == NEXT_BEGUN) {
            tca->TaskNumber = int32_t(following);
            tca->Task.TaskRunning = 1;
        }
    }
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(TasTA_PurgeRequest), nullptr, KOVA_COMP_TS, &block) ==
                         QMV_OK);
    *static_cast<TasTA_PurgeRequest *>(block) = {0, TASTA_PURGE_KILLTASKS, purged};
    TasTA_ForcePurge(uint32_t(reinterpret_cast<uintptr_t>(block)), uint32_t(tca->ProcessType));
    KOVATEST_CHILD_CHECK(tca->Task.TCA_ForcePurge == 0);
    KOVATEST_CHILD_CHECK(tca->TCAReady == 1);
    KOVATEST_CHILD_CHECK(tca->Perm.AbendInfo.LatestAbend == 0);
    KOVATEST_CHILD_CHECK(tca->EndState != TASTA_ENDSTATE_ENDED_ELSEWHERE);
    // The server still takes and returns work.
    if (stage == BETWEEN_TASKS)
        KOVATEST_CHILD_CHECK(
            ConTS_GetASWork(me, &next, nullptr, nullptr, tran, user, device, nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(next != nullptr && std::strcmp(tran, "TPB") == 0);
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(me, next) == 0);
    return 42; // a purge that goes on ends this process with its own code
}

} // namespace

KOVATEST_CHILD(tasta_stale_purge_begun_host) {
    return stalePurge(NEXT_BEGUN);
}
KOVATEST_CHILD(tasta_stale_purge_taken_host) {
    return stalePurge(NEXT_TAKEN);
}
KOVATEST_CHILD(tasta_stale_purge_between_host) {
    return stalePurge(BETWEEN_TASKS);
}

TEST_F(RegionHostTest, AScheduledPurgeOfATaskThatHasEndedLeavesTheServerGoingOn) {
    for (const char *child :
         {"tasta_stale_purge_begun_host", "tasta_stale_purge_taken_host", "tasta_stale_purge_between_host"})
        EXPECT_EQ(kovatest::runChild(child), 42) << child;
}
