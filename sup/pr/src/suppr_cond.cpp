// Region condition variables: set-up and end, the waiter chain under the condition's crucial mutex, and the
// wake-up, which hands the longest waiting element to the waiting task's process as event 6, or, to a waiter
// that sleeps on its element's word, straight to the waiting thread. The waker holds only the condition's
// mutex, and that only to take the element: finding and notifying the task come after.
#include "sup/pr/suppr_cond.h"

#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/pr/src/suppr_element.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>
#include <ctime>

namespace {

bool present(const SupPR_Cond *cond, uint32_t msn) {
    if (cond != nullptr) return true;
    SUPER_ABEND_TASK("(Cond != NULL)", KOVA_COMP_SUPPR, msn, "No condition variable given");
    return false;
}

void *addr(const SupPR_EventElement *e) {
    return const_cast<SupPR_EventElement *>(e);
}

// Whether a waiter's process is still there. A process this thread found there less than a millisecond
// ago is taken as still there: a busy waker hands over to the same few servers again and again, and the
// look costs a system call. The look was only ever as good as that moment: a process that ends right after
// it leaves its element behind just the same, for the clean-up after it.
bool processThere(int32_t pid) {
    struct Seen {
        int32_t Pid;
        int64_t At; // monotonic nanoseconds
    };
    constexpr int64_t FRESH_NS = 1000000;
    constexpr size_t SEEN = 8;
    static thread_local Seen seen[SEEN] = {};
    static thread_local size_t next = 0;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t at = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    for (Seen &s : seen)
        if (s.Pid == pid && pid > 0 && at - s.At < FRESH_NS) return true;
    if (SupOS_ProcessMayExist(pid) == 0) return false;
    seen[next] = Seen{pid, at};
    next = (next + 1) % SEEN;
    return true;
}

// The waiting task's area for a wake. One of the waker's recent finds may be an earlier process's of the
// waiter's id (ended, not yet cleaned up) while the waiter's own is newer on the chain: only the chain's area
// is believed when it refuses, and only the chain's is sent the event.
struct Waiter {
    uint32_t Id;
    TCA *Area;
    bool FromChain;
    // Makes Area the chain's; true when that is another area.
    bool lookAgain() {
        if (FromChain) return false;
        FromChain = true;
        TCA *chained = TasTA_FindReadyServer(Id, true);
        if (chained == Area) return false;
        Area = chained;
        return true;
    }
};

// Whether the task takes events (the test an event would pass).
bool ready(const TCA *task) {
    return task != nullptr && __atomic_load_n(&task->TCAReady, __ATOMIC_ACQUIRE) == 1;
}

// Whether the waiter's process is there, by the chain's area when the one found first says it has gone: an
// element is taken back, or sent as an event, only when the waiter's own process has gone.
bool waiterThere(Waiter &w) {
    if (processThere(w.Area->ProcessId)) return true;
    return w.lookAgain() && ready(w.Area) && processThere(w.Area->ProcessId);
}

// From the store on the element is the waiter's, which may free it at once: the wake only names the word.
// An element inside another record stays memory of that record, so its asleep mark can still be read; the
// store and that read are ordered against the waiter's mark and its look at the word, so one of the two
// sees the other. Returns whether a thread asleep on the word was woken.
bool handOver(SupPR_EventElement *e) {
    const bool inRecord = e->Static != 0;
    __atomic_store_n(&e->EventNumber, SUPPR_ELEMENT_HANDED, __ATOMIC_SEQ_CST);
    if (inRecord && (__atomic_load_n(&e->Static, __ATOMIC_SEQ_CST) & SUPPR_ELEMENT_ASLEEP) == 0) return false;
    return dce_wake_shared(&e->EventNumber, 1) > 0;
}

// The direct hand-over of e to its waiter: true when done, false when the element is to go as an event
// (its process has gone). An element of region storage is handed only after the look at the process, since
// its waiter may free it as soon as it is handed. One inside another record can be taken back: it is handed
// first, and a waiter asleep on it proves its process is there, so the look is needed only when nobody was.
bool handedDirect(SupPR_EventElement *e, Waiter &w) {
    if (e->Static == 0) {
        if (!waiterThere(w)) return false;
        handOver(e);
        return true;
    }
    if (handOver(e) || waiterThere(w)) return true;
    // Gone: unless its waiter took the element before it went, it is taken back as it was.
    uint32_t handed = SUPPR_ELEMENT_HANDED;
    return !__atomic_compare_exchange_n(&e->EventNumber, &handed, uint32_t(SUPPR_EVENT_COND_WAKEUP), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

} // namespace

KOVA_EXPORT void SupPR_CondInit(SupPR_Cond *cond) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(cond));
    if (!present(cond, 210)) INFTR_RETURN_VOID();
    cond->Chain.First = nullptr;
    cond->Chain.Last = nullptr;
    SupPR_MutexInit(&cond->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, SupPR_Cond::MutexSignature);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_CondTerminate(SupPR_Cond *cond) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(cond));
    if (!present(cond, 211)) INFTR_RETURN_VOID();
    if (cond->Chain.First || cond->Chain.Last) {
        SUPER_HALT_REGION_U5701("(Cond->Chain.First == 0 && Cond->Chain.Last == 0)", KOVA_COMP_SUPPR, 212,
                                "Cond Var chain first and last pointers (#%p and #%p) should be NULL at "
                                "termination",
                                addr(cond->Chain.First), addr(cond->Chain.Last));
        INFTR_RETURN_VOID();
    }
    SupPR_MutexTerminate(&cond->Mutex);
    INFTR_EXIT_VOID();
}

void SupPR_AddToCondQueue(SupPR_Cond *cond, SupPR_EventElement *element) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(cond), addr(element));
    SupPR_MutexLockFP(&cond->Mutex);
    SupPR_AddToChain(&cond->Chain, element);
    SupPR_MutexUnlockFP(&cond->Mutex);
    INFTR_EXIT_VOID();
}

SupPR_EventElement *SupPR_TakeFromCondQueue(SupPR_Cond *cond, int32_t taskId) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %d)", static_cast<void *>(cond), taskId);
    SupPR_MutexLockFP(&cond->Mutex);
    SupPR_EventElement *e = SupPR_TakeFromChain(&cond->Chain, taskId);
    SupPR_MutexUnlockFP(&cond->Mutex);
    void *taken = e;
    INFTR_EXIT_VALUE(taken, 0);
    return e;
}

bool SupPR_CondWakeTaken(SupPR_EventElement *e, int32_t quiet) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %d)", addr(e), quiet);
    const uint32_t id = static_cast<uint32_t>(e->TaskId);
    Waiter w{id, TasTA_FindReadyServer(id, false), false};
    // The ready word is read again here, as a purge may clear it at any time.
    const bool direct = (e->Data2 & SUPPR_DIRECT_WAITER) != 0;
    if (direct && !ready(w.Area)) w.lookAgain();
    if (direct && ready(w.Area) && handedDirect(e, w)) {
        INFTR_EXIT_VOID();
        return true;
    }
    w.lookAgain();
    TCA *task = w.Area;
    int32_t queued = 0;
    const uint32_t rc = task != nullptr ? TasTA_NotifyEventQueued(task, e, &queued) : TASTA_NOTIFY_FAILED;
    if (rc == TASTA_NOTIFY_FAILED) {
        if (!quiet) SupER_Log(SUPER_CONSOLE, kova::msg::QMV056001E, 214);
        // An element on the task's queue goes with that queue; any other one only this waker can reach: the
        // waiter's process has gone, or its responder no longer takes events.
        if (!queued) {
            const uint32_t freed = suppr_ReleaseEventElement(e);
            if (freed != 0)
                SUPER_ABEND_TASK("(Free == QMV_OK)", KOVA_COMP_SUPPR, 215,
                                 "Cannot handle error %d from Store_Deallocate", static_cast<int>(freed));
        }
    }
    const int32_t told = rc != TASTA_NOTIFY_FAILED;
    INFTR_EXIT_VALUE(told, 0);
    return told != 0;
}

KOVA_EXPORT void SupPR_DoCondWakeup(SupPR_Cond *cond, int32_t broadcast, int32_t quiet) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %d, %d)", static_cast<void *>(cond), broadcast, quiet);
    if (!present(cond, 213)) INFTR_RETURN_VOID();
    // A broadcast goes on until the chain is empty, so waiters that arrive meanwhile are woken too; a single
    // wake-up whose waiter cannot be told (its process gone) goes on to the next, for a waiter that can.
    while (SupPR_EventElement *e = SupPR_TakeFromCondQueue(cond, 0)) {
        if (SupPR_CondWakeTaken(e, quiet) && !broadcast) break;
    }
    INFTR_EXIT_VOID();
}

SupPR_Cond *SupPR_CondOfMutex(SupPR_Mutex *m) {
    if (std::memcmp(m->Signature, SupPR_Cond::MutexSignature, sizeof m->Signature) != 0) return nullptr;
    return reinterpret_cast<SupPR_Cond *>(m);
}

uint32_t SupPR_TakeDeadWaits(SupPR_Cond *cond, int32_t taskId, SupPR_EventChain *taken) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %d)", static_cast<void *>(cond), taskId);
    uint32_t count = 0;
    // Id 0 would take anybody's. An empty chain is seen without the mutex: no element of the dead process
    // can arrive any more.
    const bool empty =
        !std::atomic_ref<RegionPtr<SupPR_EventElement>>(cond->Chain.First).load(std::memory_order_acquire);
    if (empty || taskId == 0) {
        INFTR_EXIT_VALUE(count, 0);
        return count;
    }
    SupPR_MutexLockFP(&cond->Mutex);
    while (SupPR_EventElement *e = SupPR_TakeFromChain(&cond->Chain, taskId)) {
        SupPR_AddToChain(taken, e);
        ++count;
    }
    SupPR_MutexUnlockFP(&cond->Mutex);
    INFTR_EXIT_VALUE(count, 0);
    return count;
}
