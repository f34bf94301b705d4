// Task storage's set-up and end in a process: the GETMAIN pool with the process's task control area, and
// the region section, which the first process to arrive sets up and none resets.
#include "sto/ta/src/stota_local.h"

#include "reg/re/regre.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

struct ItemDef {
    uint32_t Kind, Label, Keep;
};
constexpr ItemDef ITEMS[STOTA_STATS_ITEMS] = {
    {0x00090000, 0x2CCA6000, 0}, {0x00090001, 0x2CCA7000, 0}, {0x00090002, 0x2CCA8000, 0},
    {0x00090003, 0x2CCA9000, 0}, {0x00090004, 0x2CCAA000, 0}, {0x00090005, 0x2CCAB000, 1},
};

// Trace events 1 (initialise) and 6 (terminate) with the pool handle.
void poolEvent(uint32_t event, const PoolHandle *handle) {
    if (!InfTR_Selected(KOVA_COMP_STOTA, INFTR_CLASS_EVENT)) return;
    const uint32_t word = StoTA_Word(handle);
    InfTR_TraceEvent(KOVA_COMP_STOTA, event, sizeof word, &word);
}

} // namespace

uint32_t StoTA_Initialise(void) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "()");
    StoTA_TCA *section = StoTA_MySection();
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    const uint32_t size = def != nullptr ? def->MaxTaskPrivatePool : 0;
    PoolHandle *pool =
        section != nullptr ? StoMA_Init(STOMA_TYPE_TASK_PRIVATE, 1, size, 0, nullptr) : STOMA_NULLPOOL;
    poolEvent(1, pool);
    if (pool == STOMA_NULLPOOL) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV047008E, 100);
        INFTR_RETURN_RC(STOTA_EPOOLINIT);
    }
    section->GetmainPoolHandle = pool;
    std::memcpy(section->Tag, "QMV47TCA", 8);
    // A chain left by an earlier occupant of the area describes blocks of a pool that is gone: its PDBs go
    // back, its private blocks with them, its shared ones stay for whoever releases them.
    if (section->Chain || StoTA_KeptOf(*section).First) StoTA_CollectGarbage(0, section);
    section->Chain = nullptr;
    section->ChainCount = 0;
    StoTA_KeptOf(*section).First = nullptr;
    StoTA_KeptOf(*section).Count = 0;
    section->ShortOnStorage = 0;
    section->ViolationKind = 0;
    section->ViolationLength = 0;
    section->ViolationAddress = nullptr;

    StoTA_RCA &r = StoTA_Region();
    SupPR_MutexInitOnce(&r.StatsMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, StoTA_RCA::StatsMutexSignature);
    SupPR_MutexLockFP(&r.StatsMutex);
    if (r.Initialised != 1) {
        SupPR_MutexInit(&r.SharedMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, StoTA_RCA::SharedMutexSignature);
        std::memcpy(r.Tag, "QMV47RCA", 8);
        r.Initialised = 1;
        for (uint32_t i = 0; i < STOTA_STATS_ITEMS; ++i)
            r.Stats[i] = {ITEMS[i].Kind, ITEMS[i].Label, ITEMS[i].Keep, 0};
        r.Stats[STOTA_STAT_PROCESSES].Value = 1;
    } else {
        StoTA_Count(STOTA_STAT_PROCESSES, 1);
    }
    SupPR_MutexUnlockFP(&r.StatsMutex);
    INFTR_RETURN_RC(QMV_OK);
}

void StoTA_Terminate(int32_t clean, StoTA_TCA *section) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%s, %p)", clean ? "CLEAN" : "BAD", static_cast<void *>(section));
    PoolHandle *pool = section != nullptr ? section->GetmainPoolHandle.get() : STOMA_NULLPOOL;
    if (pool == STOMA_NULLPOOL) {
        SUPER_ABEND_TASK("(StoTA_TCA->GetmainPoolHandle != STOMA_NULLPOOL)", KOVA_COMP_STOTA, 200,
                         "No GETMAIN Pool set up");
        INFTR_RETURN_VOID();
    }
    if (clean != 0 && section == StoTA_MySection()) StoTA_DropKept(*section, true, true);
    if (section->Chain || StoTA_KeptOf(*section).First) StoTA_CollectGarbage(clean, section);
    StoMA_Term(pool);
    section->GetmainPoolHandle = nullptr;
    poolEvent(6, pool);
    StoTA_Count(STOTA_STAT_PROCESSES, -1);
    INFTR_RETURN_VOID();
}
