// Whether the current task is monitored: its monitoring area exists and the area's third word, the active
// flag, is nonzero. Callers skip their monitoring calls otherwise.
#include "inf/ev/infev.h"

#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

KOVA_EXPORT TCA_Task *InfEV_MonitoredTask(void) {
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return nullptr;
    const uint32_t *area = static_cast<const uint32_t *>(tca->Task.MonitorArea.get());
    return area != nullptr && area[2] != 0 ? &tca->Task : nullptr;
}
