// Definition changes across processes: deleting a program drops it from this server's cache at once and
// reaches every other application server of the region (real processes) through event 9; the change block
// is freed once the last of them has handled it, and a server that cannot be reached is counted off.
#include "tas/pr/test/taspr_region.h"

#include "reg/dc/regdc.h"
#include "tas/ta/tasta_event.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace taspr_test;
using namespace std::chrono_literals;

namespace taspr_rdo_test {

bool eventually(const std::function<bool()> &pred) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

size_t changeBlocks() {
    StoRE_EnumCursor cursor = {};
    cursor.Start = 1;
    size_t n = 0;
    while (StoRE_DoEnumSearch("QMV15RDO", &cursor) != nullptr)
        ++n;
    return n;
}

} // namespace taspr_rdo_test

using namespace taspr_rdo_test;

// args: application-server id. A server with its event responder; its exit code is 100 plus the cache index
// of the first deleted definition it received.
KOVATEST_CHILD(taspr_rdo_server) {
    const int32_t id = std::stoi(args.at(0));
    if (!storetest::joinRegion(id)) return 120;
    if (storetest::buildTask(id, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 121;
    if (!eventually([] { return !taspr::pendingDeletes().empty(); })) return 122;
    const int index = taspr::pendingDeletes().front();
    storetest::leaveTask();
    return 100 + index;
}

class RDO : public ProgramTest {};

TEST_F(RDO, DeletePostsToEveryOtherServerAndTheLastReceiverFreesTheBlock) {
    define("PCRES", 1);
    ASSERT_EQ(run("PCRES"), QMV_OK);
    ASSERT_EQ(TasPR_Cache()->CCount, 1);
    RegPR_IEntry entry;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &entry), 0u);
    ASSERT_LT(entry.ProgramNumber, 100);

    const pid_t servers[] = {kovatest::spawnChild("taspr_rdo_server", {"2"}),
                             kovatest::spawnChild("taspr_rdo_server", {"3"})};
    for (int32_t id : {2, 3})
        ASSERT_TRUE(eventually([id] {
            const TCA *t = TasTA_FindTCA(uint32_t(id), TASTA_KEY_APPSRVID);
            return t != nullptr && t->TCAReady == 1 && t->ERTThreadId != 0;
        })) << id;
    // A server on the chain that takes no events: its post fails and it is counted off at once.
    void *area = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &area), 0u);
    TCA *deaf = static_cast<TCA *>(area);
    deaf->SizeOfTCA = sizeof(TCA);
    SupPR_MutexInit(&deaf->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1405M");
    deaf->AppSrvId = 4;
    deaf->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
    SupPR_CreateEventQueue(deaf);
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    deaf->ChainNext = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    ConCO_RCAptr->TCAChain = deaf;
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    def_->MaxServer = 4;

    TasPR_RDODeleteProgram("PCRES", &entry);
    EXPECT_EQ(TasPR_Cache()->CCount, 0) << "this server drops its own copy at once";
    EXPECT_TRUE(taspr::pendingDeletes().empty()) << "the poster is not sent the event";
    for (pid_t pid : servers)
        EXPECT_EQ(kovatest::waitChild(pid), 100 + entry.ProgramNumber);
    EXPECT_TRUE(eventually([] { return changeBlocks() == 0; })) << "the last receiver frees the block";

    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    ConCO_RCAptr->TCAChain = deaf->ChainNext.get();
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    SupPR_MutexTerminate(&deaf->TCAMutex);
    StoRE_RegionDeallocate(deaf, 0);
}

TEST_F(RDO, AServerThatGetsTheEventDropsTheEntryBeforeItsNextRun) {
    define("PCRES", 1);
    define("PCXA");
    ASSERT_EQ(run("PCRES"), QMV_OK);
    RegPR_IEntry entry;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &entry), 0u);
    // The event as another server's delete posts it, run by this process's handler.
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasPR_RDOChange), "QMV15RDO", 15, &block), 0u);
    auto *change = static_cast<TasPR_RDOChange *>(block);
    std::memset(block, 0, sizeof *change);
    change->RDOCacheIndex = entry.ProgramNumber;
    SupPR_MutexInit(&change->RDOMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1505M");
    change->RDOPending = 1;
    TasPR_RDOReceiveEvent(RegionWord(change), SUPPR_PROCESSTYPE_APPSERV);
    EXPECT_EQ(changeBlocks(), 0u);
    EXPECT_EQ(TasPR_Cache()->CCount, 1) << "the responder only notes it";
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 1) << "loaded again";
}
