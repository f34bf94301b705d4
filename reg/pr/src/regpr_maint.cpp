// Maintenance and start-up install of the program definitions: RegPR's members over the store's shared
// fronts, with the class's own values (statistics category, where the group and activation flag lie, the
// install messages).
#include "reg/pr/regpr.h"

#include "inf/cs/infcs.h"

namespace {

const RegDC_MaintFront maint = REGDC_MAINT_FRONT(RegPR, RegPR_IEntry, INFCS_CATEGORY_PROGRAMS, nullptr, "PR",
                                                 0, 0x12404050u, 0x12405055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegPR, maint)
