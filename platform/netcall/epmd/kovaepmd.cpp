// kovaepmd: this host's endpoint-map service. Usage: kovaepmd [address [port [ipc-endpoint]]]; address
// defaults to KOVA_EPMAP_ADDRESS or 127.0.0.1 (callers of other hosts reach it only where a setting names
// another address), port to KOVA_EPMAP_PORT or the runtime's default. Prints the port it listens on as one
// line once it accepts connections; SIGTERM, SIGINT or SIGHUP stop it.
#include "platform/netcall/netcall.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile int stopRequested = 0;

void onStop(int) {
    stopRequested = 1;
}

const char kUsage[] = "usage: kovaepmd [ADDRESS [PORT [IPC-ENDPOINT]]]\n";
const char kHelp[] =
    "The endpoint map of this host: RPC clients ask it for the endpoints that a region's listeners\n"
    "registered. It listens on ADDRESS (default: KOVA_EPMAP_ADDRESS, else 127.0.0.1, so only this host's\n"
    "callers reach it; 0.0.0.0 takes every address) and PORT (default: KOVA_EPMAP_PORT, else the runtime's\n"
    "default port), and on IPC-ENDPOINT of the local transport when one is given. It prints the port it\n"
    "listens on once it takes connections; SIGTERM, SIGINT or SIGHUP stop it.\n"
    "Exit codes: 0 stopped; 1 it could not serve at the address and port; 2 usage error.\n";

const char *setting(const char *name, const char *otherwise) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : otherwise;
}

void announce(unsigned port) {
    std::printf("%u\n", port);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "kovaepmd: unknown option %.64s (kovaepmd --help)\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
    if (argc > 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const std::string defaultPort =
        setting("KOVA_EPMAP_PORT", std::to_string(NCL_EP_MAP_DEFAULT_PORT).c_str());
    const char *address = argc > 1 ? argv[1] : setting("KOVA_EPMAP_ADDRESS", "127.0.0.1");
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
