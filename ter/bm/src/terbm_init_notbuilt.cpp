// A terminal's TIOA at install and delete while screen mapping does not build it: no area is made, and the
// release finds none.
#include "ter/bm/terbm.h"

#include "sup/er/super.h"

KOVA_EXPORT uint32_t TerBM_Init(const char *, void *) {
    KOVA_NOT_BUILT("TerBM_Init");
    return QMV_OK;
}

KOVA_EXPORT void TerBM_Release(const char *, void *) {
    KOVA_NOT_BUILT("TerBM_Release");
}
