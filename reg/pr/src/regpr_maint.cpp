// Maintenance and start-up install of the program definitions: RegPR's members over the store's shared
// fronts, with the class's own values (statistics category, where the group and activation flag lie, the
// install messages).
#include "reg/pr/regpr.h"

#include "inf/cs/infcs.h"

#include <cstddef>

namespace {

const RegDC_MaintFront maint = {
    &RegPR_Front,
    REGDC_MAINT_NAMES(RegPR),
    RegPR_InitStats,
    nullptr,
    INFCS_CATEGORY_PROGRAMS,
    uint32_t(offsetof(RegPR_IEntry, GroupName)),
    uint32_t(offsetof(RegPR_IEntry, ActivateOnStartup)),
    "PR",
    0,
    0x12404050u,
    0x12405055u,
    REGDC_SELECT_FUNCS(RegPR, nullptr),
};

} // namespace

REGDC_DEFINE_MAINT(RegPR, maint)
