// Interval control: bodies of the calls other modules make before this module is built.
#include "kon/ti/src/conti_area.h"

#include "base/functoken.h"
#include "tas/ta/tasta.h"

KOVA_EXPORT uint32_t ConTI_Introspect(uint32_t) {
    KOVA_NOT_BUILT("ConTI_Introspect");
    return 0x2C2001FFu;
}

// CICE, the element scan: not built yet; nothing is scheduled to run it.
KOVA_EXPORT int32_t ConTI_CICE(int32_t, char **) {
    KOVA_NOT_BUILT("ConTI_CICE: the scan of interval-control elements");
    return int32_t(QMV_OK);
}

KOVA_EXPORT void ConTI_InitCICE(void) {
    KOVA_NOT_BUILT("ConTI_InitCICE");
}

KOVA_FUNCTOKEN_FIXED(cice, TASTA_BUILTIN_TOKEN(19), ConTI_CICE);
