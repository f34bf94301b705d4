// The region the in-process benchmarks run in: a temporary region's storage started from the default
// definition as the benchmark adjusts it, this process's task control area and the definition store ready for
// use; what a program's commands need besides; and the main that runs the registered benchmarks once the
// benchmark's region is ready.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace benchregion {

struct Region {
    kovatest::TempRegion region;
    RegRE_IEntry def;
    RegRE_IEntry *published = nullptr; // the definition's copy in region storage
    TCA *tca = nullptr;

    // configure(def) adjusts the definition before storage starts (false: it cannot); prepare(tca) fills in
    // the task control area before it becomes this process's. The definition store is set up and its
    // template database copied, but not initialised: the benchmark chooses the record it starts from.
    // False when a step fails.
    template <typename Configure, typename Prepare> bool start(Configure &&configure, Prepare &&prepare) {
        if (!kovatest::initNames()) return false;
        RegRE_DefaultRecord(&def);
        if (!configure(def)) return false;
        published = kovatest::startRegionStorage(def);
        if (published == nullptr) return false;
        void *block = nullptr; // zero-filled, its first bytes the signature "QMV14TCA"
        if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block) != QMV_OK) return false;
        tca = static_cast<TCA *>(block);
        tca->SizeOfTCA = sizeof(TCA);
        tca->AppSrvId = 1;
        prepare(*tca);
        TasTA_TheTCA = tca;
        RegDC_TaskInit();
        RegDC_CallInitialise();
        return region.copyTemplateDatabase();
    }

    // Initialises the store from the definition and publishes the region record in region storage, as
    // region start does: false when a step fails.
    bool initialiseStore() {
        RegDC_Initialise(&def);
        void *record = nullptr;
        if (StoRE_RegionAllocate(sizeof def, nullptr, 10, &record) != QMV_OK) return false;
        std::memcpy(record, static_cast<const void *>(&def), sizeof def);
        ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(record);
        ConCO_RCAptr->Perm.SizeofRCA = sizeof(RCA);
        return true;
    }

    // The definition store's own benchmarks: a region pool of 32 MiB and 64 KiB of task-shared storage,
    // adjust(def) for the benchmark's settings (false: it cannot), and the store initialised from the
    // definition. False when a step fails.
    template <typename Adjust> bool startStore(Adjust &&adjust) {
        const auto configure = [&adjust](RegRE_IEntry &d) {
            d.MaxRegionPool = 32u << 20;
            d.MaxTSHPool = 65536;
            return adjust(d);
        };
        if (!start(configure, [](TCA &) {})) return false;
        RegDC_Initialise(&def);
        return true;
    }

    ~Region() { kovatest::endRegionStorage(); }
};

// A small region (8 MiB of region pool, 1 MiB each of task-shared and task-private storage) with this
// process's task storage, ended before the region's storage; the benchmark's own set-up follows start().
struct TaskRegion {
    Region region;

    bool start() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 8u << 20;
            def.MaxTSHPool = 1u << 20;
            def.MaxTaskPrivatePool = 1u << 20;
            return true;
        };
        return region.start(configure, [](TCA &) {}) && StoTA_Initialise() == QMV_OK;
    }

    ~TaskRegion() {
        if (TasTA_TheTCA != nullptr) StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    }
};

// What kova_api_exec_c needs to run this process's commands as a permanently attached application server's
// program: the task's EIB with a run frame, and condition action tables without HANDLE settings, in one block
// of region storage. The EIB, or null when the storage cannot be had.
inline uint8_t *commandArea(TCA *tca) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(4096, nullptr, 47, &block) != QMV_OK) return nullptr;
    auto *area = static_cast<uint8_t *>(block);
    auto *tables = reinterpret_cast<TasCO_Tables *>(area + 1024);
    auto *table = reinterpret_cast<TasCO_ActionTable *>(area + 2048);
    TasCO_BuildTables(tables);
    std::memcpy(static_cast<void *>(table), &tables->TemplateTable, sizeof *table);
    ConCO_RCAptr->TasCO_RCA = tables;
    tca->Task.CurrentActionTable = table;
    tca->Task.EIBPtr = reinterpret_cast<EIB *>(area);
    const uint32_t frame = uint32_t(reinterpret_cast<uintptr_t>(area + 128));
    std::memcpy(area + KOVA_EIB_RUNFRAME, &frame, 4);
    ConCO_ProcIsAppServer = 1;
    ConCO_PermAttached = 1;
    return area;
}

// Runs the registered benchmarks; 1, with "name: cannot what" on standard error, when the region is not
// ready.
inline int runBenchmarks(int argc, char **argv, bool ready, const char *name, const char *what) {
    if (!ready) {
        std::fprintf(stderr, "%s: cannot %s\n", name, what);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The main of a benchmark whose Fixture (with its bool ok) sets the region up: the registered benchmarks, and
// the task's area let go before the fixture ends; "name: cannot what" when it could not.
template <typename Fixture>
int runOverFixture(int argc, char **argv, const char *name, const char *what = "set up the region") {
    Fixture fixture;
    const int rc = runBenchmarks(argc, argv, fixture.ok, name, what);
    TasTA_TheTCA = nullptr;
    return rc;
}

// The main of a definition store's benchmark: the store started as startStore(adjust) starts it, fill()
// entering the benchmark's definitions (false: one could not be entered), then the registered benchmarks.
template <typename Adjust, typename Fill>
int runInStore(int argc, char **argv, const char *name, Adjust &&adjust, Fill &&fill) {
    Region region;
    const bool ready = region.startStore(adjust) && fill();
    const int rc = runBenchmarks(argc, argv, ready, name, "set up the store");
    TasTA_TheTCA = nullptr;
    return rc;
}

} // namespace benchregion
