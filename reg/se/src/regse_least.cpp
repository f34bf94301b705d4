// Access checks of a named resource, least bodies until the security manager is built: with no security in
// force the access is allowed (a browse's quiet check still refuses, regse_notbuilt.cpp). Each says once per
// process that it is not built.
#include "reg/se/regse.h"

#include <atomic>

namespace {
std::atomic<bool> saidFast{false}, saidName{false};
}

KOVA_EXPORT uint32_t RegSE_FastIsAccessAllowed(const void *, const char *, int32_t, int32_t *Allowed) {
    if (!saidFast.exchange(true)) KOVA_NOT_BUILT("RegSE_FastIsAccessAllowed");
    if (Allowed != nullptr) *Allowed = 1;
    return 0;
}

KOVA_EXPORT uint32_t RegSE_IsAccessAllowed(const char *, int32_t, const char *, int32_t *Allowed) {
    if (!saidName.exchange(true)) KOVA_NOT_BUILT("RegSE_IsAccessAllowed");
    if (Allowed != nullptr) *Allowed = 1;
    return 0;
}
