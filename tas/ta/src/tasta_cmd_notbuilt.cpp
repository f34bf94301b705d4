// Task control's command-dispatch services whose bodies come with their own issues; each says once per
// process that it is not built.
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"

#include <atomic>

namespace {
std::atomic<bool> saidIHandle{false}, saidCPU{false};
}

KOVA_EXPORT uint32_t TasCO_IHandleAbend(int32_t, TasCO_Action *) {
    if (!saidIHandle.exchange(true)) KOVA_NOT_BUILT("TasCO_IHandleAbend");
    return 0;
}

KOVA_EXPORT uint32_t TasTA_CPUCheck(void) {
    if (!saidCPU.exchange(true)) KOVA_NOT_BUILT("TasTA_CPUCheck");
    return QMV_OK;
}
