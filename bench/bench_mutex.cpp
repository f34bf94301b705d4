// Region mutex lock and unlock, uncontended, beside a bare robust process-shared pthread mutex: the cost the
// region mutex layers add to the system mutex on the path nearly every region operation takes. The region
// pool is a real shared mapping at its base address, so the records and chain heads lie where they would.
#include "kon/co/conco.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta.h"

#include "bench/bench_region.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kPoolSize = 1u << 20;

SupPR_Mutex *regionRecord(uint32_t offset) {
    return reinterpret_cast<SupPR_Mutex *>(reinterpret_cast<char *>(ConCO_RCAptr) + offset);
}

SupPR_Mutex *noncrucial = nullptr;
SupPR_Mutex *crucial = nullptr;
pthread_mutex_t *bare = nullptr;
TCA benchTCA;

void BM_BareRobustMutex(benchmark::State &state) {
    for (auto _ : state) {
        pthread_mutex_lock(bare);
        pthread_mutex_unlock(bare);
    }
}
BENCHMARK(BM_BareRobustMutex);

void BM_RegionMutexNoncrucial(benchmark::State &state) {
    for (auto _ : state) {
        SupPR_MutexLockFP(noncrucial);
        SupPR_MutexUnlockFP(noncrucial);
    }
}
BENCHMARK(BM_RegionMutexNoncrucial);

// For comparison: the accounting of a crucial mutex in an application server.
void BM_RegionMutexCrucialInAppServer(benchmark::State &state) {
    ConCO_ProcIsAppServer = 1;
    TasTA_TheTCA = &benchTCA;
    for (auto _ : state) {
        SupPR_MutexLockFP(crucial);
        SupPR_MutexUnlockFP(crucial);
    }
    TasTA_TheTCA = nullptr;
    ConCO_ProcIsAppServer = 0;
}
BENCHMARK(BM_RegionMutexCrucialInAppServer);

// A temporary data path and region, and the region pool with its control area.
struct Region {
    BenchRegionNames names{'B'};
    bool ok = false;

    Region() {
        if (!names.ok()) return;
        TasTA_MyTCA()->AppSrvId = 1;
        benchTCA.AppSrvId = 1;
        void *user = nullptr;
        int32_t id = 0, error = 0;
        SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error);
        if (SupOS_SharedMemCreate(kPoolSize, reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase)), &user,
                                  SUPOS_POOL_REGION, &id, &error) != 0)
            return;
        ConCO_RCAptr = static_cast<RCA *>(user);
        ConCO_MemKey = 0;
        ConCO_MemAttached = 1;
        SupPR_MutexPackageInit();
        noncrucial = regionRecord(32768);
        crucial = regionRecord(32768 + 64);
        SupPR_MutexInit(noncrucial, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMVBNCHM");
        SupPR_MutexInit(crucial, SUPPR_MUTEXTYPE_CRUCIAL, "QMVBNCHM");
        bare = reinterpret_cast<pthread_mutex_t *>(reinterpret_cast<char *>(user) + 40960);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(bare, &attr);
        pthread_mutexattr_destroy(&attr);
        ok = true;
    }

    ~Region() {
        int32_t error = 0;
        if (ok) {
            SupPR_MutexTerminate(noncrucial);
            SupPR_MutexTerminate(crucial);
            SupOS_MutexArenaRemove(SupPR_GetNames(0));
            SupOS_SharedMemDestroy(SUPOS_POOL_REGION, &error);
            SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error);
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    Region region;
    if (!region.ok) {
        std::fprintf(stderr, "bench_mutex: cannot set up the region pool\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
