// The endpoint-map service: other hosts read this host's map through it over "ncacn_ip_tcp". One request per
// connection, each on a thread of its own (at most kMaxConnections at once; more are closed at once), read
// within kRequestMillis and checked field by field before it is answered.
#include "ncl_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Answers one framed request per accepted connection, either a listening probe or an inquiry into
// the local endpoint map. ncl_ep_map_serve opens the TCP listener and, when asked, a Unix socket,
// then polls both until the caller's stop flag is set. Each accepted descriptor moves into a
// detached thread running serveConnection, which closes it on return. The threads share only the
// connection counter, raised before a thread starts and lowered once it has finished.
constexpr int kMaxConnections = 32;
constexpr int kRequestMillis = 5000;
// At namespace scope because detached threads may still lower it after ncl_ep_map_serve has
// returned.
std::atomic<int> activeConnections{0};

void serveConnection(ncl::Descriptor conn) {
    const int fd = conn.get();
    // One deadline covers reading and replying: a client that takes 4 s to send its request leaves
    // 1 s for the answer.
    const int64_t deadline = ncl::nowMillis() + kRequestMillis;
    unsigned char header[ncl::kFrameHeaderSize];
    uint16_t type;
    uint32_t status, length;
    std::string payload;
    // The length is checked before the payload is sized, so a header can make this allocate 256
    // bytes at most. A bad or late header ends the connection without a reply.
    if (ncl::recvAll(fd, header, sizeof header, deadline) &&
        ncl::frameParse(header, &type, &status, &length) && length <= ncl::kMaxRequest) {
        payload.resize(length);
        if (length == 0 || ncl::recvAll(fd, payload.data(), length, deadline)) {
            if (type == ncl::kFrameListeningRequest && length == 0) {
                // The explicit size keeps the zero bytes; without it the string would end after
                // the first byte.
                std::string yes("\1\0\0\0", 4);
                ncl::sendFrame(fd, ncl::kFrameListeningReply, rpc_s_ok, yes, deadline);
            } else if (type == ncl::kFrameInquiryRequest) {
                ncl::Inquiry q;
                std::string out;
                // The decoder's failure and checkInquiry's refusal both land in st, so the map is
                // read only for an acceptable inquiry. On any error out stays empty and the
                // reply's header carries the status.
                unsigned32 st = ncl::decodeInquiry(reinterpret_cast<const unsigned char *>(payload.data()),
                                                   payload.size(), &q)
                                    ? ncl::checkInquiry(q)
                                    : unsigned32(rpc_s_protocol_error);
                std::vector<ncl::Element> elements;
                if (st == rpc_s_ok) st = ncl::readLocalMap(&elements);
                if (st == rpc_s_ok) {
                    std::erase_if(elements,
                                  [&](const ncl::Element &e) { return !ncl::elementMatches(e, q); });
                    ncl::encodeElements(elements, &out);
                }
                ncl::sendFrame(fd, ncl::kFrameInquiryReply, st, out, deadline);
            } else {
                // Also reached by a listening request that has a payload: type 1 is answered as
                // type 2 with the error status.
                ncl::sendFrame(fd, uint16_t(type + 1), rpc_s_protocol_error, std::string(), deadline);
            }
        }
    }
}

// Binds the first IPv4 result for address; port must be numeric. On failure returns an invalid
// descriptor with *status set; on success *status is left alone.
ncl::Descriptor listenTcp(const char *address, const char *port, unsigned *boundPort, unsigned32 *status) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *list = nullptr;
    if (getaddrinfo(address, port, &hints, &list) != 0 || list == nullptr) {
        *status = rpc_s_invalid_net_addr;
        return ncl::Descriptor();
    }
    ncl::Descriptor fd(socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (fd.valid()) // a restart must not wait out TIME_WAIT
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!fd.valid() || bind(fd.get(), list->ai_addr, list->ai_addrlen) != 0 || listen(fd.get(), 64) != 0) {
        *status = errno == EADDRINUSE ? rpc_s_connect_rejected : rpc_s_comm_failure;
        fd.close();
    } else {
        // With port "0" the kernel picks the port, so the real one is read back from the socket.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        getsockname(fd.get(), reinterpret_cast<sockaddr *>(&bound), &len);
        *boundPort = ntohs(bound.sin_port);
    }
    freeaddrinfo(list);
    return fd;
}

// The path must fit sun_path with its terminating NUL, which the copy includes.
ncl::Descriptor listenIpc(const std::string &path, unsigned32 *status) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an ended service is replaced; anything else at the path is kept.
    struct stat st;
    // lstat does not follow a symbolic link, so a link at the path is not taken for a socket.
    // Whatever is kept makes the bind below fail.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
    ncl::Descriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 64) != 0) {
        *status = rpc_s_comm_failure;
        fd.close();
    }
    return fd;
}

} // namespace

NETCALL_EXPORT unsigned32 ncl_ep_map_serve(const char *address, const char *port, const char *ipc_endpoint,
                                           volatile int *stop, void (*ready)(unsigned port)) {
    if (address == nullptr || port == nullptr || stop == nullptr) return rpc_s_invalid_arg;
    unsigned32 st = rpc_s_ok;
    std::string ipcPath;
    if (ipc_endpoint != nullptr && (st = ncl::ipcSocketPath(ipc_endpoint, &ipcPath)) != rpc_s_ok) return st;
    unsigned boundPort = 0;
    const ncl::Descriptor tcp = listenTcp(address, port, &boundPort, &st);
    if (!tcp.valid()) return st;
    ncl::Descriptor ipc;
    if (!ipcPath.empty() && !(ipc = listenIpc(ipcPath, &st)).valid()) return st;
    // Without an ipc endpoint the second descriptor is -1, which poll skips, leaving its revents
    // 0.
    pollfd fds[2] = {{tcp.get(), POLLIN, 0}, {ipc.get(), POLLIN, 0}};
    // Called once every requested listener accepts connections, so the callback may announce the
    // port at once.
    if (ready != nullptr) ready(boundPort);
    while (*stop == 0) {
        // The 200 ms limit bounds how long a set stop flag goes unnoticed; a time-out or a signal
        // just leads to another look at it.
        if (poll(fds, 2, 200) <= 0) continue;
        for (pollfd &p : fds) {
            if (p.fd < 0 || (p.revents & POLLIN) == 0) continue;
            ncl::Descriptor conn(accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!conn.valid()) continue;
            // fetch_add returns the count before this connection: with 32 active it returns 32, so
            // the 33rd is uncounted again and closed by conn's destructor.
            if (activeConnections.fetch_add(1) >= kMaxConnections) {
                activeConnections.fetch_sub(1);
                continue;
            }
            try {
                std::thread([c = std::move(conn)]() mutable {
                    serveConnection(std::move(c));
                    activeConnections.fetch_sub(1);
                }).detach();
            } catch (...) { // no thread to be had: the peer sees its connection closed
                activeConnections.fetch_sub(1);
            }
        }
    }
    // Closing a Unix socket leaves its name in the file system, so it is removed here.
    if (ipc.valid()) unlink(ipcPath.c_str());
    return rpc_s_ok;
}
