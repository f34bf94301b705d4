// The diagnostic facility's intercepts come with its own issue. Only a run frame that the facility's entry
// point marked reaches them, and nothing marks one yet.
#include "sup/er/super.h"
#include "tas/ed/tased.h"

KOVA_EXPORT uint32_t TasED_Interact(int32_t step, int32_t, int32_t, PincaOptions *) {
    KOVA_NOT_BUILT("TasED_Interact");
    return step == 2 ? TASED_LEFT_ALONE : QMV_OK;
}

KOVA_EXPORT void TasED_TerminateProcess(TCA_Task *) {
    KOVA_NOT_BUILT("TasED_TerminateProcess");
}
