// Killing a region server at an arbitrary point of its work, short of one the region itself answers with a
// halt: the death of a crucial region mutex's holder stops the whole region by design. Stopping one where
// it holds nothing the region would wait for.
#pragma once

#include <sys/types.h>

namespace kovatest {

// Stops server pid, reads its region mutex chains from its own memory and kills it with SIGKILL when it
// holds no crucial region mutex; otherwise lets it go on and tries again, up to a bound. True when killed.
bool killOutsideCrucialHolds(pid_t pid);
// Stops server pid (SIGSTOP), every thread of it, where it holds no region mutex but its task's in-region
// lock (which only its own thread waits for), so that the region goes on around it; otherwise lets it go on
// and tries again, up to a bound. True when it is left stopped.
bool stopOutsideHolds(pid_t pid);
// The same for the region's main process, the control area's address read from the arguments of child, a
// process of the region that region control started.
bool stopMainOutsideHolds(pid_t main, pid_t child);

} // namespace kovatest
