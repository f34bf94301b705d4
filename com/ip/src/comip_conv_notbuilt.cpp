// The region-side TCP/IP conversation provider's verbs until they are built: no conversation block exists,
// so every verb answers as a provider that is not initialised in the process.
#include "com/ip/comip_conv.h"

#include "com/dl/comdl.h"

KOVA_EXPORT uint32_t ComIP_ExtractState(uint32_t, uint32_t *State) {
    KOVA_NOT_BUILT("ComIP_ExtractState");
    *State = COMDL_STATE_RESET;
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT uint32_t ComIP_DestroyConvId(uint32_t) {
    KOVA_NOT_BUILT("ComIP_DestroyConvId");
    return COMDL_NOT_INITIALISED;
}
