// Region start-up of program control: layout checks, the section's mutexes and statistics item, the COBOL
// switch, the cache indexes of the installed definitions and the quick-cell pool of level blocks.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_tca.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

static_assert(sizeof(TasPR_RCA) == sizeof(RCA::TasPR_RCA), "program control's section fills its reserve");

namespace {

// The COBOL switch: "-l" (or, only without it, "+l") followed by the token "0" turns COBOL tracking off.
uint32_t cobolSwitch() {
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "COBSW=", 6) != 0) continue;
        // The whole entry is examined; a copy of 4,099 characters would cut a long one short for no gain.
        const std::string copy(*e);
        size_t at = copy.find("-l");
        if (at == std::string::npos) at = copy.find("+l");
        if (at == std::string::npos) return 1;
        const char *delims = " +-\t\n";
        const size_t begin = copy.find_first_not_of(delims, at + 2);
        if (begin == std::string::npos) return 1;
        const size_t end = copy.find_first_of(delims, begin);
        const std::string token =
            copy.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        return token == "0" ? 0 : 1;
    }
    return 1;
}

} // namespace

namespace taspr {

uint32_t cobolSwitchForTest() {
    return cobolSwitch();
}

} // namespace taspr

TasPR_RCA *TasPR_Section(void) {
    return taspr::section();
}

KOVA_EXPORT void TasPR_Startup(void) {
    TCA *tca = TasTA_MyTCA();
    if (tca->SizeOfTCA != sizeof(TCA))
        SUPER_FAIL("TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA))", KOVA_COMP_PR, TASPR_MSN_TCA_SIZE,
                   "A57A", SUPER_HALT_TASK, "Mismatched TCA sizes");
    RCA *rca = ConCO_RCAptr;
    if (rca->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr)", KOVA_COMP_PR,
                                TASPR_MSN_RCA_SIZE, "Mismatched RCA sizes");
    const RegRE_IEntry *def = rca->Perm.RegionRecord.get();
    if (def == nullptr)
        SUPER_HALT_REGION_U5701("(RegionData != NULL)", KOVA_COMP_PR, TASPR_MSN_NO_REGIONDEF,
                                "RegRE_IEntry pointer not set in the RCA");
    TasPR_RCA *s = TasPR_Section();
    s->ProgramCacheSize = def->ProgramCacheSize;
    SupPR_MutexInitOnce(&s->SectionMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TasPR_RCA::SectionMutexSignature);
    SupPR_MutexInitOnce(&s->CacheIndexMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TasPR_RCA::CacheIndexMutexSignature);
    s->LoadStats = {0x00060000u, 0x2CCB2000u, 0, 0};
    s->CobolCacheOn = cobolSwitch();
    s->NextCacheIndex = TasPR_InitDatabase();
    uint32_t f = def->MaxServer < 2 ? 2 : def->MaxServer > 10 ? 10 : def->MaxServer;
    StoRE_QCPool *pool = nullptr;
    if (StoRE_QCInit(6 * f, sizeof(TasPR_LevelCell), 3 * f, "QMV15QPC", &pool) != QMV_OK || pool == nullptr)
        SUPER_FAIL("StoRE_QCInit(6 * f, sizeof(TasPR_LevelCell), 3 * f, \"QMV15QPC\", &pool) == QMV_OK && "
                   "pool != nullptr",
                   KOVA_COMP_PR, TASPR_MSN_POOL, "U1518", SUPER_HALT_REGION,
                   "Unable to get memory - quickcell pool");
    s->LevelPool = pool;
    s->TemplateDef = nullptr;
}
