// Maintenance and start-up install of the listener definitions: RegLI's members over the store's shared
// fronts, with the class's own values (where the group and activation flag lie, the tag and the install
// messages).
#include "reg/li/regli.h"

namespace {

const RegDC_MaintFront maint =
    REGDC_MAINT_FRONT(RegLI, RegLI_IEntry, 0, nullptr, "LI", 0, 0x15C04050u, 0x15C05055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegLI, maint)
