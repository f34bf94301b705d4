// Socket hand-over: a region process takes over a socket that another process of the region opened. Both
// sides act: the giver sends the descriptor, the taker receives it, over a Unix socket that only the taker's
// process listens on, and each side checks by kernel credentials that the other is the expected process of
// its own user (or root). Neither waits longer than SUPOS_SOCKET_WAIT_MS for the other.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define SUPOS_SOCKET_WAIT_MS 30000 // how long either side waits for the other

// Takes over the socket that process processId holds as descriptor socket and gives it to the calling
// process as a new, inheritable descriptor of the same open socket; waits until that process gives it
// (SupOS_GiveSocket). Returns the new descriptor, never 0 (0 means "no socket": a descriptor that lands on 0
// is moved up). 0 on any failure (bad arguments, the process ended, it never gave the socket in time, it is
// of another user), with a symptom record. Takes of one process are served one at a time.
KOVA_EXPORT int32_t SupOS_TakeSocket(int32_t processId, int32_t socket);
// Gives the caller's socket descriptor to process processId, which takes it with SupOS_TakeSocket; waits
// until that process has it. The caller keeps its own descriptor and closes it when it likes. Returns 1 once
// the taker has the socket; 0 on any failure (not a socket, the process ended, it did not take the socket in
// time, it is not that process or of another user), with a symptom record.
KOVA_EXPORT int32_t SupOS_GiveSocket(int32_t socket, int32_t processId);
