// Monitoring comes with its own issue: calls here say that it is not built. A task's monitoring record is
// then simply left without its abend code.
#include "inf/ev/infev.h"

KOVA_EXPORT void InfEV_LoadAbendCode(TCA_Task *) { KOVA_NOT_BUILT("InfEV_LoadAbendCode"); }
