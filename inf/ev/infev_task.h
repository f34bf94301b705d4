// Whether the current task is monitored, read in line: the command path asks at each of its steps, and a
// monitoring SET between two of them is seen at the next. InfEV_MonitoredTask is the exported form.
#pragma once

#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

// The current task's per-transaction part when its monitoring area exists and the area's third word, the
// active flag, is nonzero; else null.
inline TCA_Task *InfEV_TaskIfMonitored() {
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return nullptr;
    const uint32_t *area = static_cast<const uint32_t *>(tca->Task.MonitorArea.get());
    return area != nullptr && area[2] != 0 ? &tca->Task : nullptr;
}
