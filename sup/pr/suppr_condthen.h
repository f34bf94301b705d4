// A condition wait with work of the waiter's own done between the release of its mutex and its sleep.
#pragma once

#include "sup/pr/suppr_cond.h"

#include <cstdint>

// SupPR_DoCondTimedWait that calls released(arg) once the waiter is on the condition's queue and mutex is
// released, before it sleeps: for a caller with work to do outside its mutex before it waits (a wake-up of
// its own), which then takes the mutex once, not twice. Not called when the wait is refused (0 at once,
// mutex still held).
uint32_t SupPR_DoCondTimedWaitThen(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout,
                                   SupPR_EventElement *element, void (*released)(void *), void *arg);
// SupPR_DoCondTimedWaitThen without a time limit that leaves mutex given up: for a waiter whose predicate
// its waker writes under mutex before it takes the element, so that the waiter, once woken, reads it without
// mutex (an acquire load) and takes mutex only when it finds it still false. A refused wait gives mutex up
// and calls released(arg) all the same.
void SupPR_DoCondWaitThenOpen(SupPR_Cond *cond, SupPR_Mutex *mutex, SupPR_EventElement *element,
                              void (*released)(void *), void *arg);
