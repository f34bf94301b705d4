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

KOVA_EXPORT uint32_t ComRL_CreateConvId(uint32_t *ConvIdP) {
    KOVA_NOT_BUILT("ComRL_CreateConvId");
    *ConvIdP = 0;
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT uint32_t ComRL_Allocate(uint32_t, const uint8_t *, const char *, uint32_t,
                                    const ComDL_Attributes_t *, uint32_t, uint32_t, uint32_t, const void *) {
    KOVA_NOT_BUILT("ComRL_Allocate");
    return COMDL_INVALID_CONVID;
}

KOVA_EXPORT uint32_t ComRL_ExtractConvId(const uint8_t *, uint32_t, uint32_t *ConvIdP, uint32_t *PipCountP,
                                         void **PipDataPP) {
    KOVA_NOT_BUILT("ComRL_ExtractConvId");
    *ConvIdP = 0;
    *PipCountP = 0;
    *PipDataPP = nullptr;
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT uint32_t ComRL_GetAttributes(uint32_t, ComDL_Attributes_t **AttributesPP) {
    KOVA_NOT_BUILT("ComRL_GetAttributes");
    *AttributesPP = nullptr;
    return COMDL_INVALID_CONVID;
}

KOVA_EXPORT uint32_t ComRL_Free(void *) {
    KOVA_NOT_BUILT("ComRL_Free");
    return 0;
}

KOVA_EXPORT uint32_t ComRL_Receive(uint32_t, uint32_t, uint32_t, void *, uint32_t *DataLengthP,
                                   uint32_t *RTSRecv, uint32_t *WDRecv, uint32_t *WCRecv) {
    KOVA_NOT_BUILT("ComRL_Receive");
    *DataLengthP = 0;
    *RTSRecv = 0;
    *WDRecv = 1;
    *WCRecv = 5;
    return COMDL_INVALID_CONVID;
}
