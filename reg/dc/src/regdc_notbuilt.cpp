// The store's operation of a later step that the built ones call: the recovery images at region start. It
// says that it is not built and does the least that lets region start go on.
#include "reg/dc/src/regdc_int.h"

uint32_t RegDC_InitRegionAutoStanzas(void *) {
    KOVA_NOT_BUILT("RegDC_InitRegionAutoStanzas");
    return QMV_OK;
}
