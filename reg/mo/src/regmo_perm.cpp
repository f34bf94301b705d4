// The permanent stanza members of the monitoring definition's class module: the store's operations for class
// MD with the empty key, re-stamped with component 72. Monitoring reads the definition at region start.
#include "reg/mo/regmo.h"

namespace {

const RegDC_Front front = REGDC_FRONT(RegMO, 72, REGDC_CLASS_MO, 0);

} // namespace

KOVA_EXPORT uint32_t RegMO_GetPerm(void *IEntry) {
    return RegDC_FrontGetPermOnly(front, IEntry, nullptr);
}

KOVA_EXPORT uint32_t RegMO_AmendPerm(void *IEntry) {
    return RegDC_FrontAmendPermOnly(front, IEntry);
}
