// Uninstalling a terminal until autoinstall is built: the process's seam answers (tests set it), or the
// uninstall fails.
#include "ter/sh/tersh_client.h"

KOVA_EXPORT uint32_t TerSH_UnInstall(const char *termId) {
    KOVA_NOT_BUILT("TerSH_UnInstall");
    const TerSH_ConverseSeam s = TerSH_ConverseSeamNow();
    return s.UnInstall != nullptr ? s.UnInstall(termId) : TERSH_ENOT_BUILT;
}
