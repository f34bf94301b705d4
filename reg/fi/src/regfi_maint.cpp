// Maintenance and start-up install of the file definitions: RegFI's members over the store's shared
// fronts, with the class's own values (statistics category, where the group and activation flag lie, the
// install messages).
#include "reg/fi/regfi.h"

#include "inf/cs/infcs.h"

namespace {

// Every installed or read file definition carries protection level 1, whatever its stanza says.
void setProtection(void *IEntry) {
    static_cast<RegFI_IEntry *>(IEntry)->Protection = 1;
}

const RegDC_MaintFront maint = REGDC_MAINT_FRONT(RegFI, RegFI_IEntry, INFCS_CATEGORY_FILES, setProtection,
                                                 "FI", 0, 0x11804050u, 0x11805055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegFI, maint)
