// Named pipes (the trace-control pipe): FIFOs in the region directory. The server end is made with the
// region's rights and opened for reading and writing, so that its reader never sees end of file while
// writers come and go; a client end opens an existing FIFO and never waits for the other side.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Opens pipe name. Server (server nonzero): creates the FIFO (mode 0660, the region's group) or, when it
// exists as a FIFO of the region's user open to nobody else, opens it; another user's FIFO, or one open to
// others, is replaced by a new one; anything else at that name fails with EEXIST. Client: opens the existing
// FIFO for reading (read nonzero) or writing; a write end without a reader fails with ENXIO, a name that is
// not a FIFO with EINVAL. mode is not used. *handle receives the descriptor (-1 on failure), *error 0 or the
// system error number.
KOVA_EXPORT void SupOS_NamedPipeOpen(const char *name, int32_t server, int32_t read, int32_t mode,
                                     int32_t *handle, int32_t *error);
KOVA_EXPORT void SupOS_NamedPipeClose(int32_t handle, int32_t *error);
// Writes all length bytes (a write of at most PIPE_BUF bytes is not mixed with other writers'); *written the
// bytes written. A pipe without a reader gives EPIPE, never the signal.
KOVA_EXPORT void SupOS_NamedPipeWrite(int32_t handle, const void *buffer, uint32_t length, uint32_t *written,
                                      int32_t *error);
// Reads what is there, at most length bytes, waiting while there is nothing; *read 0 means no writer is left
// (a client end). Requests are NUL-terminated, and one read may hold more than one.
KOVA_EXPORT void SupOS_NamedPipeRead(int32_t handle, void *buffer, uint32_t length, uint32_t *read,
                                     int32_t *error);
