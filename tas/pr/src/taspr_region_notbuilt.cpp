// Program control: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "tas/pr/taspr.h"

KOVA_EXPORT void TasPR_DebugInitialiseAS(void) {
    KOVA_NOT_BUILT("TasPR_DebugInitialiseAS");
}
