// The conversation verbs until distributed programs are built: the task abends with ANBT.
#include "com/cl/comdp.h"

#include "sup/er/super.h"

namespace {
uint32_t notBuilt(const char *name) {
    KOVA_NOT_BUILT(name);
    SupER_StoreAbend(SupER_StrToAb("ANBT", 0));
    return QMV_ABEND;
}
} // namespace

KOVA_EXPORT uint32_t ComDP_Send(PincaOptions *, const void *, int32_t) {
    return notBuilt("ComDP_Send");
}
KOVA_EXPORT uint32_t ComDP_Wait(PincaOptions *) {
    return notBuilt("ComDP_Wait");
}
KOVA_EXPORT uint32_t ComDP_Receive(PincaOptions *, int32_t, void *, int32_t *received) {
    if (received != nullptr) *received = 0;
    return notBuilt("ComDP_Receive");
}
KOVA_EXPORT uint32_t ComDP_Converse(PincaOptions *, const void *, int32_t, void *, int32_t,
                                    int32_t *received) {
    if (received != nullptr) *received = 0;
    return notBuilt("ComDP_Converse");
}

KOVA_EXPORT uint32_t ComDP_BackEndStart(uint32_t) {
    KOVA_NOT_BUILT("ComDP_BackEndStart");
    return 0;
}

// No task has DTP conversations yet: the unit of work's end has none to end.
KOVA_EXPORT void ComDP_Syncpoint(void) {
    KOVA_NOT_BUILT("ComDP_Syncpoint");
}
KOVA_EXPORT void ComDP_Rollback(void) {
    KOVA_NOT_BUILT("ComDP_Rollback");
}
KOVA_EXPORT void ComDP_AfterRollback(void) {
    KOVA_NOT_BUILT("ComDP_AfterRollback");
}
KOVA_EXPORT void ComDP_Finish(int32_t) {
    KOVA_NOT_BUILT("ComDP_Finish");
}
