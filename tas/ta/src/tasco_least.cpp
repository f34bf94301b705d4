// Condition handling's level tables, least bodies until condition handling is built: a level has no HANDLE
// settings of its own, so there is nothing to start, clear or end. Each says once per process.
#include "tas/ta/tasta_cmd.h"

#include <atomic>

namespace {
std::atomic<bool> saidInit{false}, saidTerm{false}, saidClear{false};
}

KOVA_EXPORT uint32_t TasCO_Initialise(void) {
    if (!saidInit.exchange(true)) KOVA_NOT_BUILT("TasCO_Initialise");
    return 0;
}

KOVA_EXPORT void TasCO_Terminate(void) {
    if (!saidTerm.exchange(true)) KOVA_NOT_BUILT("TasCO_Terminate");
}

KOVA_EXPORT void TasCO_Clear(void) {
    if (!saidClear.exchange(true)) KOVA_NOT_BUILT("TasCO_Clear");
}
