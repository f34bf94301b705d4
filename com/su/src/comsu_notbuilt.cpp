// Intersystem communication support: bodies of the calls other modules make before this module is built.
#include "com/su/comsu.h"

// Nothing checks or prepares a connection yet: each is accepted as it is, in state 0, with no mutex or
// condition of its own, so a delete has nothing to end.
KOVA_EXPORT uint32_t ComSU_AddSystem(const char *, void *) {
    KOVA_NOT_BUILT("ComSU_AddSystem");
    return 0;
}

// A gateway is accepted unchecked and nothing is registered with it until intersystem support is built.
KOVA_EXPORT uint32_t ComSU_AddGateway(const char *, void *) {
    KOVA_NOT_BUILT("ComSU_AddGateway");
    return 0;
}

KOVA_EXPORT uint32_t ComSU_DeleteGateway(const char *, void *) {
    KOVA_NOT_BUILT("ComSU_DeleteGateway");
    return 0;
}
