// Internal to the region-mutex code: the record of the lock order a process takes, for the lock check
// (scripts/check-locks.py --order). With KOVA_LOCK_ORDER_DIR naming a directory, each process writes every
// pair (the innermost mutex its thread holds, suppr_held.h, and the mutex a lock then waits for) once to a
// file of its own there, "lockorder.PID", one "HELD TAKEN" line of signatures a pair, written before the
// wait, so that a deadlock's pair is on record too. A try-lock waits for nothing: it is held but is no pair
// of its own. Built with the contracts (every build but Release); without the setting it costs a test of
// one word.
#pragma once

#include "sup/pr/suppr_mutex.h"

namespace suppr {

#ifdef KOVA_CONTRACTS
// The calling thread is about to wait for mutex.
void NoteTaking(const SupPR_Mutex *mutex);
#else
inline void NoteTaking(const SupPR_Mutex *) {}
#endif

} // namespace suppr
