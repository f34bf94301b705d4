// Object request support: bodies of the calls other modules make before this module is built.
#include "com/cb/comcb.h"

KOVA_EXPORT uint32_t ComCB_RegValidInsert(const char *, void *) {
    KOVA_NOT_BUILT("ComCB_RegValidInsert");
    return COMCB_ENOT_BUILT;
}

KOVA_EXPORT uint32_t ComCB_RegValidDelete(const char *, void *) {
    KOVA_NOT_BUILT("ComCB_RegValidDelete");
    return COMCB_ENOT_BUILT;
}

KOVA_EXPORT uint32_t ComCB_RegDelete(const char *, void *) {
    KOVA_NOT_BUILT("ComCB_RegDelete");
    return COMCB_ENOT_BUILT;
}
