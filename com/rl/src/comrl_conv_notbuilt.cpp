// What of RPC conversations comes with the client-started road: the conversation of a task a client's
// attach started, and the receiving side.
#include "com/rl/comrl.h"

#include "com/dl/comdl.h"

KOVA_EXPORT uint32_t ComRL_ExtractConvId(const uint8_t *, uint32_t, uint32_t *ConvIdP, uint32_t *PipCountP,
                                         void **PipDataPP) {
    KOVA_NOT_BUILT("ComRL_ExtractConvId");
    *ConvIdP = 0;
    *PipCountP = 0;
    *PipDataPP = nullptr;
    return COMDL_NOT_INITIALISED;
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

KOVA_EXPORT uint32_t ComRL_Converse(uint32_t, uint32_t, const void *, uint32_t, uint32_t, uint32_t, void *,
                                    uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                    uint32_t *WCRecv) {
    KOVA_NOT_BUILT("ComRL_Converse");
    *DataLengthP = *RTSRecv = *WDRecv = *WCRecv = 0;
    return COMDL_INVALID_CONVID;
}

KOVA_EXPORT uint32_t ComRL_PrepareToReceive(uint32_t, uint32_t) {
    KOVA_NOT_BUILT("ComRL_PrepareToReceive");
    return COMDL_INVALID_CONVID;
}
