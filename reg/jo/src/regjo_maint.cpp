// Maintenance and start-up install of the journal definitions: RegJO's members over the store's shared
// fronts, with the class's own values (statistics category, where the group and activation flag lie, the
// install messages).
#include "reg/jo/regjo.h"

#include "inf/cs/infcs.h"

namespace {

const RegDC_MaintFront maint = REGDC_MAINT_FRONT(RegJO, RegJO_IEntry, INFCS_CATEGORY_JOURNALS, nullptr, "JO",
                                                 0, 0x11c04050u, 0x11c05055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegJO, maint)
