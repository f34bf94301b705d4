// Maintenance and start-up install of the gateway definitions: RegGA's members over the store's shared
// fronts. The cell prefix and the full-name text have no stanza attribute: both are set before every insert
// and after every read, whatever the caller or the file put there (intersystem support refuses a gateway
// whose cell is empty).
#include "reg/ga/regga.h"

#include <cstring>

namespace {

void setHidden(void *IEntry) {
    auto *e = static_cast<RegGA_IEntry *>(IEntry);
    std::memset(e->DCECell, 0, sizeof e->DCECell);
    std::memcpy(e->DCECell, "/.:/", 4);
    std::memset(e->GatewayFullName, 0, sizeof e->GatewayFullName);
}

const RegDC_MaintFront maint =
    REGDC_MAINT_FRONT(RegGA, RegGA_IEntry, 0, setHidden, "GA", 0, 0x14404050u, 0x14405055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegGA, maint)
