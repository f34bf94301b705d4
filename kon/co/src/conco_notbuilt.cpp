// Region control operations whose bodies come with region start-up and shutdown.
#include "kon/co/conco.h"

#include <cstdlib>

KOVA_EXPORT uint32_t ConCO_Attach(void) {
    KOVA_NOT_BUILT("ConCO_Attach");
    return 0x5200006;
}

KOVA_EXPORT void ConCO_Detach(void) { KOVA_NOT_BUILT("ConCO_Detach"); }

KOVA_EXPORT void ConCO_SystemAbend(void) {
    // Without region shutdown the region abend can only end this process.
    KOVA_NOT_BUILT("ConCO_SystemAbend");
    std::_Exit(999 & 0xFF);
}

KOVA_EXPORT uint32_t ConCO_RestRead(uint32_t, void *, uint16_t *length) {
    KOVA_NOT_BUILT("ConCO_RestRead");
    if (length) *length = 0;
    return 0x5200001;
}

KOVA_EXPORT uint32_t ConCO_RestWrite(uint32_t, const void *, uint16_t) {
    KOVA_NOT_BUILT("ConCO_RestWrite");
    return 0x5200001;
}
