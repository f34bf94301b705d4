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
