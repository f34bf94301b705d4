// Security: the user definitions' class callbacks until the principal-to-user table is built. An inserted
// user's principal is its user id; nothing is entered in a table yet.
#include "reg/se/regse.h"

#include "reg/us/regus.h"

#include <cstring>

KOVA_EXPORT uint32_t RegSE_ProcessInsert(const char *, void *IEntry) {
    KOVA_NOT_BUILT("RegSE_ProcessInsert: no principal-to-user table");
    auto *user = static_cast<RegUS_IEntry *>(IEntry);
    std::memcpy(user->Principal, user->Key, sizeof user->Key);
    return 0;
}

KOVA_EXPORT uint32_t RegSE_ProcessDelete(const char *, void *) {
    KOVA_NOT_BUILT("RegSE_ProcessDelete: no principal-to-user table");
    return 0;
}
