// Vector reads and writes on descriptors and sockets, one call per buffer, and the count of bytes waiting to
// be read on a descriptor.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>

// Each transfers the buffers in order, one call per buffer: the total of all buffers, or the total so far
// when a transfer comes up short, or -1 when a transfer fails (errno set). Buffers of length 0 are passed
// over; count 0 gives 0. Interrupted calls are repeated.
KOVA_EXPORT ssize_t SupOS_readv(int fd, const struct iovec *vector, int32_t count);
KOVA_EXPORT ssize_t SupOS_writev(int fd, const struct iovec *vector, int32_t count);
// The same with socket sends. A peer that has gone gives -1 with EPIPE; it never raises SIGPIPE.
KOVA_EXPORT ssize_t SupOS_SocketWriteV(int socket, const struct iovec *vector, int32_t count);

// The number of bytes waiting to be read on fd (pipe, socket or terminal), or -1.
KOVA_EXPORT int32_t SupOS_peek(int fd);
