// Terminal shell: bodies of the calls other modules make before this module builds them (they wait for the
// terminal-client interface).
#include "ter/sh/tersh.h"

KOVA_EXPORT void TerSH_KillShell(const void *) {
    KOVA_NOT_BUILT("TerSH_KillShell");
}

KOVA_EXPORT void TerSH_ATIDelta(const void *) {
    KOVA_NOT_BUILT("TerSH_ATIDelta");
}

KOVA_EXPORT void TerSH_Shutdown(int32_t) {
    KOVA_NOT_BUILT("TerSH_Shutdown");
}

KOVA_EXPORT uint32_t TerSH_AutoInstall(void *, const char *, uint32_t) {
    KOVA_NOT_BUILT("TerSH_AutoInstall");
    return TERSH_ENOT_BUILT;
}
