// The check of a client that failed a call, until control requests to clients are built: nothing is marked,
// so the next call to the terminal tries its client again.
#include "ter/sh/tersh_client.h"

KOVA_EXPORT uint32_t TerSH_CheckTerminal(const char *) {
    KOVA_NOT_BUILT("TerSH_CheckTerminal");
    return 0;
}
