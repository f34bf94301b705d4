// What the dump files' writers share.
#pragma once

#include <cerrno>

namespace infdu {

// The errors after which a dump file's open, write or close is tried again after the back-off.
inline bool transient(int error) {
    return error == EINTR || error == EIO || error == EAGAIN || error == ENOSPC;
}

} // namespace infdu
