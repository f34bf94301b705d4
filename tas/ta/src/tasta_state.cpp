// The task's state between region code and application code. Its body comes with task control's own issue:
// calls here say that it is not built.
#include "tas/ta/tasta.h"

KOVA_EXPORT void TasTA_SetState(int32_t) {
    KOVA_NOT_BUILT("TasTA_SetState");
}
