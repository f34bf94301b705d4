// The retry loop of a file call that fails for a transient reason, over SupER_SleepOnTransientError.
#pragma once

#include "sup/er/super.h"

#include <cerrno>
#include <cstdint>

// Retries call (true when it succeeded) while it fails with EAGAIN, EINTR, EIO or ENOSPC, sleeping one second
// between tries: 0, the errno of another failure, or -1 when the task's retry time was used up.
template <typename F> int SupER_RetryTransient(F call) {
    uint32_t tries = 0;
    int32_t timer[2] = {};
    for (;;) {
        if (call()) return 0;
        const int err = errno;
        if (err != EAGAIN && err != EINTR && err != EIO && err != ENOSPC) return err;
        if (SupER_SleepOnTransientError(1, &tries, timer) != QMV_OK) return -1;
    }
}
