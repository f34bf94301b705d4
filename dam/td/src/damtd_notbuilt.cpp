// Transient-data operations whose bodies come with the transient-data queues: calls here say that they are
// not built and fail as a queue that cannot take the line.
#include "dam/td/damtd.h"

#include <atomic>

KOVA_EXPORT uint32_t DamTD_ErrorSafeWrite(const char *, const char *) {
    KOVA_NOT_BUILT("DamTD_ErrorSafeWrite");
    return DAMTD_QUEUE_NOT_AVAILABLE;
}

KOVA_EXPORT void DamTD_TriggeredTranExiting(const char *) {
    KOVA_NOT_BUILT("DamTD_TriggeredTranExiting");
}

KOVA_EXPORT uint32_t DamTD_ProcessInsert(const char *, void *) {
    KOVA_NOT_BUILT("DamTD_ProcessInsert");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_ValidDelete(const char *, void *) {
    KOVA_NOT_BUILT("DamTD_ValidDelete");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_ProcessDelete(const char *, void *) {
    KOVA_NOT_BUILT("DamTD_ProcessDelete");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_ProcessDelta(const char *, void *, void *, RegDC_WaitControl_t *, void *) {
    KOVA_NOT_BUILT("DamTD_ProcessDelta");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT void DamTD_Recover(void) {
    KOVA_NOT_BUILT("DamTD_Recover");
}

KOVA_EXPORT void DamTD_CallOnExit(int32_t) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("DamTD_CallOnExit");
}

KOVA_EXPORT uint32_t DamTD_Introspect(uint32_t) {
    KOVA_NOT_BUILT("DamTD_Introspect");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_IntrospectRegData(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("DamTD_IntrospectRegData");
    return DAMTD_ENOT_BUILT;
}
