// A conversation handle as the 4-byte conversation token of the EIB, and back.
#include "com/su/comsu.h"

#include "sup/er/super.h"

#include <cstring>

KOVA_EXPORT void ComSU_APPCToEIB(uint32_t Handle, char *Token) {
    if (Token == nullptr)
        SUPER_ABEND_TASK("(EIBConvId != NULL)", 30, 1201,
                         "The calling parameters of this function were invalid");
    std::memcpy(Token, &Handle, 4);
}

KOVA_EXPORT void ComSU_EIBToAPPC(const char *Token, uint32_t *Handle) {
    if (Handle == nullptr)
        SUPER_ABEND_TASK("(APPCConvId != NULL)", 30, 1202,
                         "The calling parameters of this function were invalid");
    *Handle = 0;
    std::memcpy(Handle, Token, 4);
}
