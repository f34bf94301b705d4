// Monitoring: each task's monitoring record, which the monitoring component fills as the task runs and
// writes when it ends. Other components hand it the values only they know (the abend code).
#pragma once

#include "base/kovabase.h"

struct TCA_Task;

// Copies the task's abend code (its abend information) into the task's monitoring record. The task's
// monitoring must be active (its monitoring area's third word nonzero); task is the task control area's
// per-transaction part.
KOVA_EXPORT void InfEV_LoadAbendCode(TCA_Task *task);
