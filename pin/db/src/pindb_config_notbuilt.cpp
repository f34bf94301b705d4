// Debug configuration operations whose bodies come with the region's debug records and the run-time entries
// of debugged resources.
#include "pin/db/pindb.h"

KOVA_EXPORT void PinDB_Configure(PinDB_ConfigRequest *) {
    KOVA_NOT_BUILT("PinDB_Configure");
}

KOVA_EXPORT void PinDB_SetDebugInIEntry(uint32_t, uint32_t, PinDB_ConfigRequest *) {
    KOVA_NOT_BUILT("PinDB_SetDebugInIEntry");
}

KOVA_EXPORT void PinDB_CheckKey(PinDB_ConfigRequest *) {
    KOVA_NOT_BUILT("PinDB_CheckKey");
}

KOVA_EXPORT void PinDB_ConfigureCADB(PinDB_ConfigRequest *) {
    KOVA_NOT_BUILT("PinDB_ConfigureCADB");
}

KOVA_EXPORT void PinDB_UnconfigureCADB(PinDB_ConfigRequest *) {
    KOVA_NOT_BUILT("PinDB_UnconfigureCADB");
}

KOVA_EXPORT void PinDB_ValidateUserId(PinDB_ConfigRequest *) {
    KOVA_NOT_BUILT("PinDB_ValidateUserId");
}
