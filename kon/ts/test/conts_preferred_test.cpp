// The server a synchronous requester's next item goes to: threads of the host take work as servers 7 and 8;
// a requester whose last item ran in 8 gets 8 again while it waits idle, though 7 began waiting last, and a
// requester without a last server, or whose server is busy, gets the one that began waiting last.
#include "kon/ts/test/sched_region.h"

#include <atomic>
#include <thread>

using namespace schedtest;

namespace {

size_t idleListed() {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    size_t n = 0;
    for (ConTS_Link *l = ts()->ServerList.Next; l != &ts()->ServerList; l = l->Next)
        if (!reinterpret_cast<ASE *>(l)->HandedItem) ++n;
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    return n;
}

// A server thread taking one item.
struct Server {
    uint32_t Id;
    Taken Got;
    std::atomic<int32_t> Rc{-1};
    std::thread Thread;
    explicit Server(uint32_t id) : Id(id) {
        Thread = std::thread([this] { Rc = takeWork(Id, Got); });
    }
    bool took() { return eventually([&] { return Rc.load() == 0; }); }
    ~Server() {
        if (Thread.joinable()) Thread.join();
    }
};

// A requester thread whose synchronous items run one after another, each once Go reaches its number.
struct Requester {
    std::atomic<int> Go{0}, Done{0};
    std::atomic<uint32_t> Rc{0};
    std::thread Thread;
    explicit Requester(int items) {
        Thread = std::thread([this, items] {
            for (int i = 1; i <= items; ++i) {
                while (Go.load() < i)
                    std::this_thread::sleep_for(1ms);
                Rc = Rc | ConTS_ScheduleWork("TPRF", "", "", 1, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                             nullptr);
                Done = i;
            }
        });
    }
    ~Requester() {
        if (Thread.joinable()) Thread.join();
    }
};

} // namespace

KOVATEST_CHILD(conts_preferred_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TPRF");
    Requester a(3);

    // A's first item: 8 is the only server waiting.
    auto s8 = std::make_unique<Server>(8);
    KOVATEST_CHILD_CHECK(eventually([] { return idleListed() == 1; }));
    a.Go = 1;
    KOVATEST_CHILD_CHECK(s8->took() && s8->Got.Item->ServerId == 8);
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(8, s8->Got.Item) == 0);
    KOVATEST_CHILD_CHECK(eventually([&] { return a.Done.load() == 1; }));

    // 8 and then 7 wait: A's next item goes to 8, its last server, not to 7, which began waiting last.
    s8 = std::make_unique<Server>(8);
    KOVATEST_CHILD_CHECK(eventually([] { return idleListed() == 1; }));
    auto s7 = std::make_unique<Server>(7);
    KOVATEST_CHILD_CHECK(eventually([] { return idleListed() == 2; }));
    a.Go = 2;
    KOVATEST_CHILD_CHECK(s8->took() && s8->Got.Item->ServerId == 8 && s7->Rc.load() == -1);

    // While 8 runs it, B (no last server) goes to 7; A's third item, its server no longer waiting, to 7.
    Requester b(1);
    b.Go = 1;
    KOVATEST_CHILD_CHECK(s7->took() && s7->Got.Item->ServerId == 7);
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(8, s8->Got.Item) == 0);
    KOVATEST_CHILD_CHECK(eventually([&] { return a.Done.load() == 2; }));
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(7, s7->Got.Item) == 0);
    KOVATEST_CHILD_CHECK(eventually([&] { return b.Done.load() == 1; }));
    s8.reset();
    s7.reset();
    s7 = std::make_unique<Server>(7);
    KOVATEST_CHILD_CHECK(eventually([] { return idleListed() == 1; }));
    a.Go = 3;
    KOVATEST_CHILD_CHECK(s7->took() && s7->Got.Item->ServerId == 7);
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(7, s7->Got.Item) == 0);
    KOVATEST_CHILD_CHECK(eventually([&] { return a.Done.load() == 3; }));
    KOVATEST_CHILD_CHECK(a.Rc.load() == 0 && b.Rc.load() == 0);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 0 && ConTS_ListEmpty(&ts()->WaitQ) &&
                         ts()->ClassCount[0].Queued == 0 && ts()->ClassCount[0].Running == 0);
    return 0;
}

class ConTSPreferred : public RegionHostTest {};

TEST_F(ConTSPreferred, ARequestersNextItemGoesToItsLastServerWhileItWaitsElseToTheOneThatWaitedLast) {
    EXPECT_EQ(kovatest::runChild("conts_preferred_host"), 0);
}
