// The relational backend's switch library: "kovaswld" returns the table of the 50 DamDB_* operations in slot
// order, of liboratable (kovaswora.so) or libqolmtable (kovaswqolm.so). Loaded with RTLD_LOCAL, so another
// backend's DamDB_* names never meet these.
#include "dam/db/damdb.h"

namespace {

const TasLU_SwitchTable kTable = {
#define KOVASWORA_ENTRY(name, slot, params) DamDB_##name,
    TASLU_SWITCH_OPERATIONS(KOVASWORA_ENTRY)
#undef KOVASWORA_ENTRY
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TasLU_SwitchTable *kovaswld(void) {
    return &kTable;
}
