// Maintenance and start-up install of the journal definitions: RegJO's members over the store's shared
// fronts, with the class's own values (statistics category, where the group and activation flag lie, the
// install messages).
#include "reg/jo/regjo.h"

#include "inf/cs/infcs.h"

#include <cstddef>

namespace {

const RegDC_MaintFront maint = {
    &RegJO_Front,
    REGDC_MAINT_NAMES(RegJO),
    RegJO_InitStats,
    nullptr,
    INFCS_CATEGORY_JOURNALS,
    uint32_t(offsetof(RegJO_IEntry, GroupName)),
    uint32_t(offsetof(RegJO_IEntry, ActivateOnStartup)),
    "JO",
    0,
    0x11c04050u,
    0x11c05055u,
    REGDC_SELECT_FUNCS(RegJO, nullptr),
};

} // namespace

REGDC_DEFINE_MAINT(RegJO, maint)
