// Temporary storage's part of restart, before temporary storage keeps recoverable queue work.
#include "dam/ts/damts.h"

KOVA_EXPORT void DamTS_RestoreTSQsForIndoubtLUW(TasLU_RSInfo *, const Tid *) {
    KOVA_NOT_BUILT("DamTS_RestoreTSQsForIndoubtLUW");
}

KOVA_EXPORT void DamTS_Abort(const Tid *, void *) {
    KOVA_NOT_BUILT("DamTS_Abort");
}

KOVA_EXPORT void DamTS_Recover(void) {
    KOVA_NOT_BUILT("DamTS_Recover");
}
