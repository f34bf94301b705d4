// Events between region processes: numbered 32-byte elements queued on the target's task control area (under
// its TCAMutex) and delivered by the target process's event responder to the handler of the event number.
// Events 0 to 4 use the element reserved for them in the task control area, so at most one of each is
// pending; other events use elements of region storage that the receiver frees.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

struct TCA;

// An event element (region memory). Condition waits queue the same element as their waiter element.
struct SupPR_EventElement {
    char Signature[8]; // "QMV56EVL" in a block of region storage; zeros in an element inside another record
    uint32_t EventNumber; // 0 while a reserved element is free
    int32_t TaskId;       // application-server id of the target (of the waiting task, on a condition)
    uint32_t Data1;       // second handler argument; posters put the target's process type here
    uint32_t Data2;       // first handler argument
    RegionPtr<SupPR_EventElement> Next;
    uint32_t Static; // nonzero: part of another record, zeroed (Static set again) instead of freed
};
KOVA_LAYOUT_SIZE(SupPR_EventElement, 32);
KOVA_LAYOUT_AT(SupPR_EventElement, EventNumber, 8);
KOVA_LAYOUT_AT(SupPR_EventElement, TaskId, 12);
KOVA_LAYOUT_AT(SupPR_EventElement, Data1, 16);
KOVA_LAYOUT_AT(SupPR_EventElement, Data2, 20);
KOVA_LAYOUT_AT(SupPR_EventElement, Next, 24);
KOVA_LAYOUT_AT(SupPR_EventElement, Static, 28);

#define SUPPR_EVENT_TAG "QMV56EVL"

// First and last element of a chain, oldest first; both 0 when it is empty.
struct SupPR_EventChain {
    RegionPtr<SupPR_EventElement> First;
    RegionPtr<SupPR_EventElement> Last;
};
KOVA_LAYOUT_SIZE(SupPR_EventChain, 8);

// Event numbers.
enum : uint32_t {
    SUPPR_EVENT_NONE = 0, // to a receiver: nothing pending; never posted
    SUPPR_EVENT_DUMP = 1,
    SUPPR_EVENT_FORCE_PURGE = 2,
    SUPPR_EVENT_SOFT_PURGE = 3,
    SUPPR_EVENT_TERMINATE_SERVER = 4,
    SUPPR_EVENT_TRACE_CONTROL = 5,
    SUPPR_EVENT_COND_WAKEUP = 6,
    SUPPR_EVENT_CONSOLE = 12,
    SUPPR_EVENT_RESERVED = 5, // events below this have an element reserved in the task control area
    SUPPR_EVENT_COUNT = 14,   // valid events are 0 to 13
};

// Results of posting.
enum : uint32_t {
    SUPPR_EVENT_EINVAL = 0x1C200004u,     // no target, or an event number outside 1 to 13
    SUPPR_EVENT_PENDING = 0x1C200005u,    // that event (0 to 4) is already pending at the target
    SUPPR_EVENT_NO_STORAGE = 0x1C200006u, // no region storage for an element
    SUPPR_EVENT_NO_TASK = 0x1C200007u,    // no such task, or it could not be notified
};

// Posts event to the task whose application-server id is appSrvId. Returns 0, SUPPR_EVENT_NO_TASK (no task
// control area carries the id: nothing is allocated), or a result of SupPR_PostEventByTCA.
KOVA_EXPORT uint32_t SupPR_PostEvent(int32_t appSrvId, uint32_t data1, uint32_t event, uint32_t data2);
// Posts event to target and wakes its event responder. Takes the target's TCAMutex briefly (only tries it
// while this process writes a dump), so the caller must not hold it. Returns 0, SUPPR_EVENT_EINVAL,
// SUPPR_EVENT_PENDING, SUPPR_EVENT_NO_STORAGE or SUPPR_EVENT_NO_TASK; on SUPPR_EVENT_NO_TASK an element
// that never reached the target's queue is taken back (its reserved slot is free again), one that did stays
// queued for the target's next pass.
uint32_t SupPR_PostEventByTCA(TCA *target, uint32_t data1, uint32_t event, uint32_t data2);

// Makes tca's queue empty and its five reserved elements free; once, when the task control area is built.
void SupPR_CreateEventQueue(TCA *tca);
// Appends element to tca's queue. The caller holds tca's TCAMutex.
void SupPR_AddToEventQueue(TCA *tca, SupPR_EventElement *element);
// Takes this process's oldest pending event under its own TCAMutex (an empty queue is seen without it) and
// stores its number, Data2 and Data1; the element's reserved slot is free again, or its storage freed (a
// failed release abends the task, A57A).
// Event number 0 when nothing is pending (or the process has no task control area): the data outputs are
// then left alone. data2 and data1 may be null.
void SupPR_ReceiveEvent(uint32_t *event, uint32_t *data2, uint32_t *data1);
// Empties tca's queue at process end without locking: reserved elements become free, the others are freed.
void SupPR_TerminateEventQueue(TCA *tca);

// Chains of elements (a condition's waiters, a task's queue). The caller holds the lock that guards the
// chain. An inconsistent chain halts the region (U5701).
// Appends element at the end.
void SupPR_AddToChain(SupPR_EventChain *chain, SupPR_EventElement *element);
// Unlinks and returns the first element whose TaskId is taskId (0: the first element), or 0 (the chain is
// left as it was).
SupPR_EventElement *SupPR_TakeFromChain(SupPR_EventChain *chain, int32_t taskId);
// Unlinks element itself; 1 when it was on the chain, else 0.
int32_t SupPR_UnlinkFromChain(SupPR_EventChain *chain, SupPR_EventElement *element);
