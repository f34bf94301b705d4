// Maintenance and start-up install of the transaction definitions: RegTR's members over the store's shared
// fronts, with the class's own values (statistics category, where the group and activation flag lie, the
// install messages).
#include "reg/tr/regtr.h"

#include "inf/cs/infcs.h"

namespace {

const RegDC_MaintFront maint = REGDC_MAINT_FRONT(RegTR, RegTR_IEntry, INFCS_CATEGORY_TRANSACTIONS, nullptr,
                                                 "TR", 0, 0x13404050u, 0x13405055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegTR, maint)
