// Online help comes with its own issue; until then a help request shows nothing.
#include "inf/od/infod.h"

KOVA_EXPORT uint32_t InfOD_GiveHelp(const char *) {
    KOVA_NOT_BUILT("InfOD_GiveHelp");
    return INFOD_EFAIL;
}
