// Task control's command-dispatch services whose bodies come with their own issues. The lookups answer as a
// level with no HANDLE settings does, so that commands complete; each says once per process that it is not
// built.
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"

#include <atomic>

namespace {
std::atomic<bool> saidLookup{false}, saidIHandle{false}, saidCPU{false};
}

KOVA_EXPORT uint32_t TasCO_Lookup(int32_t kind, uint32_t, TasCO_Action *action) {
    if (!saidLookup.exchange(true)) KOVA_NOT_BUILT("TasCO_Lookup");
    action->Kind = 0;
    action->Branch = kind == TASCO_LOOKUP_AID ? 0 : 1;
    return kind == TASCO_LOOKUP_AID ? QMV_OK : QMV_ABEND;
}

KOVA_EXPORT uint32_t TasCO_IHandleAbend(int32_t, TasCO_Action *) {
    if (!saidIHandle.exchange(true)) KOVA_NOT_BUILT("TasCO_IHandleAbend");
    return 0;
}

KOVA_EXPORT uint32_t TasTA_CPUCheck(void) {
    if (!saidCPU.exchange(true)) KOVA_NOT_BUILT("TasTA_CPUCheck");
    return QMV_OK;
}
