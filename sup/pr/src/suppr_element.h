// Event elements' storage: the one place that takes them from region storage and gives them back, so that a
// waiter, a waker, a poster and a receiver all dispose of an element the same way.
#pragma once

#include "sup/pr/suppr_event.h"

#include <cstdint>

// A zeroed element of region storage tagged "QMV56EVL" (Static 0), or null when there is no room.
SupPR_EventElement *suppr_AllocEventElement(void);
// Disposes of an element nobody links to any more: one inside another record (Static set) is zeroed with
// Static set again; one of region storage is freed. Returns 0 or the storage manager's failure code (the
// caller decides what a failure means).
uint32_t suppr_ReleaseEventElement(SupPR_EventElement *element);
