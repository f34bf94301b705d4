// Anonymous pipes: pipe2 ends and a robust process-private mutex per pipe. The check holds the lock only
// while it asks the read end for its byte count (FIONREAD); the wait polls both read ends, so data written
// after a check found the pipe empty still ends the wait.
#include "sup/os/supos_anonpipe.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Milliseconds from a seconds-and-microseconds time-out, in 64 bits, clamped to what poll takes.
int32_t toMilliseconds(const SupOS_PipeTimeout *timeout) {
    if (timeout == nullptr) return -1;
    int64_t ms;
    if (timeout->Seconds != 0)
        ms = int64_t(timeout->Seconds) * 1000 + timeout->Microseconds / 1000;
    else
        ms = timeout->Microseconds != 0 ? 1 : 0;
    if (ms < 0) return 0;
    return ms > INT_MAX ? INT_MAX : int32_t(ms);
}

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the lock within ms (-1 no limit): 0, ETIMEDOUT, EOWNERDEAD (taken, made consistent) or an errno.
int lockWithin(pthread_mutex_t *lock, int32_t ms) {
    int rc;
    if (ms < 0) {
        rc = pthread_mutex_lock(lock);
    } else if (ms == 0) {
        rc = pthread_mutex_trylock(lock);
        if (rc == EBUSY) rc = ETIMEDOUT;
    } else {
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += long(ms % 1000) * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        rc = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &until);
    }
    if (rc == EOWNERDEAD) pthread_mutex_consistent(lock);
    return rc;
}

// Polls the read ends for ms (-1 no limit), again after a signal with the time left.
int32_t pollEnds(SupOS_PipeRecord *first, SupOS_PipeRecord *second, int32_t ms) {
    pollfd fds[2] = {{first->ReadHandle, POLLIN, 0},
                     {second != nullptr ? second->ReadHandle : -1, POLLIN, 0}};
    const int64_t end = ms < 0 ? 0 : nowMs() + ms;
    for (;;) {
        const int n = poll(fds, second != nullptr ? 2 : 1, ms);
        if (n > 0) return fds[0].revents != 0 ? SUPOS_PIPE_FIRST : SUPOS_PIPE_SECOND;
        if (n == 0) return SUPOS_PIPE_TIMEOUT;
        if (errno != EINTR) return SUPOS_PIPE_FAILED;
        if (ms >= 0) {
            const int64_t left = end - nowMs();
            ms = left > 0 ? int32_t(left) : 0;
        }
    }
}

} // namespace

KOVA_EXPORT int32_t SupOS_PipeCreate(SupOS_PipeRecord *record) {
    if (record == nullptr) return EINVAL;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    auto *lock = new (std::nothrow) pthread_mutex_t;
    pthread_mutexattr_t attr;
    int rc = lock == nullptr ? ENOMEM : pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        if (rc == 0) rc = pthread_mutex_init(lock, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0) {
        delete lock;
        close(ends[0]);
        close(ends[1]);
        return rc;
    }
    record->ReadHandle = ends[0];
    record->WriteHandle = ends[1];
    record->Lock = lock;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_PipeWrite(SupOS_PipeRecord *record, const void *buffer, uint32_t length) {
    if (record == nullptr || record->Lock == nullptr) return 0;
    const int rc = lockWithin(record->Lock, -1);
    if (rc != 0 && rc != EOWNERDEAD) return 0;
    ssize_t n;
    do {
        n = write(record->WriteHandle, buffer, length);
    } while (n < 0 && errno == EINTR);
    pthread_mutex_unlock(record->Lock);
    return n < 0 ? 0 : uint32_t(n);
}

KOVA_EXPORT uint32_t SupOS_PipeRead(SupOS_PipeRecord *record, void *buffer, uint32_t length) {
    if (record == nullptr) return 0;
    ssize_t n;
    do {
        n = read(record->ReadHandle, buffer, length);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : uint32_t(n);
}

KOVA_EXPORT void SupOS_PipeClose(SupOS_PipeRecord *record) {
    if (record == nullptr) return;
    if (record->ReadHandle >= 0) close(record->ReadHandle);
    if (record->WriteHandle >= 0) close(record->WriteHandle);
    if (record->Lock != nullptr) {
        pthread_mutex_destroy(record->Lock);
        delete record->Lock;
    }
    record->ReadHandle = record->WriteHandle = -1;
    record->Lock = nullptr;
}

KOVA_EXPORT int32_t SupOS_PipePeek(SupOS_PipeRecord *record, int32_t milliseconds) {
    if (record == nullptr || record->Lock == nullptr) return SUPOS_PIPE_FAILED;
    const int rc = lockWithin(record->Lock, milliseconds);
    if (rc == ETIMEDOUT) return SUPOS_PIPE_TIMEOUT;
    if (rc == EOWNERDEAD) {
        pthread_mutex_unlock(record->Lock);
        return SUPOS_PIPE_ABANDONED;
    }
    if (rc != 0) return SUPOS_PIPE_FAILED;
    int waiting = 0;
    const bool asked = ioctl(record->ReadHandle, FIONREAD, &waiting) == 0;
    pthread_mutex_unlock(record->Lock);
    if (!asked) return SUPOS_PIPE_FAILED;
    return waiting > 0 ? SUPOS_PIPE_FIRST : SUPOS_PIPE_EMPTY;
}

KOVA_EXPORT void SupOS_PipeWait(SupOS_PipeRecord *first, SupOS_PipeRecord *second, int32_t two,
                                const SupOS_PipeTimeout *timeout, int32_t *result) {
    if (result == nullptr) return;
    const int32_t ms = toMilliseconds(timeout);
    if (first == nullptr || (two != 0 && second == nullptr)) {
        *result = SUPOS_PIPE_FAILED;
        return;
    }
    if (two != 0 && SupOS_PipePeek(second, ms) != SUPOS_PIPE_EMPTY) {
        *result = SUPOS_PIPE_SECOND;
        return;
    }
    const int32_t check = SupOS_PipePeek(first, ms);
    if (check != SUPOS_PIPE_EMPTY) {
        *result = check;
        return;
    }
    *result = pollEnds(first, two != 0 ? second : nullptr, ms);
}
