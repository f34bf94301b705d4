// A file-control switch library: its entry "kovaswld" returns the table of the 50 operations, each typed as
// its slot. The backend behind it is not built yet, so every operation answers "not built".
#include "tas/lu/taslu_switch.h"

#include <cstdio>

#ifndef KOVASW_SERVER
#error "KOVASW_SERVER names the file server of this switch library"
#endif

namespace {

// The result of an operation whose backend is not built: file control's failure.
constexpr uint32_t kNotBuilt = 0x05A001FFu;

uint32_t notBuilt(const char *operation) {
    std::fprintf(stderr, "kova: not built: %s switch operation %s\n", KOVASW_SERVER, operation);
    return kNotBuilt;
}

#define KOVASW_PARAMS_0
#define KOVASW_PARAMS_1 uintptr_t
#define KOVASW_PARAMS_2 uintptr_t, uintptr_t
#define KOVASW_PARAMS_3 uintptr_t, uintptr_t, uintptr_t
#define KOVASW_PARAMS_4 uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define KOVASW_PARAMS_5 uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define KOVASW_PARAMS_6 uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define KOVASW_PARAMS_8 uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define KOVASW_PARAMS_13                                                                                     \
    uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,       \
        uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define KOVASW_OPERATION(name, count, slot)                                                                  \
    uint32_t op_##name(KOVASW_PARAMS_##count) {                                                              \
        return notBuilt(#name);                                                                              \
    }
TASLU_SWITCH_OPERATIONS(KOVASW_OPERATION)
#undef KOVASW_OPERATION

const TasLU_SwitchTable kTable = {
#define KOVASW_ENTRY(name, count, slot) op_##name,
    TASLU_SWITCH_OPERATIONS(KOVASW_ENTRY)
#undef KOVASW_ENTRY
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TasLU_SwitchTable *kovaswld(void) {
    return &kTable;
}
