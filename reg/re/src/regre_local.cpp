// Whether a definition's system is this region: the rule that programs and transactions share for local and
// remote definitions, read against the run-time region definition.
#include "reg/re/regre.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"

#include <cstring>

KOVA_EXPORT int32_t RegRE_IsRemoteSysId(const char *SysId) {
    if (SysId == nullptr || SysId[0] == '\0') return 0;
    const RCA *rca = ConCO_RCAptr;
    const RegRE_IEntry *def = rca == nullptr ? nullptr : rca->Perm.RegionRecord.get();
    const char *local = def == nullptr ? "" : def->LocalSysId;
    return std::strncmp(SysId, local, 4) != 0 ? 1 : 0;
}
