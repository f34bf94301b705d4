// Screen mapping comes with its own issue: until then no terminal area refers to a map set, so there is
// nothing to drop, and the call says that it is not built.
#include "ter/bm/terbm.h"

void TerBM_PurgeTIOA(void) {
    KOVA_NOT_BUILT("TerBM_PurgeTIOA");
}

KOVA_EXPORT void TerBM_DetachAll(TCA *) {
    KOVA_NOT_BUILT("TerBM_DetachAll");
}
