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
