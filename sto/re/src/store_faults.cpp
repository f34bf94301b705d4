// Allocation faults for tests (store_faults.h). Only the arming thread counts, so that the other threads of
// a test's process (and a forked child, whose thread id differs) allocate as usual.
#include "sto/re/store_faults.h"

#include <atomic>
#include <unistd.h>

uint32_t StoRE_FaultCountdown = 0;

namespace {

std::atomic<pid_t> armedThread{0}; // read by every thread while armed
uint32_t seen = 0;
bool fired = false;

} // namespace

KOVA_EXPORT int32_t StoRE_FaultCountThis(void) {
    if (gettid() != armedThread.load(std::memory_order_relaxed)) return 0;
    seen += 1;
    const uint32_t left = __atomic_load_n(&StoRE_FaultCountdown, __ATOMIC_RELAXED);
    if (left == 0) return 0;
    __atomic_store_n(&StoRE_FaultCountdown, left - 1, __ATOMIC_RELAXED);
    if (left != 1) return 0;
    fired = true;
    return 1;
}

KOVA_EXPORT void StoRE_FaultArm(uint32_t nth) {
    armedThread.store(nth != 0 ? gettid() : 0, std::memory_order_relaxed);
    seen = 0;
    fired = false;
    __atomic_store_n(&StoRE_FaultCountdown, nth, __ATOMIC_RELAXED);
}

KOVA_EXPORT int32_t StoRE_FaultFired(void) {
    return fired ? 1 : 0;
}

KOVA_EXPORT uint32_t StoRE_FaultSeen(void) {
    return seen;
}
