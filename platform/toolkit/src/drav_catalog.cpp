// The message catalogue and locale over catopen(3), catgets(3) and setlocale(3). Catalogue handles are small
// indexes into a table of open catalogues, so that a handle fits the 32-bit words callers keep it in. Index
// 0 is never handed out: callers keep 0, like -1, for "no catalogue" in zero-filled records.

#include "ombrix_internal.h"

#include <clocale>
#include <mutex>
#include <nl_types.h>

namespace {

constexpr int kCatalogues = 64;
std::mutex table_mutex;
nl_catd table[kCatalogues];
bool used[kCatalogues];

bool lookup(int32_t handle, nl_catd *catd) {
    if (handle < 0 || handle >= kCatalogues) return false;
    std::lock_guard<std::mutex> hold(table_mutex);
    if (!used[handle]) return false;
    *catd = table[handle];
    return true;
}

} // namespace

OMBRIX_EXPORT int32_t drav_catopen(const char *name, int32_t flag) {
    if (name == nullptr) return -1;
    nl_catd catd = catopen(name, flag);
    if (catd == reinterpret_cast<nl_catd>(-1)) return -1;
    std::lock_guard<std::mutex> hold(table_mutex);
    for (int32_t i = 1; i < kCatalogues; ++i) {
        if (!used[i]) {
            used[i] = true;
            table[i] = catd;
            return i;
        }
    }
    catclose(catd);
    return -1;
}

OMBRIX_EXPORT const char *drav_catgets(int32_t handle, int32_t set, int32_t number, const char *dflt) {
    nl_catd catd;
    if (!lookup(handle, &catd)) return dflt;
    return catgets(catd, set, number, dflt);
}

OMBRIX_EXPORT int32_t drav_catclose(int32_t handle) {
    if (handle < 0 || handle >= kCatalogues) return -1;
    nl_catd catd;
    {
        std::lock_guard<std::mutex> hold(table_mutex);
        if (!used[handle]) return -1;
        used[handle] = false;
        catd = table[handle];
    }
    return catclose(catd) == 0 ? 0 : -1;
}

OMBRIX_EXPORT const char *drav_setlocale(int32_t category, const char *name) {
    return setlocale(category, name);
}
