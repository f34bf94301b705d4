// Transient data's part of restart, before transient data keeps recoverable queue work.
#include "dam/td/damtd.h"

KOVA_EXPORT void DamTD_RestoreTDQsForIndoubtLUW(TasLU_RSInfo *, const Tid *) {
    KOVA_NOT_BUILT("DamTD_RestoreTDQsForIndoubtLUW");
}

KOVA_EXPORT void DamTD_Abort(const Tid *, void *) {
    KOVA_NOT_BUILT("DamTD_Abort");
}

KOVA_EXPORT void DamTD_PHQAbort(const Tid *, void *) {
    KOVA_NOT_BUILT("DamTD_PHQAbort");
}
