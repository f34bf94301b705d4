// Debugger attach: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "pin/db/pindb.h"

KOVA_EXPORT void PinDB_Startup(void) {
    KOVA_NOT_BUILT("PinDB_Startup");
}
