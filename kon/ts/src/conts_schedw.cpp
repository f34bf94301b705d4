// Scheduling: a request becomes a work item with its class, priority and task number, and goes to an idle
// server or into the wait queue (asking the application manager for a server while the pool may grow). A
// synchronous requester waits on the item's DoneCond until its server has finished it.
#include "kon/ts/src/conts_int.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_again.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_condthen.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>
#include <utility>

using namespace conts;

namespace {

enum : uint32_t {
    DISABLED = 24, // a definition's EnableStatus when disabled
    AT_STARTUP = 0x100,
    AT_SHUTDOWN_END = 0x800,
    WAITER_SIZE = 32,
};

// A listener's thread schedules the same few transactions for the same few users over and over: the last
// definitions it read are kept, and copied again only when the store has changed them.
struct KeptDefinitions {
    RegDC_KeptCopy TranKept;
    RegDC_KeptCopy UserKept;
    RegTR_IEntry Tran;
    RegUS_IEntry User;
};
thread_local KeptDefinitions kept;

bool empty(const char *s) {
    return s == nullptr || s[0] == '\0';
}

void copyId(char *to, const char *from, size_t size) {
    std::memset(to, 0, size);
    if (from != nullptr) std::memcpy(to, from, strnlen(from, size - 1));
}

// The next task number (QueueMutex held): numbers still held by queued or running items are stepped over,
// and 99999 is never given.
uint32_t nextTaskNumber() {
    TSRCA *ts = section();
    if (ts->NextTaskNumber == 0) ts->NextTaskNumber = 1;
    if (ts->NextTaskNumber < ts->UpperBound - 1) return ++ts->NextTaskNumber;
    // The number after the last one given is the bound itself (in use, or the limit): step over it at
    // least once.
    do {
        if (ts->CurrentIndex > CONTS_NOOFTASKNUMBERRANGE)
            SUPER_HALT_REGION_U5701("ts->CurrentIndex <= CONTS_NOOFTASKNUMBERRANGE", KOVA_COMP_TS, 1,
                                    "TSRCA->CurrentIndex >= CONTS_NOOFTASKNUMBERRANGE");
        if (ts->CurrentIndex < CONTS_NOOFTASKNUMBERRANGE && ts->Ranges[ts->CurrentIndex] != 0) {
            ts->NextTaskNumber = ts->Ranges[ts->CurrentIndex] + 1;
            ++ts->CurrentIndex;
        } else {
            ConTS_GetMinimumTaskNumberSetFromRUNQWAITQ(ts->UpperBound, &ts->NextTaskNumber, &ts->UpperBound);
        }
        if (ts->CurrentIndex < CONTS_NOOFTASKNUMBERRANGE && ts->Ranges[ts->CurrentIndex] != 0)
            ts->UpperBound = ts->Ranges[ts->CurrentIndex];
    } while (ts->NextTaskNumber >= ts->UpperBound);
    return ts->NextTaskNumber;
}

void insertRange(uint32_t number) {
    uint32_t *r = section()->Ranges;
    for (uint32_t i = 0; i < CONTS_NOOFTASKNUMBERRANGE; ++i) {
        if (r[i] == 0 || r[i] == CONTS_TASKNUMBER_LIMIT) {
            r[i] = number;
            return;
        }
        if (r[i] > number) {
            std::memmove(r + i + 1, r + i, (CONTS_NOOFTASKNUMBERRANGE - 1 - i) * sizeof *r);
            r[i] = number;
            return;
        }
    }
}

void rangesFrom(ConTS_Link *head, uint32_t start) {
    for (ConTS_Link *l = head->Next; l != head; l = l->Next)
        if (itemOf(l)->TaskNumber >= start) insertRange(itemOf(l)->TaskNumber);
}

// The element of a synchronous requester's wait while its item is queued, or null; allocated before the item
// is visible, so that no wait can fail for want of storage afterwards (the wait while it runs is on the
// item's own element).
SupPR_EventElement *waiter() {
    void *block = nullptr;
    if (StoRE_RegionAllocate(WAITER_SIZE, "QMV56EVL", KOVA_COMP_TS, &block) != QMV_OK) return nullptr;
    return static_cast<SupPR_EventElement *>(block);
}

// Wakes the server an item was handed to (a taken waiter, or null), once QueueMutex is given up.
void wakeServer(void *taken) {
    wakeTaken(static_cast<SupPR_EventElement *>(taken));
}

uint32_t noStorage(uint32_t msn, const char *tranId) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV039005W, msn, tranId);
    return CONTS_RC_NO_STORAGE;
}

} // namespace

namespace conts {

bool isClassAtMax(uint32_t tclass) {
    if (tclass == 0) return false;
    const ConTS_ClassCount &c = section()->ClassCount[tclass];
    return c.Running + c.Queued >= classMax(tclass);
}

bool isClassAtLim(uint32_t tclass) {
    if (tclass == 0 || classLim(tclass) == 0) return false;
    const ConTS_ClassCount &c = section()->ClassCount[tclass];
    if (c.Running + c.Queued < classMax(tclass) + classLim(tclass) - 1) return false;
    ++ConTS_ClassStat(tclass, 5)->Value;
    return true;
}

void addTaskToWaitQ(WI *item) {
    TSRCA *ts = section();
    ConTS_Link *after = ts->WaitQ.Prev;
    while (after != &ts->WaitQ && itemOf(after)->Priority < item->Priority)
        after = after->Prev;
    // Held back by its class only when the class is at its maximum without this item: one queued for want
    // of a server alone must not count itself.
    const bool classFull = isClassAtMax(item->TaskClass);
    // Insert behind `after` (the head when none stands higher or equal).
    ConTS_ListPushFront(after, &item->Link);
    ++ts->ClassCount[item->TaskClass].Queued;
    startClock(&item->ServerWaitClock);
    if (classFull) startClock(&item->ClassWaitClock);
}

ASE *idleServer(uint32_t serverId) {
    TSRCA *ts = section();
    for (ConTS_Link *l = ts->ServerList.Next; l != &ts->ServerList; l = l->Next) {
        ASE *entry = entryOf(l);
        if (!entry->HandedItem && (serverId == 0 || entry->ServerId == serverId)) return entry;
    }
    return nullptr;
}

SupPR_EventElement *handTo(WI *item, ASE *entry) {
    TSRCA *ts = section();
    ++ts->ClassCount[item->TaskClass].Running;
    item->ServerId = 0; // no longer kept for anybody: the server names itself at its take
    entry->HandedItem = item;
    const uint32_t words[2] = {item->TaskNumber, entry->ServerId};
    INFTR_EVENT(KOVA_COMP_TS, 3, sizeof words, words);
    return takeWaiter(&entry->WorkCond);
}

bool taskToServer(WI *item, SupPR_MutexHold &queue) {
    ASE *entry = idleServer(0);
    if (entry == nullptr) return false;
    SupPR_EventElement *waiter = handTo(item, entry);
    queue.unlock();
    wakeTaken(waiter);
    return true;
}

void dispatchAgain(WI *item, SupPR_MutexHold &queue) {
    if (!isClassAtMax(item->TaskClass) && taskToServer(item, queue)) return;
    addTaskToWaitQ(item);
    queue.unlock();
}

} // namespace conts

KOVA_EXPORT uint32_t ConTS_GetMinimumTaskNumberSetFromRUNQWAITQ(uint32_t previousUpper, uint32_t *next,
                                                                uint32_t *upper) {
    TSRCA *ts = section();
    SUPPR_ASSERT_HELD(&ts->QueueMutex);
    uint32_t start = previousUpper + 1;
    if (start >= CONTS_TASKNUMBER_LIMIT) start = 1;
    for (;;) {
        std::memset(ts->Ranges, 0, sizeof ts->Ranges);
        ts->CurrentIndex = 0;
        ts->Ranges[0] = CONTS_TASKNUMBER_LIMIT;
        if (ts->ItemCount == 0) {
            *next = start;
            *upper = CONTS_TASKNUMBER_LIMIT;
            return 0;
        }
        rangesFrom(&ts->WaitQ, start);
        rangesFrom(&ts->RunQ, start);
        uint32_t i = 0;
        while (i < CONTS_NOOFTASKNUMBERRANGE && ts->Ranges[i] == start) {
            start = start + 1 >= CONTS_TASKNUMBER_LIMIT ? 1 : start + 1;
            ++i;
        }
        if (i >= 1 && i <= 4) {
            std::memmove(ts->Ranges, ts->Ranges + i, (CONTS_NOOFTASKNUMBERRANGE - i) * sizeof *ts->Ranges);
            std::memset(ts->Ranges + CONTS_NOOFTASKNUMBERRANGE - i, 0, i * sizeof *ts->Ranges);
        }
        *upper = ts->Ranges[0];
        if (i != CONTS_NOOFTASKNUMBERRANGE && ts->Ranges[0] != 0) break;
    }
    *next = start;
    *upper = ts->Ranges[0];
    return 0;
}

KOVA_EXPORT uint32_t ConTS_ScheduleWork(const char *TranId, const char *UserId, const char *DeviceId,
                                        uint32_t Sync, uint32_t Wait, void *InData, void *Details,
                                        uint32_t Fold, uint32_t *TaskNumber, WI **WorkItem,
                                        const char *TClassTran) {
    INFTR_ENTRY(KOVA_COMP_TS, "(<%s> <%s> <%s> %u %u)", TranId ? TranId : "", UserId ? UserId : "",
                DeviceId ? DeviceId : "", Sync, Wait);
    KeptDefinitions &k = kept;
    const RegTR_IEntry &tran = k.Tran;
    const RegUS_IEntry &user = k.User;
    RegTR_IEntry classTran;
    RegTE_IEntry term;
    if (empty(TranId) || RegDC_GetRunKept(REGDC_CLASS_TR, TranId, &k.TranKept, &k.Tran) != QMV_OK) {
        if (!empty(DeviceId)) ConTS_DeleteCommarea(DeviceId);
        INFTR_RETURN_RC(CONTS_RC_NO_TRAN);
    }
    if (tran.EnableStatus == DISABLED) INFTR_RETURN_RC(CONTS_RC_DISABLED);
    const bool hasTerm = !empty(DeviceId);
    if (hasTerm && RegTE_GetRun(DeviceId, &term) != QMV_OK) INFTR_RETURN_RC(CONTS_RC_NO_TERM);
    const char *termUser = hasTerm ? term.SignedOnUser : "";
    if (empty(UserId) && hasTerm && !empty(termUser) &&
        RegDC_GetRunKept(REGDC_CLASS_US, termUser, &k.UserKept, &k.User) != QMV_OK)
        INFTR_RETURN_RC(CONTS_RC_NO_USER);
    const RegTR_IEntry *def = &tran;
    if (!empty(TClassTran) && std::strcmp(TClassTran, TranId) != 0) {
        if (RegTR_GetRun(TClassTran, &classTran) == QMV_OK)
            def = &classTran; // a disabled one still lends its class
        else if (hasTerm)
            ConTS_DeleteCommarea(DeviceId);
    }

    // Priority: the transaction's, the user's (a user without definition adds nothing) and the terminal's.
    uint32_t priority = def->Priority;
    if (!empty(UserId) || !empty(termUser)) {
        if (RegDC_GetRunKept(REGDC_CLASS_US, !empty(UserId) ? UserId : termUser, &k.UserKept, &k.User) ==
            QMV_OK)
            priority += user.Priority;
    }
    if (hasTerm) priority += term.Priority;
    if (priority > 255) priority = 255;

    const uint32_t tclass = ConTS_GetTaskClass(def->TClass);
    TSRCA *ts = section();
    // No scheduler in this region (not made yet, or ended): nothing to take a work item from, whatever the
    // storage.
    if (ts->WIPool == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010073E, 9, TranId);
        INFTR_RETURN_RC(CONTS_RC_NO_STORAGE);
    }
    SupPR_MutexHold queue(&ts->QueueMutex);
    if (isClassAtLim(tclass)) INFTR_RETURN_RC(CONTS_RC_DISABLED);
    WI *item = ConTS_TakeWI();
    if (item == nullptr) {
        queue.unlock();
        INFTR_RETURN_RC(noStorage(2, TranId));
    }
    // An element for the wait while queued, only with a Wait limit; the wait while it runs is on the item's.
    SupPR_EventElement *queuedWaiter = nullptr;
    if (Sync && Wait != 0) {
        queuedWaiter = waiter();
        if (queuedWaiter == nullptr) {
            ConTS_GiveOwnWI(item);
            queue.unlock();
            INFTR_RETURN_RC(noStorage(3, TranId));
        }
    }

    item->Link.Next = nullptr;
    item->Link.Prev = nullptr;
    std::memset(&item->ScheduleClock, 0, 3 * sizeof(ConTS_Clock));
    startClock(&item->ScheduleClock);
    item->State = CONTS_WI_NEW;
    item->ServerId = 0;
    item->TaskClass = tclass;
    item->Priority = priority;
    item->TaskNumber = nextTaskNumber();
    if (TaskNumber != nullptr) *TaskNumber = item->TaskNumber;
    copyId(item->TranId, TranId, sizeof item->TranId);
    copyId(item->UserId, !empty(UserId) ? UserId : termUser, sizeof item->UserId);
    copyId(item->DeviceId, hasTerm ? DeviceId : "", sizeof item->DeviceId);
    item->SystemGroup = (tran.InvocationMode & (AT_STARTUP | AT_SHUTDOWN_END)) != 0 ? 1 : 0;
    item->Sync = Sync ? 1 : 0;
    item->InData = InData;
    item->Details = Details;
    item->Fold = Fold ? 1 : 0;
    item->DataLen = 0;
    item->DataBuf = nullptr;
    item->DataCopied = 0;
    std::memset(item->NextTranId, 0, sizeof item->NextTranId);
    item->RetImmOptn = 0;
    std::memset(item->AbendCode, 0, sizeof item->AbendCode);
    item->EndKind = CONTS_END_UNTOLD;
    uint32_t event1[2] = {item->TaskNumber, 0};
    std::memcpy(&event1[1], item->TranId, 4);
    INFTR_EVENT(KOVA_COMP_TS, 1, sizeof event1, event1);
    if (++ts->ItemCount > ts->Stats[0].Value) ts->Stats[0].Value = ts->ItemCount;
    ConTS_UpdateClassPeakTasks(tclass);

    // A synchronous requester without a limit that hands its item to an idle server keeps QueueMutex into its
    // wait: it is on DoneCond before the server is woken, and takes the mutex no second time for that.
    SupPR_EventElement *server = nullptr;
    if (isClassAtMax(tclass)) {
        addTaskToWaitQ(item);
        queue.unlock();
    } else if (keptFor != 0) {
        keep(item, keptFor, queue);
    } else if (ASE *entry = idleServer(0); entry != nullptr) {
        server = handTo(item, entry);
        if (!Sync || Wait != 0) {
            queue.unlock();
            wakeTaken(std::exchange(server, nullptr));
        }
    } else {
        addTaskToWaitQ(item);
        const uint32_t maxServer = regionDef()->MaxServer;
        // Enough starts already pending is read once without AMMutex as well: PendingStarts changes only
        // under it, so the read stands for a locked look at that instant, and a queue that grows while no
        // server can be added takes no second lock per item.
        if (serverCount() < maxServer &&
            maxServer - serverCount() != __atomic_load_n(&ts->PendingStarts, __ATOMIC_ACQUIRE)) {
            SupPR_MutexHold am(&ts->AMMutex);
            if (maxServer - serverCount() != ts->PendingStarts) {
                ++ts->PendingStarts;
                const uint32_t pending = ts->PendingStarts;
                INFTR_EVENT(KOVA_COMP_TS, 23, sizeof pending, &pending);
                am.unlock();
                wakeIfWaiting(&ts->AMCond);
            }
        }
        queue.unlock();
    }
    if (!Sync) INFTR_RETURN_RC(CONTS_RC_OK);

    uint32_t rc = CONTS_RC_OK;
    bool drained = false;
    if (!queue.held()) queue.lock();
    if (item->State == CONTS_WI_NEW && Wait != 0) {
        SupPR_DoCondTimedWait(&item->DoneCond, &ts->QueueMutex, int32_t(Wait), queuedWaiter,
                              item->TaskNumber);
        queuedWaiter = nullptr;
        // Still queued: an item handed to a server is unlinked and counts as taken.
        if (item->State == CONTS_WI_NEW && item->Link.Next) {
            item->State = CONTS_WI_ABANDONED;
            ConTS_ListUnlink(&item->Link);
            --ts->ClassCount[item->TaskClass].Queued;
            --ts->ItemCount;
            drained = ts->DrainWaiting == 1 && queuesEmpty();
            rc = CONTS_RC_TIMED_OUT;
        }
    }
    if (rc == CONTS_RC_OK && (item->State == CONTS_WI_NEW || item->State == CONTS_WI_RUNNING)) {
        // The finish sets FINISHED under QueueMutex before it takes this waiter, and the item is then the
        // requester's alone: seen so after the wake-up, it needs the mutex no more.
        SupPR_DoCondWaitThenOpen(&item->DoneCond, &ts->QueueMutex, &item->RunWaiter, wakeServer, server);
        queue.disown();
        if (__atomic_load_n(&item->State, __ATOMIC_ACQUIRE) != CONTS_WI_FINISHED) {
            queue.lock();
            // A wake-up is no proof: wait on until the item has finished or was purged.
            while (item->State == CONTS_WI_NEW || item->State == CONTS_WI_RUNNING)
                SupPR_CondTimedWait(&item->DoneCond, &ts->QueueMutex, SUPPR_COND_NO_LIMIT);
        }
    }
    if (Fold && WorkItem != nullptr)
        *WorkItem = item;
    else
        ConTS_GiveOwnWI(item);
    if (queue.held()) queue.unlock();
    if (queuedWaiter != nullptr) StoRE_RegionDeallocate(queuedWaiter, 0);
    if (drained) wakeIfWaiting(&ts->DrainCond);
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t ConTS_ScheduleTran(const char *SysId, const char *UserId, const char *TranId,
                                        const char *StartTranId, const char *ReqId, const char *Id1,
                                        const char *Id2, void *StartData, uint32_t Sync, uint32_t Wait) {
    INFTR_ENTRY(KOVA_COMP_TS, "(<%s> <%s> %u %u)", SysId ? SysId : "", TranId ? TranId : "", Sync, Wait);
    RegTE_IEntry term;
    if (!empty(SysId) && RegTE_GetRun(SysId, &term) != QMV_OK) INFTR_RETURN_RC(CONTS_RC_NO_TERM);
    // Only the packed form is read by the serving task: the details it is made from stay in this process,
    // and a schedule takes the region storage lock once, not three times.
    TerSH_TerminalDetails unpacked;
    TerSH_TerminalDetails *details = &unpacked;
    std::memset(static_cast<void *>(details), 0, sizeof *details);
    if (!empty(SysId)) {
        // The identity part the terminal's entry keeps, from the fixed part's fifth byte.
        std::memcpy(reinterpret_cast<char *>(details) + offsetof(TerSH_TerminalDetails, TranId),
                    term.TerminalDetails, sizeof term.TerminalDetails);
        copyId(details->TranId, TranId, sizeof details->TranId);
        copyId(details->TermId, SysId, sizeof details->TermId);
    }
    if (ReqId != nullptr) std::memcpy(details->ReqId, ReqId, sizeof details->ReqId);
    copyId(details->SysId, Id1, sizeof details->SysId);
    copyId(details->ATIStart, Id2, sizeof details->ATIStart);
    copyId(details->RequestTranId, StartTranId, sizeof details->RequestTranId);
    details->Strings[TERSH_DETAILS_LOCALE] = static_cast<const char *>(StartData);
    void *packed = nullptr;
    if (TerSH_CreateDetails(details, &packed) != QMV_OK) INFTR_RETURN_RC(noStorage(6, TranId));
    INFTR_RETURN_RC(
        ConTS_ScheduleWork(TranId, UserId, "", Sync, Wait, nullptr, packed, 0, nullptr, nullptr, nullptr));
}
