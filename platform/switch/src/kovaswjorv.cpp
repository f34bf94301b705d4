// The structured-file backend's switch library: "kovaswld" returns the table of libjorvfile's 50 DamFS_*
// operations in slot order. Loaded with RTLD_LOCAL, so another backend's names never meet these.
#include "dam/fs/damfs.h"

namespace {

const TasLU_SwitchTable kTable = {
#define KOVASWJORV_ENTRY(name, slot, params) DamFS_##name,
    TASLU_SWITCH_OPERATIONS(KOVASWJORV_ENTRY)
#undef KOVASWJORV_ENTRY
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TasLU_SwitchTable *kovaswld(void) {
    return &kTable;
}

// The resource manager of the backend's recoverable files: the client's XA switch, which the loader
// registers in every process that loads this library.
extern "C" __attribute__((visibility("default"))) xa_switch_t *kovaswxa(void) {
    return KOVA_JORV_XA_Init();
}
