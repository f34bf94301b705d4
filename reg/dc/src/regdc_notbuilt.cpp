// The store's operations of later steps that the built ones call: the recovery images and install at
// region start. Each says that it is not built and does the least that
// lets region start and the commit checks go on.
#include "reg/dc/src/regdc_int.h"


uint32_t RegDC_InitRegionAutoStanzas(void *) {
    KOVA_NOT_BUILT("RegDC_InitRegionAutoStanzas");
    return QMV_OK;
}

uint32_t RegDC_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegDC_Install");
    return QMV_OK;
}
