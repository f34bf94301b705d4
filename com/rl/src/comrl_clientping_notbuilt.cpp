// The ping of one RPC client until the listener holds its clients: none is known, so each is taken to be
// there and nothing of it is cleaned up.
#include "com/rl/comrl.h"

KOVA_EXPORT int32_t ComRL_PingClientWithId(const uint8_t *) {
    KOVA_NOT_BUILT("ComRL_PingClientWithId");
    return 1;
}
