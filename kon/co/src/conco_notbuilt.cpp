// Region control operations whose bodies come with region start-up and shutdown.
#include "kon/co/conco.h"

#include <cstdlib>

KOVA_EXPORT void ConCO_SystemAbend(void) {
    // Without region shutdown the region abend can only end this process.
    KOVA_NOT_BUILT("ConCO_SystemAbend");
    std::_Exit(999 & 0xFF);
}
