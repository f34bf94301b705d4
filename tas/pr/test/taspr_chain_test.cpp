// A task's level chain seen from other processes: one server (a real process) pushes and pops a level
// without pause while another runs the self-check of every chain and reads the task's current program;
// neither may ever see a state that no change of the chain left.
#include "tas/pr/test/taspr_region.h"

#include "tas/ta/tasta_event.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace taspr_test;
using namespace std::chrono_literals;

namespace taspr_chain_test {

enum : uint32_t { CHURN_RUNNING = 1, CHURN_STOP = 2 };

bool joinAs(int32_t id) {
    return storetest::joinRegion(id) &&
           storetest::buildTask(id, SUPPR_PROCESSTYPE_APPSERV, false) != nullptr &&
           StoTA_Initialise() == QMV_OK;
}

} // namespace taspr_chain_test

using namespace taspr_chain_test;

// args: the shared word. Server 2 keeps its first level CHURN1 and pushes and pops CHURN2 on it until the
// word says stop.
KOVATEST_CHILD(taspr_chain_churn) {
    auto flag = sharedWord(args.at(0));
    if (!joinAs(2)) return 120;
    TasPR_ProgInfo outer = {}, inner = {};
    std::strcpy(outer.ProgName, "CHURN1");
    std::strcpy(inner.ProgName, "CHURN2");
    if (TasPR_IncLevel(&outer) != QMV_OK) return 121;
    flag.store(CHURN_RUNNING);
    while (flag.load() != CHURN_STOP) {
        if (TasPR_IncLevel(&inner) != QMV_OK) return 122;
        TasPR_Terminate();
    }
    TasPR_Terminate();
    storetest::leaveTask();
    return 0;
}

// args: the shared word. Server 3 checks every chain and reads server 2's program until it has seen both
// of its levels often (at least 20,000 readings); exit code 0, or the reading that went wrong.
KOVATEST_CHILD(taspr_chain_check) {
    auto flag = sharedWord(args.at(0));
    if (!joinAs(3)) return 120;
    const TCA *churn = TasTA_FindTCA(2, TASTA_KEY_APPSRVID);
    if (churn == nullptr) return 121;
    uint32_t readings = 0, outer = 0, inner = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (readings < 20000 || outer < 100 || inner < 100) {
        if (std::chrono::steady_clock::now() > until) return 122;
        if (TasPR_Introspect(0) != QMV_OK) return 123;
        char name[9];
        TasPR_CurrentProgramOf(churn, name);
        if (std::strcmp(name, "CHURN1") == 0)
            ++outer;
        else if (std::strcmp(name, "CHURN2") == 0)
            ++inner;
        else
            return 124;
        ++readings;
    }
    if (flag.load() != CHURN_RUNNING) return 125;
    storetest::leaveTask();
    return 0;
}

// args: the shared word. Server 2 ends a task's first level, says which block it kept in the word and ends
// without the end of its process, as a server that died.
KOVATEST_CHILD(taspr_chain_keeper) {
    auto word = sharedWord(args.at(0));
    if (!joinAs(2)) return 120;
    TasPR_ProgInfo first = {};
    std::strcpy(first.ProgName, "KEEPER");
    if (TasPR_IncLevel(&first) != QMV_OK) return 121;
    const uint32_t level = RegionWord(TasPR_Task()->CurrentLevel.get());
    TasPR_Terminate();
    if (reinterpret_cast<TasPR_ProcessWords *>(TasTA_TheTCA->Perm.TasPR_TCAPerm)->KeptLevel != level)
        return 122;
    word.store(level);
    return 0;
}

class LevelChain : public ProgramTest {};

TEST_F(LevelChain, OtherProcessesReadEveryStateOfAChainThatChangesWithoutPause) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(64, nullptr, 15, &block), 0u);
    std::memset(block, 0, 64);
    const std::string word = std::to_string(RegionWord(block));
    auto flag = sharedWord(word);
    const pid_t churn = kovatest::spawnChild("taspr_chain_churn", {word});
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (flag.load() != CHURN_RUNNING && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(flag.load(), CHURN_RUNNING) << "the churning server did not start";
    const pid_t check = kovatest::spawnChild("taspr_chain_check", {word});
    EXPECT_EQ(waitBounded(check, 90s), 0) << "122 too slow, 123 self-check, 124 program name";
    flag.store(CHURN_STOP);
    EXPECT_EQ(waitBounded(churn, 30s), 0);
    StoRE_RegionDeallocate(block, 0);
}

// A process that died inside a change leaves the count odd and the chain half changed: the self-check and
// a reader leave it alone (within their second) rather than halt the region on it, and the next change of
// the task that takes the area over makes the chain readable again.
TEST_F(LevelChain, AChainLeftInsideAChangeIsLeftAloneUntilTheNextChange) {
    TasPR_ProgInfo outer = {}, inner = {};
    std::strcpy(outer.ProgName, "OUTER");
    std::strcpy(inner.ProgName, "INNER");
    ASSERT_EQ(TasPR_IncLevel(&outer), QMV_OK);
    TCA *tca = TasTA_MyTCA();
    uint32_t &changes = reinterpret_cast<TasPR_ProcessWords *>(tca->Perm.TasPR_TCAPerm)->LevelChanges;
    changes |= 1;
    --tca->Task.TasPR.LevelCount;
    EXPECT_EQ(TasPR_Introspect(0), QMV_OK);
    char name[9] = "?";
    TasPR_CurrentProgramOf(tca, name);
    EXPECT_STREQ(name, "");
    ++tca->Task.TasPR.LevelCount;
    ASSERT_EQ(TasPR_IncLevel(&inner), QMV_OK);
    EXPECT_EQ(changes % 2, 0u);
    TasPR_CurrentProgramOf(tca, name);
    EXPECT_STREQ(name, "INNER");
    TasPR_Terminate();
    TasPR_CurrentProgramOf(tca, name);
    EXPECT_STREQ(name, "OUTER");
    --tca->Task.TasPR.LevelCount;
    expectHalt([] { TasPR_Introspect(0); }, "PCI count: 0");
    ++tca->Task.TasPR.LevelCount;
    TasPR_Terminate();
}

// A task's first level block stays with its server for the next task's first level, off the chain (its
// eye-catcher cleared) and named in the area's words; the process's end gives it back to the pool, and so
// does the clean-up after a server that died keeping one.
TEST_F(LevelChain, AFirstLevelsBlockIsKeptForTheNextTaskAndGoesBackWithItsProcess) {
    StoRE_QCPool *pool = TasPR_Section()->LevelPool.get();
    const auto &words = *reinterpret_cast<const TasPR_ProcessWords *>(TasTA_TheTCA->Perm.TasPR_TCAPerm);
    TasPR_ProgInfo first = {}, inner = {};
    std::strcpy(first.ProgName, "FIRST");
    std::strcpy(inner.ProgName, "INNER");
    ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
    TasPR_ProgramLevel *level = TasPR_Task()->CurrentLevel.get();
    TasPR_Terminate();
    EXPECT_EQ(words.KeptLevel, RegionWord(level));
    EXPECT_EQ(level->EyeCatcher[0], '\0');
    EXPECT_EQ(TasPR_Introspect(0), QMV_OK);
    for (int task = 0; task < 2; ++task) {
        ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
        EXPECT_EQ(TasPR_Task()->CurrentLevel.get(), level) << task;
        EXPECT_EQ(words.KeptLevel, 0u) << "the block on the chain is still named as kept";
        // A LINK's level: its block is kept for the task's next LINK, then for the next task.
        ASSERT_EQ(TasPR_IncLevel(&inner), QMV_OK);
        TasPR_ProgramLevel *linked = TasPR_Task()->CurrentLevel.get();
        TasPR_Terminate();
        TasPR_Terminate();
        TasPR_CleanUp(1);
        EXPECT_EQ(words.KeptLevel, RegionWord(linked)) << task;
        level = linked;
    }
    TasPR_GiveBackKeptLevel(TasTA_TheTCA);
    EXPECT_EQ(words.KeptLevel, 0u);
    void *cell = nullptr;
    ASSERT_EQ(StoRE_QCGetCell(pool, nullptr, nullptr, &cell), QMV_OK);
    EXPECT_EQ(cell, level) << "the kept block is not the pool's free one";
    // The thread does not take the block given back again.
    ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
    EXPECT_NE(TasPR_Task()->CurrentLevel.get(), cell);
    TasPR_Terminate();
    StoRE_QCFreeCell(pool, nullptr, nullptr, cell);
    TasPR_GiveBackKeptLevel(TasTA_TheTCA);

    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(64, nullptr, 15, &block), 0u);
    std::memset(block, 0, 64);
    const std::string word = std::to_string(RegionWord(block));
    ASSERT_EQ(waitBounded(kovatest::spawnChild("taspr_chain_keeper", {word}), 30s), 0);
    const uint32_t kept = sharedWord(word).load();
    TCA *dead = TasTA_FindTCA(2, TASTA_KEY_APPSRVID);
    ASSERT_NE(dead, nullptr);
    TasPR_GiveBackKeptLevel(dead); // as the clean-up after a dead process (TasTA_TerminateProcess) does
    ASSERT_EQ(StoRE_QCGetCell(pool, nullptr, nullptr, &cell), QMV_OK);
    EXPECT_EQ(RegionWord(cell), kept) << "the dead server's kept block is not the pool's free one";
    StoRE_QCFreeCell(pool, nullptr, nullptr, cell);
    StoRE_RegionDeallocate(block, 0);
}
