// Debugger attach operations whose bodies come with the exchange with the debugger: the exchange itself,
// the stop of a started debugger and the switch-off notice to the requesting terminal.
#include "pin/db/src/pindb_int.h"

KOVA_EXPORT uint32_t PinDB_IssueCommand(uint32_t, void *) {
    KOVA_NOT_BUILT("PinDB_IssueCommand");
    return PINDB_RC_FAILED;
}

KOVA_EXPORT uint32_t PinDB_StopDebugger(PinDB_ConfigRequest *, uint32_t, uint16_t) {
    KOVA_NOT_BUILT("PinDB_StopDebugger");
    return PINDB_RC_FAILED;
}

KOVA_EXPORT void PinDB_OffMessage(uint16_t, const char *) {
    KOVA_NOT_BUILT("PinDB_OffMessage");
}
