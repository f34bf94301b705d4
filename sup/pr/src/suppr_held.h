// Internal to the region-mutex code: the region mutexes the calling thread holds, kept by the thread itself
// (the innermost last), so that the lock-order record knows what a lock waits under and the error log knows
// whether a line for a queue may be written now. A mutex that left the thread another way (an abend's
// recovery, a dead holder's release) is dropped when it is looked at. Deeper nesting than the kept depth is
// counted, not kept.
#pragma once

#include "sup/pr/suppr_mutex.h"

namespace suppr {

constexpr int kHeldMax = 32;
// Every lock and unlock reads and writes them: the initial-exec model reaches them without a call to
// __tls_get_addr (the region library is always loaded with its process).
extern __thread const SupPR_Mutex *HeldStack[kHeldMax] __attribute__((tls_model("initial-exec")));
extern __thread int HeldDepth __attribute__((tls_model("initial-exec")));

// The rare roads of the two below: the kept depth full, or a mutex let go that is not the innermost.
void NoteHeldDeep(const SupPR_Mutex *mutex);
void NoteUnlockedInside(const SupPR_Mutex *mutex);

// The calling thread holds mutex now (a lock or a try-lock that took it).
inline void NoteHeld(const SupPR_Mutex *mutex) {
    const int depth = HeldDepth;
    if (__builtin_expect(depth >= kHeldMax, 0)) return NoteHeldDeep(mutex);
    HeldStack[depth] = mutex;
    HeldDepth = depth + 1;
}
// The calling thread let mutex go. Whether it still holds one is not looked at here: that costs a look at
// each mutex kept, and only a thread with lines kept for the error log asks (HoldsAny).
inline void NoteUnlocked(const SupPR_Mutex *mutex) {
    const int depth = HeldDepth;
    if (__builtin_expect(depth > 0 && depth <= kHeldMax && HeldStack[depth - 1] == mutex, 1)) {
        HeldDepth = depth - 1;
        return;
    }
    NoteUnlockedInside(mutex);
}
// Whether the calling thread holds a region mutex (SupPR_ThreadHoldsMutex); what it no longer holds is
// dropped from the top first.
bool HoldsAny();
// The innermost region mutex the calling thread holds, or null; one beyond the kept depth is not known
// (null too).
const SupPR_Mutex *InnermostHeld();

// While one lives, the thread's last unlock writes no kept line: a condition wait gives its caller's mutex
// up and takes the condition's, inside its wait.
class NoLineFlush {
  public:
    NoLineFlush();
    ~NoLineFlush();
    NoLineFlush(const NoLineFlush &) = delete;
    NoLineFlush &operator=(const NoLineFlush &) = delete;
};
// Whether the thread's last unlock may write the lines it kept.
bool LineFlushAllowed();

} // namespace suppr
