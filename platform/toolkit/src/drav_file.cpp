// The toolkit's file calls over POSIX descriptors: read-only opens of existing files, their size and
// positioned reads. An interrupted or momentarily refused call is reported as transient so that the caller's
// back-off retries it.
#include "platform/toolkit/ombrix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local int lastError = 0;

drav_status_t failure() {
    lastError = errno;
    if (errno == EINTR || errno == EAGAIN) return DRAV_STATUS_TRANSIENT;
    return DRAV_STATUS_FILE_ERROR;
}

} // namespace

OMBRIX_EXPORT drav_status_t drav_Open(const char *path, int32_t mode, int32_t *handle) {
    if (path == nullptr || handle == nullptr || mode != DRAV_OPEN_READ) return DRAV_STATUS_INVALID;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return failure();
    *handle = fd;
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_FileGetSize(int32_t handle, uint64_t *size) {
    if (size == nullptr) return DRAV_STATUS_INVALID;
    struct stat st;
    if (::fstat(handle, &st) != 0) return failure();
    *size = uint64_t(st.st_size);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_Read(int32_t handle, uint64_t offset, void *buffer, uint32_t length,
                                      uint32_t *done) {
    if (buffer == nullptr || done == nullptr) return DRAV_STATUS_INVALID;
    *done = 0;
    const ssize_t n = ::pread(handle, buffer, length, off_t(offset));
    if (n < 0) return failure();
    *done = uint32_t(n);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_Close(int32_t handle) {
    // close(2) is not retried on Linux: the descriptor is gone whatever it answers.
    return ::close(handle) == 0 ? DRAV_OK : failure();
}

OMBRIX_EXPORT int32_t drav_FileGetError(void) {
    return lastError;
}
