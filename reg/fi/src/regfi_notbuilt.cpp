// File definitions (class FD): bodies of the calls other modules make before this module is built.
#include "reg/fi/regfi.h"

KOVA_EXPORT uint32_t RegFI_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegFI_Introspect");
    return REGFI_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegFI_IEntryIntrospect(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("RegFI_IEntryIntrospect");
    return REGFI_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegFI_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegFI_DumpCallBack");
    return REGFI_ENOT_BUILT;
}
