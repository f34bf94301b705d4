// Work kept for one server. A partner's next attach on a session a server holds is read by that server's
// holding thread, often while the server's task thread is still ending the unit of work that gave the
// session back: the item waits for that server a short while, since any other server would first have to
// claim the session from it. It goes to any server once that bound is over, or at once when the server
// takes no more work or has gone; while kept it counts as queued in its class like any waiting item.
#include "kon/ts/src/conts_int.h"

#include "inf/tr/inftr.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace conts;

namespace {

// The takes of kept items in this process, which the scheduler that kept one waits on.
std::mutex takenLock;
std::condition_variable takenCond;
uint64_t takenCount = 0;

// What the schedule on this thread kept, for its wait.
thread_local WI *keptItem = nullptr;

// Item (of task number) still waits in WaitQ, kept. QueueMutex held; only linked items are looked at.
bool stillKept(const WI *item, uint32_t number) {
    TSRCA *ts = section();
    for (ConTS_Link *l = ts->WaitQ.Next; l != &ts->WaitQ; l = l->Next)
        if (itemOf(l) == item) return item->TaskNumber == number && item->ServerId != 0;
    return false;
}

} // namespace

namespace conts {

thread_local uint32_t keptFor = 0;

void keep(WI *item, uint32_t serverId, SupPR_MutexHold &queue) {
    if (ASE *entry = idleServer(serverId)) {
        SupPR_EventElement *waiter = handTo(item, entry);
        queue.unlock();
        wakeTaken(waiter);
        return;
    }
    addTaskToWaitQ(item);
    item->ServerId = serverId;
    keptItem = item;
    const uint32_t words[2] = {item->TaskNumber, serverId};
    INFTR_EVENT(KOVA_COMP_TS, 24, sizeof words, words);
    queue.unlock();
}

void keptTaken() {
    {
        const std::lock_guard<std::mutex> hold(takenLock);
        ++takenCount;
    }
    takenCond.notify_all();
}

Released releaseKept(uint32_t serverId, const WI *only) {
    TSRCA *ts = section();
    Released r;
    for (ConTS_Link *l = ts->WaitQ.Next; l != &ts->WaitQ;) {
        WI *item = itemOf(l);
        l = l->Next;
        if (item->ServerId == 0 || (only != nullptr ? item != only : item->ServerId != serverId)) continue;
        item->ServerId = 0;
        const ConTS_ClassCount &c = ts->ClassCount[item->TaskClass];
        ASE *entry = item->TaskClass == 0 || c.Running < classMax(item->TaskClass) ? idleServer(0) : nullptr;
        if (entry == nullptr) {
            r.Queued = true;
            continue;
        }
        ConTS_ListUnlink(&item->Link);
        --ts->ClassCount[item->TaskClass].Queued;
        r.Woken.push_back(handTo(item, entry));
    }
    return r;
}

void Released::complete() {
    for (SupPR_EventElement *waiter : Woken)
        wakeTaken(waiter);
    if (Queued) ConTS_StartServer();
    if (Queued || !Woken.empty()) keptTaken();
}

} // namespace conts

KOVA_EXPORT uint32_t ConTS_ScheduleWorkFor(uint32_t ServerId, uint32_t BoundMs, const char *TranId,
                                           void *InData, uint32_t *TaskNumber) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u %u <%s>)", ServerId, BoundMs, TranId ? TranId : "");
    uint32_t number = 0;
    keptFor = ServerId;
    keptItem = nullptr;
    const uint32_t rc =
        ConTS_ScheduleWork(TranId, "", "", 0, 0, InData, nullptr, 0, &number, nullptr, nullptr);
    keptFor = 0;
    WI *item = keptItem;
    keptItem = nullptr;
    if (TaskNumber != nullptr) *TaskNumber = number;
    if (rc != CONTS_RC_OK || item == nullptr) INFTR_RETURN_RC(rc);
    TSRCA *ts = section();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
    for (;;) {
        uint64_t seen = 0;
        {
            const std::lock_guard<std::mutex> hold(takenLock);
            seen = takenCount;
        }
        {
            SupPR_MutexHold queue(&ts->QueueMutex);
            if (!stillKept(item, number)) break;
            if (std::chrono::steady_clock::now() >= until) {
                Released freed = releaseKept(0, item);
                queue.unlock();
                freed.complete();
                break;
            }
        }
        std::unique_lock<std::mutex> wait(takenLock);
        takenCond.wait_until(wait, until, [&] { return takenCount != seen; });
    }
    INFTR_RETURN_RC(rc);
}
