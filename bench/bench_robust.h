// The bare side's stand-in for a region mutex: a robust process-shared mutex, as the region's system mutexes
// are, set up in place (region or task-shared storage, or this process's own) and taken and given back in
// pairs around the bare work.
#pragma once

#include <pthread.h>

namespace benchrobust {

inline void init(pthread_mutex_t *mutexes, int count) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    for (int i = 0; i < count; ++i)
        pthread_mutex_init(&mutexes[i], &attr);
    pthread_mutexattr_destroy(&attr);
}

inline void destroy(pthread_mutex_t *mutexes, int count) {
    for (int i = 0; i < count; ++i)
        pthread_mutex_destroy(&mutexes[i]);
}

// count lock and unlock pairs, one after the other; work runs inside the first.
template <typename Work> inline void pairs(pthread_mutex_t *mutexes, int count, Work &&work) {
    for (int i = 0; i < count; ++i) {
        pthread_mutex_lock(&mutexes[i]);
        if (i == 0) work();
        pthread_mutex_unlock(&mutexes[i]);
    }
}

} // namespace benchrobust
