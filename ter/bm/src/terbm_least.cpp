// The least of screen mapping that CURD needs until the input commands are built: the principal
// facility's input is the task's pending input data.
#include "ter/bm/terbm.h"

#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

KOVA_EXPORT uint32_t TerBM_Converse(void *facility, void *, uint16_t *length, void **data, uint16_t maxLength,
                                    int32_t, int32_t) {
    KOVA_NOT_BUILT("TerBM_Converse: the pending input only");
    TCA *tca = TasTA_TheTCA;
    if (facility != nullptr || tca == nullptr || length == nullptr || data == nullptr) return 1;
    TCA_Task &task = tca->Task;
    if (!task.InputData || task.InputLength > maxLength) return 1;
    *data = task.InputData.get();
    *length = uint16_t(task.InputLength);
    return 0;
}
