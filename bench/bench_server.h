// An application server for benchmarks: this process as server 101 of a fresh region started in it, with
// its definition store, task storage, an EIB and run frame for commands issued as programs issue them, units
// of work (and optionally one XA definition), and a unit of work begun.
#pragma once

#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/xa/regxa.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/regiontask.h"
#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace benchserver {

// The process task's EIB (followed by its run frame), set up by Server.
inline uint8_t *eib = nullptr;

// The argument block of ADDRESS EIB(*into), the shortest command through kova_api_exec_c.
inline PinCA_ArgBlock addressEIB(void **into) {
    PinCA_ArgBlock block = {};
    block.FnCode = KOVA_FN_ADDRESS;
    block.StatementNo = -1;
    block.ArgCount = 1;
    block.ArgTypes[0] = KOVA_OP_EIB;
    kova_slot_set_ptr(block.ArgValues[0], into);
    return block;
}

// ADDRESS EIB through the programs' entry with the task's EIB at eib, as often as state asks.
inline void addressLoop(benchmark::State &state, uint8_t *eib) {
    void *into = nullptr;
    PinCA_ArgBlock block = addressEIB(&into);
    // A program arms its run frame once; ADDRESS never branches back to it.
    if (KOVA_ARM_RUN_FRAME(eib) != 0) {
        state.SkipWithError("ADDRESS EIB branched back");
        return;
    }
    for (auto _ : state)
        kova_api_exec_c(&block);
    if (into != eib) state.SkipWithError("ADDRESS EIB did not give the EIB");
}

// This process's task, as task start-up builds it.
inline TCA *newTask(int32_t appSrvId) {
    TCA *t = kovatest::newTaskArea(appSrvId, SUPPR_PROCESSTYPE_APPSERV);
    if (t == nullptr) return nullptr;
    t->TaskThread = drav_ThreadSelf();
    t->TCAReady = 1;
    return t;
}

// Task storage, and an EIB with a run frame for commands issued as a program issues them.
inline bool taskStorageAndEIB() {
    void *area = nullptr;
    if (StoTA_Initialise() != QMV_OK) return false;
    if (StoRE_RegionAllocate(4096, nullptr, 47, &area) != QMV_OK) return false;
    std::memset(area, 0, 4096);
    eib = static_cast<uint8_t *>(area);
    TasTA_TheTCA->Task.EIBPtr = reinterpret_cast<EIB *>(eib);
    const uint32_t frame = uint32_t(reinterpret_cast<uintptr_t>(eib + 128));
    std::memcpy(eib + KOVA_EIB_RUNFRAME, &frame, 4);
    ConCO_ProcIsAppServer = 1;
    ConCO_PermAttached = 1;
    return true;
}

// Backs out the unit of work and ends units of work and task storage; beforeEnd runs between.
inline void endServer(const std::function<void()> &beforeEnd) {
    TasLU_ISyncpoint(1, 0);
    if (beforeEnd) beforeEnd();
    TasLU_TMXACleanUp();
    tran_Terminate();
    trpc_Terminate();
    StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
}

// This process as application server 101 of a fresh region with its definition store (and, when xaProduct
// is given, one XA definition of that module opened with xaOpen, by default a directory of the region), with
// its unit of work begun. beforeStore may add stanzas to the region's copy of the template first.
struct Server {
    kovatest::TempRegion region;
    bool ok = false;
    // Runs once the last unit of work has ended, before units of work and the region do.
    std::function<void()> beforeEnd;
    explicit Server(const char *xaProduct = nullptr, const std::string &xaOpen = "",
                    const std::function<void(const kovatest::TempRegion &)> &beforeStore = {}) {
        if (SupPR_InitNames(region.regionName().c_str()) != 0) return;
        setenv("KOVA_EPMAP_DIR", (region.dataPath() + "/epmap").c_str(), 1);
        TasTA_MyTCA()->AppSrvId = 101;
        ConCO_MemKey = SUPOS_POOL_REGION;
        ConCO_MemAttached = 1;
        RegRE_IEntry def;
        RegRE_DefaultRecord(&def);
        def.MaxRegionPool = 1 << 20;
        def.MaxTSHPool = 65536;
        int32_t memKey = -1;
        StoRE_Initialise(&def, &memKey);
        void *p = nullptr;
        if (StoRE_RegionAllocate(sizeof(RegRE_IEntry), nullptr, 9, &p) != 0) return;
        auto *record = static_cast<RegRE_IEntry *>(p);
        *record = def;
        for (uint16_t &n : record->ClassTableSize)
            n = 16;
        ConCO_RCAptr->Perm.RegionRecord = record;
        if (newTask(101) == nullptr) return;
        RegDC_TaskInit();
        RegDC_CallInitialise();
        if (!region.copyTemplateDatabase()) return;
        if (beforeStore) beforeStore(region);
        RegDC_Initialise(record);
        record->MaxTaskPrivatePool = 65536;
        if (xaProduct != nullptr) {
            const std::string dir = region.dataPath() + "/xarm";
            std::filesystem::create_directories(dir);
            RegXA_IEntry e{};
            std::snprintf(e.SwitchLoadFile, sizeof e.SwitchLoadFile, "%s", xaProduct);
            std::snprintf(e.XAOpen, sizeof e.XAOpen, "%s", xaOpen.empty() ? dir.c_str() : xaOpen.c_str());
            if (RegDC_InsertRun(REGDC_CLASS_XA, "XABENCH", &e) != QMV_OK) return;
        }
        if (!taskStorageAndEIB()) return;
        if (ConCO_RCAptr->Perm.RegionRecord->CheckpointInterval == 0)
            ConCO_RCAptr->Perm.RegionRecord->CheckpointInterval = 1000;
        DamJO_InitRegion(); // units of work register with the recovery log
        TasLU_Init();
        TasLU_InitialiseAS();
        TasLU_Start(0);
        ok = true;
    }
    // A set-up that stopped half way has no unit of work nor task storage to end: only the region goes.
    ~Server() {
        if (ok) endServer(beforeEnd);
        TasTA_TheTCA = nullptr;
        SupOS_ThreadMsgDestroy();
        StoRE_Terminate();
        kovatest::removeRegionPools(region.regionName().c_str());
        ConCO_RCAptr = nullptr;
        ConCO_MemKey = -1;
        ConCO_MemAttached = 0;
        unsetenv("KOVA_EPMAP_DIR");
    }
};

// This process as application server appSrvId of the region a parent process started (KOVAREGION): its
// names, both pools opened, its task and its part of the definition store. False when a step failed.
inline bool joinRegion(int32_t appSrvId) {
    if (SupPR_InitNames(nullptr) != 0) return false;
    TasTA_MyTCA()->AppSrvId = appSrvId;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    int32_t error = 0;
    if (StoRE_OpenPools(reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase + 4)), SUPOS_POOL_REGION,
                        reinterpret_cast<void *>(uintptr_t(ConCO_TaskSharedPoolBase)), &error) != 0)
        return false;
    if (newTask(appSrvId) == nullptr) return false;
    RegDC_TaskInit();
    return true;
}

// Another application server, appSrvId, of the region a Server started in a parent process (KOVAREGION):
// joined (joinRegion), task storage, an EIB, units of work (the region's XA definitions opened here) and a
// unit of work begun.
struct Joined {
    bool ok = false;
    std::function<void()> beforeEnd;
    explicit Joined(int32_t appSrvId) {
        if (!joinRegion(appSrvId)) return;
        if (!taskStorageAndEIB()) return;
        TasLU_InitialiseAS();
        TasLU_Start(0);
        ok = true;
    }
    ~Joined() {
        if (ok) endServer(beforeEnd);
    }
};

} // namespace benchserver
