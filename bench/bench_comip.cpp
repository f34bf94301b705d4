// The connection query round trip through the TCP/IP listener's receive thread (framing, a transport buffer
// for the message, the reply written on the socket) beside a bare loopback request and response of the same
// 12 bytes, each with TCP_NODELAY and its serving end on a thread of its own. Goal: within 2x.
#include "bench/bench_region.h"

#include "com/ip/src/comip_listener.h"
#include "com/su/comsu.h"
#include "reg/li/regli.h"
#include "test/support/loopback.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const uint8_t QUERY[12] = {0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0};

// A connected pair of loopback sockets: the client's and the server's.
bool loopbackPair(int *client, int *server) {
    int port = 0;
    const int l = kovatest::listenOnLoopback(1, &port);
    if (l < 0) return false;
    *client = kovatest::connectToLoopback(port);
    *server = *client >= 0 ? accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(l);
    const int on = 1;
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return *server >= 0;
}

bool readAll(int s, uint8_t *into, size_t n) {
    while (n > 0) {
        const ssize_t got = recv(s, into, n, 0);
        if (got <= 0) return false;
        into += got;
        n -= size_t(got);
    }
    return true;
}

void roundTrips(benchmark::State &state, int client) {
    uint8_t reply[12];
    for (auto _ : state) {
        if (send(client, QUERY, sizeof QUERY, 0) != ssize_t(sizeof QUERY) ||
            !readAll(client, reply, sizeof reply)) {
            state.SkipWithError("the round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

struct Listener {
    benchregion::Region region;
    bool ok = false;
    Listener() {
        if (!region.start([](RegRE_IEntry &) { return true; }, [](TCA &) {})) return;
        if (ComSU_XPInitTransport(10) != QMV_OK) return;
        void *def = nullptr;
        if (StoRE_RegionAllocate(sizeof(RegLI_IEntry), nullptr, 44, &def) != QMV_OK) return;
        comip::L.Definition = static_cast<RegLI_IEntry *>(def);
        comip::L.Definition->TCPProcessCount = 1;
        comip::L.Pid = uint32_t(getpid());
        drav_MutexInit(&comip::L.SendMutex);
        ok = true;
    }
};

void BM_ListenerConnectionQuery(benchmark::State &state) {
    int client = -1, server = -1;
    if (!loopbackPair(&client, &server)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const comip::ReceiveStart start{server, 0, 0, 0, 0, nullptr, {}};
    std::thread listener([&] { comip::serve(server, start); });
    roundTrips(state, client);
    close(client);
    listener.join();
    close(server);
}

void BM_BareLoopbackRoundTrip(benchmark::State &state) {
    int client = -1, server = -1;
    if (!loopbackPair(&client, &server)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::thread echo([server] {
        uint8_t m[12];
        while (readAll(server, m, sizeof m))
            if (send(server, m, sizeof m, 0) != ssize_t(sizeof m)) break;
    });
    roundTrips(state, client);
    close(client);
    echo.join();
    close(server);
}

BENCHMARK(BM_ListenerConnectionQuery)->UseRealTime();
BENCHMARK(BM_BareLoopbackRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return benchregion::runOverFixture<Listener>(argc, argv, "bench_comip");
}
