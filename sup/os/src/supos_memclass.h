// Moving an application server's memory share lock between its holder classes around work that must run
// with region memory attached (or detached): the one form every caller of this module uses.
#pragma once

#include <cstdint>

namespace supos {

// Releases the memory share lock and takes it again for holderClass (SUPPR_SHARELOCK_ATTACH while region
// code runs, SUPPR_SHARELOCK_DETACH otherwise) with the attach callback; a process whose region memory stays
// attached for good takes the permanent-attach form instead. The attach result is left in
// SupPR_MemUpcallParameter.AttachResult. Runs on the thread that holds the lock.
void moveMemoryShareLock(int32_t holderClass);

} // namespace supos
