// The peers of the terminal round-trip benchmarks, forked before any thread starts: a terminal client of our
// own (a child process serving TerSHRpc over "ncacn_kova_ipc" that answers every converse with one reply),
// and the bare peer of a Unix socket pair that reads a request of one size and answers one of another.
#pragma once

#include "ter/sh/tersh_client.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchterm {

// The client's reply to every converse.
inline std::string &clientReply() {
    static std::string reply;
    return reply;
}

inline uint32_t converse2(rpc_binding_handle_t, uint32_t, uint16_t *length, uint16_t,
                          TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t, uint32_t *status) {
    const std::string &r = clientReply();
    const size_t n = r.size() < buffer->size ? r.size() : buffer->size;
    std::memcpy(buffer->data, r.data(), n);
    buffer->length = uint32_t(n);
    *length = uint16_t(n);
    *messageNo = 0;
    *status = 0;
    return 0;
}

[[noreturn]] inline void serveClient(const std::string &runtime, int ready) {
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

inline bool readAll(int fd, void *into, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, static_cast<char *>(into) + got, n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// The bare peer: first the two sizes (32-bit each), then for ever a request of the first size answered
// with the second.
[[noreturn]] inline void serveBare(int fd) {
    uint32_t sizes[2] = {};
    if (!readAll(fd, sizes, sizeof sizes) || sizes[0] > 65536 || sizes[1] > 65536) _exit(1);
    static char buffer[65536];
    for (;;) {
        if (!readAll(fd, buffer, sizes[0])) _exit(0);
        if (write(fd, buffer, sizes[1]) != ssize_t(sizes[1])) _exit(0);
    }
}

// The two peers and their runtime directory; started by start() before any thread, ended by the destructor.
struct Peers {
    pid_t client = -1, bare = -1;
    int bareFd = -1;
    std::string binding;
    char dir[40] = "/tmp/bench_termpeer.XXXXXX";
    bool made = false;

    bool start() {
        if (mkdtemp(dir) == nullptr) return false;
        made = true;
        int ready[2], pair[2];
        if (pipe(ready) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
        if ((client = fork()) == 0) serveClient(dir, ready[1]);
        if ((bare = fork()) == 0) {
            close(pair[0]);
            serveBare(pair[1]);
        }
        close(pair[1]);
        close(ready[1]);
        bareFd = pair[0];
        std::string text(255, '\0');
        const bool bound = read(ready[0], text.data(), text.size()) == ssize_t(text.size());
        close(ready[0]);
        binding = text.c_str();
        setenv("KOVA_EPMAP_DIR", dir, 1);
        return bound && !binding.empty();
    }
    // The bare exchange's sizes, given once.
    bool sizes(uint32_t out, uint32_t back) const {
        const uint32_t s[2] = {out, back};
        return write(bareFd, s, sizeof s) == ssize_t(sizeof s);
    }
    // One bare request of out bytes and its response of back bytes.
    bool exchange(const char *out, size_t outLength, char *back, size_t backLength) const {
        return write(bareFd, out, outLength) == ssize_t(outLength) && readAll(bareFd, back, backLength);
    }
    ~Peers() {
        if (client > 0) kill(client, SIGKILL);
        if (bareFd >= 0) close(bareFd);
        if (client > 0) waitpid(client, nullptr, 0);
        if (bare > 0) waitpid(bare, nullptr, 0);
        if (made) std::system((std::string("rm -rf ") + dir).c_str());
    }
};

} // namespace benchterm
