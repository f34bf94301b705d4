// Command interface routines whose bodies come with their own issues.
#include "pin/ca/pinca.h"

#include <atomic>

KOVA_EXPORT uint32_t PinCA_BuildCommandString(int32_t, char *text, PincaOptions *) {
    // Without the command text no exec trace record is written. Said once per process.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("PinCA_BuildCommandString");
    text[0] = '\0';
    return 1;
}
