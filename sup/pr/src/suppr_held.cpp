// The region mutexes a thread holds (suppr_held.h). Plain thread-local stores: no allocation, no lock.
#include "sup/pr/src/suppr_held.h"

#include "sup/os/supos_mutex.h"

namespace suppr_held {

constexpr int kHeldMax = 32;

// Every lock and unlock reads and writes them: the initial-exec model reaches them without a call to
// __tls_get_addr (the region library is always loaded with its process).
__thread const SupPR_Mutex *tHeld[kHeldMax] __attribute__((tls_model("initial-exec")));
__thread int tDepth __attribute__((tls_model("initial-exec"))) = 0;
__thread int tNoFlush __attribute__((tls_model("initial-exec"))) = 0;

// Drops what the thread no longer holds from the top.
void prune() {
    while (tDepth > 0 && tDepth <= kHeldMax && !SupOS_MutexHeldByCaller(tHeld[tDepth - 1]))
        --tDepth;
}

// Whether the thread holds a region mutex.
bool holdsAny() {
    prune();
    return tDepth > 0;
}

} // namespace suppr_held

using namespace suppr_held;

void suppr::NoteHeld(const SupPR_Mutex *mutex) {
    if (tDepth < kHeldMax) tHeld[tDepth] = mutex;
    ++tDepth;
}

bool suppr::NoteUnlocked(const SupPR_Mutex *mutex) {
    if (tDepth == 0) return true;
    const int kept = tDepth < kHeldMax ? tDepth : kHeldMax;
    for (int i = kept - 1; i >= 0; --i)
        if (tHeld[i] == mutex) {
            for (int j = i; j + 1 < kept; ++j)
                tHeld[j] = tHeld[j + 1];
            --tDepth;
            // Nothing left: the answer whether the entry is stale or not, so the look at the system mutex
            // waits for the next lock's prune.
            if (tDepth == 0) return true;
            return !holdsAny();
        }
    // One nested past the kept depth, or one the thread did not take itself.
    if (tDepth > kHeldMax) --tDepth;
    return !holdsAny();
}

const SupPR_Mutex *suppr::InnermostHeld() {
    prune();
    return tDepth > 0 && tDepth <= kHeldMax ? tHeld[tDepth - 1] : nullptr;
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
    return holdsAny();
}
