// The store's operations of later steps that the built ones call: the recovery images and install at
// region start, and the classes' attribute tables. Each says that it is not built and does the least that
// lets region start and the commit checks go on.
#include "reg/dc/src/regdc_int.h"

#include <mutex>

uint32_t RegDC_InitRegionAutoStanzas(void *) {
    KOVA_NOT_BUILT("RegDC_InitRegionAutoStanzas");
    return QMV_OK;
}

uint32_t RegDC_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegDC_Install");
    return QMV_OK;
}

// The classes' attribute tables come with their owners: until then no class has fields to check.
const ConvTab *RegDC_ClassConvTab(int32_t) {
    static std::once_flag told;
    std::call_once(told, [] { KOVA_NOT_BUILT("RegDC_ClassConvTab"); });
    return nullptr;
}
