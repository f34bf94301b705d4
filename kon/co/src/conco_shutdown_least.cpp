// Bringing the region down after a failed error report, until region shutdown is built.
#include "kon/co/conco.h"
#include "sup/er/super.h"

KOVA_EXPORT void ConCO_CauseRegionShutdown(void) {
    KOVA_NOT_BUILT("ConCO_CauseRegionShutdown");
    SupER_Halt(SUPER_HALT_REGION);
}
