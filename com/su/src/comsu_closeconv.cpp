// What is left of a conversation before its handle goes: deallocated as its state asks.
#include "com/su/comsu.h"

#include "com/dl/comdl.h"

namespace {
constexpr uint32_t STATE_SYNCPOINT_DEALLOCATE = 0x400u;
}

KOVA_EXPORT void ComSU_CloseConv(uint32_t Handle) {
    if (ComDL_HandleWasAborted(Handle) != 0) return;
    uint32_t state = COMDL_STATE_RESET, sub = 0;
    if (ComDL_ExtractState(Handle, &state, &sub) != 0) return;
    if (state == COMDL_STATE_RESET || state == STATE_SYNCPOINT_DEALLOCATE) return;
    ComDL_Deallocate(Handle, state == COMDL_STATE_FREE ? 7u : 1u, &sub);
}
