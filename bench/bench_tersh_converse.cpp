// A terminal round trip: a 24 x 80 screen's stream (2,000 bytes) out and a reply of 200 bytes back through
// TerSH_Converse to a terminal client of our own (a child process serving TerSHRpc over "ncacn_kova_ipc"),
// beside a bare request and response of the same byte counts over a Unix socket pair between two
// processes. The goal: within 3x.
#include "bench/bench_region.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh_client.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t OUT = 2000, BACK = 200;

// ---- the client process ----
uint32_t converse2(rpc_binding_handle_t, uint32_t, uint16_t *length, uint16_t, TerSHRpc_Buffer_t *buffer,
                   uint32_t *messageNo, uint16_t, uint32_t *status) {
    buffer->length = BACK;
    std::memset(buffer->data, 'r', BACK);
    std::memcpy(buffer->data, "'AM", 3);
    *length = BACK;
    *messageNo = 0;
    *status = 0;
    return 0;
}

[[noreturn]] void serveClient(const std::string &runtime, int ready) {
    setenv("KOVA_EPMAP_DIR", runtime.c_str(), 1);
    static TerSHRpc_epv_t managers{};
    managers.Converse2 = converse2;
    unsigned32 st = 0;
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_kova_ipc")), 0, &st);
    rpc_server_register_if(TerSHRpc_v1_1_s_ifspec, nullptr, &managers, &st);
    rpc_binding_vector_p_t vector = nullptr;
    rpc_server_inq_bindings(&vector, &st);
    unsigned_char_p_t text = nullptr;
    if (st == 0) rpc_binding_to_string_binding(vector->binding_h[0], &text, &st);
    std::string binding = st == 0 ? reinterpret_cast<char *>(text) : "";
    binding.resize(255);
    if (write(ready, binding.data(), binding.size()) != ssize_t(binding.size())) _exit(1);
    rpc_server_listen(0, &st);
    _exit(0);
}

// The bare peer: reads OUT bytes, answers BACK bytes.
[[noreturn]] void serveBare(int fd) {
    char buffer[OUT];
    for (;;) {
        size_t got = 0;
        while (got < OUT) {
            const ssize_t n = read(fd, buffer + got, OUT - got);
            if (n <= 0) _exit(0);
            got += size_t(n);
        }
        if (write(fd, buffer, BACK) != BACK) _exit(0);
    }
}

pid_t clientPid = -1, barePid = -1;
int bareFd = -1;
std::string clientBinding;

// ---- the region side ----
struct Terminal {
    benchregion::Region region;
    RegTE_IEntry *entry = nullptr;
    bool ok = false;

    bool setUp() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxTaskPrivatePool = 1u << 20;
            return true;
        };
        if (!region.start(configure, [](TCA &t) { t.TaskNumber = 7; })) return false;
        if (StoTA_Initialise() != QMV_OK || TerSH_InitCache(TasTA_TheTCA->Perm.TerSH_BindingCache) != QMV_OK)
            return false;
        void *p = nullptr;
        if (StoRE_RegionAllocate(sizeof(RegTE_IEntry), nullptr, 76, &p) != QMV_OK) return false;
        entry = static_cast<RegTE_IEntry *>(p);
        std::memcpy(entry->Key, "T001", 5);
        // The entry as the store keeps it, in use by the task.
        SupPR_MutexInit(&entry->Header.Mutex, SUPPR_MUTEXTYPE_CRUCIAL, RegDC_Private_t::MutexSignature);
        entry->Header.RecordUseCount = 1;
        entry->NumLines = 24;
        entry->NumColumns = 80;
        entry->AcqState = TERSH_STATE_INSTALLED;
        auto *id = reinterpret_cast<TerSH_Identity *>(entry->TerminalDetails);
        std::memcpy(id->TermId, "T001", 5);
        std::memcpy(id->StringBinding, clientBinding.c_str(), std::min<size_t>(clientBinding.size(), 254));
        id->InstanceStamp = 1;
        id->Protocol = 2;
        if (StoRE_RegionAllocate(sizeof(RegDC_UseControl_t), nullptr, 34, &p) != QMV_OK) return false;
        auto *use = static_cast<RegDC_UseControl_t *>(p);
        std::memcpy(use->Signature, "QMV34USE", 8);
        std::memcpy(use->Key, "T001", 5);
        use->Class = REGDC_CLASS_TE;
        use->IEntry = &entry->Header;
        TasTA_TheTCA->Task.PrinFacility = use;
        return true;
    }
    ~Terminal() {
        if (TasTA_TheTCA != nullptr) {
            TerSH_FreeCache(TasTA_TheTCA->Perm.TerSH_BindingCache);
            StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        }
    }
};

void BM_Converse(benchmark::State &state) {
    std::string screen(OUT, 'x');
    std::memcpy(screen.data(), "5C", 2);
    for (auto _ : state) {
        void *data = screen.data();
        uint16_t length = OUT;
        if (TerSH_Converse(
                reinterpret_cast<RegTE_IEntry *>(
                    static_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.PrinFacility.get())->IEntry.get())
                    ->TerminalDetails,
                &data, &length) != QMV_OK ||
            length != BACK)
            return state.SkipWithError("converse failed");
        StoTA_Deallocate(data);
    }
}
BENCHMARK(BM_Converse)->Name("TerminalRoundTrip/TerSH_Converse");

void BM_Bare(benchmark::State &state) {
    std::string out(OUT, 'x');
    char back[BACK];
    for (auto _ : state) {
        if (write(bareFd, out.data(), OUT) != OUT) return state.SkipWithError("write");
        size_t got = 0;
        while (got < BACK) {
            const ssize_t n = read(bareFd, back + got, BACK - got);
            if (n <= 0) return state.SkipWithError("read");
            got += size_t(n);
        }
    }
}
BENCHMARK(BM_Bare)->Name("TerminalRoundTrip/bare_unix_socket");

} // namespace

int main(int argc, char **argv) {
    // Both peers are forked before any thread starts.
    char dir[] = "/tmp/bench_tersh_converse.XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    int ready[2], pair[2];
    if (pipe(ready) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
    if ((clientPid = fork()) == 0) serveClient(dir, ready[1]);
    if ((barePid = fork()) == 0) {
        close(pair[0]);
        serveBare(pair[1]);
    }
    close(pair[1]);
    bareFd = pair[0];
    std::string binding(255, '\0');
    const bool bound = read(ready[0], binding.data(), binding.size()) == ssize_t(binding.size());
    clientBinding = binding.c_str();
    setenv("KOVA_EPMAP_DIR", dir, 1);
    int rc = 1;
    {
        Terminal terminal;
        const bool ok = bound && !clientBinding.empty() && terminal.setUp();
        rc = benchregion::runBenchmarks(argc, argv, ok, "bench_tersh_converse",
                                        "set up the terminal and client");
        TasTA_TheTCA = nullptr;
    }
    kill(clientPid, SIGKILL);
    close(bareFd);
    waitpid(clientPid, nullptr, 0);
    waitpid(barePid, nullptr, 0);
    std::system((std::string("rm -rf ") + dir).c_str());
    return rc;
}
