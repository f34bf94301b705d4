// Principal names of RPC callers mapped to region users: until the principal-to-user table is loaded, a
// principal maps to the defined user whose id is its last name part, else to the region's default user.
#include "reg/se/regse.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "reg/us/regus.h"
#include "sup/os/supos_strings.h"

#include <cstring>

// Called for every request of an RPC caller: the look-up's copy is on the stack and the id copied without
// the formatter.
KOVA_EXPORT void RegSE_MapPrincipalToUserId(const char *principal, char userId[9]) {
    const char *name = principal != nullptr ? std::strrchr(principal, '/') : nullptr;
    name = name != nullptr ? name + 1 : (principal != nullptr ? principal : "");
    if (*name != 0 && strnlen(name, 9) <= 8) {
        RegUS_IEntry copy;
        if (RegUS_GetRun(name, &copy) == 0) {
            SupOS_CopyText(userId, 9, name);
            return;
        }
    }
    SupOS_CopyText(userId, 9, ConCO_RCAptr->Perm.RegionRecord->DefaultUserId);
}
