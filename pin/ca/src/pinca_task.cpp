// Program control's words of the task the dispatcher sets: AbendState and AbendNoDump.
#include "base/procwords.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/src/pinca_task.h"
#include "tas/ta/tasta_tca.h"

namespace pinca {

namespace {
// Without a call once the area exists: every command reads the abend state.
TCA *ownTCA() {
    TCA *tca = TasTA_TheTCA;
    return tca != nullptr ? tca : TasTA_MyTCA();
}
} // namespace

int32_t abendState() {
    return ownTCA()->Task.TasPR.AbendState;
}
void setAbendState(int32_t state) {
    ownTCA()->Task.TasPR.AbendState = state;
}
void setAbendNoDump(int32_t noDump) {
    ownTCA()->Task.TasPR.AbendNoDump = noDump;
}
} // namespace pinca
