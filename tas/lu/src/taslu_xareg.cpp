// Whether XA resource managers are registered in this process.
#include "tas/lu/taslu_cmd.h"

int32_t TasLU_XARegistered = 0;

KOVA_EXPORT int32_t TasLU_TMXAGetXARegistered(void) {
    return TasLU_XARegistered;
}
