// Statistics control: bodies of the calls other modules make before this module is built.
#include "inf/cs/infcs.h"

// No statistics recording is active until this module is built: there is no record to write.
KOVA_EXPORT void InfCS_CollectUnsol(uint32_t, const char *) {
    KOVA_NOT_BUILT("InfCS_CollectUnsol");
}

KOVA_EXPORT void InfCS_Init(void) {
    KOVA_NOT_BUILT("InfCS_Init");
}
