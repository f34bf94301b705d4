// Debugger attach operations whose bodies come with the debug configuration and the run-time definition
// entries of debugged resources.
#include "pin/db/pindb.h"

KOVA_EXPORT void PinDB_SetStateInIEntry(uint32_t, const char *, uint32_t) {
    KOVA_NOT_BUILT("PinDB_SetStateInIEntry");
}

KOVA_EXPORT uint32_t PinDB_IssueCommand(uint32_t, void *) {
    KOVA_NOT_BUILT("PinDB_IssueCommand");
    return PINDB_RC_FAILED;
}
