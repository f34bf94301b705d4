// A conversation's state word and record state made, reset and ended. Moving the state by verb and reading
// received records come with the providers that need them.
#include "com/su/comsu_sm.h"

#include <cstring>

KOVA_EXPORT uint32_t ComSU_SMCreate(ComSU_SM_t *Machine) {
    Machine->State = COMSU_SM_RESET;
    return 0;
}

KOVA_EXPORT uint32_t ComSU_SMGetState(const ComSU_SM_t *Machine) {
    return Machine->State;
}

KOVA_EXPORT uint32_t ComSU_LLCreate(ComSU_LL_t *State) {
    std::memcpy(State->Tag, "QMV30LLM", 8);
    return ComSU_LLReset(State);
}

KOVA_EXPORT uint32_t ComSU_LLReset(ComSU_LL_t *State) {
    State->HeaderSize = 4;
    State->Remaining = 0;
    std::memset(State->Header, 0, sizeof State->Header);
    State->Collected = 0;
    State->Reserved_18 = 0;
    State->Kind = 0;
    return 0;
}

KOVA_EXPORT uint32_t ComSU_LLDestroy(ComSU_LL_t *) {
    return 0;
}
