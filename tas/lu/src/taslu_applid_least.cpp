// The toolkit application id of this process, until region control's id naming is built: the process's
// unique id, so that global ids of different servers differ.
#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/src/taslu_int.h"

void TasLU_CreateTranApplId(tran_applId_t *applId) {
    KOVA_NOT_BUILT("TasLU_CreateTranApplId");
    const uint32_t id = uint32_t(taslu::tca()->AppSrvId);
    *applId = tran_ApplIdCreate(&id, sizeof id);
}
