// The server process of the call tests: registers "tst" and "nul", listens on "ncacn_kova_ipc" and
// "ncacn_ip_tcp", publishes both in the endpoint map, prints its endpoints, and serves until it reads "stop"
// (or its input ends); it then prints how long listening took to return after the stop. It trusts the keys
// of the file NCL_TEST_TRUSTED_KEYS names.
//   ncl_test_server MAX_CALLS ANNOTATION
#include "platform/netcall/netcall.h"
#include "platform/netcall/test/ncl_testif.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {
std::chrono::steady_clock::time_point stopAsked;

void fail(const char *what, unsigned32 st) {
    std::printf("failed %s %#x\n", what, st);
    std::fflush(stdout);
    std::exit(2);
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    unsigned32 st;
    rpc_server_register_if(&tst_v1_1_s_ifspec, nullptr, tst_manager_epv, &st);
    if (st != rpc_s_ok) fail("register", st);
    rpc_server_register_if(&nul_v1_0_s_ifspec, nullptr, nullptr, &st);
    if (st != rpc_s_ok) fail("register", st);
    ncl_server_trust_keys(std::getenv("NCL_TEST_TRUSTED_KEYS"), &st);
    for (const char *protseq : {"ncacn_kova_ipc", "ncacn_ip_tcp"}) {
        rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(protseq)), 0, &st);
        if (st != rpc_s_ok) fail("use_protseq", st);
    }
    rpc_binding_vector_p_t v = nullptr;
    rpc_server_inq_bindings(&v, &st);
    if (st != rpc_s_ok) fail("inq_bindings", st);
    rpc_ep_register(&tst_v1_1_s_ifspec, v, nullptr, reinterpret_cast<unsigned_char_p_t>(argv[2]), &st);
    if (st != rpc_s_ok) fail("ep_register", st);
    for (unsigned32 i = 0; i < v->count; ++i) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(v->binding_h[i], &text, &st);
        std::printf("binding %s\n", reinterpret_cast<char *>(text));
        rpc_string_free(&text, nullptr);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line) && line != "stop") {
        }
        // A stop asked as soon as the server is ready may come before its listen: it waits for it (a
        // while at most).
        unsigned32 status;
        for (int i = 0; i < 1000 && rpc_mgmt_is_server_listening(nullptr, &status) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopAsked = std::chrono::steady_clock::now();
        rpc_mgmt_stop_server_listening(nullptr, &status);
    }).detach();
    rpc_server_listen(unsigned32(std::strtoul(argv[1], nullptr, 10)), &st);
    const auto took = std::chrono::steady_clock::now() - stopAsked;
    rpc_ep_unregister(&tst_v1_1_s_ifspec, v, nullptr, nullptr);
    rpc_binding_vector_free(&v, nullptr);
    std::printf("stopped %u %lld\n", st,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::fflush(stdout);
    return 0;
}
