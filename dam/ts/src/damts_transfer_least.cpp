// A least body until temporary storage keeps recoverable queue work: a task has none to hand over.
#include "dam/ts/damts.h"

KOVA_EXPORT void DamTS_TransferTSQs(TCA *, TasLU_RSInfo *) {
    KOVA_NOT_BUILT("DamTS_TransferTSQs");
}
