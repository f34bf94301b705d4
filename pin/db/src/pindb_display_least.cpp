// The display flag of the region's debugger section. The section has no place in the region control area
// yet (its owner lays it out with the debug records), so the flag is kept per process until then.
#include "pin/db/pindb.h"

#include <atomic>

namespace {
std::atomic<uint32_t> displayFlag{0};
}

KOVA_EXPORT void PinDB_SetDisplayFlag(uint32_t flag) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("PinDB_SetDisplayFlag: the region debugger section");
    displayFlag = flag;
}

KOVA_EXPORT uint32_t PinDB_DisplayFlag(void) {
    return displayFlag;
}
