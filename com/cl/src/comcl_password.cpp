// The client terminal's password record. No client vouches for its users yet: a client's transport proves
// nothing about who sits at it, so the region checks every password; and no password is kept, so none sits
// in region memory, dumps or recovery images.
#include "com/cl/comcl.h"

KOVA_EXPORT int32_t ComCL_ValidatePassword(const RegTE_IEntry *) {
    return 1;
}

KOVA_EXPORT int32_t ComCL_SetTermPassword(RegTE_IEntry *, const char *) {
    return 0;
}

KOVA_EXPORT void ComCL_ClearTermPassword(RegTE_IEntry *) {}
