// Region condition variables: records in region memory that threads of any region process wait on and
// signal. A waiter queues a 32-byte element on the condition's chain and sleeps on a wait block of its own
// thread; a waker posts the element as event 6 to the waiting task's process, whose event responder wakes the
// thread. Element Data2 names the wait block by a token of the waiting process, never by its address.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"

#include <cstddef>
#include <cstdint>

struct SupPR_Cond {
    SupPR_Mutex Mutex; // crucial, guards the chain
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV5601M");
    SupPR_EventChain Chain; // waiter elements, longest waiting first; owners read Chain.First directly
};
KOVA_LAYOUT_SIZE(SupPR_Cond, 68);
KOVA_LAYOUT_AT(SupPR_Cond, Chain.First, 60);
KOVA_LAYOUT_AT(SupPR_Cond, Chain.Last, 64);
static_assert(offsetof(SupPR_Cond, Mutex) == 0, "a condition is found from its mutex on the crucial chain");

// Results of a wait.
enum : uint32_t {
    SUPPR_COND_TIMEDOUT = 0x1C200010u,   // the time-out expired (a wake-up may have come after it)
    SUPPR_COND_NO_STORAGE = 0x1C200006u, // no region storage for the waiter element
};

// Time-outs are seconds; 0 and negative values wait without limit. This one (0x80000000) also turns a
// shortage of storage for the waiter element into a task abend instead of a result.
#define SUPPR_COND_NO_LIMIT INT32_MIN

// Makes the chain empty and initialises the condition's mutex.
KOVA_EXPORT void SupPR_CondInit(SupPR_Cond *cond);
// Ends a condition nobody waits on (the region halts otherwise).
KOVA_EXPORT void SupPR_CondTerminate(SupPR_Cond *cond);

// Waits on cond. The caller holds mutex, its own region mutex that guards the predicate; the wait releases
// it and holds it again on return. Returns 0 (not a proof of a wake-up: test the predicate again),
// SUPPR_COND_TIMEDOUT, or SUPPR_COND_NO_STORAGE (mutex still held, nothing queued; with SUPPR_COND_NO_LIMIT
// the shortage abends the task, A561). An exception (a cancel) leaves the wait with mutex not held and
// nothing of the wait left behind. The calling process needs a nonzero application-server id.
KOVA_EXPORT uint32_t SupPR_CondTimedWait(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout);
// As SupPR_CondTimedWait, with thread cancellation enabled during the wait and restored after it.
uint32_t SupPR_CondTimedWaitCancellable(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout);
// Runs wait, one of these waits given the mutex of a scope's hold: a wait left by an exception (a cancel)
// gave the mutex up, so the hold then ends without another unlock, which would ask a thread holding it by
// then to hand it back.
template <class Wait> uint32_t SupPR_CondWaitHeld(SupPR_MutexHold &hold, Wait &&wait) {
    try {
        return wait(hold.mutex());
    } catch (...) {
        hold.disown();
        throw;
    }
}
// SupPR_CondTimedWaitCancellable for a scope's hold.
inline uint32_t SupPR_CondTimedWaitCancellable(SupPR_Cond *cond, SupPR_MutexHold &hold, int32_t timeout) {
    return SupPR_CondWaitHeld(
        hold, [&](SupPR_Mutex *mutex) { return SupPR_CondTimedWaitCancellable(cond, mutex, timeout); });
}
// As SupPR_CondTimedWait with a waiter element the caller supplies (for callers that must not fail for
// want of storage): one of region storage, which the wait or the receiver frees, or one inside another
// record with Static set, which is zeroed (Static set again) instead. traceWord only goes to the trace.
// Returns 0 or SUPPR_COND_TIMEDOUT.
uint32_t SupPR_DoCondTimedWait(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout,
                               SupPR_EventElement *element, uint32_t traceWord);
uint32_t SupPR_DoCondTimedWaitCancellable(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout,
                                          SupPR_EventElement *element, uint32_t traceWord);
// Wakes the longest waiting waiter of cond, or with broadcast nonzero every waiter, those that arrive
// meanwhile included. A waiter that sleeps on its element's word (a direct wait) whose task takes events is
// handed its element at once; any other is told through its task's event queue. The caller may hold its own
// region mutex (taken before the condition's), not the condition's. A waiter that cannot be told is logged
// (message 0x0E001005) unless quiet; its element is taken back unless it already sits on the waiting task's
// queue, and a single wake-up goes on to the next waiter. No result.
KOVA_EXPORT void SupPR_DoCondWakeup(SupPR_Cond *cond, int32_t broadcast, int32_t quiet);

// The two halves of a single wake-up, for a caller that must not hold its own mutex while the waiter is told
// (the woken thread would block on it at once): SupPR_TakeFromCondQueue(cond, 0) under the caller's mutex,
// then, with that mutex given up, SupPR_CondWakeTaken on what it returned. A waiter whose wait ends between
// the two waits for its wake-up; the element must be woken, never dropped.
// Returns whether the waiter was told (handed its element, or the event queued and its responder woken).
bool SupPR_CondWakeTaken(SupPR_EventElement *element, int32_t quiet);

// Appends element to cond's chain under the condition's mutex.
void SupPR_AddToCondQueue(SupPR_Cond *cond, SupPR_EventElement *element);
// Takes the first element of task taskId (0: the first of all) under the condition's mutex, or 0.
SupPR_EventElement *SupPR_TakeFromCondQueue(SupPR_Cond *cond, int32_t taskId);
// The condition whose mutex m is, found by the mutex's signature on the crucial chain, or null.
SupPR_Cond *SupPR_CondOfMutex(SupPR_Mutex *m);
// After task taskId's process died: moves every element of that task from cond's chain to taken (a chain
// of the caller's, under no lock) under the condition's mutex, and returns how many. The caller disposes
// of them once it holds no region mutex.
uint32_t SupPR_TakeDeadWaits(SupPR_Cond *cond, int32_t taskId, SupPR_EventChain *taken);
// Handler of event 6 on the event responder: wakes the wait block that token waitBlock names in this
// process when processType is this process's; a token whose wait has ended is ignored.
void SupPR_CondHandler(uint32_t waitBlock, uint32_t processType);
