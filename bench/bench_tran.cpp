// Whole transactions: a started region with N application servers (1, 2, 4, 8) runs a C program that does
// one ASSIGN and RETURN; this program, started by the region as its open listener, schedules them with
// ConTS_ScheduleTran as a listener does and waits for their task ends: the latency of one and the throughput
// of a batch. Beside each row, N bare worker processes take the same items from a shared-memory queue with a
// futex hand-off and call the same program through a function pointer. The latency comes twice: each side
// by its own waits (a bare worker's look still catches the next item, which a task outlasts), and with every
// hand-over to a sleeper on both sides. One region is started per server count; its rows run in the
// listener with the same benchmark arguments and report to this program's output.
// There also the same transaction run synchronously through the region's RPC listener over the local
// transport, as kovarpcc runs it, beside a null call to the listener and a bare Unix socket round trip.
// And the toolkit's begin and end of a transaction beside a bare state change under a mutex.
#include "bench/bench_echo.h"
#include "bench/bench_parked.h"
#include "bench/bench_tran_baseline.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "bench/tran_queue.h"
#include "base/procwords.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "kon/ts/conts_rca.h"
#include "sup/os/supos_signal.h"
#include "tas/ta/tasta_event.h"
#include "test/support/pgcluster.h"
#include "test/support/stanzas.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char *kListenerFlag = "--tran-listener";
constexpr const char *kTran = "BNCH";
// The same program with some tens of microseconds of its own work an item first: where the empty item is
// all hand-over, this one shows whether throughput grows with the servers once an item carries work.
constexpr const char *kWorkTran = "BNCW";
// Items of a throughput batch: far more than the scheduler's first segment of work-item cells, so that the
// pool grows and shrinks as under a burst of requests.
constexpr uint32_t kBatch = 256;
constexpr int kServerCounts[] = {1, 2, 4, 8};

bool waitUntil(const auto &pred, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- the bare pool ----

class BarePool {
  public:
    explicit BarePool(int workers) {
        fd_ = memfd_create("kova-bench-queue", MFD_CLOEXEC);
        if (fd_ < 0 || ftruncate(fd_, sizeof(benchq::Queue)) != 0) return;
        void *m = mmap(nullptr, sizeof(benchq::Queue), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (m == MAP_FAILED) return;
        q_ = static_cast<benchq::Queue *>(m);
        const std::string fd = std::to_string(fd_);
        for (int i = 0; i < workers; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                fcntl(fd_, F_SETFD, 0); // the worker inherits the queue
                execl(KOVA_BENCH_WORKER, "tran_worker", fd.c_str(), KOVA_BENCH_PROGRAM,
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            if (pid > 0) pids_.push_back(pid);
        }
        ok_ = waitUntil([&] { return q_->Ready.load() == uint32_t(workers); }, 30s);
    }
    ~BarePool() {
        if (q_ != nullptr) benchq::stop(q_);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
        if (q_ != nullptr) munmap(q_, sizeof(benchq::Queue));
        if (fd_ >= 0) close(fd_);
    }
    BarePool(const BarePool &) = delete;
    BarePool &operator=(const BarePool &) = delete;
    bool ok() const { return ok_; }
    benchq::Queue *queue() const { return q_; }
    const std::vector<pid_t> &pids() const { return pids_; }

  private:
    int fd_ = -1;
    benchq::Queue *q_ = nullptr;
    std::vector<pid_t> pids_;
    bool ok_ = false;
};

void bareRow(benchmark::State &state, int servers, uint32_t batch, const char *tran = kTran) {
    BarePool pool(servers);
    if (!pool.ok()) {
        state.SkipWithError("the bare workers did not start");
        return;
    }
    benchq::Queue *q = pool.queue();
    for (auto _ : state) {
        for (uint32_t i = 0; i < batch; ++i)
            benchq::post(q, tran);
        benchq::awaitFinished(q);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

// One item at a time, each hand-over to a sleeper: the workers sleep before the item is posted and a worker
// ends it only once the poster sleeps (that wait is left out of the time).
void bareAsleepRow(benchmark::State &state, int servers) {
    BarePool pool(servers);
    if (!pool.ok()) {
        state.SkipWithError("the bare workers did not start");
        return;
    }
    benchq::Queue *q = pool.queue();
    q->PosterPid = getpid();
    q->PosterTid = gettid();
    q->FinishAsleep = 1;
    for (auto _ : state) {
        if (!benchparked::awaitAllAsleep(pool.pids())) {
            state.SkipWithError("the workers did not go to sleep");
            break;
        }
        const uint64_t start = benchq::stamp();
        benchq::post(q, kTran);
        benchq::awaitFinished(q);
        const uint64_t end = benchq::stamp();
        state.SetIterationTime(double(end - start - (q->Answered.load() - q->Ran.load())) / 1e9);
    }
    q->FinishAsleep = 0;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- the region's rows, in the listener ----

TSRCA *ts() {
    return reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA);
}
uint32_t waitingServers() {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    uint32_t n = 0;
    for (ConTS_Link *l = ts()->ServerList.Next; l != &ts()->ServerList; l = l->Next)
        ++n;
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    return n;
}

void oursLatency(benchmark::State &state) {
    const char reqId[8] = {};
    for (auto _ : state)
        if (ConTS_ScheduleTran("", "", kTran, nullptr, reqId, "", "", nullptr, 1, 0) != CONTS_RC_OK) {
            state.SkipWithError("the transaction was not scheduled");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The region's application-server processes.
std::vector<pid_t> serverPids() {
    std::vector<pid_t> pids;
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor))
        if (t->ProcessType == SUPPR_PROCESSTYPE_APPSERV) pids.push_back(t->ProcessId);
    return pids;
}

// One transaction at a time, scheduled once every server waits for work with all its threads asleep; this
// side sleeps in its wait for the task end, as a task outlasts its look.
void oursAsleepLatency(benchmark::State &state, int servers) {
    const std::vector<pid_t> pids = serverPids();
    const char reqId[8] = {};
    for (auto _ : state) {
        if (!waitUntil([&] { return waitingServers() == uint32_t(servers); }, 10s) ||
            !benchparked::awaitAllAsleep(pids)) {
            state.SkipWithError("the servers did not go to sleep");
            return;
        }
        const uint64_t start = benchq::stamp();
        if (ConTS_ScheduleTran("", "", kTran, nullptr, reqId, "", "", nullptr, 1, 0) != CONTS_RC_OK) {
            state.SkipWithError("the transaction was not scheduled");
            return;
        }
        state.SetIterationTime(double(benchq::stamp() - start) / 1e9);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void oursThroughput(benchmark::State &state, const char *tran) {
    const char reqId[8] = {};
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i)
            if (ConTS_ScheduleTran("", "", tran, nullptr, reqId, "", "", nullptr, 0, 0) != CONTS_RC_OK) {
                state.SkipWithError("the transaction was not scheduled");
                return;
            }
        // Asleep while the servers run the batch; the drain does not count items handed but not yet taken.
        ConTS_CompleteTasks(0);
        while (__atomic_load_n(&ts()->ItemCount, __ATOMIC_ACQUIRE) != 0)
            sched_yield();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// ---- the RPC rows, in the listener ----

constexpr size_t kRpcRequest = 120, kRpcReply = 280; // about a run call's bytes each way

struct RpcCall {
    rpc_binding_handle_t binding = nullptr;
    ComRL_Result_t result = COMRL_FAILED;
    comrl_kovacp_Reply_t reply;
    ComRL_Buffer32K_t out;
    ComRL_Buffer1K_t out2;
};

void rpcRun(void *p) {
    auto *c = static_cast<RpcCall *>(p);
    char tran[] = "BNCH", none[] = "", next[5], option = 0, abend[5];
    ComRL_Buffer_t empty{};
    uint32_t task = 0;
    uint8_t notWaited = 0;
    c->result = ComRL_v1_1_c_epv.ComRL_RunTransaction(c->binding, tran, none, none, 0, &empty, &empty, &task,
                                                      &notWaited, next, &option, abend, &c->out, &c->out2);
}

void rpcSchedule(void *p) {
    auto *c = static_cast<RpcCall *>(p);
    char tran[] = "BNCH", none[] = "";
    ComRL_Buffer_t empty{};
    uint32_t task = 0;
    c->result =
        ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(c->binding, tran, none, none, 1, 0, &empty, &empty, &task);
}

void rpcQuery(void *p) {
    auto *c = static_cast<RpcCall *>(p);
    uint32_t status = 0;
    comrl_kovacp_v1_0_c_epv.comrl_kovacp_Query(c->binding, COMRL_KOVACP_STATE, &c->reply, &status);
    c->result = COMRL_OK;
}

// Calls fn on one kept binding to the region's listener per iteration.
void rpcRow(benchmark::State &state, void (*fn)(void *)) {
    static RpcCall c;
    const char *region = getenv("KOVAREGION");
    if (region == nullptr || ComRL_BindListener(region, "ncacn_kova_ipc", &c.binding) != 0) {
        state.SkipWithError("no listener found");
        return;
    }
    for (auto _ : state)
        if (ComRL_Guard(fn, &c) != 0 || c.result != COMRL_OK) {
            state.SkipWithError("the call failed");
            break;
        }
    ComRL_FreeBinding(&c.binding);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// A Unix stream socket pair, one end echoed by a thread.
void bareSocketRow(benchmark::State &state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::thread echo(benchecho::echoOn, fds[1], kRpcRequest, kRpcReply);
    char out[kRpcRequest], in[kRpcReply];
    std::memset(out, 'q', sizeof out);
    for (auto _ : state)
        if (!benchecho::moveAll(fds[0], out, sizeof out, true) ||
            !benchecho::moveAll(fds[0], in, sizeof in, false)) {
            state.SkipWithError("echo failed");
            break;
        }
    close(fds[0]);
    echo.join();
}

// Runs as the region's open listener: args are the server count, the output file and the benchmark
// arguments, one a line, in a file the starter wrote.
int listenerMain(const char *servers, const char *output, const char *argsFile) {
    SupOS_BlockOperatorSignals();
    if (ConCO_BindNewProcess(getenv("KOVA_OL_BINDSTRING"), "bench_tran") != 0) return 1;
    // After the join, which points standard error at the region's console.
    const int out = open(output, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    const int err =
        open((std::string(output) + ".err").c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0 || err < 0) return 1;
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    std::fprintf(stderr, "pid %d\n", int(getpid())); // the starter watches this process
    const int n = std::atoi(servers);
    // The listener starts before the region's start-up has ended, when the transaction may not be started.
    const auto ready = [&] {
        return __atomic_load_n(&ConCO_RCAptr->Perm.StartupComplete, __ATOMIC_ACQUIRE) != 0 &&
               waitingServers() == uint32_t(n);
    };
    if (!waitUntil(ready, 120s)) {
        std::fprintf(stderr, "bench_tran: %u of %d servers are waiting for work, start-up %s\n",
                     waitingServers(), n, ConCO_RCAptr->Perm.StartupComplete ? "ended" : "not ended");
        return 1;
    }
    std::vector<std::string> words;
    std::ifstream f(argsFile);
    for (std::string line; std::getline(f, line);)
        words.push_back(line);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = int(words.size());
    const std::string row = "/servers:" + std::to_string(n) + "/";
    benchmark::RegisterBenchmark(("Tran/latency" + row + "ours").c_str(), oursLatency)->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/latency" + row + "bare").c_str(), [n](benchmark::State &s) {
        bareRow(s, n, 1);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/latency-asleep" + row + "ours").c_str(), [n](benchmark::State &s) {
        oursAsleepLatency(s, n);
    })->UseManualTime();
    benchmark::RegisterBenchmark(("Tran/latency-asleep" + row + "bare").c_str(), [n](benchmark::State &s) {
        bareAsleepRow(s, n);
    })->UseManualTime();
    benchmark::RegisterBenchmark(("Tran/rpc-run" + row + "ours").c_str(), [](benchmark::State &s) {
        rpcRow(s, rpcRun);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/rpc-schedule" + row + "ours").c_str(), [](benchmark::State &s) {
        rpcRow(s, rpcSchedule);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/rpc-null-call" + row + "ours").c_str(), [](benchmark::State &s) {
        rpcRow(s, rpcQuery);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/rpc-null-call" + row + "bare").c_str(), bareSocketRow)->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/throughput" + row + "ours").c_str(), [](benchmark::State &s) {
        oursThroughput(s, kTran);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/throughput" + row + "bare").c_str(), [n](benchmark::State &s) {
        bareRow(s, n, kBatch);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/throughput-work" + row + "ours").c_str(), [](benchmark::State &s) {
        oursThroughput(s, kWorkTran);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("Tran/throughput-work" + row + "bare").c_str(), [n](benchmark::State &s) {
        bareRow(s, n, kBatch, kWorkTran);
    })->UseRealTime();
    benchmark::Initialize(&argc, argv.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    return 0;
}

// ---- the starter ----

void appendFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::app) << text;
}

// The benchmark arguments for the listener of n servers: a JSON output goes to a file of its own.
std::vector<std::string> listenerArgs(int argc, char **argv, int n) {
    std::vector<std::string> out = {"bench_tran"};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--benchmark_out=", 0) == 0) {
            const size_t dot = a.rfind(".json");
            const std::string tag = ".servers-" + std::to_string(n);
            a = dot != std::string::npos ? a.insert(dot, tag) : a + tag;
        }
        out.push_back(a);
    }
    return out;
}

// True when the listener that wrote its pid to the errors file has ended (a zombie counts as ended).
bool listenerGone(const std::string &errors) {
    const std::string text = kovatest::readFile(errors);
    if (text.rfind("pid ", 0) != 0) return false;
    const std::string stat =
        kovatest::readFile("/proc/" + std::to_string(std::atoi(text.c_str() + 4)) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Copies what was added to the file at path since offset to standard output.
void relay(const std::string &path, off_t *offset) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    for (ssize_t got; (got = pread(fd, buf, sizeof buf, *offset)) > 0; *offset += got)
        fwrite(buf, 1, size_t(got), stdout);
    fflush(stdout);
    close(fd);
}

// Starts a region of n servers whose open listener is this program, relays its report until it ends, and
// ends the region. False when it could not run.
bool runRegion(int argc, char **argv, int n) {
    const char *stage = getenv("KOVAPATH");
    if (stage == nullptr) return false;
    kovatest::TempRegion region;
    const std::string make = std::string(stage) + "/bin/kovamkrg '" + region.dataPath() + "' " +
                             region.regionName() + " >/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    const std::string db = region.regionDir() + "/database/";
    std::filesystem::copy_file(KOVA_BENCH_PROGRAM, region.regionDir() + "/bin/BNCHTRAN.so",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string output = region.dataPath() + "/listener.out",
                      args = region.dataPath() + "/listener.args";
    const std::string errors = output + ".err";
    for (const std::string &file : {output, errors}) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        close(fd);
    }
    std::string words;
    for (const std::string &a : listenerArgs(argc, argv, n))
        words += a + "\n";
    kovatest::writeFile(args, words);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
    appendFile(db + "PD/PD.stanza", kovatest::programStanza("BNCHTRAN", "", 0, true));
    appendFile(db + "TD/TD.stanza", kovatest::runningTransactionStanza(kTran, "BNCHTRAN"));
    appendFile(db + "TD/TD.stanza", kovatest::runningTransactionStanza(kWorkTran, "BNCHTRAN"));
    appendFile(db + "LD/LD.stanza",
               kovatest::openListenerStanza("BENCHOL", self,
                                            std::string(kListenerFlag) + " " + std::to_string(n) + " " +
                                                output + " " + args));
    // The region's file server reaches a database as a region's does: without one, every task's end would
    // try to open its resource manager again, and the rows would time that connect.
    kovatest::pgExportEnvironment(kovatest::pgBenchConnInfo());
    const std::string kova = std::string(stage) + "/bin/kova";
    const std::string servers = std::to_string(n);
    const pid_t main = fork();
    if (main == 0) {
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL); // a starter killed half way takes its region's main with it
        setenv("KOVA_NO_SERVICE", "1", 1);
        unsetenv("KOVA_EPMAP_DIR");
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string min = "MinServer=" + servers, max = "MaxServer=" + servers;
        execl(kova.c_str(), kova.c_str(), "-r", region.regionName().c_str(), "StartType=cold",
              "FileSystemType=Jorv", min.c_str(), max.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    off_t offset = 0;
    bool ended = false;
    int status = 0;
    // The listener writes its last line before it ends; the region then still runs and is killed whole.
    const auto until = std::chrono::steady_clock::now() + 60min;
    const std::string done = output + ".done";
    while (std::chrono::steady_clock::now() < until) {
        relay(output, &offset);
        if (waitpid(main, &status, WNOHANG) == main) {
            ended = true;
            break;
        }
        if (access(done.c_str(), F_OK) == 0 || listenerGone(errors)) break;
        std::this_thread::sleep_for(50ms);
    }
    relay(output, &offset);
    kill(-main, SIGKILL);
    if (!ended) waitpid(main, &status, 0);
    waitUntil([&] { return kill(-main, 0) != 0 && errno == ESRCH; }, 30s);
    if (DIR *d = opendir("/dev/shm")) {
        while (dirent *e = readdir(d))
            if (std::strstr(e->d_name, region.regionName().c_str()) != nullptr)
                unlink(("/dev/shm/" + std::string(e->d_name)).c_str());
        closedir(d);
    }
    // A transaction that failed shows as an error on the console: its figures would be of other work.
    std::string console;
    for (const auto &e : std::filesystem::directory_iterator(region.regionDir()))
        if (e.path().filename().string().rfind("console.0", 0) == 0) console += kovatest::readFile(e.path());
    const size_t listening = console.find("QMV010160I"); // the listener's start: the benchmark runs from here
    const bool clean = listening != std::string::npos && console.find("E/", listening) == std::string::npos;
    if (!ended && clean && kovatest::readFile(done) == "0\n") return true;
    std::fprintf(stderr, "%s%s", kovatest::readFile(errors).c_str(), console.c_str());
    return false;
}

void BM_BareMutexStateChange(benchmark::State &state) {
    std::mutex m;
    struct {
        uint32_t id, state;
    } record = {0, 0};
    for (auto _ : state) {
        m.lock();
        ++record.id;
        record.state = 8;
        m.unlock();
        benchmark::DoNotOptimize(record);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], kListenerFlag) == 0) {
        const int rc = listenerMain(argv[2], argv[3], argv[4]);
        // The starter waits for this file, its exit code: written whole under another name first, since the
        // starter reads it as soon as it exists.
        const std::string done = std::string(argv[3]) + ".done", part = done + ".part";
        const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            dprintf(fd, "%d\n", rc);
            close(fd);
            rename(part.c_str(), done.c_str());
        }
        std::fflush(nullptr);
        _exit(rc); // the region's responder threads still run: no static destructors under them
    }
    benchmark::RegisterBenchmark("BM_BareMutexStateChange", BM_BareMutexStateChange);
    benchmark::RegisterBenchmark("BM_TranBeginEndOneNoOpParticipant",
                                 benchtran::tranBeginEndOneNoOpParticipant);
    int gbArgc = argc;
    std::vector<char *> gbArgv(argv, argv + argc);
    benchmark::Initialize(&gbArgc, gbArgv.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int rc = 0;
    for (int n : kServerCounts) {
        std::printf("\nWhole transactions, %d server%s:\n", n, n == 1 ? "" : "s");
        std::fflush(stdout);
        if (!runRegion(argc, argv, n)) {
            std::fprintf(stderr, "bench_tran: the region of %d servers did not run its benchmarks\n", n);
            rc = 1;
        }
    }
    return rc;
}
