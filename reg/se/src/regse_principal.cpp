// Principal names of RPC callers mapped to region users: until the principal-to-user table is loaded, a
// principal maps to the defined user whose id is its last name part, else to the region's default user.
#include "reg/se/regse.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "reg/us/regus.h"

#include <cstdio>
#include <cstring>
#include <memory>

KOVA_EXPORT void RegSE_MapPrincipalToUserId(const char *principal, char userId[9]) {
    const char *name = principal != nullptr ? std::strrchr(principal, '/') : nullptr;
    name = name != nullptr ? name + 1 : (principal != nullptr ? principal : "");
    if (*name != 0 && std::strlen(name) <= 8) {
        auto copy = std::make_unique<RegUS_IEntry>();
        if (RegUS_GetRun(name, copy.get()) == 0) {
            std::snprintf(userId, 9, "%s", name);
            return;
        }
    }
    std::snprintf(userId, 9, "%s", ConCO_RCAptr->Perm.RegionRecord->DefaultUserId);
}
