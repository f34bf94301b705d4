// Region mutex lock and unlock, uncontended, beside a bare robust process-shared pthread mutex: the cost the
// region mutex layers add to the system mutex on the path nearly every region operation takes. The region
// pool is a real shared mapping at its base address, so the records and chain heads lie where they would.
#include "kon/co/conco.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "test/support/regionpool.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <pthread.h>

namespace {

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

// The bench's records in the region pool, and a bare robust process-shared pthread mutex beside them.
bool setUp(const kovatest::RegionPool &pool) {
    if (!pool.ok()) return false;
    benchTCA.AppSrvId = 1;
    noncrucial = reinterpret_cast<SupPR_Mutex *>(pool.at(32768));
    crucial = reinterpret_cast<SupPR_Mutex *>(pool.at(32768 + 64));
    SupPR_MutexInit(noncrucial, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMVBNCHM");
    SupPR_MutexInit(crucial, SUPPR_MUTEXTYPE_CRUCIAL, "QMVBNCHM");
    bare = reinterpret_cast<pthread_mutex_t *>(pool.at(40960));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(bare, &attr);
    pthread_mutexattr_destroy(&attr);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    kovatest::RegionPool pool;
    if (!setUp(pool)) {
        std::fprintf(stderr, "bench_mutex: cannot set up the region pool\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SupPR_MutexTerminate(noncrucial);
    SupPR_MutexTerminate(crucial);
    return 0;
}
