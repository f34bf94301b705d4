// The least of the transaction programs' registration until the peer-to-peer gateways and the SNA attach
// manager exist: nothing is configured to offer a transaction to, so there is nothing to do, and both
// answer 0 as they always do.
#include "com/su/comsu.h"

KOVA_EXPORT uint32_t ComSU_AddSNATPN(const char *, void *) {
    KOVA_NOT_BUILT("ComSU_AddSNATPN");
    return 0;
}

KOVA_EXPORT uint32_t ComSU_DeleteSNATPN(const char *, void *) {
    KOVA_NOT_BUILT("ComSU_DeleteSNATPN");
    return 0;
}
