// The recovery log's consistency check: a checkpoint counter above its interval and a module count above
// the table are repaired, damaged module entries and list blocks are reported, and a log-name list whose
// count disagrees with its entries halts the region.
#include "dam/jo/src/damjo_rl.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kRepaired = 0x5400001u, kDamaged = 0x5200001u;

// Reports each block of a chain whose tag is not "QMV24NAM"; the number of blocks.
uint32_t checkChain(DamJO_LogName *e, uint32_t *result) {
    uint32_t count = 0;
    for (; e != nullptr; e = e->Next, ++count) {
        if (std::memcmp(e->Tag, "QMV24NAM", 8) == 0) continue;
        char address[16], found[9] = {};
        std::snprintf(address, sizeof address, "%08X", RegionWord(e));
        std::memcpy(found, e->Tag, 8);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV024022E, 0x700, address, "QMV24NAM", found);
        *result = kDamaged;
    }
    return count;
}

} // namespace

KOVA_EXPORT uint32_t DamJO_Introspect(uint32_t) {
    DamJO_RCA *a = damjo::rca();
    uint32_t result = 0;
    SupPR_MutexLockFP(&a->LogMutex);
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    if (def != nullptr && a->CkptCounter > def->CheckpointInterval) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV024021W, 0x701, a->CkptCounter, def->CheckpointInterval);
        a->CkptCounter = def->CheckpointInterval;
        result = kRepaired;
    }
    if (a->ModulesCount > DAMJO_MAX_MODULES) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV024023W, 0x702, unsigned(a->ModulesCount), DAMJO_MAX_MODULES);
        a->ModulesCount = DAMJO_MAX_MODULES;
        result = kRepaired;
    }
    for (uint16_t i = 0; i < a->ModulesCount; ++i)
        if (a->ModuleInfo[i].ModuleId == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV024024E, 0x703, unsigned(i), a->ModuleInfo[i].ModuleId);
            result = kDamaged;
        }
    checkChain(a->RequestChain, &result);
    const uint32_t counted = checkChain(a->LogNameList, &result);
    const uint32_t stored = a->LogNameListCount;
    SupPR_MutexUnlockFP(&a->LogMutex);
    if (stored != counted) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV024025E, 0x704, stored, counted);
        SUPER_FAIL_CONSOLE("(LogNameListCount == Counted)", KOVA_COMP_JO, 0x704, "U2425", SUPER_HALT_REGION,
                           "Introspection: Mismatch LogNameList Count");
    }
    return result;
}
