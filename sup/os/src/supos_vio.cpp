// Vector reads and writes as a loop of single transfers, one per buffer, and the pipe peek. A short
// transfer ends the loop: the caller sees the total so far and knows where the data stopped. A socket's
// gather write is one send, so that a message of several buffers leaves as one segment and wakes its
// reader once.
#include "sup/os/supos_vio.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One transfer of the loop: the bytes moved, or -1 with errno.
using Transfer = ssize_t (*)(int fd, void *buffer, size_t length);

ssize_t readOne(int fd, void *buffer, size_t length) {
    return read(fd, buffer, length);
}
ssize_t writeOne(int fd, void *buffer, size_t length) {
    return write(fd, buffer, length);
}
// A count below 0, or buffers missing: EINVAL.
bool badVector(const struct iovec *vector, int32_t count) {
    if (count >= 0 && (count == 0 || vector != nullptr)) return false;
    errno = EINVAL;
    return true;
}

ssize_t transferAll(int fd, const struct iovec *vector, int32_t count, Transfer transfer) {
    if (badVector(vector, count)) return -1;
    ssize_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        const size_t length = vector[i].iov_len;
        if (length == 0) continue;
        ssize_t n;
        do {
            n = transfer(fd, vector[i].iov_base, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return -1;
        total += n;
        if (static_cast<size_t>(n) < length) break;
    }
    return total;
}

} // namespace

KOVA_EXPORT ssize_t SupOS_readv(int fd, const struct iovec *vector, int32_t count) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %d)", fd, static_cast<const void *>(vector), count);
    ssize_t result = transferAll(fd, vector, count, readOne);
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT ssize_t SupOS_writev(int fd, const struct iovec *vector, int32_t count) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %d)", fd, static_cast<const void *>(vector), count);
    ssize_t result = transferAll(fd, vector, count, writeOne);
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT ssize_t SupOS_SocketWriteV(int socket, const struct iovec *vector, int32_t count) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %d)", socket, static_cast<const void *>(vector), count);
    ssize_t result = -1;
    if (!badVector(vector, count)) {
        msghdr m{};
        m.msg_iov = const_cast<iovec *>(vector);
        m.msg_iovlen = size_t(count);
        // A peer that has gone must give EPIPE, not a signal that ends the process.
        do {
            result = sendmsg(socket, &m, MSG_NOSIGNAL);
        } while (result < 0 && errno == EINTR);
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT int32_t SupOS_peek(int fd) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", fd);
    int waiting = 0;
    int32_t result = ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
    INFTR_EXIT_VALUE(result, 0);
    return result;
}
