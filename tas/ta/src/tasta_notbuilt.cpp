// Task control operations whose bodies come with their own issues: calls here say that they are not built.
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"

#include <cstdlib>

void TasTA_ProcessShutdown(void) {
    // Without process shutdown nothing cleans this process up: it can only end.
    KOVA_NOT_BUILT("TasTA_ProcessShutdown");
    std::exit(0);
}

uint32_t TasTA_CallOnExit(void (*)(uint32_t)) {
    KOVA_NOT_BUILT("TasTA_CallOnExit");
    return QMV_CONDITION;
}
