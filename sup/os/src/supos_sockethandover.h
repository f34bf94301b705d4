// The socket hand-over with an explicit wait, for the exported calls and for tests that cannot wait for
// the full SUPOS_SOCKET_WAIT_MS.
#pragma once

#include <cstdint>

namespace supos_socket {

// SupOS_TakeSocket and SupOS_GiveSocket, waiting at most waitMs milliseconds for the other side.
int32_t take(int32_t processId, int32_t socket, int32_t waitMs);
int32_t give(int32_t socket, int32_t processId, int32_t waitMs);

} // namespace supos_socket
