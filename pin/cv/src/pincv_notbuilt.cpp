// Function shipping comes with its own issue: until then no definition has a loaded conversion template,
// so there is nothing to free, and the call says that it is not built.
#include "pin/cv/pincv.h"

KOVA_EXPORT void PinCV_ProcessDelete(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("PinCV_ProcessDelete");
}

KOVA_EXPORT void PinCV_ProcessInsert(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("PinCV_ProcessInsert");
}
