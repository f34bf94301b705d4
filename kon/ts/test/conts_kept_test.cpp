// Work kept for one server: threads of the host take work as servers 7 and 8; an item kept for 7 runs in 7
// whether it waits idle or ends its task within the bound, goes to 8 once the bound is over, and to any
// server once 7's process is gone.
#include "kon/ts/test/sched_region.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace schedtest;

namespace {

// The entries listed, idle, and the kept items queued for serverId.
size_t idleListed() {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    size_t n = 0;
    for (ConTS_Link *l = ts()->ServerList.Next; l != &ts()->ServerList; l = l->Next)
        if (!reinterpret_cast<ASE *>(l)->HandedItem) ++n;
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    return n;
}
size_t keptFor(uint32_t serverId) {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    size_t n = 0;
    for (ConTS_Link *l = ts()->WaitQ.Next; l != &ts()->WaitQ; l = l->Next)
        if (reinterpret_cast<WI *>(l)->ServerId == serverId) ++n;
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    return n;
}

// A schedule kept for serverId on a thread of its own: it returns once the item was taken or let go.
struct Requester {
    std::atomic<bool> Done{false};
    uint32_t Rc = 99, Number = 0;
    std::thread Thread;
    Requester(uint32_t serverId, uint32_t boundMs) {
        Thread = std::thread([this, serverId, boundMs] {
            Rc = ConTS_ScheduleWorkFor(serverId, boundMs, "TKEP", nullptr, &Number);
            Done = true;
        });
    }
    bool joined(std::chrono::milliseconds within) {
        if (!eventually([&] { return Done.load(); }, within)) return false;
        Thread.join();
        return true;
    }
};

} // namespace

KOVATEST_CHILD(conts_kept_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TKEP");
    Taken t7, t8;
    std::atomic<int32_t> r7{-1}, r8{-1};
    std::thread s7([&] { r7 = takeWork(7, t7); });
    KOVATEST_CHILD_CHECK(eventually([] { return idleListed() == 1; }));
    std::thread s8([&] { r8 = takeWork(8, t8); });
    KOVATEST_CHILD_CHECK(eventually([] { return idleListed() == 2; }));

    // Both wait and 8 began waiting last, which a plain schedule would pick: the kept item goes to 7.
    uint32_t first = 0;
    KOVATEST_CHILD_CHECK(ConTS_ScheduleWorkFor(7, 30000, "TKEP", nullptr, &first) == 0);
    KOVATEST_CHILD_CHECK(eventually([&] { return r7.load() == 0; }));
    s7.join();
    KOVATEST_CHILD_CHECK(t7.Number == first && t7.Item->ServerId == 7 && idleListed() == 1);

    // 7 runs a task: the next item waits for it (8, idle, is not handed it) and 7 takes it at its finish.
    Requester second(7, 30000);
    KOVATEST_CHILD_CHECK(eventually([] { return keptFor(7) == 1; }));
    KOVATEST_CHILD_CHECK(idleListed() == 1 && !second.Done);
    Taken next7;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(7, t7.Item, &next7.Item, &next7.Number, nullptr, next7.Tran,
                                                  next7.User, next7.Device, nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(second.joined(5s) && second.Rc == 0 && next7.Number == second.Number);

    // 7 stays busy past the bound: the item goes to 8.
    Requester third(7, 50);
    KOVATEST_CHILD_CHECK(third.joined(20s) && third.Rc == 0);
    KOVATEST_CHILD_CHECK(eventually([&] { return r8.load() == 0; }));
    s8.join();
    KOVATEST_CHILD_CHECK(t8.Number == third.Number && t8.Item->ServerId == 8 && keptFor(7) == 0);

    // An item kept for server 9, whose process then ended, is anybody's at once, without waiting out its
    // bound: no server is idle, so it waits queued and a server start is asked for.
    const uint16_t pending = ts()->PendingStarts;
    Requester fourth(9, 30000);
    KOVATEST_CHILD_CHECK(eventually([] { return keptFor(9) == 1; }));
    std::vector<uint8_t> area(sizeof(TCA));
    reinterpret_cast<TCA *>(area.data())->AppSrvId = 9;
    ConTS_ASTerminated(reinterpret_cast<TCA *>(area.data()));
    KOVATEST_CHILD_CHECK(fourth.joined(10s) && fourth.Rc == 0 && keptFor(9) == 0 && keptFor(0) == 1);
    KOVATEST_CHILD_CHECK(ts()->PendingStarts == pending + 1);
    Taken last;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(8, t8.Item, &last.Item, &last.Number, nullptr, last.Tran,
                                                  last.User, last.Device, nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(last.Number == fourth.Number);
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(7, next7.Item) == 0 && ConTS_FinishedWork(8, last.Item) == 0);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 0 && ConTS_ListEmpty(&ts()->WaitQ) &&
                         ts()->ClassCount[0].Queued == 0 && ts()->ClassCount[0].Running == 0);
    return 0;
}

class ConTSKept : public RegionHostTest {};

TEST_F(ConTSKept, WorkKeptForAServerRunsThereUnlessItStaysBusyPastTheBoundOrEnds) {
    EXPECT_EQ(kovatest::runChild("conts_kept_host"), 0);
}
