// Transient-data operations whose bodies come with the intrapartition queues and the queues' units of
// work and checkpoints: calls here say that they are not built. The intrapartition
// routines end the use they were handed and answer that the queue file is not open.
#include "dam/td/src/damtd_int.h"

#include <atomic>

using namespace damtd;

KOVA_EXPORT uint32_t DamTD_WriteIPQueue(RegDC_UseControl_t *UsePtr, const void *, int16_t) {
    KOVA_NOT_BUILT("DamTD_WriteIPQueue");
    endUse(UsePtr);
    return DAMTD_ENOFILE;
}

KOVA_EXPORT uint32_t DamTD_ReadIPQueue(RegDC_UseControl_t *UsePtr, int32_t, void **, int16_t *, int32_t) {
    KOVA_NOT_BUILT("DamTD_ReadIPQueue");
    endUse(UsePtr);
    return DAMTD_ENOFILE;
}

KOVA_EXPORT uint32_t DamTD_DeleteIPQueue(RegDC_UseControl_t *UsePtr) {
    KOVA_NOT_BUILT("DamTD_DeleteIPQueue");
    endUse(UsePtr);
    return DAMTD_ENOFILE;
}

KOVA_EXPORT void DamTD_Recover(void) {
    KOVA_NOT_BUILT("DamTD_Recover");
}

KOVA_EXPORT uint32_t DamTD_Introspect(uint32_t) {
    KOVA_NOT_BUILT("DamTD_Introspect");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_IntrospectRegData(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("DamTD_IntrospectRegData");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_Checkpoint(void **data, uint32_t *length, uint32_t, int32_t *freeIt) {
    KOVA_NOT_BUILT("DamTD_Checkpoint");
    *data = nullptr;
    *length = 0;
    *freeIt = 0;
    return 0;
}

KOVA_EXPORT void DamTD_RestoreCheckpoint(const void *, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("DamTD_RestoreCheckpoint");
}
