// kovaepmd: this host's endpoint-map service. Usage: kovaepmd [address [port [ipc-endpoint]]]; address
// defaults to 0.0.0.0, port to KOVA_EPMAP_PORT or the runtime's default. Prints the port it listens on as
// one line once it accepts connections; SIGTERM, SIGINT or SIGHUP stop it.
#include "platform/netcall/netcall.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile int stopRequested = 0;

void onStop(int) {
    stopRequested = 1;
}

void announce(unsigned port) {
    std::printf("%u\n", port);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 4) {
        std::fprintf(stderr, "usage: %s [address [port [ipc-endpoint]]]\n", argv[0]);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const char *env = std::getenv("KOVA_EPMAP_PORT");
    const std::string defaultPort =
        env != nullptr && *env != '\0' ? env : std::to_string(NCL_EP_MAP_DEFAULT_PORT);
    const char *address = argc > 1 ? argv[1] : "0.0.0.0";
    const char *port = argc > 2 ? argv[2] : defaultPort.c_str();
    const char *ipc = argc > 3 ? argv[3] : nullptr;
    const unsigned32 st = ncl_ep_map_serve(address, port, ipc, &stopRequested, announce);
    if (st != rpc_s_ok) {
        unsigned char text[dce_c_error_string_len];
        rpc_error_inq_text(st, text, nullptr);
        std::fprintf(stderr, "kovaepmd: cannot serve at %s port %s: %s (0x%08X)\n", address, port,
                     reinterpret_cast<char *>(text), st);
        return 1;
    }
    return 0;
}
