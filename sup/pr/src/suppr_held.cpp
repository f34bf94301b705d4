// The region mutexes a thread holds (suppr_held.h). Plain thread-local stores: no allocation, no lock.
#include "sup/pr/src/suppr_held.h"

#include "sup/os/supos_mutex.h"

__thread const SupPR_Mutex *suppr::HeldStack[suppr::kHeldMax] __attribute__((tls_model("initial-exec")));
__thread int suppr::HeldDepth __attribute__((tls_model("initial-exec"))) = 0;

namespace {

__thread int tNoFlush __attribute__((tls_model("initial-exec"))) = 0;

// Drops what the thread no longer holds from the top. A null entry stands for a mutex held past the kept
// depth whose place moved down (not known: held).
void prune() {
    using namespace suppr;
    while (HeldDepth > 0 && HeldDepth <= kHeldMax && HeldStack[HeldDepth - 1] != nullptr &&
           !SupOS_MutexHeldByCaller(HeldStack[HeldDepth - 1]))
        --HeldDepth;
}

} // namespace

void suppr::NoteHeldDeep(const SupPR_Mutex *mutex) {
    // Mutexes that left another way fill the kept depth too: drop those first.
    prune();
    if (HeldDepth < kHeldMax) HeldStack[HeldDepth] = mutex;
    ++HeldDepth;
}

void suppr::NoteUnlockedInside(const SupPR_Mutex *mutex) {
    if (HeldDepth == 0) return;
    const int kept = HeldDepth < kHeldMax ? HeldDepth : kHeldMax;
    int unknown = -1; // the innermost null entry
    for (int i = kept - 1; i >= 0; --i) {
        if (HeldStack[i] == mutex) {
            for (int j = i; j + 1 < kept; ++j)
                HeldStack[j] = HeldStack[j + 1];
            // The kept top moves down: past the kept depth, the mutex now in its place is not known.
            if (HeldDepth > kHeldMax) HeldStack[kHeldMax - 1] = nullptr;
            --HeldDepth;
            return;
        }
        if (unknown < 0 && HeldStack[i] == nullptr) unknown = i;
    }
    // One nested past the kept depth, one whose place is not known, or one the thread did not take itself.
    if (HeldDepth > kHeldMax) {
        --HeldDepth;
    } else if (unknown >= 0) {
        for (int j = unknown; j + 1 < kept; ++j)
            HeldStack[j] = HeldStack[j + 1];
        --HeldDepth;
    }
}

bool suppr::HoldsAny() {
    prune();
    return HeldDepth > 0;
}

const SupPR_Mutex *suppr::InnermostHeld() {
    prune();
    return HeldDepth > 0 && HeldDepth <= kHeldMax ? HeldStack[HeldDepth - 1] : nullptr;
}

suppr::NoLineFlush::NoLineFlush() {
    ++tNoFlush;
}
suppr::NoLineFlush::~NoLineFlush() {
    --tNoFlush;
}

bool suppr::LineFlushAllowed() {
    return tNoFlush == 0;
}

KOVA_EXPORT bool SupPR_ThreadHoldsMutex(void) {
    return suppr::HoldsAny();
}
