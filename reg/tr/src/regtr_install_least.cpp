// The least start-up install of transaction definitions, until the class's own install is built: every
// definition of the recovery image that is activated at start-up goes into the run-time store, so that the
// region's built-in transactions can be scheduled.
#include "reg/tr/regtr.h"

#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_tables.h"

namespace {

uint32_t installOne(const char *key, void *entry, void *, int32_t invalid) {
    auto *e = static_cast<RegTR_IEntry *>(entry);
    if (invalid == 0 && e->ActivateOnStartup == 1) RegDC_InsertRun(REGDC_CLASS_TR, key, entry);
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t RegTR_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegTR_Install: groups, and the trim of the recovery image");
    RegTR_IEntry entry;
    int32_t criteria = 0; // none: every activated definition
    return RegDC_EnumAuto(REGDC_CLASS_TR, &entry, &criteria, RegDC_ConvTabOf(REGDC_CLASS_TR), installOne);
}
