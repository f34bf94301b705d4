// Killing a region server at an arbitrary point of its work, short of one the region itself answers with a
// halt: the death of a crucial region mutex's holder stops the whole region by design.
#pragma once

#include <sys/types.h>

namespace kovatest {

// Stops server pid, reads its region mutex chains from its own memory and kills it with SIGKILL when it
// holds no crucial region mutex; otherwise lets it go on and tries again, up to a bound. True when killed.
bool killOutsideCrucialHolds(pid_t pid);

} // namespace kovatest
