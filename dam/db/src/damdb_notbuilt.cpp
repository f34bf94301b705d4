// The switch operations of the backend's later steps (browses, lifecycle, close, dump): not built yet,
// each says so and answers file control's failure. The
// bodies are weak: an operation that is built has its own definition in its topic's source, which wins.
#include "dam/db/damdb.h"

namespace {
constexpr uint32_t kNotBuilt = 0x05A001FFu;
}

// The operations' parameters are named in the shared header and unused here.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define DAMDB_NOT_BUILT(name, slot, params)                                                                  \
    __attribute__((weak)) uint32_t DamDB_##name params {                                                     \
        KOVA_NOT_BUILT("DamDB_" #name);                                                                      \
        return kNotBuilt;                                                                                    \
    }
TASLU_SWITCH_OPERATIONS(DAMDB_NOT_BUILT)
#undef DAMDB_NOT_BUILT
