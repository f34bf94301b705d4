// Interval control: the set-up of an unprotected START due at once without data (element, reqid, start-data
// write, made startable with the heartbeat's wake-up, freed again by the started task's end) beside a
// 116-byte memcpy into task-shared memory and two process-shared mutex pairs; and the insertion of an
// element into a queue of 10,000 later ones beside a bare walk of as many linked nodes.
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "com/su/comsu.h"
#include "dam/jo/damjo.h"
#include "dam/ts/damts.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/src/conti_area.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "tas/ta/tasta_tca.h"

#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Region {
    benchregion::Region region;
    bool ok = false;

    Region() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 16u << 20;
            def.MaxTSHPool = 16u << 20;             // temporary storage's area lies in it
            def.CheckpointInterval = 0xFFFFFFFFu;   // the recovery log asks for no checkpoint while they run
            std::memcpy(def.LocalSysId, "BNCH", 5); // its connection definition keeps the counts
            return true;
        };
        const auto prepare = [](TCA &tca) {
            tca.ProcessId = 101;
            tca.ProcessType = SUPPR_PROCESSTYPE_APPSERV;
            SupPR_MutexInit(&tca.TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1405M");
        };
        if (!region.start(configure, prepare)) return;
        RegDC_Initialise(region.published);
        // Communications start-up installs the local system as region start does, while the region starts:
        // the definition hooks of a running region would check it as an operator's install.
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_STARTING;
        ComSU_InitRegion();
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        ConTI_Startup();
        DamJO_InitRegion(); // temporary storage registers with the recovery log
        DamTS_Initialise(); // a start's data is kept in temporary storage
        ok = true;
    }
};

// One region for the whole run.
bool regionReady(benchmark::State &state) {
    static Region region;
    if (!region.ok) state.SkipWithError("the region could not be set up");
    return region.ok;
}

void BM_StartSetupBare(benchmark::State &state) {
    if (!regionReady(state)) return;
    void *shared = nullptr;
    if (StoRE_TaskSharedAllocate(116, nullptr, &shared, 0, KOVA_COMP_IC) != QMV_OK) {
        state.SkipWithError("no task-shared storage");
        return;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutex_t m1, m2;
    pthread_mutex_init(&m1, &attr);
    pthread_mutex_init(&m2, &attr);
    char image[116] = {};
    for (auto _ : state) {
        pthread_mutex_lock(&m1);
        pthread_mutex_lock(&m2);
        std::memcpy(shared, image, sizeof image);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m2);
        pthread_mutex_unlock(&m1);
        pthread_mutex_lock(&m1);
        pthread_mutex_unlock(&m1);
    }
    StoRE_TaskSHFree(shared);
}

void BM_StartSetup(benchmark::State &state) {
    if (!regionReady(state)) return;
    ConTI_ControlArea *a = ConTI_Area();
    ConTI_Request r;
    r.TranId = "CLAM";
    r.UserId = "KOVAUSER";
    r.StartKind = CONTI_STARTKIND_UNPROTECTED;
    r.Type = CONTI_ICETYPE_START;
    char reqId[8];
    r.ReqIdOut = reqId;
    for (auto _ : state) {
        r.Expiry = ConTI_Now();
        if (ConTI_SetupRequest(r) != QMV_OK) {
            state.SkipWithError("set-up failed");
            return;
        }
        // The started task's end takes the element again, and the queue the request wrote it to: a queue
        // left each time would lengthen every later look-up of a queue definition.
        state.PauseTiming();
        SupPR_MutexLockFP(&a->ICQMutex);
        ConTI_ICE *ice = ConTI_GetICE(reqId);
        ice->Status = CONTI_ICESTATUS_STARTED;
        ConTI_DeleteICEAndTSQ(ice);
        SupPR_MutexUnlockFP(&a->ICQMutex);
        state.ResumeTiming();
    }
}

// An element of expiry 0 goes in front of n later ones: the walk passes them all when it is inserted last.
void BM_InsertBehindLaterElements(benchmark::State &state) {
    if (!regionReady(state)) return;
    ConTI_ControlArea *a = ConTI_Area();
    const int n = int(state.range(0));
    SupPR_MutexLockFP(&a->ICQMutex);
    std::vector<ConTI_ICE *> queued;
    for (int i = 0; i < n; ++i) {
        ConTI_ICE *ice = nullptr;
        if (ConTI_CreateICE(nullptr, CONTI_STARTKIND_INTERNAL, 1000, CONTI_ICETYPE_INTERNAL, &ice) !=
            QMV_OK) {
            SupPR_MutexUnlockFP(&a->ICQMutex);
            state.SkipWithError("no storage for the queue");
            return;
        }
        queued.push_back(ice);
    }
    ConTI_ICE *last = nullptr;
    ConTI_CreateICE(nullptr, CONTI_STARTKIND_INTERNAL, 2000, CONTI_ICETYPE_INTERNAL, &last);
    for (auto _ : state) {
        ConTI_ExtractICE(last);
        ConTI_InsertICEEl(last, 0);
    }
    state.counters["ns_per_element"] = benchmark::Counter(
        double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (ConTI_ICE *ice : queued) {
        ice->Status = CONTI_ICESTATUS_STARTED;
        ConTI_DeleteICE(ice);
    }
    last->Status = CONTI_ICESTATUS_STARTED;
    ConTI_DeleteICE(last);
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

struct Node {
    Node *next;
    int32_t expiry;
};

void BM_InsertBehindLaterElementsBare(benchmark::State &state) {
    const int n = int(state.range(0));
    std::vector<Node> nodes(size_t(n) + 1);
    for (int i = 0; i < n; ++i)
        nodes[size_t(i)] = {&nodes[size_t(i) + 1], 1000};
    nodes[size_t(n)] = {nullptr, 2000};
    for (auto _ : state) {
        Node *cur = &nodes[0];
        while (cur->next && cur->expiry <= 2000)
            cur = cur->next;
        benchmark::DoNotOptimize(cur);
    }
    state.counters["ns_per_element"] = benchmark::Counter(
        double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_StartSetupBare)->Name("StartIntervalZero/bare");
BENCHMARK(BM_StartSetup)->Name("StartIntervalZero/ours");
BENCHMARK(BM_InsertBehindLaterElements)->Name("InsertBehind/ours")->Arg(10000);
BENCHMARK(BM_InsertBehindLaterElementsBare)->Name("InsertBehind/bare")->Arg(10000);

} // namespace
