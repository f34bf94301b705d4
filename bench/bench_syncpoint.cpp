// SYNCPOINT of a task whose unit of work has one read-only registrant, and of an empty unit of work issued
// as the SYNCPOINT command through kova_api_exec_c, each beside the toolkit's own begin and end of a
// transaction with one participant that does nothing, in one run: what units of work add to the toolkit on
// the road every task takes. And a SYNCPOINT whose unit of work has one branch of the test XA resource
// manager beside the same resource-manager calls and file work made directly: a single branch commits in
// one phase (end, commit one-phase with its outcome record, start of the next unit of work's branch).
#include "bench/bench_tran_baseline.h"
#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "tas/ta/tasta_tca.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix_xa.h"
#include "reg/dc/regdc.h"
#include "reg/xa/regxa.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Run by hand (make bench) the servers find their switch library in the staged tree, as under CTest; a
// KOVAPATH already set is kept.
const bool kStaged = setenv("KOVAPATH", KOVA_STAGE_DIR, 0) == 0;

uint32_t readOnly(Tid *, uint32_t, uint32_t *, void **) {
    return TASLU_VOTE_READONLY;
}
KOVA_FUNCTOKEN_FIXED(readOnly, TASLU_UC_TEST_PREPARE, readOnly);

void BM_TranBeginEndOneNoOpParticipant(benchmark::State &state) {
    benchtran::tranBeginEndOneNoOpParticipant(state);
}
BENCHMARK(BM_TranBeginEndOneNoOpParticipant)->Name("Syncpoint/read-only-registrant/bare");
BENCHMARK(BM_TranBeginEndOneNoOpParticipant)->Name("Syncpoint/empty-command/bare");

uint8_t *eib = nullptr;

// This process as application server 101 of a fresh region with its definition store (and, when xaProduct
// is given, one XA definition of that module), with its unit of work begun.
struct Server {
    kovatest::TempRegion region;
    bool ok = false;
    explicit Server(const char *xaProduct = nullptr) {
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
        void *area = nullptr;
        if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &area) != 0) return;
        TCA *t = static_cast<TCA *>(area);
        t->SizeOfTCA = sizeof(TCA);
        SupPR_MutexInit(&t->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1405M");
        t->AppSrvId = 101;
        t->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
        t->ProcessId = getpid();
        SupPR_CreateEventQueue(t);
        TasTA_TheTCA = t;
        t->TaskThread = drav_ThreadSelf();
        RegDC_TaskInit();
        RegDC_CallInitialise();
        if (!region.copyTemplateDatabase()) return;
        RegDC_Initialise(record);
        record->MaxTaskPrivatePool = 65536;
        if (xaProduct != nullptr) {
            const std::string dir = region.dataPath() + "/xarm";
            std::filesystem::create_directories(dir);
            RegXA_IEntry e{};
            std::snprintf(e.SwitchLoadFile, sizeof e.SwitchLoadFile, "%s", xaProduct);
            std::snprintf(e.XAOpen, sizeof e.XAOpen, "%s", dir.c_str());
            if (RegDC_InsertRun(REGDC_CLASS_XA, "XABENCH", &e) != QMV_OK) return;
        }
        if (StoTA_Initialise() != QMV_OK) return;
        // An EIB and a run frame, for commands issued as a program issues them.
        if (StoRE_RegionAllocate(4096, nullptr, 47, &area) != QMV_OK) return;
        std::memset(area, 0, 4096);
        eib = static_cast<uint8_t *>(area);
        t->Task.EIBPtr = reinterpret_cast<EIB *>(eib);
        const uint32_t frame = uint32_t(reinterpret_cast<uintptr_t>(eib + 128));
        std::memcpy(eib + KOVA_EIB_RUNFRAME, &frame, 4);
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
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
        if (ok) {
            TasLU_ISyncpoint(1, 0);
            TasLU_TMXACleanUp();
            tran_Terminate();
            trpc_Terminate();
            StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        }
        TasTA_TheTCA = nullptr;
        SupOS_ThreadMsgDestroy();
        StoRE_Terminate();
        for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED}) {
            if (SupOS_ShMemArray[pool].MapHandle >= 0) SupOS_SharedMemDestroy(pool, nullptr);
            SupOS_SharedMemUnlink(pool, nullptr);
        }
        SupOS_MutexArenaRemove(region.regionName().c_str());
        ConCO_RCAptr = nullptr;
        ConCO_MemKey = -1;
        ConCO_MemAttached = 0;
        unsetenv("KOVA_EPMAP_DIR");
    }
};

void BM_SyncpointOneReadOnlyRegistrant(benchmark::State &state) {
    Server server;
    if (!server.ok) {
        state.SkipWithError("the application server could not be set up");
        return;
    }
    const TasLU_Upcalls upcalls = {TASLU_UC_TEST_PREPARE, TASLU_UC_TEST_PREPARE, 0, 0, 0, 0, 0, 0};
    PincaOptions commit = {};
    for (auto _ : state) {
        Tid tid = TasTA_TheTCA->Task.TCA_TasLU.CurrentTid;
        TasLU_Register(&tid, &upcalls, 0);
        if (TasLU_Syncpoint(&commit) != QMV_OK) state.SkipWithError("SYNCPOINT failed");
    }
}
BENCHMARK(BM_SyncpointOneReadOnlyRegistrant)->Name("Syncpoint/read-only-registrant/ours");

void BM_SyncpointEmptyCommand(benchmark::State &state) {
    Server server;
    if (!server.ok) {
        state.SkipWithError("the application server could not be set up");
        return;
    }
    PinCA_ArgBlock block = kova_block(KOVA_FN_SYNCPOINT, 0);
    for (auto _ : state) {
        if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&block);
        if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) {
            state.SkipWithError("SYNCPOINT failed");
            return;
        }
    }
}
BENCHMARK(BM_SyncpointEmptyCommand)->Name("Syncpoint/empty-command/ours");

// What the SYNCPOINT below causes in the test resource manager, called directly on a manager opened on a
// directory as the region's is: the branch ended, committed in one phase (its outcome record written), and
// the next unit of work's branch started.
void BM_TestXAOnePhaseDirect(benchmark::State &state) {
    kovatest::TempRegion temp;
    const std::string dir = temp.dataPath() + "/xarm";
    std::filesystem::create_directories(dir);
    void *module = dlopen(KOVA_TASLU_XATEST, RTLD_NOW | RTLD_LOCAL);
    auto init =
        module != nullptr ? reinterpret_cast<xa_switch_t *(*)()>(dlsym(module, "KOVA_XA_Init")) : nullptr;
    if (init == nullptr) {
        state.SkipWithError("the test XA product cannot be loaded");
        return;
    }
    xa_switch_t *sw = init();
    std::vector<char> info(dir.begin(), dir.end());
    info.push_back(0);
    sw->xa_open_entry(info.data(), 1, TMNOFLAGS);
    XID xid{};
    xid.formatID = 1;
    xid.gtrid_length = 8;
    xid.bqual_length = 4;
    uint64_t n = 0;
    std::memcpy(xid.data, &n, 8);
    sw->xa_start_entry(&xid, 1, TMNOFLAGS);
    for (auto _ : state) {
        sw->xa_end_entry(&xid, 1, TMSUCCESS);
        if (sw->xa_commit_entry(&xid, 1, TMONEPHASE) != XA_OK)
            state.SkipWithError("the branch did not commit");
        ++n;
        std::memcpy(xid.data, &n, 8);
        sw->xa_start_entry(&xid, 1, TMNOFLAGS);
    }
    sw->xa_end_entry(&xid, 1, TMSUCCESS);
    sw->xa_rollback_entry(&xid, 1, TMNOFLAGS);
    sw->xa_close_entry(info.data(), 1, TMNOFLAGS);
    dlclose(module);
}
BENCHMARK(BM_TestXAOnePhaseDirect)->Name("SyncpointXA/bare");

// A SYNCPOINT whose unit of work has one XA branch of the test resource manager, through the toolkit with
// the region's recovery upcalls.
void BM_SyncpointTwoPhaseTestXA(benchmark::State &state) {
    Server server(KOVA_TASLU_XATEST);
    if (!server.ok || TasLU_TMXAGetXARegistered() != 1) {
        state.SkipWithError("the application server with its XA product could not be set up");
        return;
    }
    PincaOptions commit = {};
    for (auto _ : state)
        if (TasLU_Syncpoint(&commit) != QMV_OK) state.SkipWithError("SYNCPOINT failed");
}
BENCHMARK(BM_SyncpointTwoPhaseTestXA)->Name("SyncpointXA/ours");

} // namespace
