// A file-control switch library: its entry "kovaswld" returns the table of the 50 operations, each typed as
// its slot. The backend behind it is not built yet, so every operation answers "not built".
#include "base/kovabase.h"
#include "tas/lu/taslu_switch.h"

#include <cstdio>

#ifndef KOVASW_SERVER
#error "KOVASW_SERVER names the file server of this switch library"
#endif

namespace {

// The result of an operation whose backend is not built: file control's failure.
constexpr uint32_t kNotBuilt = 0x05A001FFu;

uint32_t notBuilt(const char *operation) {
    char name[96];
    std::snprintf(name, sizeof name, "%s switch operation %s", KOVASW_SERVER, operation);
    KOVA_NOT_BUILT(name);
    return kNotBuilt;
}

// The operations' parameters are named in the shared header and unused here.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KOVASW_OPERATION(name, slot, params)                                                                 \
    uint32_t op_##name params {                                                                              \
        return notBuilt(#name);                                                                              \
    }
TASLU_SWITCH_OPERATIONS(KOVASW_OPERATION)
#undef KOVASW_OPERATION

const TasLU_SwitchTable kTable = {
#define KOVASW_ENTRY(name, slot, params) op_##name,
    TASLU_SWITCH_OPERATIONS(KOVASW_ENTRY)
#undef KOVASW_ENTRY
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TasLU_SwitchTable *kovaswld(void) {
    return &kTable;
}
