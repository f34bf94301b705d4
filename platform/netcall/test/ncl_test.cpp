// Test support: runtime directories and the endpoint-map service process.
#include "ncl_test.h"
#include "ncl_testif.h"

#include "platform/dce/dce.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ncltest {

RuntimeDir::RuntimeDir() {
    char templ[] = "/tmp/ncltest-XXXXXX";
    path_ = mkdtemp(templ);
    const char *old = getenv("KOVA_EPMAP_DIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("KOVA_EPMAP_DIR", path_.c_str(), 1);
}

RuntimeDir::~RuntimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (hadOld_)
        setenv("KOVA_EPMAP_DIR", old_.c_str(), 1);
    else
        unsetenv("KOVA_EPMAP_DIR");
}

std::string RuntimeDir::makeSub(const std::string &name) const {
    const std::string dir = path_ + "/" + name;
    mkdir(dir.c_str(), 0700);
    return dir;
}

Service::Service(const std::string &mapDir, const std::string &address, const std::string &port,
                 const std::string &ipcEndpoint) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("KOVA_EPMAP_DIR", mapDir.c_str(), 1);
        if (address.empty()) {
            setenv("KOVA_EPMAP_PORT", port.c_str(), 1);
            execl(KOVAEPMD_PATH, "kovaepmd", static_cast<char *>(nullptr));
        } else if (ipcEndpoint.empty())
            execl(KOVAEPMD_PATH, "kovaepmd", address.c_str(), port.c_str(), static_cast<char *>(nullptr));
        else
            execl(KOVAEPMD_PATH, "kovaepmd", address.c_str(), port.c_str(), ipcEndpoint.c_str(),
                  static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The service prints its port once it accepts connections.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(out[0]);
    port_ = line.empty() ? 0 : unsigned(std::strtoul(line.c_str(), nullptr, 10));
}

Service::~Service() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
}

ServerProcess::ServerProcess(unsigned maxCalls, const std::string &annotation) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    const std::string max = std::to_string(maxCalls);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(NCL_TEST_SERVER_PATH, "ncl_test_server", max.c_str(), annotation.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    for (std::string line = readLine(10000); !line.empty() && line != "ready"; line = readLine(10000)) {
        if (line.rfind("binding ncacn_kova_ipc:", 0) == 0) ipc_ = line.substr(8);
        if (line.rfind("binding ncacn_ip_tcp:", 0) == 0) tcp_ = line.substr(8);
    }
}

std::string ServerProcess::readLine(int timeoutMillis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return std::string();
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::string();
        pending_.append(buf, size_t(n));
    }
}

long ServerProcess::stop() {
    if (pid_ <= 0) return -1;
    (void)!write(in_, "stop\n", 5);
    const std::string line = readLine(20000);
    long took = -1;
    unsigned status = 1;
    if (std::sscanf(line.c_str(), "stopped %u %ld", &status, &took) != 2 || status != 0) took = -1;
    int exit = 0;
    waitpid(pid_, &exit, 0);
    pid_ = -1;
    return took;
}

long ServerProcess::rssKiB() const {
    FILE *f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

ServerProcess::~ServerProcess() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
}

uuid_t uuidOf(const char *text) {
    unsigned a, b, c, d[8];
    EXPECT_EQ(std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2],
                          &d[3], &d[4], &d[5], &d[6], &d[7]),
              11)
        << text;
    uuid_t id{};
    id.time_low = a;
    id.time_mid = uint16_t(b);
    id.time_hi_and_version = uint16_t(c);
    id.clock_seq_hi_and_reserved = uint8_t(d[0]);
    id.clock_seq_low = uint8_t(d[1]);
    for (int i = 0; i < 6; ++i)
        id.node[i] = uint8_t(d[2 + i]);
    return id;
}

rpc_if_rep_t interfaceRecord(const char *uuid, uint16_t major, uint16_t minor) {
    rpc_if_rep_t rep{};
    rep.length = 68;
    rep.id = uuidOf(uuid);
    rep.vers_major = major;
    rep.vers_minor = minor;
    rep.syntax_id = uuidOf("8a885d04-1ceb-11c9-9fe8-08002b104860");
    rep.syntax_vers_major = 2;
    return rep;
}

unsigned32 registerElement(const rpc_if_rep_t &ifSpec, const char *stringBinding, const char *annotation,
                           const uuid_t *object) {
    unsigned32 st;
    auto *vec = static_cast<rpc_binding_vector_t *>(std::malloc(sizeof(rpc_binding_vector_t)));
    vec->count = 1;
    rpc_binding_from_string_binding(uc(stringBinding), &vec->binding_h[0], &st);
    if (st != rpc_s_ok) {
        std::free(vec);
        return st;
    }
    uuid_t id = object != nullptr ? *object : uuid_t{};
    uuid_vector_t objects{1, {&id}};
    rpc_ep_register(&ifSpec, vec, object != nullptr ? &objects : nullptr, uc(annotation), &st);
    unsigned32 ignored;
    rpc_binding_vector_free(&vec, &ignored);
    return st;
}

bool converseWorks(rpc_binding_handle_t binding) {
    tst_Counted_t request{3, reinterpret_cast<unsigned8 *>(const_cast<char *>("abc"))}, reply{};
    tst_Counted_t *rq = &request, *rp = &reply;
    void *args[] = {&rq, &rp};
    volatile unsigned32 result = 0;
    TRY {
        unsigned32 r = 0;
        ncl_call(binding, &tst_v1_1_s_ifspec, 6, args, &r);
        result = r;
    }
    CATCH_ALL {
        result = 0;
    }
    ENDTRY
    const bool ok = result == 3 && reply.length == 3 && std::memcmp(reply.data, "cba", 3) == 0;
    rpc_sm_client_free(reply.data);
    return ok;
}

} // namespace ncltest
