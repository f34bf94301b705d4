// Event elements' storage: the one place that takes them from region storage and gives them back, so that a
// waiter, a waker, a poster and a receiver all dispose of an element the same way.
#pragma once

#include "sup/pr/suppr_event.h"

#include <cstdint>

// Direct hand-over: a waiter whose token (Data2) carries SUPPR_DIRECT_WAITER sleeps on its element's
// EventNumber, a word of region memory, while it holds SUPPR_EVENT_COND_WAKEUP. A waker that has taken the
// element off the chain stores SUPPR_ELEMENT_HANDED there and wakes the word: the element is the waiter's
// from that store on, and no event is posted. Such a token still names the wait block for event 6.
constexpr uint32_t SUPPR_DIRECT_WAITER = 0x80000000u;
constexpr uint32_t SUPPR_ELEMENT_HANDED = 0x80000006u;
// In Static of an element inside another record: its direct waiter is asleep in the kernel (or about to
// be), so a hand-over has to wake the word. A waiter still looking at the word needs no system call. An
// element of region storage carries no such mark: its hand-over always wakes, since the waiter may free it
// as soon as it is handed.
constexpr uint32_t SUPPR_ELEMENT_ASLEEP = 0x2u;

// A zeroed element of region storage tagged "QMV56EVL" (Static 0), or null when there is no room.
SupPR_EventElement *suppr_AllocEventElement(void);
// Disposes of an element nobody links to any more: one inside another record (Static set) is zeroed with
// Static set again; one of region storage is freed. Returns 0 or the storage manager's failure code (the
// caller decides what a failure means).
uint32_t suppr_ReleaseEventElement(SupPR_EventElement *element);
