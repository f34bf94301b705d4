// Internal to the region-mutex code: the region mutexes the calling thread holds, kept by the thread itself
// (the innermost last), so that the lock-order record knows what a lock waits under and the error log knows
// whether a line for a queue may be written now. A mutex that left the thread another way (an abend's
// recovery, a dead holder's release) is dropped when it is looked at. Deeper nesting than the kept depth is
// counted, not kept.
#pragma once

#include "sup/pr/suppr_mutex.h"

namespace suppr {

// The calling thread holds mutex now (a lock or a try-lock that took it).
void NoteHeld(const SupPR_Mutex *mutex);
// The calling thread let mutex go: true when it holds no region mutex after it (SupPR_ThreadHoldsMutex).
bool NoteUnlocked(const SupPR_Mutex *mutex);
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
