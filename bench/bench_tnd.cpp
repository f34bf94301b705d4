// The TN3270 gateway in the loop of a screen transaction: a region on the relational backend with the
// samples, kovatnd, and a scripted TN3270 driver (this program, not an emulator, so no emulator's time is
// counted) that types an account number into the account inquiry map and presses ENTER; the time from the
// ENTER record sent to the new screen's record back. Beside it the same transaction with the same input run
// by the RPC listener as `kovarpcc run` runs it, on the same terminal. Each row reports p50 and p99 of its
// samples.
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "bench/bench_tn3270.h"
#include "test/support/pgcluster.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The region with the samples, its gateway and one driver session on it, for the whole program.
struct Setup {
    kovatest::TempRegion region;
    pid_t main = -1, gateway = -1;
    std::string termId, error;
    benchtn::Driver driver;
    rpc_binding_handle_t listener = nullptr;

    bool sendRecord(const std::string &ebcdic) { return driver.sendRecord(ebcdic); }
    bool screen(std::chrono::milliseconds limit) { return driver.screen(limit); }

    bool start() {
        const char *stage = std::getenv("KOVAPATH");
        if (stage == nullptr) return fail("KOVAPATH is not set");
        const std::string conninfo = kovatest::pgBenchConnInfo();
        const std::string db = kovatest::pgExportEnvironment(conninfo);
        const std::string make = std::string(stage) + "/bin/kovamkrg '" + region.dataPath() + "' " +
                                 region.regionName() + " >/dev/null";
        if (std::system(make.c_str()) != 0) return fail("kovamkrg failed");
        const std::string add = std::string(stage) + "/samples/add-samples.sh '" + region.regionDir() +
                                "' '" + conninfo + "' BNCHACC >/dev/null";
        if (std::system(add.c_str()) != 0) return fail("add-samples.sh failed");
        unsetenv("KOVA_EPMAP_DIR");
        setenv("KOVA_NO_SERVICE", "1", 1);
        setenv("ORACLE_HOME", stage, 1);
        const std::string kova = std::string(stage) + "/bin/kova", instance = "RDBMSInstance=\"" + db + "\"";
        main = fork();
        if (main == 0) {
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(kova.c_str(), kova.c_str(), "-r", region.regionName().c_str(), "StartType=cold",
                  "FileSystemType=Oracle", instance.c_str(), "MinServer=2", "MaxServer=2",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        const std::string dir = region.regionDir();
        if (!kovatest::eventually(
                [&] { return kovatest::consoleText(dir).find("QMV010129I") != std::string::npos; }, 60s))
            return fail("the region did not reach running:\n" + kovatest::consoleText(dir));
        // The map the region's listener registers in, for the gateway and the listener's client here.
        const std::string map = region.dataPath() + "/kova_tmp/epmap";
        setenv("KOVA_EPMAP_DIR", map.c_str(), 1);
        const std::string tnd = std::string(stage) + "/bin/kovatnd";
        gateway = fork();
        if (gateway == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(tnd.c_str(), tnd.c_str(), "-r", region.regionName().c_str(), "-p", "0", "-i", "0",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int port = 0;
        if (!kovatest::eventually(
                [&] {
                    const std::string text = kovatest::consoleText(dir);
                    const size_t at = text.find("QMV011100I");
                    const size_t p = at == std::string::npos ? at : text.find(" port ", at);
                    if (p != std::string::npos) port = std::atoi(text.c_str() + p + 6);
                    return port > 0;
                },
                30s))
            return fail("kovatnd did not listen");
        return connect(port) && bindListener();
    }

    bool connect(int port) {
        if (!driver.connect(port)) return fail("the negotiation did not go");
        if (!screen(30000ms)) return fail("no first screen");
        // The session reports its terminal once the install's last screen is sent: it may come after it.
        std::string text;
        size_t at = std::string::npos;
        if (!kovatest::eventually(
                [&] {
                    text = kovatest::consoleText(region.regionDir());
                    return (at = text.find("has terminal ")) != std::string::npos;
                },
                30s))
            return fail("no terminal installed:\n" + text);
        termId = text.substr(at + 13, 4);
        // ACCT from the cleared screen: the inquiry map.
        if (!sendRecord(
                {char(0x7D), char(0x40), char(0x40), char(0xC1), char(0xC3), char(0xC3), char(0xE3)}) ||
            !screen(30000ms))
            return fail("ACCT did not show its map");
        return true;
    }

    bool bindListener() {
        return ComRL_BindListener(region.regionName().c_str(), "ncacn_kova_ipc", &listener) == 0 ||
               fail("no RPC listener");
    }

    bool fail(const std::string &why) {
        error = why;
        return false;
    }

    ~Setup() {
        ComRL_FreeBinding(&listener);
        if (gateway > 0) kill(gateway, SIGKILL), waitpid(gateway, nullptr, 0);
        if (main > 0) {
            kill(-main, SIGKILL);
            waitpid(main, nullptr, 0);
            kovatest::eventually([&] { return kill(-main, 0) != 0; }, 30s);
        }
        if (DIR *d = opendir("/dev/shm")) {
            while (dirent *e = readdir(d))
                if (std::strstr(e->d_name, region.regionName().c_str()) != nullptr)
                    unlink(("/dev/shm/" + std::string(e->d_name)).c_str());
            closedir(d);
        }
    }
};

Setup *setup() {
    static std::unique_ptr<Setup> s = [] {
        auto made = std::make_unique<Setup>();
        if (!made->start()) std::fprintf(stderr, "bench_tnd: %s\n", made->error.c_str());
        return made;
    }();
    return s->error.empty() ? s.get() : nullptr;
}

// ENTER with ACCT0002 typed into the map's account field (buffer address 170, coded B |), cursor there.
const std::string kEnterEbcdic = {char(0x7D), char(0xC2), char(0x6A), char(0x11), char(0xC2),
                                  char(0x6A), char(0xC1), char(0xC3), char(0xC3), char(0xE3),
                                  char(0xF0), char(0xF0), char(0xF0), char(0xF2)};
const std::string kEnterAscii = "'B|\x11"
                                "B|ACCT0002";

void report(benchmark::State &state, std::vector<double> &us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_GatewayEnterToScreen(benchmark::State &state) {
    Setup *s = setup();
    if (s == nullptr) return state.SkipWithError("no region");
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!s->sendRecord(kEnterEbcdic) || !s->screen(30000ms)) return state.SkipWithError("no screen");
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        us.push_back(elapsed * 1e6);
    }
    report(state, us);
}

// The same transaction and input on the same terminal, run by the RPC listener (kovarpcc run's call).
struct RunCall {
    rpc_binding_handle_t binding;
    char tran[5], terminal[5];
    std::vector<uint8_t> data, details;
    ComRL_Result_t result = COMRL_FAILED;
};
void runCall(void *arg) {
    auto *c = static_cast<RunCall *>(arg);
    static ComRL_Buffer32K_t out;
    static ComRL_Buffer1K_t out2;
    char none[1] = {0}, next[5] = {}, abend[5] = {}, option = 0;
    uint32_t task = 0;
    uint8_t notWaited = 0;
    c->result = ComRL_v1_1_c_epv.ComRL_RunTransaction(c->binding, c->tran, none, c->terminal, 0,
                                                      reinterpret_cast<ComRL_Buffer_t *>(c->data.data()),
                                                      reinterpret_cast<ComRL_Buffer_t *>(c->details.data()),
                                                      &task, &notWaited, next, &option, abend, &out, &out2);
}
std::vector<uint8_t> counted(const std::string &bytes) {
    std::vector<uint8_t> b(4 + bytes.size());
    const uint32_t n = uint32_t(bytes.size());
    std::memcpy(b.data(), &n, 4);
    std::memcpy(b.data() + 4, bytes.data(), bytes.size());
    return b;
}

void BM_ListenerRunSameInput(benchmark::State &state) {
    Setup *s = setup();
    if (s == nullptr) return state.SkipWithError("no region");
    // kovarpcc's details: a fixed part of 372 bytes naming the terminal, seven absent strings.
    std::string wire(379, '\0');
    const uint32_t total = 379;
    std::memcpy(&wire[0], &total, 4);
    std::memcpy(&wire[9], s->termId.data(), 4);
    wire[366] = char(372 >> 8);
    wire[367] = char(372 & 0xFF);
    RunCall c{};
    c.binding = s->listener;
    std::strcpy(c.tran, "ACCT");
    std::snprintf(c.terminal, sizeof c.terminal, "%s", s->termId.c_str());
    c.data = counted(kEnterAscii);
    c.details = counted(wire);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (ComRL_Guard(runCall, &c) != 0 || c.result != COMRL_OK)
            return state.SkipWithError("the run failed");
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        us.push_back(elapsed * 1e6);
    }
    report(state, us);
}

// The row's sides: through the gateway (ours) and the listener's run of the same input (bare).
BENCHMARK(BM_GatewayEnterToScreen)
    ->Name("EnterToScreen/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerRunSameInput)
    ->Name("EnterToScreen/bare-run")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
