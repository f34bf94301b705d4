// The storage manager's part of deleting a program definition, which comes with program loading: calls here
// say that they are not built and refuse.
#include "sto/re/store.h"

KOVA_EXPORT uint32_t StoRE_DeleteProgChk(const char *, void *) {
    KOVA_NOT_BUILT("StoRE_DeleteProgChk");
    return STORE_EINVALIDREQ;
}

KOVA_EXPORT uint32_t StoRE_DeleteProgDo(const char *, void *) {
    KOVA_NOT_BUILT("StoRE_DeleteProgDo");
    return STORE_EINVALIDREQ;
}
