// Maintenance and start-up install of the transaction definitions: RegTR's members over the store's shared
// fronts, with the class's own values (statistics category, where the group and activation flag lie, the
// install messages).
#include "reg/tr/regtr.h"

#include "inf/cs/infcs.h"

#include <cstddef>

namespace {

const RegDC_MaintFront maint = {
    &RegTR_Front,
    REGDC_MAINT_NAMES(RegTR),
    RegTR_InitStats,
    nullptr,
    INFCS_CATEGORY_TRANSACTIONS,
    uint32_t(offsetof(RegTR_IEntry, GroupName)),
    uint32_t(offsetof(RegTR_IEntry, ActivateOnStartup)),
    "TR",
    0,
    0x13404050u,
    0x13405055u,
    REGDC_SELECT_FUNCS(RegTR, nullptr),
};

} // namespace

REGDC_DEFINE_MAINT(RegTR, maint)
