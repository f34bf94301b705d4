// Statistics: bodies of the calls other modules make before this module is built.
#include "inf/st/infst.h"

KOVA_EXPORT void InfST_InitAS(void) {
    KOVA_NOT_BUILT("InfST_InitAS");
}
