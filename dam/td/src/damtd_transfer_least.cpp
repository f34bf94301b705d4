// A least body until transient data keeps recoverable work records: a task has none to hand over.
#include "dam/td/damtd.h"

KOVA_EXPORT void DamTD_TransferWorkRecords(TCA *, TasLU_RSInfo *) {
    KOVA_NOT_BUILT("DamTD_TransferWorkRecords");
}
