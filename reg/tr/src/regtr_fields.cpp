// Fields of a transaction definition's entry that other components read before the whole entry is laid
// out here.
#include "reg/tr/regtr.h"

#include <cstring>

KOVA_EXPORT int32_t RegTR_DeadLockTimeout(const void *IEntry) {
    int32_t seconds = 0;
    std::memcpy(&seconds, static_cast<const char *>(IEntry) + REGTR_DEADLOCKTIMEOUT_OFFSET, sizeof seconds);
    return seconds;
}
