// A 100-byte item written to and read back from a main-storage temporary-storage queue through the internal
// queue interface (DamTS_LocalWrite, then DamTS_LocalRead of the next item), beside the bare work it stands
// on: a 100-byte copy into a task-shared block under one robust process-shared mutex lock and unlock; in one
// server, and in four servers at once on one queue and on a queue each. The region's storage, the store and
// temporary storage are started for real in a temporary region; the queues are emptied (outside the
// timing) before they reach their last item.
#include "bench/bench_region.h"
#include "bench/bench_robust.h"
#include "bench/bench_server.h"
#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "dam/ts/damts.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "tas/ta/tasta_tca.h"

#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr uint16_t ITEM = 100;
const char kQueue[8] = {'B', 'E', 'N', 'C', 'H', 'Q', ' ', ' '};

void BM_TSWriteRead_ours(benchmark::State &state) {
    char data[ITEM] = {}, into[ITEM];
    uint16_t item = 0, length = 0, count = 0;
    for (auto _ : state) {
        if (DamTS_LocalWrite(kQueue, data, ITEM, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0, &item) !=
                0 ||
            DamTS_LocalRead(kQueue, 0, ITEM, 0, into, &length, &count) != 0) {
            state.SkipWithError("the queue failed");
            break;
        }
        benchmark::DoNotOptimize(into);
        if (item == 32000) {
            state.PauseTiming();
            DamTS_LocalDelete(kQueue, 0);
            state.ResumeTiming();
        }
    }
    DamTS_LocalDelete(kQueue, 0);
}
BENCHMARK(BM_TSWriteRead_ours)->Name("TSWriteRead/ours");

// A queue of 30,000 items read (and rewritten) by item number, first to last, beside the same queue read by
// NEXT: an iteration is one pass over the queue, and a read by number of an item far from the first costs
// what a read by NEXT does. The queue is filled and deleted outside the timing; each NEXT pass starts with a
// read of item 1 by number.
constexpr uint16_t kBigItems = 30000;
const char kBigQueue[8] = {'B', 'E', 'N', 'C', 'H', 'B', 'I', 'G'};

bool fillBig() {
    char data[ITEM] = {};
    uint16_t item = 0;
    DamTS_LocalDelete(kBigQueue, 0);
    for (uint16_t i = 0; i < kBigItems; ++i)
        if (DamTS_LocalWrite(kBigQueue, data, ITEM, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0, &item) !=
            0)
            return false;
    return item == kBigItems;
}

enum BigOp { kByNumber, kByNext, kRewriteByNumber };

void bigQueue(benchmark::State &state, BigOp op) {
    if (!fillBig()) {
        state.SkipWithError("the queue could not be filled");
        return;
    }
    char data[ITEM] = {}, into[ITEM];
    uint16_t length = 0, count = 0;
    uint32_t failed = 0;
    for (auto _ : state) {
        for (uint16_t at = 1; at <= kBigItems; ++at) {
            if (op == kRewriteByNumber)
                failed += DamTS_LocalRewrite(kBigQueue, data, ITEM, DAMTS_STORAGE_MAIN, 0, at) != 0;
            else
                failed += DamTS_LocalRead(kBigQueue, op == kByNext && at != 1 ? 0 : at, ITEM, 0, into,
                                          &length, &count) != 0;
            benchmark::DoNotOptimize(into);
        }
    }
    if (failed != 0) state.SkipWithError("the queue failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kBigItems);
    DamTS_LocalDelete(kBigQueue, 0);
}
void BM_TSBigByNumber(benchmark::State &state) {
    bigQueue(state, kByNumber);
}
BENCHMARK(BM_TSBigByNumber)->Name("TSRead30000/by-number")->Unit(benchmark::kMillisecond);
void BM_TSBigByNext(benchmark::State &state) {
    bigQueue(state, kByNext);
}
BENCHMARK(BM_TSBigByNext)->Name("TSRead30000/next")->Unit(benchmark::kMillisecond);
void BM_TSBigRewrite(benchmark::State &state) {
    bigQueue(state, kRewriteByNumber);
}
BENCHMARK(BM_TSBigRewrite)->Name("TSRead30000/rewrite-by-number")->Unit(benchmark::kMillisecond);

// The region mutexes a write and a read take: the lock of the queue's entry, held from the lookup to the
// end of each item operation, twice; the item's block (3 lock and unlock pairs, counted on the system mutex
// lock; its descriptor comes from the thread's cache, which takes 8 under one pair); and the item's free at
// DELETEQ (the pool, its waiters and the descriptor, 3 more).
constexpr int FLOOR_PAIRS = 6;

struct Bare {
    pthread_mutex_t Mutex[FLOOR_PAIRS];
    char Data[ITEM];
};

// A bare block in task-shared storage with its mutexes set up; null when there is no room.
Bare *newBare() {
    void *block = nullptr;
    if (StoRE_TaskSharedAllocate(sizeof(Bare), "QMV23BNC", &block, 0, 23) != QMV_OK) return nullptr;
    auto *b = static_cast<Bare *>(block);
    benchrobust::init(b->Mutex, FLOOR_PAIRS);
    return b;
}

void freeBare(Bare *b) {
    benchrobust::destroy(b->Mutex, FLOOR_PAIRS);
    StoRE_TaskSHFree(b);
}

// One bare step: pairs robust process-shared lock and unlock pairs around a 100-byte copy into the block.
inline void bareStep(Bare *b, int pairs, const char *data) {
    benchrobust::pairs(b->Mutex, pairs, [&] { std::memcpy(b->Data, data, ITEM); });
    benchmark::DoNotOptimize(b->Data);
}

void bareWork(benchmark::State &state, int pairs) {
    Bare *b = newBare();
    if (b == nullptr) {
        state.SkipWithError("no task-shared block");
        return;
    }
    char data[ITEM] = {};
    for (auto _ : state)
        bareStep(b, pairs, data);
    freeBare(b);
}
void BM_TSWriteRead_bare(benchmark::State &state) {
    bareWork(state, 1);
}
BENCHMARK(BM_TSWriteRead_bare)->Name("TSWriteRead/bare");
void BM_TSWriteRead_floor(benchmark::State &state) {
    bareWork(state, FLOOR_PAIRS);
}
BENCHMARK(BM_TSWriteRead_floor)->Name("TSWriteRead/bare-6pairs");

// The like-for-like bare queue: in task-shared storage, under one robust process-shared mutex, a hash table
// of queues by their 8-byte name, each a chain of item blocks taken from a shared pool of free blocks, with
// its read cursor. A write finds the queue, takes a block, copies the data in and links it last; a read by
// NEXT finds the queue, moves the cursor and copies the data out: each under one lock and unlock, as ours
// takes the queue's entry lock once a request.
constexpr uint32_t kBareBuckets = 64;
constexpr uint32_t kBareBlocks = 32000;

struct BareItem {
    uint32_t Next; // the index of the next block (0: none)
    uint16_t Length;
    char Data[ITEM];
};
struct BareQueue {
    char Name[8];
    uint32_t Chain; // the next queue of the bucket (an index into Queues, 0: none)
    uint32_t First, Last, Cursor;
};
struct BareStore {
    pthread_mutex_t Mutex;
    uint32_t Buckets[kBareBuckets];
    BareQueue Queues[2]; // index 1 is the benchmark's queue
    uint32_t FreeBlocks;
    BareItem Blocks[kBareBlocks + 1]; // block 0 is never used
};

uint32_t bareHash(const char (&name)[8]) {
    uint64_t word;
    std::memcpy(&word, name, 8);
    return uint32_t((word * 0x9E3779B97F4A7C15ull) >> 58) % kBareBuckets;
}

BareQueue *bareFind(BareStore *s, const char (&name)[8]) {
    for (uint32_t q = s->Buckets[bareHash(name)]; q != 0; q = s->Queues[q].Chain)
        if (std::memcmp(s->Queues[q].Name, name, 8) == 0) return &s->Queues[q];
    return nullptr;
}

// All blocks back on the free chain, the queue empty again.
void bareEmpty(BareStore *s) {
    for (uint32_t b = 1; b <= kBareBlocks; ++b)
        s->Blocks[b].Next = b < kBareBlocks ? b + 1 : 0;
    s->FreeBlocks = 1;
    BareQueue &q = s->Queues[1];
    q.First = q.Last = q.Cursor = 0;
}

void BM_TSWriteRead_bareQueue(benchmark::State &state) {
    void *block = nullptr;
    if (StoRE_TaskSharedAllocate(sizeof(BareStore), "QMV23BNQ", &block, 0, 23) != QMV_OK) {
        state.SkipWithError("no task-shared block");
        return;
    }
    auto *s = static_cast<BareStore *>(block);
    benchrobust::init(&s->Mutex, 1);
    std::memcpy(s->Queues[1].Name, kQueue, 8);
    s->Buckets[bareHash(kQueue)] = 1;
    bareEmpty(s);
    char data[ITEM] = {}, into[ITEM];
    uint32_t written = 0;
    for (auto _ : state) {
        pthread_mutex_lock(&s->Mutex);
        BareQueue *q = bareFind(s, kQueue);
        const uint32_t b = s->FreeBlocks;
        s->FreeBlocks = s->Blocks[b].Next;
        BareItem &item = s->Blocks[b];
        item.Next = 0;
        item.Length = ITEM;
        std::memcpy(item.Data, data, ITEM);
        if (q->Last != 0)
            s->Blocks[q->Last].Next = b;
        else
            q->First = b;
        q->Last = b;
        pthread_mutex_unlock(&s->Mutex);
        pthread_mutex_lock(&s->Mutex);
        q = bareFind(s, kQueue);
        const uint32_t next = q->Cursor != 0 ? s->Blocks[q->Cursor].Next : q->First;
        if (next != 0) {
            q->Cursor = next;
            std::memcpy(into, s->Blocks[next].Data, s->Blocks[next].Length);
        }
        pthread_mutex_unlock(&s->Mutex);
        benchmark::DoNotOptimize(into);
        if (++written == kBareBlocks) {
            state.PauseTiming();
            bareEmpty(s);
            written = 0;
            state.ResumeTiming();
        }
    }
    benchrobust::destroy(&s->Mutex, 1);
    StoRE_TaskSHFree(s);
}
BENCHMARK(BM_TSWriteRead_bareQueue)->Name("TSWriteRead/bare-queue");

// ---- four servers at once ----
// Four more processes of the region (this program again, as "server N ADDRESS") run rounds of write and
// read pairs at once: all on one queue (its lock, cursor and entry shared) or each on a queue of its own
// (only the region-wide mutexes shared), beside the bare step on one block and on a block each.
constexpr int kServers = 4;
constexpr uint32_t kOursPairs = 4000;   // a round puts 16,000 items on the one queue: within its 32,767
constexpr uint32_t kBarePairs = 100000; // the bare step is ~40 times shorter
constexpr int kRounds = 8;
enum Mode : uint32_t { kOursOneQueue = 1, kOursOwnQueues, kBareOneBlock, kBareOwnBlocks };

// What this process and the four servers share, in region storage.
struct Crowd {
    uint32_t Round; // raised to start a round; the servers say Ready, then wait for Go
    uint32_t Go;
    uint32_t Ready;
    uint32_t Done;
    uint32_t Failed; // operations that did not answer 0
    uint32_t End;
    uint32_t Mode;
    uint32_t Pairs;
    uint64_t Blocks[kServers]; // the bare blocks (task-shared addresses, the same in every process)
};

void queueName(int n, char (&name)[8]) {
    std::memcpy(name, "BENCH4Q ", 8);
    name[7] = char('0' + n);
}

int crowdServer(int n, Crowd *c) {
    if (!benchserver::joinRegion(102 + n)) return 2;
    char data[ITEM] = {}, into[ITEM];
    uint32_t seen = 0;
    const pid_t parent = getppid(); // a server whose benchmark died ends too
    for (;;) {
        uint32_t round;
        while ((round = __atomic_load_n(&c->Round, __ATOMIC_ACQUIRE)) == seen) {
            if (__atomic_load_n(&c->End, __ATOMIC_ACQUIRE) != 0) return 0;
            if (getppid() != parent) return 3;
            usleep(100);
        }
        seen = round;
        const uint32_t mode = c->Mode, pairs = c->Pairs;
        const bool own = mode == kOursOwnQueues || mode == kBareOwnBlocks;
        __atomic_add_fetch(&c->Ready, 1, __ATOMIC_ACQ_REL);
        while (__atomic_load_n(&c->Go, __ATOMIC_ACQUIRE) != round)
            sched_yield();
        uint32_t failed = 0;
        if (mode == kOursOneQueue || mode == kOursOwnQueues) {
            char queue[8];
            queueName(own ? n : 0, queue);
            uint16_t item = 0, length = 0, count = 0;
            for (uint32_t i = 0; i < pairs; ++i) {
                failed += DamTS_LocalWrite(queue, data, ITEM, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0,
                                           &item) != 0;
                failed += DamTS_LocalRead(queue, 0, ITEM, 0, into, &length, &count) != 0;
                benchmark::DoNotOptimize(into);
            }
        } else {
            Bare *b = reinterpret_cast<Bare *>(uintptr_t(c->Blocks[own ? n : 0]));
            for (uint32_t i = 0; i < pairs; ++i)
                bareStep(b, 1, data);
        }
        if (failed != 0) __atomic_add_fetch(&c->Failed, failed, __ATOMIC_ACQ_REL);
        __atomic_add_fetch(&c->Done, 1, __ATOMIC_ACQ_REL);
    }
}

// Waits for the servers' count at word to reach kServers, for 60 seconds at most; looking every 20 us, so
// that this process takes no core from the servers.
bool awaitServers(const uint32_t *word) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) < uint32_t(kServers)) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(20);
    }
    return true;
}

// The four servers, started at the first four-server row and ended before the region ends.
class Servers {
  public:
    Crowd *crowd() {
        if (c_ == nullptr && !started_) start();
        return c_;
    }
    void end() {
        if (c_ == nullptr) return;
        __atomic_store_n(&c_->End, 1, __ATOMIC_RELEASE);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
        pids_.clear();
        for (uint64_t b : c_->Blocks)
            freeBare(reinterpret_cast<Bare *>(uintptr_t(b)));
        StoRE_RegionDeallocate(c_, 0);
        c_ = nullptr;
    }

  private:
    void start() {
        started_ = true;
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(Crowd), nullptr, 23, &block) != QMV_OK) return;
        std::memset(block, 0, sizeof(Crowd));
        auto *c = static_cast<Crowd *>(block);
        for (uint64_t &b : c->Blocks) {
            Bare *bare = newBare();
            if (bare == nullptr) return;
            b = uint64_t(reinterpret_cast<uintptr_t>(bare));
        }
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::string address = std::to_string(reinterpret_cast<uintptr_t>(c));
        c_ = c;
        for (int n = 0; n < kServers; ++n) {
            std::string number = std::to_string(n);
            char *argv[] = {self.data(), const_cast<char *>("server"), number.data(), address.data(),
                            nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
                end();
                return;
            }
            pids_.push_back(pid);
        }
    }
    Crowd *c_ = nullptr;
    bool started_ = false;
    std::vector<pid_t> pids_;
};
Servers servers;

// Rounds of one mode: each round's time over the pairs a server made is the time a pair takes a server while
// four run at once. The queues are emptied between rounds, outside the timing; before a round on queues the
// queues are made, so that no server's first write makes one.
void fourServers(benchmark::State &state, Mode mode) {
    Crowd *c = servers.crowd();
    if (c == nullptr) {
        state.SkipWithError("the servers could not be started");
        return;
    }
    const bool ours = mode == kOursOneQueue || mode == kOursOwnQueues;
    const int queues = mode == kOursOwnQueues ? kServers : ours ? 1 : 0;
    const uint32_t pairs = ours ? kOursPairs : kBarePairs;
    char data[ITEM] = {}, into[ITEM];
    uint16_t item = 0, length = 0, count = 0;
    double seconds = 0;
    for (auto _ : state) {
        for (int q = 0; q < queues; ++q) {
            char name[8];
            queueName(q, name);
            DamTS_LocalWrite(name, data, ITEM, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0, &item);
            DamTS_LocalRead(name, 0, ITEM, 0, into, &length, &count);
        }
        c->Mode = mode;
        c->Pairs = pairs;
        __atomic_store_n(&c->Ready, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&c->Done, 0, __ATOMIC_RELEASE);
        const uint32_t round = __atomic_add_fetch(&c->Round, 1, __ATOMIC_ACQ_REL);
        if (!awaitServers(&c->Ready)) {
            state.SkipWithError("the servers did not come");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        __atomic_store_n(&c->Go, round, __ATOMIC_RELEASE);
        if (!awaitServers(&c->Done)) {
            state.SkipWithError("the servers did not end their round");
            break;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed / pairs);
        for (int q = 0; q < queues; ++q) {
            char name[8];
            queueName(q, name);
            DamTS_LocalDelete(name, 0);
        }
    }
    if (__atomic_load_n(&c->Failed, __ATOMIC_ACQUIRE) != 0) state.SkipWithError("a server's queue failed");
    state.counters["pairs_per_s"] = seconds > 0 ? double(state.iterations()) * pairs * kServers / seconds : 0;
}
void BM_FourServersOneQueue_ours(benchmark::State &state) {
    fourServers(state, kOursOneQueue);
}
BENCHMARK(BM_FourServersOneQueue_ours)
    ->Name("TSWriteRead/4-servers-1-queue/ours")
    ->UseManualTime()
    ->Iterations(kRounds);
void BM_FourServersOneQueue_bare(benchmark::State &state) {
    fourServers(state, kBareOneBlock);
}
BENCHMARK(BM_FourServersOneQueue_bare)
    ->Name("TSWriteRead/4-servers-1-queue/bare")
    ->UseManualTime()
    ->Iterations(kRounds);
void BM_FourServersOwnQueues_ours(benchmark::State &state) {
    fourServers(state, kOursOwnQueues);
}
BENCHMARK(BM_FourServersOwnQueues_ours)
    ->Name("TSWriteRead/4-servers-4-queues/ours")
    ->UseManualTime()
    ->Iterations(kRounds);
void BM_FourServersOwnQueues_bare(benchmark::State &state) {
    fourServers(state, kBareOwnBlocks);
}
BENCHMARK(BM_FourServersOwnQueues_bare)
    ->Name("TSWriteRead/4-servers-4-queues/bare")
    ->UseManualTime()
    ->Iterations(kRounds);

// A temporary region with its storage, this process's task control area, the store and temporary storage.
struct Region {
    benchregion::Region region;
    bool ok = false;

    Region() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.MaxTSHPool = 16u << 20;
            def.FileSystemType = 0;
            def.CheckpointInterval = 0xFFFFFFFFu; // the recovery log asks for no checkpoint while they run
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        if (!region.initialiseStore()) return;
        DamJO_InitRegion(); // temporary storage registers with the recovery log
        DamTS_Initialise();
        ok = DamTS_Area() != nullptr;
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "server") == 0)
        return crowdServer(std::atoi(argv[2]),
                           reinterpret_cast<Crowd *>(uintptr_t(std::strtoull(argv[3], nullptr, 10))));
    Region region;
    const int rc = benchregion::runBenchmarks(argc, argv, region.ok, "bench_ts", "set up the region");
    servers.end();
    TasTA_TheTCA = nullptr;
    return rc;
}
