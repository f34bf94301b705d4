// Region storage operations whose bodies come with their own issues: calls here say that they are not built
// and fail as their owners would.
#include "sto/re/store.h"

uint32_t StoRE_QCInit(uint32_t, uint32_t, uint32_t, const char *, StoRE_QCPool **pool) {
    KOVA_NOT_BUILT("StoRE_QCInit");
    if (pool != nullptr) *pool = nullptr;
    return STORE_EQCSTORAGE;
}
