// The task's claim on its region code (tasta_inregion.h): one word, compare-and-swap, no region mutex.
#include "tas/ta/tasta_inregion.h"
#include "tas/ta/tasta.h"

#include "platform/toolkit/ombrix.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <ctime>
#include <sched.h>

namespace {

// The calling thread's depth of claims; read only while the word names the thread.
__thread uint32_t tDepth __attribute__((tls_model("initial-exec"))) = 0;

std::atomic_ref<uint32_t> word(TCA *tca) {
    return std::atomic_ref<uint32_t>(tca->InRegionOwner);
}

bool tryTake(TCA *tca, uint32_t self) {
    uint32_t expected = 0;
    if (word(tca).compare_exchange_strong(expected, self, std::memory_order_acq_rel)) {
        tDepth = 1;
        return true;
    }
    if (expected != self) return false;
    ++tDepth;
    return true;
}

void release(TCA *tca, uint32_t self) {
    if (word(tca).load(std::memory_order_relaxed) != self) return;
    if (tDepth > 1) {
        --tDepth;
        return;
    }
    tDepth = 0;
    uint32_t expected = self;
    word(tca).compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

} // namespace

// Every command's entry and exit: the thread is asked once. Region code or not is a state, not a level: an
// entry that finds the claim its own (a program entered in region code, the return from a program) takes it
// no deeper, and the way out gives it back whole, so that application code always runs with the claim free.
KOVA_EXPORT void TasTA_SetState(int32_t state) {
    TCA *tca = TasTA_TheTCA != nullptr ? TasTA_TheTCA : TasTA_MyTCA();
    const uint32_t self = drav_ThreadSelf();
    if (tca->TaskThread != self) return;
    uint32_t expected = state == 0 ? 0 : self;
    if (word(tca).compare_exchange_strong(expected, state == 0 ? self : 0, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
        tDepth = state == 0 ? 1 : 0;
    tca->Task.CodeState = state;
}

KOVA_EXPORT int32_t TasTA_TryClaimRegionCode(TCA *tca) {
    return tryTake(tca, drav_ThreadSelf()) ? 1 : 0;
}

KOVA_EXPORT void TasTA_ClaimRegionCode(TCA *tca) {
    const uint32_t self = drav_ThreadSelf();
    // Another thread holds it only to end the task or the process: rare, and then for long.
    for (unsigned round = 0; !tryTake(tca, self); ++round) {
        if (round < 64) {
            sched_yield();
        } else {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
}

KOVA_EXPORT void TasTA_ReleaseRegionCode(TCA *tca) {
    release(tca, drav_ThreadSelf());
}

KOVA_EXPORT void TasTA_EndRegionCode(TCA *tca) {
    const uint32_t self = drav_ThreadSelf();
    uint32_t expected = self;
    if (word(tca).compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed))
        tDepth = 0;
}

KOVA_EXPORT void TasTA_SeizeRegionCode(TCA *tca) {
    const uint32_t self = drav_ThreadSelf();
    if (word(tca).exchange(self, std::memory_order_acq_rel) != self) tDepth = 1;
}

KOVA_EXPORT bool TasTA_RegionCodeIsMine(const TCA *tca) {
    return word(const_cast<TCA *>(tca)).load(std::memory_order_relaxed) == drav_ThreadSelf();
}
