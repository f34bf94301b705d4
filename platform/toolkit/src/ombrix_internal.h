// What the toolkit's files share: futex calls for the mutex, and the conversion of toolkit intervals.
#pragma once

#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ombrix {

inline long futex_wait(volatile uint32_t *word, uint32_t expected) {
    return syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
inline long futex_wake(volatile uint32_t *word, int count) {
    return syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// A relative {seconds, microseconds} as a timespec; a negative interval counts as 0 and microseconds past a
// second carry into the seconds. False for drav_alarmMaxTime and beyond: no limit.
inline bool to_timespec(const drav_Time &interval, struct timespec *out) {
    if (interval.tv_sec > drav_alarmMaxTime.tv_sec ||
        (interval.tv_sec == drav_alarmMaxTime.tv_sec && interval.tv_usec >= drav_alarmMaxTime.tv_usec))
        return false;
    int64_t usec = static_cast<int64_t>(interval.tv_sec) * 1000000 + interval.tv_usec;
    if (usec < 0) usec = 0;
    out->tv_sec = static_cast<time_t>(usec / 1000000);
    out->tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    return true;
}

// The calling thread's kernel id, kept per thread by the toolkit itself: mutexes, thread bindings and
// drav_ThreadSelf ask for it at every step, and the threads package's own copy is a call into another
// library away. A forked child's thread has an id of its own: the fork handler forgets the parent's.
extern thread_local constinit pid_t selfTid __attribute__((tls_model("initial-exec")));
pid_t learnThreadId();
inline pid_t thread_id() {
    const pid_t t = selfTid;
    return t != 0 ? t : learnThreadId();
}

} // namespace ombrix
