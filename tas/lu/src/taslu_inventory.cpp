// The intersystem inventory of a unit of work: one level word that only rises (0 none, 1 participants
// without a Wexa conversation, 2 a Wexa conversation) and carries over to the task's next unit of work.
#include "tas/lu/src/taslu_int.h"

void TasLU_InvtryCreate(uint32_t *inventory) {
    *inventory = TASLU_INV_NONE;
}
void TasLU_InvtryDestory(uint32_t *inventory) {
    *inventory = TASLU_INV_NONE;
}
void TasLU_InvtryInherit(const uint32_t *from, uint32_t *to) {
    *to = *from;
}
void TasLU_InvtryAddWexaISC(uint32_t *inventory) {
    *inventory = TASLU_INV_WEXA;
}
void TasLU_InvtryAddNonWexaISC(uint32_t *inventory) {
    if (*inventory == TASLU_INV_NONE) *inventory = TASLU_INV_NONWEXA;
}
void TasLU_InvtryAddBufferedISC(uint32_t *inventory) {
    if (*inventory == TASLU_INV_NONE) *inventory = TASLU_INV_NONWEXA;
}
uint32_t TasLU_InvtryIsISCInUse(const uint32_t *inventory) {
    return *inventory != TASLU_INV_NONE ? 1 : 0;
}
uint32_t TasLU_InvtryIsWexaInUse(const uint32_t *inventory) {
    return *inventory == TASLU_INV_WEXA ? 1 : 0;
}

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
