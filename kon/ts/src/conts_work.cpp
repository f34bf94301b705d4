// The work calls of application servers and of the application manager: a server takes the first waiting
// item its class allows or waits on its own entry until one is handed to it, and returns each finished item;
// the application manager waits for pending server starts; shutdown wakes idle servers and waits for the
// queues to drain.
#include "kon/ts/src/conts_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_condthen.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>
#include <utility>

using namespace conts;

namespace {

// The first waiting item that server serverId (0: a server yet to start) may take: not kept for another
// server, and its class is 0 or below its maximum in Running.
WI *firstEligible(uint32_t serverId) {
    TSRCA *ts = section();
    for (ConTS_Link *l = ts->WaitQ.Next; l != &ts->WaitQ; l = l->Next) {
        WI *item = itemOf(l);
        if (item->ServerId != 0 && item->ServerId != serverId) continue;
        if (item->TaskClass == 0 || ts->ClassCount[item->TaskClass].Running < classMax(item->TaskClass))
            return item;
    }
    return nullptr;
}

void startRunning(WI *item, uint32_t serverId) {
    stopClocks(item);
    item->State = CONTS_WI_RUNNING;
    item->ServerId = serverId;
    ConTS_ListPushFront(&section()->RunQ, &item->Link);
}

// An application server's area names the item it runs from its take to its finish, both under QueueMutex,
// so that the clean-up after a dead server finds every item it still held and none it had given back.
void nameInArea(WI *item) {
    TCA *tca = TasTA_TheTCA;
    if (tca != nullptr && tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) tca->Perm.Control.WorkItem = item;
}
void unnameInArea(const WI *item) {
    TCA *tca = TasTA_TheTCA;
    if (tca != nullptr && tca->Perm.Control.WorkItem.get() == item) tca->Perm.Control.WorkItem = nullptr;
}

// Set (under QueueMutex) once a purge is to end this server: it takes no more work.
std::atomic<bool> serverEnding{false};

bool ending() {
    const TCA *tca = TasTA_TheTCA;
    return serverEnding.load() && tca != nullptr && tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV;
}

void copyOut(char *to, const char *from, size_t size) {
    if (to != nullptr) SupOS_CopyText(to, size, from);
}

// Where a take's outputs go; any may be null.
struct TakeOut {
    WI **WorkItem;
    uint32_t *TaskNumber;
    uint32_t *Priority;
    char *TranId;
    char *UserId;
    char *DeviceId;
    void **InData;
    void **Details;
};

// A fresh entry of ServerId at the front of the server list, or null without a cell. QueueMutex held.
ASE *enlist(uint32_t ServerId) {
    ASE *entry = ConTS_TakeASE();
    if (entry == nullptr) return nullptr;
    entry->HandedItem = nullptr;
    entry->ServerId = ServerId;
    entry->Waiter = SupPR_EventElement{};
    entry->Waiter.Static = 1;
    ConTS_ListPushFront(&section()->ServerList, &entry->Link);
    return entry;
}

// What a finish leaves to do once QueueMutex is given up: the cell of an item nobody waits for (unlinked
// and finished, it is nobody else's), and whom to wake. Each is done once, whoever completes it.
struct Finished {
    WI *Spent = nullptr;
    SupPR_EventElement *Requester = nullptr;
    bool Drained = false;
    bool wakes() const { return Requester != nullptr || Drained; }
    void giveBack() {
        if (Spent == nullptr) return;
        if (Spent->DataCopied == 1 && Spent->DataBuf) StoRE_RegionDeallocate(Spent->DataBuf.get(), 0);
        ConTS_GiveWI(Spent);
        Spent = nullptr;
    }
    void complete() {
        giveBack();
        if (SupPR_EventElement *waiter = std::exchange(Requester, nullptr)) wakeTaken(waiter);
        if (std::exchange(Drained, false)) wakeIfWaiting(&section()->DrainCond);
    }
};
void completeFinished(void *done) {
    static_cast<Finished *>(done)->complete();
}

// A take from the wait queue's first eligible item on, waiting on a fresh entry when there is none, or on
// enlisted, an entry of this server already on the list (an item may have been handed to it). Gives queue,
// the caller's hold of QueueMutex, back; what a finish left (after) is completed once it has gone, before
// the server sleeps when it waits.
int32_t takeWork(uint32_t ServerId, const TakeOut &out, SupPR_MutexHold &queue, ASE *enlisted = nullptr,
                 Finished *after = nullptr) {
    Finished none;
    Finished &left = after != nullptr ? *after : none;
    TSRCA *ts = section();
    int32_t rc = CONTS_RC_OK;
    ASE *spent = nullptr;
    WI *item = nullptr;
    if (ending()) {
        // Its entry may have left the list already, withdrawn by the purge.
        if (enlisted != nullptr && enlisted->Link.Next) ConTS_ListUnlink(&enlisted->Link);
        Released freed = releaseKept(ServerId, nullptr);
        queue.unlock();
        left.complete();
        freed.complete();
        if (enlisted != nullptr && __atomic_load_n(&enlisted->Waiter.EventNumber, __ATOMIC_ACQUIRE) == 0)
            ConTS_GiveASE(enlisted);
        return CONTS_RC_END;
    }
    if (enlisted == nullptr) {
        item = firstEligible(ServerId);
    } else if (enlisted->HandedItem == nullptr && (item = firstEligible(ServerId)) != nullptr) {
        ConTS_ListUnlink(&enlisted->Link);
        spent = enlisted; // never waited on: nobody holds its element
        enlisted = nullptr;
    }
    bool wasKept = false;
    if (item != nullptr) {
        wasKept = item->ServerId != 0;
        ConTS_ListUnlink(&item->Link);
        --ts->ClassCount[item->TaskClass].Queued;
        startRunning(item, ServerId);
        ++ts->ClassCount[item->TaskClass].Running;
        const uint32_t words[2] = {item->TaskNumber, ServerId};
        INFTR_EVENT(KOVA_COMP_TS, 9, sizeof words, words);
    } else {
        ASE *entry = enlisted != nullptr ? enlisted : enlist(ServerId);
        if (entry == nullptr) {
            queue.unlock();
            left.complete();
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV039006W, 3, ServerId);
            return CONTS_RC_NO_STORAGE;
        }
        const RegRE_IEntry *def = regionDef();
        for (;;) {
            // An entry enlisted before a finish's wake-up may have its item already. Shutdown is looked at
            // again here, under QueueMutex: its wake-up of idle servers may have come between the look at
            // the call's entry and this server's enlisting, and would not come again.
            if ((ending() || ConCO_Control()->ShuttingDown == 1) && !entry->HandedItem) {
                rc = CONTS_RC_END;
                break;
            }
            if (!entry->HandedItem) {
                const uint32_t words[2] = {ServerId, def->ServerIdleLimit};
                INFTR_EVENT(KOVA_COMP_TS, 10, sizeof words, words);
                if (serverCount() > def->MaxServer) {
                    rc = CONTS_RC_END;
                    break;
                }
                SupPR_DoCondTimedWaitThen(&entry->WorkCond, queue.mutex(),
                                          def->ServerIdleLimit != 0 ? int32_t(def->ServerIdleLimit)
                                                                    : SUPPR_COND_NO_LIMIT,
                                          &entry->Waiter, completeFinished, &left);
                if (!entry->HandedItem) {
                    if (serverCount() > def->MinServer) {
                        rc = CONTS_RC_END;
                        break;
                    }
                    continue;
                }
            }
            item = entry->HandedItem;
            startRunning(item, ServerId);
            const uint32_t taken[2] = {item->TaskNumber, ServerId};
            INFTR_EVENT(KOVA_COMP_TS, 11, sizeof taken, taken);
            break;
        }
        if (entry->Link.Next) ConTS_ListUnlink(&entry->Link); // a purge may have withdrawn it
        spent = entry; // unlinked, it is this server's alone: its cell goes back without QueueMutex
    }
    if (rc == CONTS_RC_OK) {
        nameInArea(item);
        if (out.WorkItem != nullptr) *out.WorkItem = item;
        if (out.TaskNumber != nullptr) *out.TaskNumber = item->TaskNumber;
        if (out.Priority != nullptr) *out.Priority = item->Priority;
        copyOut(out.TranId, item->TranId, 5);
        copyOut(out.UserId, item->UserId, 9);
        copyOut(out.DeviceId, item->DeviceId, 5);
        if (out.InData != nullptr) *out.InData = item->InData.get();
        if (out.Details != nullptr) *out.Details = item->Details.get();
        ConTS_UpdateClassMaxTimesHit(item->TaskClass);
    }
    // A server that takes no more work keeps nobody waiting for it.
    Released freed;
    if (rc == CONTS_RC_END) freed = releaseKept(ServerId, nullptr);
    queue.unlock();
    left.complete();
    freed.complete();
    if (wasKept) keptTaken();
    // A waiter element still out (a waker holds it, or it sits on an event queue no responder takes any
    // more) is still linked to: its cell is left out of the pool rather than handed out again.
    if (spent != nullptr && __atomic_load_n(&spent->Waiter.EventNumber, __ATOMIC_ACQUIRE) == 0)
        ConTS_GiveASE(spent);
    return rc;
}

// 0, or why item cannot be finished by ServerId. The item is the caller's until it is finished: no lock.
int32_t finishable(uint32_t ServerId, const WI *item) {
    if (item->ServerId != ServerId) return CONTS_RC_FOREIGN;
    if (item->State != CONTS_WI_RUNNING) return CONTS_RC_NOT_RUNNING;
    return CONTS_RC_OK;
}

// The finish of a running item, QueueMutex held.
Finished finish(uint32_t ServerId, WI *item) {
    TSRCA *ts = section();
    --ts->ClassCount[item->TaskClass].Running;
    item->State = CONTS_WI_FINISHED;
    ConTS_ListUnlink(&item->Link);
    unnameInArea(item);
    const uint32_t words[2] = {item->TaskNumber, ServerId};
    INFTR_EVENT(KOVA_COMP_TS, 18, sizeof words, words);
    --ts->ItemCount;
    Finished done;
    done.Drained = ts->DrainWaiting == 1 && queuesEmpty();
    if (item->Sync != 1) {
        done.Spent = item;
    } else {
        // The requester gives the item back (or keeps it, when folded).
        done.Requester = takeWaiter(&item->DoneCond);
    }
    return done;
}

} // namespace

KOVA_EXPORT int32_t ConTS_GetASWork(uint32_t ServerId, WI **WorkItem, uint32_t *TaskNumber,
                                    uint32_t *Priority, char *TranId, char *UserId, char *DeviceId,
                                    void **InData, void **Details) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u)", ServerId);
    if (ConCO_Control()->ShuttingDown == 1) INFTR_RETURN_RC(CONTS_RC_END);
    TasLU_TMXACheckForEnable();
    SupPR_MutexHold queue(&section()->QueueMutex);
    INFTR_RETURN_RC(takeWork(
        ServerId, TakeOut{WorkItem, TaskNumber, Priority, TranId, UserId, DeviceId, InData, Details}, queue));
}

KOVA_EXPORT int32_t ConTS_FinishedWork(uint32_t ServerId, WI *item) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u, %p)", ServerId, static_cast<void *>(item));
    if (const int32_t rc = finishable(ServerId, item); rc != CONTS_RC_OK) INFTR_RETURN_RC(rc);
    TSRCA *ts = section();
    Finished done;
    {
        const SupPR_MutexHold queue(&ts->QueueMutex);
        // Looked at again under the lock: a server's responder ending it may finish the item meanwhile.
        if (const int32_t rc = finishable(ServerId, item); rc != CONTS_RC_OK) INFTR_RETURN_RC(rc);
        done = finish(ServerId, item);
    }
    done.complete();
    INFTR_RETURN_RC(CONTS_RC_OK);
}

KOVA_EXPORT int32_t ConTS_FinishAndGetASWork(uint32_t ServerId, WI *Done, WI **WorkItem, uint32_t *TaskNumber,
                                             uint32_t *Priority, char *TranId, char *UserId, char *DeviceId,
                                             void **InData, void **Details) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u, %p)", ServerId, static_cast<void *>(Done));
    if (const int32_t rc = finishable(ServerId, Done); rc != CONTS_RC_OK) INFTR_RETURN_RC(rc);
    if (ConCO_Control()->ShuttingDown == 1) {
        ConTS_FinishedWork(ServerId, Done);
        INFTR_RETURN_RC(CONTS_RC_END);
    }
    TasLU_TMXACheckForEnable();
    TSRCA *ts = section();
    const TakeOut out{WorkItem, TaskNumber, Priority, TranId, UserId, DeviceId, InData, Details};
    SupPR_MutexHold queue(&ts->QueueMutex);
    if (const int32_t rc = finishable(ServerId, Done); rc != CONTS_RC_OK) INFTR_RETURN_RC(rc);
    Finished done = finish(ServerId, Done);
    if (ending()) {
        queue.unlock();
        done.complete();
        INFTR_RETURN_RC(CONTS_RC_END);
    }
    if (firstEligible(ServerId) != nullptr) {
        // One hold for both; what the finish leaves is done after it.
        const int32_t rc = takeWork(ServerId, out, queue);
        done.complete();
        INFTR_RETURN_RC(rc);
    }
    // This server may sleep now: the cell goes back first, and whoever the finish wakes is told first,
    // without QueueMutex held. The server is on the list (and on its entry's condition, when it waits)
    // before that, so that the requester's next item comes to it, still awake, rather than to another
    // server asleep; the take that follows the finish is under the same hold.
    if (!done.wakes()) {
        done.giveBack();
        INFTR_RETURN_RC(takeWork(ServerId, out, queue));
    }
    INFTR_RETURN_RC(takeWork(ServerId, out, queue, enlist(ServerId), &done));
}

KOVA_EXPORT void ConTS_GetAMWork(void) {
    INFTR_ENTRY(KOVA_COMP_TS, "()");
    TSRCA *ts = section();
    {
        const SupPR_MutexHold am(&ts->AMMutex);
        while (ts->PendingStarts == 0) {
            INFTR_EVENT(KOVA_COMP_TS, 12, 0, nullptr);
            SupPR_CondTimedWait(&ts->AMCond, am.mutex(), SUPPR_COND_NO_LIMIT);
        }
        --ts->PendingStarts;
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ConTS_StartServer(void) {
    TSRCA *ts = section();
    bool waiting = false;
    {
        const SupPR_MutexHold queue(&ts->QueueMutex);
        waiting = firstEligible(0) != nullptr;
    }
    if (waiting) ConTS_AskAMToStartServers(1);
}

uint32_t ConTS_CountTransactionsQueued(uint32_t kind) {
    TSRCA *ts = section();
    SUPPR_ASSERT_HELD(&ts->QueueMutex);
    uint32_t n = 0;
    if (kind == 0) {
        for (ConTS_Link *l = ts->WaitQ.Next; l != &ts->WaitQ; l = l->Next) {
            const WI *item = itemOf(l);
            if (item->ServerId != 0) continue; // kept for a server that runs
            if (item->TaskClass == 0 || ts->ClassCount[item->TaskClass].Running < classMax(item->TaskClass))
                ++n;
        }
    } else if (kind == 1) {
        for (ConTS_Link *l = ts->RunQ.Next; l != &ts->RunQ; l = l->Next)
            ++n;
    } else if (kind == 2) {
        for (ConTS_Link *l = ts->ServerList.Next; l != &ts->ServerList; l = l->Next)
            if (entryOf(l)->HandedItem) ++n;
    }
    return n;
}

KOVA_EXPORT void ConTS_AskAMToStartServers(uint32_t n) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u)", n);
    TSRCA *ts = section();
    SupPR_MutexHold queue(&ts->QueueMutex);
    SupPR_MutexHold am(&ts->AMMutex);
    const int64_t running = ConTS_CountTransactionsQueued(1), queued = ConTS_CountTransactionsQueued(0),
                  handed = ConTS_CountTransactionsQueued(2), servers = serverCount();
    const RegRE_IEntry *def = regionDef();
    const int64_t room = int64_t(def->MaxServer) - servers - ts->PendingStarts;
    int64_t want = running + queued + handed - servers;
    if (want > room) want = room;
    if (want > int64_t(n)) want = n;
    if (uint32_t(want + servers) < def->MinServer) want = int64_t(def->MinServer) - servers;
    // At shutdown (MinServer 0 then) nothing is started: a request is the application manager's cue to look
    // whether its pool has ended, and it must come even when the pool wants no server, or an application
    // manager without servers of its own (the pool was the log daemon's recovery servers) waits for ever.
    if (want < 1 && ConCO_Control()->ShuttingDown == 1) want = 1;
    if (want < 1) INFTR_RETURN_VOID();
    ts->PendingStarts = uint16_t(ts->PendingStarts + want);
    const uint32_t pending = ts->PendingStarts;
    wakeIfWaiting(&ts->AMCond);
    am.unlock();
    queue.unlock();
    INFTR_EVENT(KOVA_COMP_TS, 13, sizeof pending, &pending);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ConTS_TerminateAS(uint32_t n) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u)", n);
    TSRCA *ts = section();
    {
        const SupPR_MutexHold queue(&ts->QueueMutex);
        uint32_t woken = 0;
        for (ConTS_Link *l = ts->ServerList.Prev; l != &ts->ServerList && woken < n; l = l->Prev, ++woken)
            wakeIfWaiting(&entryOf(l)->WorkCond);
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT bool ConTS_EndingServer(uint32_t taskNumber) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%u)", taskNumber);
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || tca->ProcessType != SUPPR_PROCESSTYPE_APPSERV) {
        INFTR_EXIT_VOID();
        return true;
    }
    TSRCA *ts = section();
    SupPR_MutexHold queue(&ts->QueueMutex);
    // The area names the server's item from its take to its finish, under this lock: a purge of a task
    // that has finished must not end the server, which may be about to run the next one (at an immediate
    // shutdown the shutdown transaction itself).
    const WI *held = static_cast<const WI *>(tca->Perm.Control.WorkItem.get());
    if (taskNumber != 0 && (held == nullptr || held->TaskNumber != taskNumber)) {
        INFTR_EXIT_VOID();
        return false;
    }
    serverEnding = true;
    const uint32_t serverId = uint32_t(tca->AppSrvId);
    for (ConTS_Link *l = ts->ServerList.Next; l != &ts->ServerList; l = l->Next) {
        ASE *entry = entryOf(l);
        if (entry->ServerId != serverId) continue;
        // Off the list, nothing more is handed to it; its waiting thread is woken to end its wait.
        ConTS_ListUnlink(&entry->Link);
        WI *item = entry->HandedItem;
        entry->HandedItem = nullptr;
        SupPR_EventElement *waiter = takeWaiter(&entry->WorkCond);
        if (item != nullptr) {
            --ts->ClassCount[item->TaskClass].Running;
            dispatchAgain(item, queue);
        } else {
            queue.unlock();
        }
        wakeTaken(waiter);
        if (item != nullptr) ConTS_StartServer();
        break;
    }
    INFTR_EXIT_VOID();
    return true;
}

KOVA_EXPORT void ConTS_ASTerminated(TCA *tca) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%p)", static_cast<void *>(tca));
    const uint32_t serverId = uint32_t(tca->AppSrvId);
    if (serverId != 0) {
        // Work kept for the server that ended goes to the others.
        SupPR_MutexHold queue(&section()->QueueMutex);
        Released freed = releaseKept(serverId, nullptr);
        queue.unlock();
        freed.complete();
    }
    if (tca->Perm.Control.WorkItem) {
        WI *item = static_cast<WI *>(tca->Perm.Control.WorkItem.get());
        ConTS_EndedWithServer(item, tca);
        ConTS_FinishedWork(serverId, item);
        tca->Perm.Control.WorkItem = nullptr;
        INFTR_RETURN_VOID();
    }
    TSRCA *ts = section();
    SupPR_MutexHold queue(&ts->QueueMutex);
    for (ConTS_Link *l = ts->ServerList.Next; l != &ts->ServerList; l = l->Next) {
        ASE *entry = entryOf(l);
        if (entry->ServerId != serverId) continue;
        ConTS_ListUnlink(&entry->Link);
        SupPR_EventElement *element = SupPR_TakeFromCondQueue(&entry->WorkCond, 0);
        if (element != nullptr && !element->Static) StoRE_RegionDeallocate(element, 0);
        WI *item = entry->HandedItem;
        ConTS_GiveASE(entry);
        if (item != nullptr) {
            --ts->ClassCount[item->TaskClass].Running;
            dispatchAgain(item, queue);
            INFTR_RETURN_VOID();
        }
        break;
    }
    queue.unlock();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t ConTS_CompleteTasks(int32_t timeout) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%d)", timeout);
    TSRCA *ts = section();
    int32_t rc = CONTS_RC_OK;
    {
        const SupPR_MutexHold queue(&ts->QueueMutex);
        if (!queuesEmpty()) {
            ts->DrainWaiting = 1;
            SupPR_CondTimedWait(&ts->DrainCond, queue.mutex(), timeout > 0 ? timeout : SUPPR_COND_NO_LIMIT);
            if (timeout > 0 && !queuesEmpty()) rc = CONTS_RC_DRAIN_TIMEOUT;
            ts->DrainWaiting = 0;
        }
    }
    INFTR_RETURN_RC(rc);
}
