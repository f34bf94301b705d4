// Waiter and event elements of region storage, in a region whose storage is started for real: an element
// lives exactly as long as its wait or its event (freed by the receiver, by a waiter that timed out, or by a
// poster whose event nobody queued), events above 4 queue one element each, and a region pool without room
// gives the waits' and the posts' shortage results.
// Each case runs in a child that starts the region's storage: a process's mutex layer stays with the first
// region it meets, and the other suites of this program use a region of their own.
#include "sup/pr/suppr_cond.h"

#include "sto/re/store_blockcache.h"
#include "sto/re/test/store_region.h"
#include "sup/pr/suppr_exc.h"
#include "tas/ta/test/tca_region.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The condition, its guard and a result word of a case: one block of region storage, its tag first.
struct Shared {
    char Signature[8];
    SupPR_Cond Cond;
    SupPR_Mutex Guard;
    uint32_t Result;
};

template <typename T> T *allocate(const char *tag) {
    void *p = nullptr;
    return StoRE_RegionAllocate(sizeof(T), tag, KOVA_COMP_SUPPR, &p) == 0 ? static_cast<T *>(p) : nullptr;
}

// Whether a waiter's element is on the case's condition, within a bound.
bool queued(const Shared *s) {
    return tcatest::eventually([s] { return bool(s->Cond.Chain.First); });
}
// The outcomes of stored_waiter's waits so far.
uint32_t result(const Shared *s) {
    return __atomic_load_n(&s->Result, __ATOMIC_ACQUIRE);
}

// The pool's blocks in use: freed elements wait in the freeing thread's block cache, so this thread's cache
// and those of the ended processes named are given back first, as the region's clean-up does.
uint32_t blocks(std::initializer_list<pid_t> ended = {}) {
    StoRE_BlockCacheFlush();
    for (const pid_t pid : ended)
        StoRE_BlockCacheCleanUp(uint32_t(pid));
    return storetest::regionPool().BlockCount;
}

// A child's region: storage started, the chain's mutex, a condition, and the child's own area on the chain
// with its first thread standing in for its event responder.
struct Region {
    Shared *shared = nullptr;
    TCA *self = nullptr;
    bool ok = false;
    Region() {
        if (SupPR_InitNames(nullptr) != 0) return;
        storetest::startStorage();
        SupPR_MutexInit(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
        shared = allocate<Shared>("QMVTSTSH");
        TCA *area = allocate<TCA>("QMV14TCA");
        if (shared == nullptr || area == nullptr) return;
        SupPR_CondInit(&shared->Cond);
        SupPR_MutexInit(&shared->Guard, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMVTSTGM");
        self = tcatest::buildTCA(area, 1, 0, getpid());
        if (SupOS_ThreadMsgCreate(nullptr) != 0) return;
        self->ERTThreadId = static_cast<uint32_t>(gettid());
        ok = tcatest::startTask(self, false);
    }
};

// Takes every block the region pool still has room for; frees them at the end.
class PoolFiller {
  public:
    PoolFiller() {
        for (uint32_t size = 65536; size >= 16; size /= 2) {
            void *p = nullptr;
            while (StoRE_RegionAllocate(size, nullptr, KOVA_COMP_SUPPR, &p) == 0)
                taken_.push_back(p);
        }
    }
    ~PoolFiller() {
        for (void *p : taken_)
            StoRE_RegionDeallocate(p, 1);
    }

  private:
    std::vector<void *> taken_;
};

// The parent's side: the temporary region and the removal of everything its children made in it.
class SupPRStoredElements : public storetest::RegionStorageTest {};

} // namespace

// args: its area, the shared block (region addresses), and the time-outs of its waits one after the other
// (0: without limit; one wait without limit when none is given), each with an element of storage. Each wait's
// outcome (1 woken, 2 timed out, 3 other) is appended to Result as a decimal digit. A last argument
// "unclean" ends it as a process killed after its waits: its area stays chained and ready.
KOVATEST_CHILD(stored_waiter) {
    if (!storetest::joinRegion(11)) return 120;
    TCA *area = storetest::fromArg<TCA>(args.at(0));
    Shared *shared = storetest::fromArg<Shared>(args.at(1));
    if (!tcatest::startTask(tcatest::buildTCA(area, 11, 5, getpid()), true)) return 121;
    const bool unclean = args.back() == "unclean";
    std::vector<int32_t> timeouts;
    for (size_t n = 2; n < args.size() - (unclean ? 1 : 0); ++n)
        timeouts.push_back(std::stoi(args[n]));
    if (timeouts.empty()) timeouts.push_back(0);
    for (const int32_t timeout : timeouts) {
        SupPR_MutexLockFP(&shared->Guard);
        const uint32_t rc =
            SupPR_CondTimedWait(&shared->Cond, &shared->Guard, timeout > 0 ? timeout : SUPPR_COND_NO_LIMIT);
        SupPR_MutexUnlockFP(&shared->Guard);
        const uint32_t outcome = rc == 0 ? 1 : rc == SUPPR_COND_TIMEDOUT ? 2 : 3;
        __atomic_store_n(&shared->Result, shared->Result * 10 + outcome, __ATOMIC_RELEASE);
    }
    if (unclean) return 0;
    area->TCAReady = 0;
    tcatest::unchain(area);
    return 0;
}

KOVATEST_CHILD(stored_wait_and_wake) {
    Region r;
    KOVATEST_CHILD_CHECK(r.ok);
    TCA *area = allocate<TCA>("QMV14TCA");
    KOVATEST_CHILD_CHECK(area != nullptr);
    const uint32_t before = blocks();
    const pid_t waiter =
        kovatest::spawnChild("stored_waiter", {storetest::addressArg(area), storetest::addressArg(r.shared)});
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return bool(r.shared->Cond.Chain.First); }));
    KOVATEST_CHILD_CHECK(std::string(r.shared->Cond.Chain.First->Signature, 8) == "QMV56EVL");
    KOVATEST_CHILD_CHECK(blocks() == before + 1);
    SupPR_DoCondWakeup(&r.shared->Cond, 0, 0);
    KOVATEST_CHILD_CHECK(kovatest::waitChild(waiter) == 0);
    KOVATEST_CHILD_CHECK(r.shared->Result == 1);
    KOVATEST_CHILD_CHECK(blocks({waiter}) == before); // the waiter's receiver freed it

    // A wait that times out frees its own element.
    SupPR_MutexLockFP(&r.shared->Guard);
    KOVATEST_CHILD_CHECK(SupPR_CondTimedWait(&r.shared->Cond, &r.shared->Guard, 1) == SUPPR_COND_TIMEDOUT);
    SupPR_MutexUnlockFP(&r.shared->Guard);
    KOVATEST_CHILD_CHECK(!r.shared->Cond.Chain.First);
    KOVATEST_CHILD_CHECK(blocks() == before);
    return 0;
}

// A waker that found the waiter's area once looks at its ready word again at every wake-up: a waiter whose
// task stopped taking events (as a purge stops it) is not handed the element, and is again once it takes
// them; a waiter of the same id in a new area is found there once the old one has left the chain and gone.
KOVATEST_CHILD(stored_ready_looked_at_again) {
    Region r;
    KOVATEST_CHILD_CHECK(r.ok);
    Shared *s = r.shared;
    TCA *area = allocate<TCA>("QMV14TCA");
    KOVATEST_CHILD_CHECK(area != nullptr);
    s->Result = 0;
    const pid_t waiter = kovatest::spawnChild(
        "stored_waiter", {storetest::addressArg(area), storetest::addressArg(s), "0", "2", "0"});
    KOVATEST_CHILD_CHECK(queued(s));
    SupPR_DoCondWakeup(&s->Cond, 0, 1);
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return result(s) == 1; }));
    KOVATEST_CHILD_CHECK(queued(s));
    __atomic_store_n(&area->TCAReady, 0, __ATOMIC_RELEASE);
    SupPR_DoCondWakeup(&s->Cond, 0, 1);
    KOVATEST_CHILD_CHECK(!s->Cond.Chain.First);
    KOVATEST_CHILD_CHECK(tcatest::eventually([&] { return result(s) == 12; }, 10s));
    __atomic_store_n(&area->TCAReady, 1, __ATOMIC_RELEASE);
    KOVATEST_CHILD_CHECK(queued(s));
    SupPR_DoCondWakeup(&s->Cond, 0, 1);
    KOVATEST_CHILD_CHECK(kovatest::waitChild(waiter) == 0);
    KOVATEST_CHILD_CHECK(result(s) == 121);

    StoRE_RegionDeallocate(area, 1); // off the chain: the waiter unchained it
    TCA *next = allocate<TCA>("QMV14TCA");
    KOVATEST_CHILD_CHECK(next != nullptr);
    s->Result = 0;
    const pid_t again =
        kovatest::spawnChild("stored_waiter", {storetest::addressArg(next), storetest::addressArg(s)});
    KOVATEST_CHILD_CHECK(queued(s));
    SupPR_DoCondWakeup(&s->Cond, 0, 1);
    KOVATEST_CHILD_CHECK(kovatest::waitChild(again) == 0);
    KOVATEST_CHILD_CHECK(result(s) == 1);
    StoRE_RegionDeallocate(next, 1);
    return 0;
}

// A waker that found a waiter's area goes by the chain when that area refuses: the area of an earlier
// process of the same id, which ended before its clean-up, is still chained and ready behind the newer
// waiter's own. Each wake-up reaches the newer waiter, and nothing is queued to the earlier area.
KOVATEST_CHILD(stored_earlier_area_of_the_id) {
    Region r;
    KOVATEST_CHILD_CHECK(r.ok);
    Shared *s = r.shared;
    TCA *earlier = allocate<TCA>("QMV14TCA");
    TCA *later = allocate<TCA>("QMV14TCA");
    KOVATEST_CHILD_CHECK(earlier != nullptr && later != nullptr);
    s->Result = 0;
    const pid_t ended = kovatest::spawnChild(
        "stored_waiter", {storetest::addressArg(earlier), storetest::addressArg(s), "unclean"});
    KOVATEST_CHILD_CHECK(queued(s));
    SupPR_DoCondWakeup(&s->Cond, 0, 1); // this thread has found the earlier area ready
    KOVATEST_CHILD_CHECK(kovatest::waitChild(ended) == 0);
    KOVATEST_CHILD_CHECK(result(s) == 1 && earlier->TCAReady == 1);

    // Waits that time out at 5 s: a wake-up that went astray shows as a time-out.
    s->Result = 0;
    const pid_t waiter = kovatest::spawnChild(
        "stored_waiter", {storetest::addressArg(later), storetest::addressArg(s), "5", "5"});
    KOVATEST_CHILD_CHECK(queued(s));
    SupPR_DoCondWakeup(&s->Cond, 0, 1);
    const bool first = tcatest::eventually([&] { return result(s) == 1; }, 4s);
    if (first && queued(s)) SupPR_DoCondWakeup(&s->Cond, 0, 1);
    const bool second = first && tcatest::eventually([&] { return result(s) == 11; }, 4s);
    if (!second) kill(waiter, SIGKILL); // a waiter whose element went astray waits for it for ever
    kovatest::waitChild(waiter);
    KOVATEST_CHILD_CHECK(first && second);
    KOVATEST_CHILD_CHECK(!earlier->Perm.EventQueue.First);

    earlier->TCAReady = 0;
    tcatest::unchain(earlier);
    SupPR_TerminateEventQueue(earlier);
    StoRE_RegionDeallocate(earlier, 1);
    StoRE_RegionDeallocate(later, 1);
    return 0;
}

KOVATEST_CHILD(stored_events) {
    Region r;
    KOVATEST_CHILD_CHECK(r.ok);
    const uint32_t before = blocks();
    const uint32_t events[] = {9, 7, 9};
    for (uint32_t i = 0; i < 3; ++i)
        KOVATEST_CHILD_CHECK(SupPR_PostEvent(1, 0, events[i], i + 1) == 0);
    KOVATEST_CHILD_CHECK(blocks() == before + 3);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t event = 0, data2 = 0;
        SupPR_ReceiveEvent(&event, &data2, nullptr);
        KOVATEST_CHILD_CHECK(event == events[i]);
        KOVATEST_CHILD_CHECK(data2 == i + 1);
    }
    KOVATEST_CHILD_CHECK(blocks() == before);

    // Nothing is taken for a post that nobody queues.
    KOVATEST_CHILD_CHECK(SupPR_PostEvent(99, 0, 9, 0) == SUPPR_EVENT_NO_TASK);
    KOVATEST_CHILD_CHECK(blocks() == before);
    r.self->TCAReady = 0;
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(r.self, 0, 9, 0) == SUPPR_EVENT_NO_TASK);
    KOVATEST_CHILD_CHECK(blocks() == before);
    r.self->TCAReady = 1;

    // Ending the queue frees what is left on it.
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(r.self, 0, 9, 0) == 0);
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(r.self, 0, SUPPR_EVENT_DUMP, 0) == 0);
    SupPR_TerminateEventQueue(r.self);
    KOVATEST_CHILD_CHECK(blocks() == before);
    KOVATEST_CHILD_CHECK(r.self->Perm.EventElements[SUPPR_EVENT_DUMP].EventNumber == 0);
    return 0;
}

KOVATEST_CHILD(stored_no_room) {
    Region r;
    KOVATEST_CHILD_CHECK(r.ok);
    PoolFiller full;
    Shared *s = r.shared;
    SupPR_MutexLockFP(&s->Guard);
    const auto start = std::chrono::steady_clock::now();
    KOVATEST_CHILD_CHECK(SupPR_CondTimedWait(&s->Cond, &s->Guard, 5) == SUPPR_COND_NO_STORAGE);
    KOVATEST_CHILD_CHECK(SupPR_CondTimedWait(&s->Cond, &s->Guard, 0) == SUPPR_COND_NO_STORAGE);
    KOVATEST_CHILD_CHECK(std::chrono::steady_clock::now() - start < 1s);
    // Without limit (0x80000000) the shortage abends the task.
    KOVATEST_CHILD_CHECK(
        mutextest::abends([s] { SupPR_CondTimedWait(&s->Cond, &s->Guard, SUPPR_COND_NO_LIMIT); }));
    KOVATEST_CHILD_CHECK(s->Guard.OwnerThread == static_cast<uint32_t>(gettid()));
    KOVATEST_CHILD_CHECK(!s->Cond.Chain.First);
    SupPR_MutexUnlockFP(&s->Guard);

    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(r.self, 0, 9, 0) == SUPPR_EVENT_NO_STORAGE);
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(r.self, 0, SUPPR_EVENT_FORCE_PURGE, 0) ==
                         0); // reserved: no storage
    return 0;
}

TEST_F(SupPRStoredElements, WaiterElementLivesAsLongAsItsWait) {
    EXPECT_EQ(kovatest::runChild("stored_wait_and_wake"), 0);
}

TEST_F(SupPRStoredElements, AWakerThatFoundAWaitersAreaLooksAtItsReadyWordAgainAtEachWakeUp) {
    EXPECT_EQ(kovatest::runChild("stored_ready_looked_at_again"), 0);
}

TEST_F(SupPRStoredElements, AWakerGoesByTheChainWhenAnEarlierProcesssAreaOfTheIdRefuses) {
    EXPECT_EQ(kovatest::runChild("stored_earlier_area_of_the_id"), 0);
}

TEST_F(SupPRStoredElements, EventsAboveFourQueueAnElementEachAndTheReceiverFreesThem) {
    EXPECT_EQ(kovatest::runChild("stored_events"), 0);
}

TEST_F(SupPRStoredElements, PoolWithoutRoomGivesTheShortageResults) {
    EXPECT_EQ(kovatest::runChild("stored_no_room"), 0);
}
