// Maintenance and start-up install of the temporary-storage queue definitions: RegTS's members over the
// store's shared fronts, with the class's own values (no statistics, the tag and the install messages).
#include "reg/ts/regts.h"

namespace {

const RegDC_MaintFront maint =
    REGDC_MAINT_FRONT(RegTS, RegTS_IEntry, 0, nullptr, "TS", 0, 0x13804050u, 0x13805055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegTS, maint)
