// RPC call against the bare socket round trip of the same bytes: a call carrying 120 bytes with a 280-byte
// reply on a kept connection, over "ncacn_kova_ipc" and "ncacn_ip_tcp", beside a Unix or TCP socket that
// echoes 280 bytes for every 120 it reads. Server and echo threads run in this process on loopback.
#include "bench/bench_echo.h"
#include "platform/netcall/netcall.h"
#include "platform/netcall/netcall_stub.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Both sides share these sizes: `exchange` and the echo threads must answer with the same kReply
// bytes, or the two rows would no longer time equal work.
constexpr unsigned kRequest = 120, kReply = 280;

struct Counted {
    unsigned32 length;
    unsigned8 *data;
};

// The server's side of the call. The reply buffer comes from rpc_sm_allocate because it is read
// after this function returns, when a local array would be gone. The returned length, 120 here,
// travels back as the call's result.
unsigned32 exchange(rpc_binding_handle_t, Counted *request, Counted *reply) {
    unsigned32 st;
    reply->length = kReply;
    reply->data = static_cast<unsigned8 *>(rpc_sm_allocate(kReply, &st));
    std::memset(reply->data, 'r', kReply);
    return request->length;
}

using ExchangeFn = decltype(&exchange);
const ncl_type_t tU32{ncl_t_u32, 0, 0, nullptr, 0};
const ncl_type_t tCounted{ncl_t_counted_ptr, 0, 1u << 20, nullptr, 0};
// Same order as the parameters of `exchange` after the binding handle, and as `args` in `call`;
// the three must change together.
const ncl_param_t params[] = {{ncl_dir_in, 0, 0, &tCounted}, {ncl_dir_out, 0, 0, &tCounted}};
// The invoker is built from the type of `exchange` itself, so a changed signature reaches it
// without an edit here. Position 0 in this array is the operation number that `call` passes.
const ncl_op_t ops[] = {{params, 2, &tU32, NCL_INVOKER(ExchangeFn)}};
void (*const epv[])(void) = {reinterpret_cast<void (*)(void)>(&exchange)};
const ncl_if_table_t table{1, ops, const_cast<void (**)(void)>(epv), 0};
const rpc_if_rep_t ifSpec{sizeof(rpc_if_rep_t),
                          {0x5b1e0d2a, 0x7c55, 0x4a8e, 0x9f, 0x10, {0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x71}},
                          1,
                          0,
                          {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}},
                          2,
                          0,
                          &table,
                          {}};

using benchecho::moveAll;

// The server, the echo sockets and their addresses, set up once for the run.
struct World {
    std::string dir, ipcBinding, tcpBinding, echoPath;
    unsigned short echoPort = 0;
    World() {
        char templ[] = "/tmp/bench-netcall-XXXXXX";
        dir = mkdtemp(templ);
        // Set before the first runtime call and before a thread starts, since setenv may not run
        // beside a getenv in another thread.
        setenv("KOVA_EPMAP_DIR", dir.c_str(), 1);
        unsigned32 st;
        rpc_server_register_if(&ifSpec, nullptr, nullptr, &st);
        rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_kova_ipc")), 0,
                               &st);
        rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_ip_tcp")), 0,
                               &st);
        rpc_binding_vector_p_t v = nullptr;
        rpc_server_inq_bindings(&v, &st);
        // Binding 0 is taken as the IPC one and a later one as TCP, following the order of the two
        // registrations above. Swapping those would time each transport under the other's name.
        for (unsigned32 i = 0; i < v->count; ++i) {
            unsigned_char_p_t text = nullptr;
            rpc_binding_to_string_binding(v->binding_h[i], &text, &st);
            (i == 0 ? ipcBinding : tcpBinding) = reinterpret_cast<char *>(text);
            rpc_string_free(&text, nullptr);
        }
        rpc_binding_vector_free(&v, nullptr);
        // Listening blocks, so it gets a thread of its own, with its own status word because `st`
        // is in use here meanwhile.
        std::thread([] {
            unsigned32 status;
            rpc_server_listen(16, &status);
        }).detach();
        // No benchmark may call before the server listens; the constructor holds them back until
        // then.
        while (!rpc_mgmt_is_server_listening(nullptr, &st))
            std::this_thread::yield();

        echoPath = dir + "/echo";
        benchecho::serveUnix(echoPath, kRequest, kReply);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof in;
        // The port is still zero, so the kernel picks a free one, and getsockname below reads it
        // back for the clients.
        bind(t, reinterpret_cast<sockaddr *>(&in), sizeof in);
        listen(t, 8);
        getsockname(t, reinterpret_cast<sockaddr *>(&in), &len);
        echoPort = ntohs(in.sin_port);
        std::thread(benchecho::echoLoop, t, size_t(kRequest), size_t(kReply)).detach();
    }
    ~World() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on first use, which falls before the timed loop in both `call` and `bare`, so setup is not
// measured.
World &world() {
    static World w;
    return w;
}

void call(benchmark::State &state, bool tcp) {
    World &w = world();
    rpc_binding_handle_t b = nullptr;
    unsigned32 st;
    // One binding serves the whole loop, so making it is not part of the time per call.
    rpc_binding_from_string_binding(
        reinterpret_cast<unsigned_char_p_t>(const_cast<char *>((tcp ? w.tcpBinding : w.ipcBinding).c_str())),
        &b, &st);
    unsigned8 bytes[kRequest];
    std::memset(bytes, 'q', sizeof bytes);
    for (auto _ : state) {
        Counted request{kRequest, bytes}, reply{};
        Counted *rq = &request, *rp = &reply;
        // Each entry is the address of an argument, and the arguments are themselves pointers,
        // hence the pointers to `rq` and `rp`.
        void *args[] = {&rq, &rp};
        unsigned32 result = 0;
        ncl_call(b, &ifSpec, 0, args, &result);
        benchmark::DoNotOptimize(reply.data[kReply - 1]);
        // Each call's reply data is released inside the loop, so its cost counts towards the call;
        // otherwise memory would grow with the iterations.
        rpc_sm_client_free(reply.data);
    }
    rpc_binding_free(&b, &st);
}

void bare(benchmark::State &state, bool tcp) {
    World &w = world();
    int fd;
    if (tcp) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(w.echoPort);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&in), sizeof in);
        const int on = 1;
        // Without this, a small request could be held back while earlier data is unacknowledged,
        // and the row would show that delay.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    } else {
        fd = benchecho::connectUnix(w.echoPath);
    }
    char out[kRequest], in[kReply];
    std::memset(out, 'q', sizeof out);
    for (auto _ : state) {
        // The whole reply is read before the next request goes out, so one exchange is in flight
        // at a time, as with the calls.
        if (!moveAll(fd, out, sizeof out, true) || !moveAll(fd, in, sizeof in, false)) {
            state.SkipWithError("echo failed");
            // SkipWithError does not leave the loop by itself; breaking out still reaches the
            // close below.
            break;
        }
        benchmark::DoNotOptimize(in[kReply - 1]);
    }
    close(fd);
}

void BM_BareRoundTripIpc(benchmark::State &state) {
    bare(state, false);
}
void BM_NetcallCallIpc(benchmark::State &state) {
    call(state, false);
}
void BM_BareRoundTripTcp(benchmark::State &state) {
    bare(state, true);
}
void BM_NetcallCallTcp(benchmark::State &state) {
    call(state, true);
}

} // namespace

// Wall-clock time is used because the calling thread sleeps while the server or echo thread works,
// and its own CPU time would miss that part.
BENCHMARK(BM_BareRoundTripIpc)->Name("Call/ipc/bare")->UseRealTime();
BENCHMARK(BM_NetcallCallIpc)->Name("Call/ipc/ours")->UseRealTime();
BENCHMARK(BM_BareRoundTripTcp)->Name("Call/tcp/bare")->UseRealTime();
BENCHMARK(BM_NetcallCallTcp)->Name("Call/tcp/ours")->UseRealTime();
