// Events between two region processes beside bare datagrams between two processes. The region path: the
// host posts event 10 to a helper that joined the region with ConCO_InitialiseProcess; the helper's event
// responder runs its handler, which posts event 10 back; the host's responder runs its handler, which wakes
// the host's thread. The bare path: a datagram over a socket pair to a forked child, and one back. The burst
// forms send 100 posts (or 100 datagrams) and wait for one answer after the last. Goals: a round trip within
// 2x the bare one, a burst within 1.5x per event.
#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "test/support/regionpool.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kHelperName = "bench-event-helper";
constexpr uint32_t kBurst = 100;

// Words both processes use: a region block anchored in RCA_Perm.CWA for the benchmark.
enum : int { W_RECEIVED = 0, W_ANSWER_AFTER = 1, W_READY = 2, W_STOP = 3, W_WORDS = 8 };
std::atomic_ref<uint32_t> word(int i) {
    return std::atomic_ref<uint32_t>(static_cast<uint32_t *>(ConCO_RCAptr->Perm.CWA.get())[i]);
}

std::atomic<uint32_t> answers{0}; // the host's answers so far
TCA *hostArea = nullptr;

void hostHandler(uint32_t, uint32_t) {
    answers.fetch_add(1, std::memory_order_release);
    answers.notify_one();
}

// In the helper: counts the events and answers after the number the host asked for.
void helperHandler(uint32_t, uint32_t) {
    const uint32_t n = word(W_RECEIVED).fetch_add(1) + 1;
    if (n >= word(W_ANSWER_AFTER).load()) {
        word(W_RECEIVED).store(0);
        SupPR_PostEventByTCA(hostArea, SUPPR_PROCESSTYPE_MAINKOVA, TASTA_EVENT_OWN, 0);
    }
}

int helperMain(int argc, char **argv) {
    SupOS_BlockOperatorSignals();
    if (argc != 7) return 2;
    const uint32_t taskShared = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 16));
    void *rca = reinterpret_cast<void *>(static_cast<uintptr_t>(std::strtoul(argv[4], nullptr, 16)));
    if (ConCO_InitialiseProcess(argv[2], argv[0], SUPPR_PROCESSTYPE_LOGDMN, argv[1], std::atoi(argv[3]),
                                nullptr, rca, &taskShared) != 0)
        return 3;
    hostArea = TasTA_FindTCA(1, TASTA_KEY_APPSRVID);
    TasTA_SetEventHandler(TASTA_EVENT_OWN, helperHandler);
    word(W_READY).store(1);
    while (word(W_STOP).load() == 0)
        usleep(10000);
    return 0;
}

// The region, its host process's task control area and the helper.
struct Region {
    std::string root, name;
    bool ok = false;
    uint32_t helperHandle = 0;
    TCA *helper = nullptr;

    Region() {
        SupOS_BlockOperatorSignals();
        char dir[] = "/tmp/kovabench.XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        root = dir;
        char text[16];
        std::snprintf(text, sizeof text, "E%07X", static_cast<unsigned>(getpid()) & 0xFFFFFFFu);
        name = text;
        std::filesystem::create_directories(root + "/data/kova_regions/" + name);
        std::ofstream(root + "/registry")
            << "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=" << root << "/data\n";
        setenv("KOVA_REGISTRY", (root + "/registry").c_str(), 1);
        setenv("KOVAREGION", name.c_str(), 1);
        setenv("KOVA_NO_SERVICE", "1", 1);
        if (SupPR_InitNames(nullptr) != 0) return;
        TasTA_MyTCA()->AppSrvId = 1;
        ConCO_MemKey = SUPOS_POOL_REGION;
        ConCO_MemAttached = 1;
        RegRE_IEntry def;
        RegRE_DefaultRecord(&def);
        def.MaxRegionPool = 4u << 20;
        def.MaxTSHPool = 65536;
        int32_t key = -1;
        StoRE_Initialise(&def, &key);
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof def, nullptr, 10, &block) != 0) return;
        *static_cast<RegRE_IEntry *>(block) = def;
        ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(block);
        if (StoRE_RegionAllocate(4 * W_WORDS, nullptr, 10, &block) != 0) return;
        ConCO_RCAptr->Perm.CWA = block;
        ConCO_InitData();
        TasTA_Init();
        const TasTA_SignalRow rows[] = {{0, 0}};
        if (TasTA_InitTask(0, rows, SUPPR_PROCESSTYPE_MAINKOVA) != 0) return;
        TasTA_SetEventHandler(TASTA_EVENT_OWN, hostHandler);
        std::string program = kHelperName, keyText = std::to_string(SUPOS_POOL_REGION), id = "2", trace;
        char *argv[] = {program.data(), name.data(),
                        keyText.data(), id.data(),
                        nullptr,        reinterpret_cast<char *>(uintptr_t(ConCO_TaskSharedPoolBase)),
                        trace.data(),   nullptr};
        uint32_t pid = 0;
        if (ConCO_CreateProcess("/proc/self/exe", argv, &helperHandle, &pid) != 0) return;
        while (word(W_READY).load() == 0)
            usleep(1000);
        helper = TasTA_FindTCA(pid, TASTA_KEY_PEXOHANDLE);
        ok = helper != nullptr;
    }

    ~Region() {
        if (ConCO_RCAptr != nullptr) {
            word(W_STOP).store(1);
            const drav_Time limit = {10, 0};
            uint32_t h = 0;
            int32_t code = 0;
            if (helperHandle != 0) drav_WaitForAnyChild(&limit, &h, &code);
        }
        kovatest::removeRegionPools(name.c_str());
        kovatest::removeSignalResponder(name);
        if (!root.empty()) std::filesystem::remove_all(root);
    }
};
Region *region = nullptr;

// Posts count events and waits for the helper's one answer.
void regionRound(uint32_t count) {
    const uint32_t before = answers.load(std::memory_order_acquire);
    word(W_ANSWER_AFTER).store(count);
    for (uint32_t i = 0; i < count; ++i)
        while (SupPR_PostEventByTCA(region->helper, SUPPR_PROCESSTYPE_LOGDMN, TASTA_EVENT_OWN, 0) != 0) {
        }
    while (answers.load(std::memory_order_acquire) == before)
        answers.wait(before, std::memory_order_acquire);
}

// The bare peer: a forked child that answers one datagram after every count it reads.
struct BarePeer {
    int fd[2] = {-1, -1};
    pid_t child = -1;
    explicit BarePeer(uint32_t count) {
        socketpair(AF_UNIX, SOCK_DGRAM, 0, fd);
        child = fork();
        if (child == 0) {
            close(fd[0]);
            char buffer[20];
            for (uint32_t n = 0;;) {
                // A datagram of one byte says the benchmark is over.
                if (read(fd[1], buffer, sizeof buffer) <= 1) _exit(0);
                if (++n == count) {
                    n = 0;
                    if (write(fd[1], buffer, sizeof buffer) < 0) _exit(1);
                }
            }
        }
        close(fd[1]);
    }
    ~BarePeer() {
        const char stop = 0;
        if (write(fd[0], &stop, 1) < 0) kill(child, SIGKILL);
        close(fd[0]);
        waitpid(child, nullptr, 0);
    }
    void round(uint32_t count) {
        char buffer[20] = {}; // the size of a thread message on the wire
        for (uint32_t i = 0; i < count; ++i)
            if (write(fd[0], buffer, sizeof buffer) < 0) return;
        if (read(fd[0], buffer, sizeof buffer) < 0) return;
    }
};

void BM_BareDatagramRoundTrip(benchmark::State &state) {
    BarePeer peer(1);
    for (auto _ : state)
        peer.round(1);
}
BENCHMARK(BM_BareDatagramRoundTrip)->UseRealTime();

void BM_EventRoundTrip(benchmark::State &state) {
    for (auto _ : state)
        regionRound(1);
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

void BM_BareDatagramBurst(benchmark::State &state) {
    BarePeer peer(kBurst);
    for (auto _ : state)
        peer.round(kBurst);
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_BareDatagramBurst)->UseRealTime();

void BM_EventBurst(benchmark::State &state) {
    for (auto _ : state)
        regionRound(kBurst);
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_EventBurst)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (argc >= 1 && std::strcmp(argv[0], kHelperName) == 0) {
        const int rc = helperMain(argc, argv);
        std::fflush(nullptr);
        _exit(rc); // the responders still run: no static destructors under them
    }
    Region r;
    region = &r;
    if (!r.ok) {
        std::fprintf(stderr, "bench_event: cannot set up the region\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
