// Region condition variables: records in region memory that threads of any region process wait on and
// signal. A waiter queues a 32-byte element on the condition's chain; a waker posts it as event 6 to the
// waiting task's process, whose event responder wakes the thread.
#pragma once

#include "sup/os/kovabase.h"
#include "sup/pr/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct SupPR_EventElement;

// First and last element of a chain; both 0 when it is empty.
struct SupPR_EventChain {
    RegionPtr<SupPR_EventElement> First;
    RegionPtr<SupPR_EventElement> Last;
};

struct SupPR_Cond {
    SupPR_Mutex Mutex; // crucial, "QMV5601M"
    SupPR_EventChain Chain;
};
KOVA_LAYOUT_SIZE(SupPR_Cond, 68);
KOVA_LAYOUT_AT(SupPR_Cond, Chain.First, 60);
KOVA_LAYOUT_AT(SupPR_Cond, Chain.Last, 64);

// Makes the chain empty and initialises the condition's mutex.
KOVA_EXPORT void SupPR_CondInit(SupPR_Cond *cond);
// Ends a condition nobody waits on (the region halts otherwise).
KOVA_EXPORT void SupPR_CondTerminate(SupPR_Cond *cond);
