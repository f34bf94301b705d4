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
