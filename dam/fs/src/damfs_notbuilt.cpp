// The switch operations of the backend's later steps: not built yet, each says so once and answers file
// control's failure; an operation without a result answers 0. The bodies are weak: a built operation's own
// definition wins.
#include "dam/fs/damfs.h"

namespace {

constexpr uint32_t kNotBuilt = 0x05A001FFu;

// The slots whose operations have no result of their own.
constexpr uint32_t resultOf(int slot) {
    switch (slot) {
    case 0:
    case 13:
    case 16:
    case 17:
    case 34:
    case 36:
    case 37:
    case 45:
    case 46:
    case 47:
    case 49:
        return 0;
    default:
        return kNotBuilt;
    }
}

} // namespace

// The operations' parameters are named in the shared header and unused here.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define DAMFS_NOT_BUILT(name, slot, params)                                                                  \
    __attribute__((weak)) uint32_t DamFS_##name params {                                                     \
        KOVA_NOT_BUILT("DamFS_" #name);                                                                      \
        return resultOf(slot);                                                                               \
    }
TASLU_SWITCH_OPERATIONS(DAMFS_NOT_BUILT)
#undef DAMFS_NOT_BUILT
