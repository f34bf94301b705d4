// The stand-in of a file-control switch library: its entry "kovaswld" returns the table of the 50 operations,
// each typed as its slot. The backend behind it is not built yet, so every operation is marked not built and
// answers file control's failure.
#include "base/kovabase.h"
#include "tas/lu/taslu_switch.h"

#ifndef KOVASW_SERVER
#error "KOVASW_SERVER names the file server of this switch library"
#endif

namespace {

// The result of an operation whose backend is not built: file control's failure.
constexpr uint32_t kNotBuilt = 0x05A001FFu;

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
        KOVA_NOT_BUILT(KOVASW_SERVER " switch operation " #name);                                            \
        return kNotBuilt;                                                                                    \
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
