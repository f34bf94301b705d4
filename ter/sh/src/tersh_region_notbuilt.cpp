// Terminal shell: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "ter/sh/tersh.h"

KOVA_EXPORT void TerSH_Init(void) {
    KOVA_NOT_BUILT("TerSH_Init");
}

KOVA_EXPORT void TerSH_Recover(const char *) {
    KOVA_NOT_BUILT("TerSH_Recover");
}

KOVA_EXPORT void TerSH_FinishRecovery(void) {
    KOVA_NOT_BUILT("TerSH_FinishRecovery");
}
