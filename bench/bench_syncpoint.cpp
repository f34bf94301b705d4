// SYNCPOINT of a task whose unit of work has one read-only registrant, beside the toolkit's own begin and
// end of a transaction with one participant that does nothing, in one run: what units of work add to the
// toolkit on the road every task takes (the goal is within 3 times the toolkit's cost).
#include "bench/bench_tran_baseline.h"
#include "kon/co/conco.h"
#include "pin/ca/pinca.h"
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
#include "tas/ta/tasta.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

uint32_t readOnly(Tid *, uint32_t, uint32_t *, void **) {
    return TASLU_VOTE_READONLY;
}
KOVA_FUNCTOKEN_FIXED(readOnly, TASLU_UC_TEST_PREPARE, readOnly);

void BM_TranBeginEndOneNoOpParticipant(benchmark::State &state) {
    benchtran::tranBeginEndOneNoOpParticipant(state);
}
BENCHMARK(BM_TranBeginEndOneNoOpParticipant);

// This process as application server 101 of a fresh region, with its unit of work begun.
struct Server {
    kovatest::TempRegion region;
    bool ok = false;
    Server() {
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
        record->MaxTaskPrivatePool = 65536;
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
        if (StoTA_Initialise() != QMV_OK) return;
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
        TasLU_Init();
        TasLU_InitialiseAS();
        TasLU_Start(0);
        ok = true;
    }
    ~Server() {
        TasLU_ISyncpoint(1, 0);
        tran_Terminate();
        trpc_Terminate();
        if (TasTA_TheTCA != nullptr) StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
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
BENCHMARK(BM_SyncpointOneReadOnlyRegistrant);

} // namespace
