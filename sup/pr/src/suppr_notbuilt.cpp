// Region primitives whose bodies come with their own issues: calls here say that they are not built.
#include "sup/pr/suppr_cond.h"

KOVA_EXPORT void SupPR_CondInit(SupPR_Cond *) {
    KOVA_NOT_BUILT("SupPR_CondInit");
}

KOVA_EXPORT void SupPR_CondTerminate(SupPR_Cond *) {
    KOVA_NOT_BUILT("SupPR_CondTerminate");
}
