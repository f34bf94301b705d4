// Transient data's part of restart, before transient data keeps recoverable queue work.
#include "dam/td/damtd.h"

KOVA_EXPORT void DamTD_RestoreTDQsForIndoubtLUW(TasLU_RSInfo *, const Tid *) {
    KOVA_NOT_BUILT("DamTD_RestoreTDQsForIndoubtLUW");
}
