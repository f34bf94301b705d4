// The endpoints a server process listens on: one listening socket per rpc_server_use_protseq, kept for the
// life of the process, and their fully bound bindings for rpc_server_inq_bindings. TCP binds the configured
// address (loopback unless KOVA_RPC_ADDRESS names another), and its bindings name that address.
#include "platform/netcall/src/ncl_internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

struct Endpoint {
    int fd;
    std::string protseq, netaddr, endpoint;
};

std::mutex &endpointsLock() {
    static std::mutex m;
    return m;
}
std::vector<Endpoint> &endpoints() {
    static std::vector<Endpoint> list;
    return list;
}

// The runtime directory's socket name of a server process: "kova-" pid "-" serial (listenIpc).
bool serverSocketPid(const char *name, pid_t *pid) {
    if (std::strncmp(name, "kova-", 5) != 0) return false;
    char *end = nullptr;
    const long n = std::strtol(name + 5, &end, 10);
    if (end == name + 5 || *end != '-' || n <= 0 || n > INT32_MAX) return false;
    const char *serial = end + 1;
    if (*serial == '\0') return false;
    for (const char *c = serial; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    *pid = pid_t(n);
    return true;
}

// Sockets of this user's server processes that ended without a word (killed) stay behind: they go when the
// next server process listens. A process that still runs under the pid keeps them.
void removeSocketsOfEndedServers(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent *entry = readdir(d)) {
        pid_t pid = 0;
        if (!serverSocketPid(entry->d_name, &pid) || pid == getpid()) continue;
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(dirfd(d), entry->d_name, 0);
    }
    closedir(d);
}

// The process's own sockets go at its exit; a forked child that exits leaves its parent's alone. Never
// destroyed: the exit handler runs after static destructors registered later.
std::vector<std::string> &ownSockets() {
    static auto *paths = new std::vector<std::string>;
    return *paths;
}
pid_t socketsOwner = 0;

void removeOwnSockets() {
    if (getpid() != socketsOwner) return;
    std::lock_guard<std::mutex> hold(endpointsLock());
    for (const std::string &path : ownSockets())
        unlink(path.c_str());
}

void keepForExit(const std::string &path) {
    std::lock_guard<std::mutex> hold(endpointsLock());
    if (socketsOwner != getpid()) {
        if (socketsOwner == 0) std::atexit(removeOwnSockets);
        socketsOwner = getpid();
        ownSockets().clear();
    }
    ownSockets().push_back(path);
}

unsigned32 listenIpc(Endpoint *e) {
    static std::atomic<unsigned> serial{0};
    // A name no other process of this user takes: the pid and a serial number; an existing socket of that
    // name is a leftover of an earlier process with the same pid.
    e->endpoint = "kova-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    std::string path;
    if (unsigned32 st = ncl::ipcSocketPath(e->endpoint, &path); st != rpc_s_ok) return st;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return rpc_s_invalid_endpoint_format;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    removeSocketsOfEndedServers(path.substr(0, path.rfind('/')));
    e->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (e->fd < 0) return rpc_s_no_memory;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
    // The runtime directory is the user's alone (0700); the socket itself is made the owner's too.
    if (bind(e->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(e->fd, 64) != 0) {
        close(e->fd);
        return rpc_s_comm_failure;
    }
    keepForExit(path);
    e->netaddr = ncl::localHostName();
    return rpc_s_ok;
}

unsigned32 listenTcp(Endpoint *e) {
    const std::string address = ncl::serverAddress();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return rpc_s_invalid_net_addr;
    // Callers prove who they are with the user's key: it must exist before the first caller comes.
    std::string key;
    if (!ncl::userKey(true, &key)) return rpc_s_ep_map_failure;
    e->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (e->fd < 0) return rpc_s_no_memory;
    socklen_t len = sizeof addr;
    if (bind(e->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(e->fd, 64) != 0 ||
        getsockname(e->fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(e->fd);
        return rpc_s_comm_failure;
    }
    e->endpoint = std::to_string(ntohs(addr.sin_port));
    e->netaddr = address;
    return rpc_s_ok;
}

} // namespace

namespace ncl {

std::vector<ListenSocket> listenSockets() {
    std::lock_guard<std::mutex> hold(endpointsLock());
    std::vector<ListenSocket> out;
    for (const Endpoint &e : endpoints())
        out.push_back({e.fd, e.protseq == "ncacn_kova_ipc"});
    return out;
}

} // namespace ncl

NETCALL_EXPORT void rpc_server_use_protseq(unsigned_char_p_t protseq, unsigned32, unsigned32 *status) {
    ncl::Protseq kind;
    if (protseq == nullptr || !ncl::protseqFromName(reinterpret_cast<const char *>(protseq), &kind))
        return ncl::setStatus(status, rpc_s_protseq_not_supported);
    Endpoint e{-1, reinterpret_cast<const char *>(protseq), {}, {}};
    const unsigned32 st = kind == ncl::Protseq::ipc ? listenIpc(&e) : listenTcp(&e);
    if (st != rpc_s_ok) return ncl::setStatus(status, st);
    std::lock_guard<std::mutex> hold(endpointsLock());
    endpoints().push_back(e);
    ncl::setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void rpc_server_inq_bindings(rpc_binding_vector_p_t *binding_vec, unsigned32 *status) {
    if (binding_vec == nullptr) return ncl::setStatus(status, rpc_s_invalid_arg);
    std::lock_guard<std::mutex> hold(endpointsLock());
    const std::vector<Endpoint> &list = endpoints();
    if (list.empty()) return ncl::setStatus(status, rpc_s_no_bindings);
    auto *v = static_cast<rpc_binding_vector_t *>(
        std::calloc(1, sizeof(rpc_binding_vector_t) + list.size() * sizeof(rpc_binding_handle_t)));
    if (v == nullptr) return ncl::setStatus(status, rpc_s_no_memory);
    for (const Endpoint &e : list) {
        ncl::BindingParts parts{"", e.protseq, e.netaddr, e.endpoint, ""};
        ncl_binding *b = nullptr;
        if (ncl::bindingFromString(ncl::composeStringBinding(parts).c_str(), &b) != rpc_s_ok) {
            rpc_binding_vector_free(&v, nullptr);
            return ncl::setStatus(status, rpc_s_no_memory);
        }
        v->binding_h[v->count++] = b;
    }
    *binding_vec = v;
    ncl::setStatus(status, rpc_s_ok);
}
