// Whether the current task is monitored: callers skip their monitoring calls otherwise.
#include "inf/ev/infev.h"
#include "inf/ev/infev_task.h"

KOVA_EXPORT TCA_Task *InfEV_MonitoredTask(void) {
    return InfEV_TaskIfMonitored();
}
