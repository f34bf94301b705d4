// Program control's words of the task the dispatcher sets: AbendState and AbendNoDump.
#include "base/procwords.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/src/pinca_task.h"
#include "tas/ta/tasta_tca.h"

namespace pinca {

int32_t abendState() {
    return TasTA_MyTCA()->Task.TasPR.AbendState;
}
void setAbendState(int32_t state) {
    TasTA_MyTCA()->Task.TasPR.AbendState = state;
}
void setAbendNoDump(int32_t noDump) {
    TasTA_MyTCA()->Task.TasPR.AbendNoDump = noDump;
}
} // namespace pinca
