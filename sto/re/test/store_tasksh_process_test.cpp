// Region storage across real processes: A (this process) starts the region's storage and builds its task
// control area; B opens both pools, allocates a tagged block and a quickcell that A then finds; B fills the
// task-shared pool and C, asking to wait, blocks until B frees; a first waiter whose limit passes abends
// with A48A and wakes the waiter behind it; processes that allocate and free at once share the kept
// descriptors without handing one out twice; a free between a waiter's last look and its sleep wakes it.
#include "sto/re/store.h"

#include "sto/re/store_blockcache.h"
#include "sto/re/src/store_taskshkeep.h"
#include "sto/re/test/store_region.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

using namespace storetest;

namespace store_tasksh_process_test {

// The words the processes of one test share, in a region block A allocates.
struct Mailbox {
    uint32_t Full;    // B: the task-shared pool is full
    uint32_t FreedAt; // B: when it freed a block (ms)
    uint32_t AskedAt; // C: when it asked
    uint32_t GotAt;   // C: when its allocation returned
    uint32_t Done;    // C: finished
    uint32_t Result;  // C: the allocation's return code
    uint32_t Abend;   // C: the abend code stored for its task
    RegionAddr Block; // B: its tagged region block
    RegionAddr Cell;  // B: its quickcell
    uint32_t Waiters; // waiting children that returned
    uint32_t Reserved[6];
};

Mailbox *mailbox(const std::vector<std::string> &args) {
    return fromArg<Mailbox>(args.at(0));
}

// Allocates 4096-byte task-shared blocks without waiting until none is left.
std::vector<void *> fillTaskShared() {
    std::vector<void *> blocks;
    for (void *p = nullptr; StoRE_TaskSharedAllocate(4096, nullptr, &p, 0, 17) == QMV_OK; p = nullptr)
        blocks.push_back(p);
    return blocks;
}

class TaskSharedProcessTest : public RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        ASSERT_NE(buildTask(1, SUPPR_PROCESSTYPE_MAIN, false), nullptr);
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(Mailbox), nullptr, 99, &p), QMV_OK);
        box_ = static_cast<Mailbox *>(p);
    }
    Mailbox *box_ = nullptr;
};

} // namespace store_tasksh_process_test

using namespace store_tasksh_process_test;

// B: checks the region control area it opened, leaves a tagged block and a quickcell for A.
KOVATEST_CHILD(openAndAllocate) {
    if (!joinRegion(2)) return 10;
    KOVATEST_CHILD_CHECK(ConCO_RCAptr == RCA_ADDRESS);
    KOVATEST_CHILD_CHECK(ConCO_RCAptr->Perm.SizeofRCA == 21620);
    KOVATEST_CHILD_CHECK(std::memcmp(section().Signature, "QMV48RCA", 8) == 0);
    Mailbox *box = mailbox(args);
    void *block = nullptr, *cell = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(24, "QMV17LT", 17, &block) == QMV_OK);
    KOVATEST_CHILD_CHECK(StoRE_QCGetCell(section().PDBPool, nullptr, nullptr, &cell) == QMV_OK);
    box->Block = block;
    box->Cell = cell;
    return 0;
}

TEST_F(TaskSharedProcessTest, AFindsWhatBAllocatedInThePoolsItOpened) {
    StoRE_QCPool *cells = section().PDBPool;
    const uint32_t uncarved = cells->Uncarved;
    ASSERT_EQ(kovatest::runChild("openAndAllocate", {addressArg(box_)}), 0);
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    EXPECT_EQ(StoRE_DoEnumSearch("QMV17LT", &cursor), box_->Block.get());
    EXPECT_EQ(StoRE_DoEnumSearch("QMV17LT", &cursor), nullptr);
    EXPECT_EQ(cells->Uncarved, uncarved - 1);
    EXPECT_EQ(cells->FreeList.get(), nullptr);
    StoRE_QCFreeCell(cells, nullptr, nullptr, box_->Cell.get());
    EXPECT_EQ(cells->FreeList.get(), box_->Cell.get());
    EXPECT_EQ(StoRE_RegionDeallocate(box_->Block.get(), 1), QMV_OK);
}

// B: fills the task-shared pool, frees one block once C waits as first waiter, the rest once C is done.
KOVATEST_CHILD(fillThenFree) {
    if (!joinRegion(2) || buildTask(2, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    Mailbox *box = mailbox(args);
    std::vector<void *> blocks = fillTaskShared();
    KOVATEST_CHILD_CHECK(!blocks.empty());
    void *p = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_TaskSharedAllocate(4096, nullptr, &p, 0, 17) == STORE_ENOSTORAGE);
    setWord(&box->Full, 1);
    KOVATEST_CHILD_CHECK(awaitWord(&section().TaskShPool.FirstWaiter, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    setWord(&box->FreedAt, nowMs());
    KOVATEST_CHILD_CHECK(StoRE_TaskSHFree(blocks.back()) == QMV_OK);
    blocks.pop_back();
    KOVATEST_CHILD_CHECK(awaitWord(&box->Done, 1));
    for (void *b : blocks)
        KOVATEST_CHILD_CHECK(StoRE_TaskSHFree(b) == QMV_OK);
    leaveTask();
    return 0;
}

// C (and the other waiters): asks for a block, waiting for one; args: mailbox, id, first waiter's limit.
KOVATEST_CHILD(waitForTaskShared) {
    const int32_t id = std::stoi(args.at(1));
    if (!joinRegion(id) || buildTask(id, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    StoRE_TaskShWaitLimit = std::stoi(args.at(2));
    Mailbox *box = mailbox(args);
    setWord(&box->AskedAt, nowMs());
    void *p = nullptr;
    testing::internal::CaptureStderr();
    const uint32_t rc = StoRE_TaskSharedAllocate(4096, "QMV17WT", &p, 1, 17);
    const std::string log = testing::internal::GetCapturedStderr();
    setWord(&box->GotAt, nowMs());
    setWord(&box->Result, rc);
    setWord(&box->Abend, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
    if (rc == QMV_OK) {
        KOVATEST_CHILD_CHECK(std::memcmp(p, "QMV17WT", 7) == 0);
        KOVATEST_CHILD_CHECK(StoRE_TaskSHFree(p) == QMV_OK);
    } else {
        // The task-context message of a task without a transaction.
        KOVATEST_CHILD_CHECK(log.find("QMV048039") != std::string::npos);
    }
    __atomic_add_fetch(&box->Waiters, 1, __ATOMIC_ACQ_REL);
    setWord(&box->Done, 1);
    leaveTask();
    return 0;
}

TEST_F(TaskSharedProcessTest, AWaiterBlocksUntilAnotherProcessFrees) {
    const pid_t b = kovatest::spawnChild("fillThenFree", {addressArg(box_)});
    ASSERT_TRUE(awaitWord(&box_->Full, 1));
    const pid_t c = kovatest::spawnChild("waitForTaskShared", {addressArg(box_), "3", "300"});
    EXPECT_EQ(kovatest::waitChild(c), 0);
    EXPECT_EQ(kovatest::waitChild(b), 0);
    EXPECT_EQ(box_->Result, QMV_OK);
    // C asked before B freed and got its block only after.
    EXPECT_LT(int32_t(box_->AskedAt - box_->FreedAt), 0);
    EXPECT_GE(int32_t(box_->GotAt - box_->FreedAt), 0);
    EXPECT_EQ(section().TaskShPool.FirstWaiter, 0u);
    EXPECT_EQ(section().TaskShPool.WaitCond.Chain.First.get(), nullptr);
    EXPECT_EQ(section().TaskShPool.Used, 0u);
}

TEST_F(TaskSharedProcessTest, TheFirstWaitersLimitAbendsItAndWakesTheWaiterBehindIt) {
    std::vector<void *> blocks = fillTaskShared();
    ASSERT_FALSE(blocks.empty());
    // The first waiter with a limit of 3 seconds; a second one queues behind it without one.
    const uint32_t start = nowMs();
    const pid_t first = kovatest::spawnChild("waitForTaskShared", {addressArg(box_), "3", "3"});
    ASSERT_TRUE(awaitWord(&section().TaskShPool.FirstWaiter, 1));
    const pid_t second = kovatest::spawnChild("waitForTaskShared", {addressArg(box_), "4", "1"});
    const SupPR_EventChain &queue = section().TaskShPool.WaitCond.Chain;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(queue.First && queue.First->Next) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(queue.First && queue.First->Next) << "both wait";
    EXPECT_EQ(kovatest::waitChild(first), 0);
    EXPECT_EQ(kovatest::waitChild(second), 0);
    const uint32_t elapsed = nowMs() - start;
    EXPECT_EQ(box_->Waiters, 2u);
    EXPECT_EQ(box_->Result, QMV_ABEND);
    EXPECT_EQ(box_->Abend, SupER_StrToAb("A48A", 0));
    // The second became first waiter when the first timed out, and waited out its own second.
    EXPECT_GE(elapsed, 3900u);
    EXPECT_LT(elapsed, 30000u);
    EXPECT_EQ(section().TaskShPool.FirstWaiter, 0u);
    EXPECT_EQ(section().TaskShPool.WaitCond.Chain.First.get(), nullptr);
    EXPECT_EQ(symptomCount("Timed out on task shared storage"), 2u) << symptoms();
    for (void *p : blocks)
        EXPECT_EQ(StoRE_TaskSHFree(p), QMV_OK);
}

// Whether thread tid of this process sleeps in the kernel now.
bool asleep(pid_t tid) {
    std::FILE *f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char *state = read ? std::strrchr(line, ')') : nullptr;
    return state != nullptr && state[1] == ' ' && state[2] == 'S';
}

TEST_F(TaskSharedProcessTest, AFreeBetweenAWaitersLastLookAndItsSleepWakesIt) {
    std::vector<void *> blocks = fillTaskShared();
    ASSERT_FALSE(blocks.empty());
    // Holding the first waiter's mutex stops the waiter after its last look at the frees item, the wait
    // mutex held, short of its sleep: the free comes exactly there.
    StoRE_TaskShPoolDesc &t = section().TaskShPool;
    SupPR_MutexLockFP(&t.FirstWaiterMutex);
    const pid_t c = kovatest::spawnChild("waitForTaskShared", {addressArg(box_), "3", "60"});
    const bool stopped = awaitWord(&t.FirstWaiter, 1);
    EXPECT_TRUE(stopped);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> freed{false};
    std::thread freer([&] {
        tid = gettid();
        EXPECT_EQ(StoRE_TaskSHFree(blocks.back()), QMV_OK);
        freed = true;
    });
    // Until the free has looked for waiters: it returned, or sleeps on the wait mutex the waiter holds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!freed.load() && !(tid.load() != 0 && asleep(tid.load())) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    SupPR_MutexUnlockFP(&t.FirstWaiterMutex);
    freer.join();
    blocks.pop_back();
    EXPECT_TRUE(awaitWord(&box_->Done, 1, std::chrono::seconds(10))) << "the waiter slept through the free";
    if (box_->Done == 0) kill(c, SIGKILL);
    const int status = kovatest::waitChild(c);
    if (box_->Done != 0) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(box_->Result, QMV_OK);
    }
    for (void *p : blocks)
        EXPECT_EQ(StoRE_TaskSHFree(p), QMV_OK);
}

// One of several processes at once: rounds blocks of changing sizes, each filled with the process's byte and
// freed 16 at a time once checked; args: id, rounds.
KOVATEST_CHILD(churnTaskShared) {
    const int32_t id = std::stoi(args.at(0));
    const int rounds = std::stoi(args.at(1));
    if (!joinRegion(id) || buildTask(id, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    std::vector<std::pair<char *, uint32_t>> live;
    for (int r = 0; r < rounds; ++r) {
        const uint32_t size = 8 + uint32_t(r * 37 + id * 11) % 200;
        void *p = nullptr;
        KOVATEST_CHILD_CHECK(StoRE_TaskSharedAllocate(size, nullptr, &p, 0, 17) == QMV_OK);
        std::memset(p, id, size);
        live.emplace_back(static_cast<char *>(p), size);
        if (live.size() < 16 && r != rounds - 1) continue;
        for (auto [block, length] : live) {
            for (uint32_t i = 0; i < length; ++i)
                KOVATEST_CHILD_CHECK(block[i] == char(id));
            KOVATEST_CHILD_CHECK(StoRE_TaskSHFree(block) == QMV_OK);
        }
        live.clear();
    }
    leaveTask();
    return 0;
}

TEST_F(TaskSharedProcessTest, ProcessesAllocatingAndFreeingAtOnceShareTheKeptDescriptors) {
    Children children;
    std::vector<pid_t> pids;
    for (int id = 2; id <= 4; ++id)
        pids.push_back(children.spawn("churnTaskShared", {std::to_string(id), "6000"}));
    for (pid_t p : pids)
        EXPECT_EQ(children.finish(p), 0);
    StoRE_TaskShPoolDesc &t = section().TaskShPool;
    EXPECT_EQ(t.Used, 0u);
    EXPECT_EQ(t.Stats[STORE_STAT_ALLOCS].Value, 18000u);
    EXPECT_EQ(t.Stats[STORE_STAT_FREES].Value, 18000u);
    EXPECT_EQ(t.Stats[STORE_STAT_ALLOCATED].Value, t.Stats[STORE_STAT_FREED].Value);
    for (uint32_t i = 0; i < t.NumBuckets; ++i)
        ASSERT_EQ(t.HashTable[i].Count, 0u) << i;
    // Every kept descriptor once, marked kept.
    const StoRE_HashBucket &kept = StoRE_TaskShKept(t);
    EXPECT_GT(kept.Count, 0u);
    EXPECT_LE(kept.Count, 64u) << "about as many as the processes had at once (48)";
    std::set<const void *> seen;
    uint32_t walked = 0;
    for (auto *d = static_cast<const StoRE_TaskShDesc *>(kept.First.get());
         d != nullptr && walked <= kept.Count; d = d->Next, ++walked) {
        EXPECT_TRUE(seen.insert(d).second) << "kept twice: " << d;
        EXPECT_EQ(d->Guard, 0u);
        EXPECT_EQ(headerOf(d)->Owner, STORE_OWNER_CACHED);
    }
    EXPECT_EQ(walked, kept.Count);
}
