// The intersystem inventory of the calling task's current unit of work (the level word's steps are inline in
// the header).
#include "tas/lu/src/taslu_int.h"

namespace {

void onCurrent(void (*apply)(uint32_t *)) {
    const Tid tid = taslu::task().CurrentTid;
    if (TasLU_Transaction *t = TasLU_FindTransaction(&tid)) apply(&t->Inventory);
}

} // namespace

KOVA_EXPORT void TasLU_AddWexaISC(void) {
    onCurrent(TasLU_InvtryAddWexaISC);
}
KOVA_EXPORT void TasLU_AddNonWexaISC(void) {
    onCurrent(TasLU_InvtryAddNonWexaISC);
}
KOVA_EXPORT void TasLU_AddBufferedISC(void) {
    onCurrent(TasLU_InvtryAddBufferedISC);
}
