// Task control areas on the region's chain and the events between processes: lookups by every key type and
// the chain walk leave no lock behind; notification refuses an area that takes no events, gives up on a
// process that has gone and tries again while a responder is not listening yet; a responder in another
// process runs the handlers in queue order, and one that fails ends its process (or halts the region) and
// takes no more events.
#include "tas/ta/tasta_event.h"

#include "platform/dce/dce.h"
#include "tas/ta/test/tca_region.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tcatest;
using namespace std::chrono_literals;

namespace {

constexpr int READY = 20;  // word: the child is ready
constexpr int FINISH = 21; // word: the child may end
constexpr int COUNT = 30;  // word: events the child's handlers recorded; (Data2, Data1) pairs follow

class TasTAChain : public TaskRegionTest {
  protected:
    // Areas 0, 1, 2 (ids 31-33), built in that order, so the chain runs 2, 1, 0.
    void SetUp() override {
        TaskRegionTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            TCA *t = buildTCA(i, 31 + i, 1, 1001 + i);
            t->DravHandle = 501 + i;
            t->TaskNumber = i == 0 ? 0 : 6 + i;
        }
    }
};

class TasTANotify : public TaskRegionTest {};
class TasTAResponder : public TaskRegionTest {};

bool noAreaLocked() {
    for (int i = 0; i < 3; ++i)
        if (!mutextest::takeableByAnotherThread(&tca(i)->TCAMutex)) return false;
    return mutextest::takeableByAnotherThread(&ConCO_RCAptr->TaskMutex);
}

void record(uint32_t data2, uint32_t data1) {
    const uint32_t n = word(COUNT).load();
    word(COUNT + 1 + 2 * n).store(data2);
    word(COUNT + 2 + 2 * n).store(data1);
    word(COUNT).store(n + 1);
}

void fail(uint32_t, uint32_t) {
    exc_raise(&exc_aritherr_e);
}

} // namespace

KOVATEST_CHILD(tasta_nothing) {
    return 0;
}

namespace {

// A child's life as task id: handler takes the events 1 to 4 it gets until the parent lets it end.
int serveEvents(const std::string &id, TasTA_EventHandler handler) {
    if (!joinAsTask(1, std::stoi(id), 5, true)) return 120;
    for (uint32_t e = 1; e <= 4; ++e)
        if (TasTA_SetEventHandler(e, handler) != 0) return 121;
    word(READY).store(1);
    while (word(FINISH).load() == 0)
        std::this_thread::sleep_for(1ms);
    return 0;
}

void countByData1(uint32_t, uint32_t data1) {
    word(COUNT + int(data1)).fetch_add(1);
}

} // namespace

// args: task id. Records the events it gets.
KOVATEST_CHILD(tasta_recorder) {
    return serveEvents(args.at(0), record);
}

// args: task id. Counts the events it gets, each by its Data1.
KOVATEST_CHILD(tasta_counter) {
    return serveEvents(args.at(0), countByData1);
}

// args: task id, process type. Its handler of event 3 raises an exception on the responder.
KOVATEST_CHILD(tasta_failing) {
    if (!joinAsTask(1, std::stoi(args.at(0)), std::stoi(args.at(1)), true)) return 120;
    TasTA_SetEventHandler(3, fail);
    word(READY).store(1);
    for (;;)
        std::this_thread::sleep_for(1s); // the responder ends the process
}

// A process whose own area and event responder live in a region pool it made: the pool's end lets the area
// go before it unmaps it, and the process gets its placeholder area and server id back.
KOVATEST_CHILD(tasta_own_pool) {
    const int32_t before = TasTA_MyTCA()->AppSrvId;
    {
        kovatest::RegionPool pool(1u << 20, 7);
        KOVATEST_CHILD_CHECK(pool.ok());
        SupPR_MutexInit(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
        KOVATEST_CHILD_CHECK(startTask(buildTCA(0, 7, 1, getpid()), true));
    }
    KOVATEST_CHILD_CHECK(TasTA_TheTCA == nullptr);
    KOVATEST_CHILD_CHECK(TasTA_MyTCA()->AppSrvId == before);
    return 0;
}

TEST_F(TasTAChain, FindsByEveryKeyType) {
    struct Case {
        uint32_t key;
        int32_t type;
        int found; // slot, -1 for none
    } cases[] = {
        {502, TASTA_KEY_DRAVHANDLE, 1},
        {1003, TASTA_KEY_PEXOHANDLE, 2},
        {7, TASTA_KEY_TASKNUMBER, 1},
        {0, TASTA_KEY_TASKNUMBER, -1},
        {33, TASTA_KEY_APPSRVID, 2},
        {99, TASTA_KEY_APPSRVID, -1},
        {31, 9, -1},
        {0, TASTA_KEY_TASK_LOCKED, -1},
        {99, TASTA_KEY_APPSRVID_LOCKED, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TasTA_FindTCA(c.key, c.type), c.found < 0 ? nullptr : tca(c.found))
            << c.key << "/" << c.type;
        EXPECT_TRUE(noAreaLocked()) << c.key << "/" << c.type;
    }
}

TEST_F(TasTAChain, LockedKeyTypesReturnTheAreaLockedAndTheChainFree) {
    for (auto [key, type, slot] :
         {std::tuple{32u, TASTA_KEY_APPSRVID_LOCKED, 1}, {8u, TASTA_KEY_TASK_LOCKED, 2}}) {
        TCA *t = TasTA_FindTCA(key, type);
        ASSERT_EQ(t, tca(slot));
        EXPECT_EQ(t->TCAMutex.OwnerThread, static_cast<uint32_t>(gettid()));
        EXPECT_TRUE(mutextest::takeableByAnotherThread(&ConCO_RCAptr->TaskMutex));
        SupPR_MutexUnlockFP(&t->TCAMutex);
    }
    RCA *rca = ConCO_RCAptr;
    ConCO_RCAptr = nullptr; // a process without a region control area finds nothing
    EXPECT_EQ(TasTA_FindTCA(31, TASTA_KEY_APPSRVID), nullptr);
    TCA *cursor = nullptr;
    EXPECT_EQ(TasTA_NextTCA(&cursor), nullptr);
    ConCO_RCAptr = rca;
}

TEST_F(TasTAChain, NextWalksTheChainUnderItsMutexAndLetsItGoAtTheEnd) {
    TCA *cursor = nullptr;
    std::vector<TCA *> seen;
    while (TCA *t = TasTA_NextTCA(&cursor)) {
        seen.push_back(t);
        EXPECT_EQ(cursor, t);
        EXPECT_FALSE(mutextest::takeableByAnotherThread(&ConCO_RCAptr->TaskMutex));
    }
    EXPECT_EQ(seen, (std::vector<TCA *>{tca(2), tca(1), tca(0)}));
    EXPECT_TRUE(mutextest::takeableByAnotherThread(&ConCO_RCAptr->TaskMutex));
}

TEST_F(TasTAChain, IntrospectFindsAnAreaWithoutItsSignature) {
    EXPECT_EQ(TasTA_Introspect(0), 0u);
    std::memcpy(tca(1)->TCASignature, "QMV14XXX", 8);
    EXPECT_EQ(TasTA_Introspect(0), 0x5200001u);
    EXPECT_TRUE(mutextest::takeableByAnotherThread(&ConCO_RCAptr->TaskMutex));
}

TEST_F(TasTANotify, AreaThatTakesNoEventsRefusesWithoutQueuing) {
    TCA *target = buildTCA(0, 51, 1, getpid());
    int32_t queued = -1;
    EXPECT_EQ(TasTA_NotifyEventQueued(target, staticElement(0), &queued), TASTA_NOTIFY_FAILED);
    EXPECT_EQ(queued, 0);
    EXPECT_FALSE(target->Perm.EventQueue.First);
    EXPECT_EQ(TasTA_NotifyEvent(nullptr, staticElement(0)), TASTA_NOTIFY_FAILED);
    EXPECT_EQ(TasTA_NotifyEvent(target, nullptr), TASTA_NOTIFY_FAILED);
}

TEST_F(TasTANotify, ProcessThatHasGoneFailsAtOnceAndTheElementStaysQueued) {
    const pid_t gone = kovatest::spawnChild("tasta_nothing");
    ASSERT_EQ(kovatest::waitChild(gone), 0);
    TCA *target = buildTCA(0, 51, 1, gone);
    target->ERTThreadId = static_cast<uint32_t>(gone);
    target->TCAReady = 1;
    const auto start = std::chrono::steady_clock::now();
    int32_t queued = -1;
    EXPECT_EQ(TasTA_NotifyEventQueued(target, staticElement(0), &queued), TASTA_NOTIFY_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(target->Perm.EventQueue.First.get(), element(0)); // it goes with the dead process's queue
}

TEST_F(TasTANotify, ResponderNotListeningYetIsTriedAgainEverySecond) {
    TCA *target = buildTCA(0, 51, 1, getpid());
    target->TCAReady = 1; // its responder has not published its thread id yet
    std::atomic<uint32_t> got{0};
    std::thread responder([&] {
        std::this_thread::sleep_for(1500ms);
        SupOS_ThreadMsgCreate(nullptr);
        __atomic_store_n(&target->ERTThreadId, static_cast<uint32_t>(gettid()), __ATOMIC_RELEASE);
        SupOS_ThreadMessage m = {};
        if (SupOS_ThreadMsgGet(&m, nullptr) == 0) got = m.Message;
        SupOS_ThreadMsgDestroy();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TasTA_NotifyEvent(target, staticElement(0)), 0u);
    const auto took = std::chrono::steady_clock::now() - start;
    responder.join();
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(got.load(), uint32_t(TASTA_WAKEUP_MESSAGE));
    EXPECT_EQ(target->Perm.EventQueue.First.get(), element(0));
}

TEST_F(TasTAResponder, RunsEachEventsHandlerInQueueOrder) {
    const pid_t child = kovatest::spawnChild("tasta_recorder", {"41"});
    ASSERT_TRUE(eventually([] { return word(READY).load() == 1; }));
    const uint32_t events[] = {3, 1, 4, 2};
    for (uint32_t e : events)
        EXPECT_EQ(SupPR_PostEvent(41, 5, e, e * 100), 0u) << e;
    EXPECT_TRUE(eventually([] { return word(COUNT).load() == 4; }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(word(COUNT + 1 + 2 * i).load(), events[i] * 100) << i;
        EXPECT_EQ(word(COUNT + 2 + 2 * i).load(), 5u) << i;
    }
    word(FINISH).store(1);
    EXPECT_EQ(kovatest::waitChild(child), 0);
    EXPECT_FALSE(tca(1)->Perm.EventQueue.First);
}

TEST_F(TasTAResponder, EventsPostedWhileItDrainsAreEachReceivedAndNoneIsLeftQueued) {
    // Four threads post their own reserved event again as soon as the last one was taken, so posts meet
    // the responder in every part of its pass; a post whose wake-up were lost would stay pending for ever.
    constexpr uint32_t kPosts = 2000;
    const pid_t child = kovatest::spawnChild("tasta_counter", {"43"});
    ASSERT_TRUE(eventually([] { return word(READY).load() == 1; }));
    std::atomic<bool> stuck{false};
    std::vector<std::thread> posters;
    for (uint32_t e = 1; e <= 4; ++e)
        posters.emplace_back([e, &stuck] {
            for (uint32_t i = 0; i < kPosts && !stuck; ++i) {
                const auto until = std::chrono::steady_clock::now() + 10s;
                uint32_t rc;
                while ((rc = SupPR_PostEvent(43, e, e, i)) == SUPPR_EVENT_PENDING)
                    if (std::chrono::steady_clock::now() > until) {
                        stuck = true;
                        return;
                    }
                if (rc != 0) stuck = true;
            }
        });
    for (std::thread &t : posters)
        t.join();
    EXPECT_FALSE(stuck);
    EXPECT_TRUE(eventually([] {
        for (int e = 1; e <= 4; ++e)
            if (word(COUNT + e).load() != kPosts) return false;
        return true;
    }));
    word(FINISH).store(1);
    EXPECT_EQ(kovatest::waitChild(child), 0);
    EXPECT_FALSE(tca(1)->Perm.EventQueue.First);
}

TEST_F(TasTAResponder, FailingResponderEndsItsProcessOrHaltsTheRegionAndTakesNoMoreEvents) {
    struct Case {
        int32_t processType;
        int exitCode;
    } cases[] = {{5, 0}, {0, 666 & 0xFF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.processType);
        SetUp();
        const pid_t child = kovatest::spawnChild("tasta_failing", {"42", std::to_string(c.processType)});
        ASSERT_TRUE(eventually([] { return word(READY).load() == 1; }));
        EXPECT_EQ(SupPR_PostEvent(42, uint32_t(c.processType), 3, 0), 0u);
        EXPECT_EQ(kovatest::waitChild(child), c.exitCode);
        EXPECT_EQ(tca(1)->TCAReady, 0);
        int32_t queued = -1;
        EXPECT_EQ(TasTA_NotifyEventQueued(tca(1), staticElement(0), &queued), TASTA_NOTIFY_FAILED);
        EXPECT_EQ(queued, 0);
    }
}

TEST_F(TasTAResponder, HandlerTableAndStartRefuseBadRequests) {
    EXPECT_EQ(TasTA_SetEventHandler(0, record), SUPPR_EVENT_EINVAL);
    EXPECT_EQ(TasTA_SetEventHandler(SUPPR_EVENT_COUNT, record), SUPPR_EVENT_EINVAL);
    EXPECT_EQ(TasTA_SetEventHandler(10, record), 0u); // the process's own event-10 handler
    EXPECT_EQ(TasTA_SetEventHandler(10, nullptr), 0u);
    EXPECT_EQ(TasTA_StartEventResponder(nullptr), TASTA_ERT_START_FAILED); // no task control area yet
}

TEST(TasTAOwnPool, AProcessWhoseAreaAndResponderLiveInAPoolItMadeEndsThePoolAndThenItselfCleanly) {
    EXPECT_EQ(kovatest::runChild("tasta_own_pool"), 0);
}
