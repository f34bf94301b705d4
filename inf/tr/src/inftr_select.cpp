// The trace test's shortcut: for every process type the level each component traces at now (0 while the
// master or system flag is off), derived from the master area by whoever changes it. The region's master
// area keeps its levels in a named mapping that every region process maps, so a change made in one process
// reaches the hooks of all at once; a master area in process memory keeps them in process memory.
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_names.h"

#include <cstdio>
#include <cstring>

namespace {

struct Levels {
    int8_t Row[INFTR_PROCESS_TYPES][INFTR_LEVEL_ROW];
};

const int8_t noTrace[INFTR_LEVEL_ROW] = {};
// Sends every hook to the full test: the row of a process that could not map the region's levels.
int8_t alwaysTest[INFTR_LEVEL_ROW];

Levels localLevels;                  // for a master area in process memory
SupOS_NamedShMem regionMapping = {}; // for the region's master area
const InfTR_MasterTraceArea *mappedMaster = nullptr;

void derive(const InfTR_MasterTraceArea *m, Levels &out) {
    std::memset(&out, 0, sizeof out);
    if (m->TraceFlagMaster != 1 || m->TraceFlagSystem != 1) return;
    const int8_t *table =
        __atomic_load_n(&m->Selector, __ATOMIC_ACQUIRE) == 1 ? m->LevelTable1 : m->LevelTable2;
    for (uint32_t c = 0; c < INFTR_COMPONENTS; ++c)
        for (uint32_t t = 0; t < INFTR_PROCESS_TYPES; ++t) {
            const int8_t level = table[c * INFTR_PROCESS_TYPES + t];
            out.Row[t][c] = level >= 0 && level < int8_t(INFTR_LEVELS) ? level : 0;
        }
}

// Writes the levels of m into target. Two processes may change settings at once: each writer checks after
// its write that the master area still derives what it wrote, so the last one leaves the current levels.
void publish(const InfTR_MasterTraceArea *m, Levels *target) {
    Levels fresh, again;
    derive(m, fresh);
    for (int pass = 0; pass < 100; ++pass) {
        for (uint32_t t = 0; t < INFTR_PROCESS_TYPES; ++t)
            for (uint32_t c = 0; c < INFTR_LEVEL_ROW; ++c)
                __atomic_store_n(&target->Row[t][c], fresh.Row[t][c], __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        derive(m, again);
        if (std::memcmp(&again, &fresh, sizeof fresh) == 0) return;
        fresh = again;
    }
}

void regionMappingName(char (&name)[260]) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    std::snprintf(name, sizeof name, "%s_TRACELEVELS", region != nullptr ? region : "");
}

void setRow(const int8_t *row) {
    __atomic_store_n(&InfTR_LevelRow, row, __ATOMIC_RELEASE);
}

} // namespace

const int8_t *InfTR_LevelRow = noTrace;

void inftr::createRegionLevels(const InfTR_MasterTraceArea *master) {
    if (master == nullptr || mappedMaster != nullptr) return;
    SupOS_NamedShMem record = {};
    regionMappingName(record.Name);
    record.Size = sizeof(Levels);
    int32_t error = 0;
    SupOS_NamedSharedMemUnlink(&record, &error); // a region that ended without cleaning up left it
    if (SupOS_NamedSharedMemCreate(&record, &error) != 0) {
        SupER_ServiceLog("trace levels mapping %s cannot be created (errno = %d); hooks test in full",
                         record.Name, error);
        return;
    }
    regionMapping = record;
    mappedMaster = master;
    publish(master, static_cast<Levels *>(regionMapping.View));
}

void inftr::removeRegionLevels() {
    // The view stays mapped (a hook of another thread may still read its row), but it no longer stands for
    // the region's master: a region started again at the same address makes and maps a fresh one.
    if (mappedMaster != nullptr) setRow(noTrace);
    mappedMaster = nullptr;
    SupOS_NamedShMem record = {};
    regionMappingName(record.Name);
    int32_t error = 0;
    SupOS_NamedSharedMemUnlink(&record, &error);
}

void inftr::useLevels(const InfTR_MasterTraceArea *master, uint32_t processType) {
    if (master == nullptr || processType >= INFTR_PROCESS_TYPES) return setRow(noTrace);
    if (master == inftr::regionMaster() && mappedMaster != master) {
        SupOS_NamedShMem record = {};
        regionMappingName(record.Name);
        int32_t error = 0;
        if (SupOS_NamedSharedMemOpen(&record, &error) == 0 && record.Size >= sizeof(Levels)) {
            regionMapping = record;
            mappedMaster = master;
        } else {
            SupER_ServiceLog("trace levels mapping %s cannot be opened (errno = %d); hooks test in full",
                             record.Name, error);
            std::memset(alwaysTest, INT8_MAX, sizeof alwaysTest);
            return setRow(alwaysTest);
        }
    }
    if (master == mappedMaster) return setRow(static_cast<Levels *>(regionMapping.View)->Row[processType]);
    publish(master, &localLevels);
    setRow(localLevels.Row[processType]);
}

void InfTR_SelectionChanged(const InfTR_MasterTraceArea *master) {
    if (master == nullptr) return;
    if (master == mappedMaster) return publish(master, static_cast<Levels *>(regionMapping.View));
    if (master == InfTR_TracePtr) publish(master, &localLevels);
}
