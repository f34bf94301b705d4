// RPC conversations as the conversation layer's provider, until they are built: no conversation block
// exists, so none is valid.
#include "com/rl/comrl.h"

#include "com/dl/comdl.h"

KOVA_EXPORT uint32_t ComRL_ExtractState(uint32_t, uint32_t *State) {
    KOVA_NOT_BUILT("ComRL_ExtractState");
    *State = COMDL_STATE_RESET;
    return COMDL_INVALID_CONVID;
}

KOVA_EXPORT uint32_t ComRL_DestroyConvId(uint32_t) {
    KOVA_NOT_BUILT("ComRL_DestroyConvId");
    return COMDL_INVALID_CONVID;
}
