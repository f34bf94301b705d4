// What a region keeps of the copies of its terminals' definitions that it shipped to other systems, and of
// the remote reset it owes each partner before it routes or ships to it again.
#include "com/tr/comtr.h"

#include "reg/co/regco.h"
#include "reg/dc/regdc_hold.h"
#include "sup/er/super.h"

namespace {

constexpr int32_t COMPONENT = 28;

} // namespace

KOVA_EXPORT void ComTR_SetRemReset(const char *SysId, uint32_t Value) {
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegCO_Front, SysId, 1, &rc);
    SUPER_ASSERT(hold, COMPONENT, 200, "A57A", SUPER_HALT_TASK, "Unexpected RegCO failure RetCode %#x Key %s",
                 rc, SysId);
    hold.entry<RegCO_IEntry>()->RemoteResetDone = Value;
    rc = hold.end();
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 201, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, SysId);
}
