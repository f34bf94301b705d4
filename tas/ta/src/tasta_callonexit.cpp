// Task-end functions. Task end is not built yet, so nothing registered here runs at the end of a task.
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

KOVA_EXPORT uint32_t TasTA_CallOnExit(void (*)(uint32_t)) {
    KOVA_NOT_BUILT("TasTA_CallOnExit");
    return QMV_CONDITION;
}
