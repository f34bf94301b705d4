// Maintenance and start-up install of the user definitions: RegUS's members over the store's shared fronts.
// The principal, the text after OpID and debugger attach's fields have no stanza attribute: they are emptied
// before every insert and after every read, whatever the caller or the file put there; security's insert
// callback fills the principal.
#include "reg/us/regus.h"

#include <cstring>

namespace {

void emptyHidden(void *IEntry) {
    auto *e = static_cast<RegUS_IEntry *>(IEntry);
    std::memset(e->Principal, 0, sizeof e->Principal);
    std::memset(e->Reserved_OpID, 0, sizeof e->Reserved_OpID);
    e->DebugSettings = nullptr;
    std::memset(e->DebugKey, 0, sizeof e->DebugKey);
}

const RegDC_MaintFront maint =
    REGDC_MAINT_FRONT(RegUS, RegUS_IEntry, 0, emptyHidden, "US", 0, 0x13C04050u, 0x13C05055u, nullptr);

} // namespace

REGDC_DEFINE_MAINT(RegUS, maint)
