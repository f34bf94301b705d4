// Task control operations whose bodies come with their own issues: calls here say that they are not built.
#include "tas/ta/tasta_event.h"

void TasTA_ProcessShutdown(void) {
    // Without process shutdown nothing cleans this process up; its caller ends the process.
    KOVA_NOT_BUILT("TasTA_ProcessShutdown");
}
