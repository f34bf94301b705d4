// Whether a program the region must run itself (a user exit, the autoinstall program) is defined here.
#include "com/su/comsu.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

// Refuses a program whose definition cannot be fetched or is remote, logging the reason and
// storing A30C or A30D before it returns QMV_ABEND. An empty RemoteSysId, or one that matches the
// region's LocalSysId in its first four characters, counts as local; without a region record a
// filled RemoteSysId is refused.
KOVA_EXPORT uint32_t ComSU_ProgIsLocal(const char *Program) {
    const char *name = Program != nullptr ? Program : "";
    RegPR_IEntry program;
    if (RegPR_GetRun(name, &program) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV030028E, 3028, name);
        SupER_StoreAbend(SupER_StrToAb("A30C", 0));
        return QMV_ABEND;
    }
    const RegRE_IEntry *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    if (program.RemoteSysId[0] != '\0' &&
        (region == nullptr || std::strncmp(program.RemoteSysId, region->LocalSysId, 4) != 0)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV030029E, 3029, name);
        SupER_StoreAbend(SupER_StrToAb("A30D", 0));
        return QMV_ABEND;
    }
    return QMV_OK;
}
