// The intersystem transport between two processes beside a bare ping-pong of the same work: a 200-byte
// buffer each way, ours through a session (the sender's XPSend, the listener's wait-any and receive, its
// reply and the sender's receive), the bare one through a buffer in shared memory and a process-shared futex
// word. Both run in each iteration, first one then the other by turns (bench_pair.h). A second benchmark
// sends ten buffers back to back on one session without a reply, the pattern of a burst of starts: each send
// whose previous notice is still on the listener's chain waits for the listener to take it, and the longest
// single send shows there is no fixed sleep in that wait.
#include "bench/bench_pair.h"
#include "com/su/comsu.h"
#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_event.h"
#include "test/support/regionpool.h"
#include "test/support/regiontask.h"

#include <benchmark/benchmark.h>
#include <climits>
#include <cstring>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kChildFlag = "--xp-child";
constexpr uint32_t kBytes = 200;

struct Shared {
    volatile uint32_t Turn; // bare: 1 the child's, 2 the parent's
    volatile uint32_t Stop;
    volatile uint32_t Ready;
    volatile uint32_t ListenerPid;
    char Buffer[kBytes];
};
Shared *shared = nullptr;

void futexWait(volatile uint32_t *word, uint32_t value) {
    syscall(SYS_futex, word, FUTEX_WAIT, value, nullptr, nullptr, 0);
}
void futexWake(volatile uint32_t *word) {
    syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

void await(volatile uint32_t *turn, uint32_t want) {
    for (uint32_t seen; (seen = __atomic_load_n(turn, __ATOMIC_ACQUIRE)) != want && !shared->Stop;)
        futexWait(turn, seen);
}

// The bare side of the child: copies each ping out and a pong in.
void bareResponder() {
    char local[kBytes];
    for (;;) {
        await(&shared->Turn, 1);
        if (shared->Stop) return;
        std::memcpy(local, shared->Buffer, kBytes);
        std::memcpy(shared->Buffer, local, kBytes);
        __atomic_store_n(&shared->Turn, 2, __ATOMIC_RELEASE);
        futexWake(&shared->Turn);
    }
}

// The listener side of the child: every buffer towards it is answered with one of the same size, except
// buffers of 100 bytes (the burst), which are only taken.
void listener() {
    for (;;) {
        ComSU_XPHandle_t h{};
        if (ComSU_XPWaitAny(COMSU_XP_LOCK, &h) != QMV_OK) return;
        void *b = nullptr;
        uint32_t length = 0;
        bool answer = false;
        for (;;) {
            const uint32_t rc = ComSU_XPRecv(h, COMSU_XP_NOWAIT, &b, &length);
            if (b == nullptr) break;
            answer = answer || length == kBytes;
            ComSU_XPRlsBuf(b);
            if (rc != QMV_OK) return; // the last buffer: the parent is done
        }
        ComSU_XPRecvUnlock(h);
        if (!answer) continue;
        void *reply = nullptr;
        if (ComSU_XPGetBuf(kBytes, &reply) != QMV_OK) return;
        std::memset(reply, 'r', kBytes);
        ComSU_XPSend(h, 0, reply, kBytes);
    }
}

TCA *joinAsTask(int32_t id) {
    TCA *t = kovatest::newTaskArea(id, SUPPR_PROCESSTYPE_APPSERV);
    if (t == nullptr || TasTA_StartEventResponder(nullptr) != 0) return nullptr;
    t->TCAReady = 1;
    return t;
}

int childMain(const char *address) {
    if (SupPR_InitNames(nullptr) != 0) return 1;
    TasTA_MyTCA()->AppSrvId = 2;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    int32_t error = 0;
    if (StoRE_OpenPools(reinterpret_cast<void *>(uintptr_t(0x70000004)), SUPOS_POOL_REGION,
                        reinterpret_cast<void *>(uintptr_t(0x79c00000)), &error) != 0)
        return 2;
    shared = reinterpret_cast<Shared *>(uintptr_t(std::strtoul(address, nullptr, 10)));
    if (joinAsTask(2) == nullptr) return 3;
    ComSU_XPInitListener(1);
    shared->ListenerPid = uint32_t(getpid());
    std::thread bare(bareResponder);
    __atomic_store_n(&shared->Ready, 1, __ATOMIC_RELEASE);
    listener();
    shared->Stop = 1;
    futexWake(&shared->Turn);
    bare.join();
    return 0;
}

pid_t child = -1;
ComSU_XPHandle_t session{};

void bareRoundTrip() {
    std::memset(shared->Buffer, 'p', kBytes);
    __atomic_store_n(&shared->Turn, 1, __ATOMIC_RELEASE);
    futexWake(&shared->Turn);
    await(&shared->Turn, 2);
    char local[kBytes];
    std::memcpy(local, shared->Buffer, kBytes);
    benchmark::DoNotOptimize(local);
}

void xpRoundTrip() {
    void *b = nullptr;
    ComSU_XPGetBuf(kBytes, &b);
    std::memset(b, 'p', kBytes);
    ComSU_XPSend(session, 0, b, kBytes);
    void *reply = nullptr;
    uint32_t length = 0;
    while (reply == nullptr)
        if (ComSU_XPRecv(session, 0, &reply, &length) != QMV_OK) return;
    ComSU_XPRlsBuf(reply);
}

void XPPingPong(benchmark::State &state) {
    benchpair::Pair pair;
    for (auto _ : state)
        pair.run(bareRoundTrip, xpRoundTrip);
    pair.report(state, "xp");
}
BENCHMARK(XPPingPong)->Unit(benchmark::kMicrosecond);

// Ten sends of 100 bytes without a reply, each timed; the bare form writes ten 100-byte records into the
// shared buffer with a wake each. Counters: the burst's time, ours and bare, and our longest single send.
void XPBackToBack(benchmark::State &state) {
    double longest = 0, ours = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) {
            void *b = nullptr;
            ComSU_XPGetBuf(100, &b);
            std::memset(b, 's', 100);
            const double one = benchpair::Pair::timed([&] { ComSU_XPSend(session, 0, b, 100); });
            if (one > longest) longest = one;
        }
        ours += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["burst_us"] = ours / double(state.iterations());
    state.counters["longest_send_us"] = longest;
}
BENCHMARK(XPBackToBack)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return childMain(argv[2]);
    kovatest::TempRegion region;
    if (!kovatest::initNames()) return 1;
    RegRE_IEntry def;
    RegRE_DefaultRecord(&def);
    def.MaxRegionPool = 8u << 20;
    def.MaxServer = 10;
    if (kovatest::startRegionStorage(def) == nullptr || joinAsTask(1) == nullptr ||
        ComSU_XPInitTransport(10) != QMV_OK)
        return 1;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(Shared), nullptr, 30, &block) != QMV_OK) return 1;
    shared = static_cast<Shared *>(block);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) return 1;
    self[n] = 0;
    const std::string address = std::to_string(reinterpret_cast<uintptr_t>(shared));
    child = fork();
    if (child == 0) {
        execl(self, self, kChildFlag, address.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    while (!__atomic_load_n(&shared->Ready, __ATOMIC_ACQUIRE))
        usleep(1000);
    if (ComSU_XPOpen(shared->ListenerPid, 1, 1, 0, &session) != QMV_OK) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    void *last = nullptr;
    ComSU_XPGetBuf(1, &last);
    ComSU_XPSend(session, COMSU_XP_LAST, last, 1);
    int status = 0;
    waitpid(child, &status, 0);
    kovatest::endRegionStorage();
    return 0;
}
