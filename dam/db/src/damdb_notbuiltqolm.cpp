// The operations of the Qolm kind that are not built yet: record reads, writes, rewrites, deletes, browses
// and UNLOCK. Each is a weak body that answers file control's failure; a source of this build that defines
// the operation replaces it.
#include "damdb_qolm.h"

namespace {
constexpr uint32_t kNotBuilt = 0x05A001FFu;
}

#pragma GCC diagnostic ignored "-Wunused-parameter"
#define DAMDB_QOLM_NOT_BUILT(name, slot, params)                                                             \
    __attribute__((weak)) uint32_t DamDB_##name params {                                                     \
        KOVA_NOT_BUILT("qolm switch operation " #name);                                                      \
        return kNotBuilt;                                                                                    \
    }
TASLU_SWITCH_OPERATIONS(DAMDB_QOLM_NOT_BUILT)
#undef DAMDB_QOLM_NOT_BUILT
