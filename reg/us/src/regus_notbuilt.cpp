// User definitions (class UD): bodies of the calls other modules make before this module is built.
#include "reg/us/regus.h"
#include "sup/er/super.h"

#include <atomic>

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegUS_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegUS_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegUS_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegUS_Introspect");
    return REGUS_ENOT_BUILT;
}

// No user definitions yet: every lookup finds none (a request naming a user is still scheduled).
KOVA_EXPORT uint32_t RegUS_GetRun(const char *, RegUS_IEntry *) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("RegUS_GetRun");
    return REGUS_ENOT_BUILT;
}
