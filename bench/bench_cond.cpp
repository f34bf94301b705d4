// Region condition round trip between two processes beside a bare process-shared pthread condition round
// trip: one process wakes the other, which wakes it back. Both sides wait by the same rule, a short look
// before sleeping, and the round trip is measured twice: each wake-up given while the waiter still looks,
// and each given only once the waiter sleeps (the time of the two hand-overs counts, not the waits for
// sleep). The region pool is a real shared mapping at its base address.
#include "base/procwords.h"
#include "bench/bench_parked.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_cond.h"
#include "tas/ta/tasta_event.h"
#include "test/support/regionpool.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kChildFlag = "--cond-child";

// The records both processes use, at a fixed place in the region pool.
struct Shared {
    SupPR_Cond Ping; // the child waits here
    SupPR_Cond Pong; // the parent waits here
    SupPR_Mutex Guard;
    SupPR_EventElement Elements[2]; // each process's waiter element (Static set)
    pthread_mutex_t BareMutex;
    pthread_cond_t BarePing, BarePong;
    volatile uint32_t Turn; // 1 the child's turn, 2 the parent's
    volatile uint32_t Stop;
    volatile uint32_t ChildReady;
    volatile uint32_t Asleep;         // each wake-up waits until the waiter sleeps
    volatile pid_t Parent;            // its waiting thread is its main thread
    volatile uint64_t Seen, Answered; // the child's stamps: ping seen, pong given (steady-clock ns)
};

uint64_t now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The region's waiters look this many times before they sleep; the bare ones follow the same rule.
constexpr int kSpinLooks = 256;

// The bare wait for turn with the mutex held: a bounded look without it, then the condition.
void bareWait(pthread_mutex_t *m, pthread_cond_t *c, volatile uint32_t *turn, uint32_t want,
              volatile uint32_t *stop) {
    if (*turn != want && !*stop) {
        pthread_mutex_unlock(m);
        for (int i = 0; i < kSpinLooks && *turn != want && !*stop; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        pthread_mutex_lock(m);
    }
    while (*turn != want && !*stop)
        pthread_cond_wait(c, m);
}

Shared *shared() {
    return reinterpret_cast<Shared *>(reinterpret_cast<char *>(ConCO_RCAptr) + 32768);
}
TCA *area(int i) {
    return reinterpret_cast<TCA *>(reinterpret_cast<char *>(ConCO_RCAptr) + 65536 + 12288 * i);
}

// This process's task control area i (application-server id i + 1) on the chain, with its event responder.
bool becomeTask(int i) {
    TCA *t = area(i);
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    std::memcpy(t->TCASignature, "QMV14TCA", 8);
    SupPR_MutexInit(&t->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1405M");
    t->AppSrvId = i + 1;
    t->ProcessId = getpid();
    SupPR_CreateEventQueue(t);
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    t->ChainNext = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    ConCO_RCAptr->TCAChain = t;
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    TasTA_TheTCA = t;
    if (TasTA_StartEventResponder(nullptr) != 0) return false;
    t->TCAReady = 1;
    return true;
}

SupPR_EventElement *element(int i) {
    SupPR_EventElement *e = &shared()->Elements[i];
    if (e->EventNumber == 0) e->Static = 1;
    return e;
}

// The child has the ping: its stamps, and with Asleep the wait until the parent sleeps, without the lock so
// that the parent sleeps in its wait for the pong and not on the lock.
template <typename Unlock, typename Lock> void answer(Shared *s, Unlock unlock, Lock lock) {
    s->Seen = now();
    if (s->Asleep) {
        unlock();
        benchparked::awaitAsleep(s->Parent, s->Parent);
        lock();
    }
    s->Answered = now();
}

// The child: answers every ping with a pong until told to stop.
int childMain(bool bare) {
    if (!kovatest::RegionPool::attachChild(2)) return 1;
    if (!bare && !becomeTask(1)) return 1;
    Shared *s = shared();
    if (bare) {
        pthread_mutex_lock(&s->BareMutex);
        s->ChildReady = 1;
        for (;;) {
            bareWait(&s->BareMutex, &s->BarePing, &s->Turn, 1, &s->Stop);
            if (s->Stop) break;
            answer(
                s, [s] { pthread_mutex_unlock(&s->BareMutex); }, [s] { pthread_mutex_lock(&s->BareMutex); });
            s->Turn = 2;
            pthread_cond_signal(&s->BarePong);
        }
        pthread_mutex_unlock(&s->BareMutex);
    } else {
        SupPR_MutexLockFP(&s->Guard);
        s->ChildReady = 1;
        for (;;) {
            while (s->Turn != 1 && !s->Stop)
                SupPR_DoCondTimedWait(&s->Ping, &s->Guard, SUPPR_COND_NO_LIMIT, element(1), 0);
            if (s->Stop) break;
            answer(
                s, [s] { SupPR_MutexUnlockFP(&s->Guard); }, [s] { SupPR_MutexLockFP(&s->Guard); });
            s->Turn = 2;
            SupPR_DoCondWakeup(&s->Pong, 0, 1);
        }
        SupPR_MutexUnlockFP(&s->Guard);
    }
    return 0;
}

pid_t startChild(bool bare) {
    Shared *s = shared();
    s->Turn = 0;
    s->Stop = 0;
    s->ChildReady = 0;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) return -1;
    self[n] = 0;
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, kChildFlag, bare ? "bare" : "region", static_cast<char *>(nullptr));
        _exit(127);
    }
    while (!s->ChildReady)
        usleep(1000);
    return pid;
}

// The time of one round trip; with Asleep only the two hand-overs count.
double elapsed(const Shared *s, uint64_t start) {
    const uint64_t end = now();
    return double(s->Asleep ? (s->Seen - start) + (end - s->Answered) : end - start) / 1e9;
}

void bareRoundTrip(benchmark::State &state, bool asleep) {
    Shared *s = shared();
    s->Asleep = asleep ? 1 : 0;
    s->Parent = getpid();
    const pid_t child = startChild(true);
    pthread_mutex_lock(&s->BareMutex);
    for (auto _ : state) {
        if (asleep) {
            // The child sleeps on the condition, not on the lock.
            pthread_mutex_unlock(&s->BareMutex);
            benchparked::awaitAsleep(child, child);
            pthread_mutex_lock(&s->BareMutex);
        }
        const uint64_t start = now();
        s->Turn = 1;
        pthread_cond_signal(&s->BarePing);
        bareWait(&s->BareMutex, &s->BarePong, &s->Turn, 2, &s->Stop);
        state.SetIterationTime(elapsed(s, start));
    }
    s->Stop = 1;
    pthread_cond_signal(&s->BarePing);
    pthread_mutex_unlock(&s->BareMutex);
    waitpid(child, nullptr, 0);
}

void regionRoundTrip(benchmark::State &state, bool asleep) {
    Shared *s = shared();
    s->Asleep = asleep ? 1 : 0;
    s->Parent = getpid();
    const pid_t child = startChild(false);
    SupPR_MutexLockFP(&s->Guard);
    for (auto _ : state) {
        if (asleep) {
            SupPR_MutexUnlockFP(&s->Guard);
            benchparked::awaitAsleep(child, child);
            SupPR_MutexLockFP(&s->Guard);
        }
        const uint64_t start = now();
        s->Turn = 1;
        SupPR_DoCondWakeup(&s->Ping, 0, 1);
        while (s->Turn != 2)
            SupPR_DoCondTimedWait(&s->Pong, &s->Guard, SUPPR_COND_NO_LIMIT, element(0), 0);
        state.SetIterationTime(elapsed(s, start));
    }
    s->Stop = 1;
    SupPR_DoCondWakeup(&s->Ping, 0, 1);
    SupPR_MutexUnlockFP(&s->Guard);
    waitpid(child, nullptr, 0);
    // The child's area leaves the chain with it.
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    ConCO_RCAptr->TCAChain = area(0);
    area(0)->ChainNext = nullptr;
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    SupPR_MutexTerminate(&area(1)->TCAMutex);
}

BENCHMARK_CAPTURE(regionRoundTrip, spinning_ours, false)
    ->Name("CondRoundTrip/spinning/ours")
    ->UseManualTime();
BENCHMARK_CAPTURE(bareRoundTrip, spinning_bare, false)->Name("CondRoundTrip/spinning/bare")->UseManualTime();
BENCHMARK_CAPTURE(regionRoundTrip, asleep_ours, true)->Name("CondRoundTrip/asleep/ours")->UseManualTime();
BENCHMARK_CAPTURE(bareRoundTrip, asleep_bare, true)->Name("CondRoundTrip/asleep/bare")->UseManualTime();

// The task mutex, the records both processes use, and this process as task 0.
bool setUp(const kovatest::RegionPool &pool) {
    if (!pool.ok()) return false;
    SupPR_MutexInit(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
    Shared *s = shared();
    SupPR_CondInit(&s->Ping);
    SupPR_CondInit(&s->Pong);
    SupPR_MutexInit(&s->Guard, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMVBNCHM");
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&s->BareMutex, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&s->BarePing, &ca);
    pthread_cond_init(&s->BarePong, &ca);
    pthread_condattr_destroy(&ca);
    return becomeTask(0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) {
        const int rc = childMain(std::strcmp(argv[2], "bare") == 0);
        std::fflush(nullptr);
        _exit(rc); // the event responder still runs: no static destructors under it
    }
    kovatest::RegionPool pool;
    if (!setUp(pool)) {
        std::fprintf(stderr, "bench_cond: cannot set up the region\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
