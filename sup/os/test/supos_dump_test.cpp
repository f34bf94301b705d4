// The dump walk over the chain of task control areas: the dumping thread's first step takes the chain mutex,
// another process finishes the walk and signals, and the dumping thread's wait then lets the mutex go. Other
// threads never wait. The dump event is the region's own; one another user made is never waited on.
#include "sup/os/supos_dump.h"

#include "sup/os/test/mutex_region.h"
#include "sup/os/test/other_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace mutextest;

constexpr uint32_t kFirstTCA = 131072, kSecondTCA = kFirstTCA + 16384;

TCA *area(uint32_t offset) {
    return reinterpret_cast<TCA *>(poolUser() + offset);
}

class DumpWalkTest : public RegionTest {
  protected:
    void SetUp() override {
        RCA *rca = ConCO_RCAptr;
        SupPR_MutexInitOnce(&rca->TaskMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1404M");
        area(kFirstTCA)->ChainNext = area(kSecondTCA);
        area(kSecondTCA)->ChainNext = nullptr;
        rca->TCAChain = area(kFirstTCA);
    }
    void TearDown() override { SupOS_DumpEventRemove(SupPR_GetNames(0)); }
};

// Another process of the region takes the walk on from the first area to its end.
KOVATEST_CHILD(finish_walk) {
    if (!attachChild(2)) return 10;
    TCA *cursor = area(kFirstTCA);
    if (SupOS_NextDumpTCA(&cursor) != area(kSecondTCA)) return 11;
    if (SupOS_NextDumpTCA(&cursor) != nullptr || cursor != nullptr) return 12;
    return 0;
}

TEST_F(DumpWalkTest, WalkEndLetsTheDumpingThreadGo) {
    SupPR_Mutex *chain = &ConCO_RCAptr->TaskMutex;
    TCA *cursor = nullptr;
    ASSERT_EQ(SupOS_NextDumpTCA(&cursor), area(kFirstTCA));
    EXPECT_EQ(SupOS_GetMutexState(chain, 1), SUPOS_MUTEXSTATE_OWNED_BY_PROCESS);

    // Another thread is not the dumping thread: it returns at once and leaves the mutex alone.
    EXPECT_TRUE(runsWithin(std::chrono::seconds(10), [] { SupOS_TCADumpWait(); }));
    EXPECT_EQ(SupOS_GetMutexState(chain, 1), SUPOS_MUTEXSTATE_OWNED_BY_PROCESS);

    ASSERT_EQ(kovatest::runChild("finish_walk"), 0);
    EXPECT_EQ(SupOS_TCADumpWait(), 0u);
    EXPECT_EQ(SupOS_GetMutexState(chain, 1), SUPOS_MUTEXSTATE_FREE);
}

TEST_F(DumpWalkTest, EventIsTheRegionsWithItsRights) {
    SupOS_TCADumpSignal();
    struct stat st;
    const std::string mine = std::string("/dev/shm/sem.kova.") + SupPR_GetNames(0) + ".supos_dump_event";
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // A signal set before the wait is not lost: the dumping thread goes on at once.
    TCA *cursor = nullptr;
    SupOS_NextDumpTCA(&cursor);
    EXPECT_EQ(SupOS_TCADumpWait(), 0u);
    EXPECT_EQ(SupOS_GetMutexState(&ConCO_RCAptr->TaskMutex, 1), SUPOS_MUTEXSTATE_FREE);
    EXPECT_EQ(SupOS_NextDumpTCA(nullptr), nullptr);
}

TEST_F(DumpWalkTest, EventAnotherUserPlantedIsNotWaitedOnAndTheChainIsLetGo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    const std::string name = std::string("/kova.") + SupPR_GetNames(0) + ".supos_dump_event";
    ASSERT_TRUE(otheruser::asNobody([&] {
        sem_t *s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 0);
        return s != SEM_FAILED && chmod(("/dev/shm/sem." + name.substr(1)).c_str(), 0666) == 0;
    }));
    TCA *cursor = nullptr;
    ASSERT_EQ(SupOS_NextDumpTCA(&cursor), area(kFirstTCA));
    EXPECT_EQ(SupOS_TCADumpWait(), 0u); // the planted event (value 0) would block for ever
    EXPECT_EQ(SupOS_GetMutexState(&ConCO_RCAptr->TaskMutex, 1), SUPOS_MUTEXSTATE_FREE);
}

} // namespace
