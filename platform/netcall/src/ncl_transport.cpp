// Transport: "ncacn_kova_ipc" over Unix stream sockets, "ncacn_ip_tcp" (and "ncadg_ip_udp", carried the same
// way) over TCP. A message is a 16-byte frame header {"KNC1", type u16, flags u16, status u32, length u32},
// little-endian, then length bytes. Management exchanges take one connection each; calls keep theirs
// (ncl_call.cpp, ncl_listen.cpp) and read frames through a buffer.
#include "ncl_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace ncl {

namespace {

// Opens each frame; frameParse refuses a header that starts otherwise, which also catches a stream
// that has lost its frame boundaries.
const unsigned char kMagic[4] = {'K', 'N', 'C', '1'};

// The wire's integers: little-endian, bytes long, written in place.
void putLittle(unsigned char *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

// Appends to *out, so a payload is built by calls in field order; 0x1234 adds the bytes 34 12.
void put16(std::string *out, uint16_t v) {
    unsigned char bytes[2];
    putLittle(bytes, v, 2);
    out->append(reinterpret_cast<const char *>(bytes), 2);
}
void put32(std::string *out, uint32_t v) {
    unsigned char bytes[4];
    putLittle(bytes, v, 4);
    out->append(reinterpret_cast<const char *>(bytes), 4);
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    // The top byte is widened before the shift: as a plain int, a value of 0x80 or more would be
    // shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Waits until fd is ready or the deadline, a point on the nowMillis clock, has passed; a negative
// deadline waits without limit. True also covers an error or hang-up that poll reports, which the
// caller's next socket call then brings out.
bool waitFor(int fd, short events, int64_t deadlineMillis) {
    for (;;) {
        int wait = -1;
        if (deadlineMillis >= 0) {
            // Worked out anew on each round, so signals that interrupt poll do not lengthen the
            // wait.
            const int64_t left = deadlineMillis - nowMillis();
            if (left <= 0) return false;
            wait = int(left);
        }
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, wait);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

namespace {

// Connects a non-blocking socket to addr before the deadline.
unsigned32 connectBefore(int fd, const sockaddr *addr, socklen_t len, int64_t deadlineMillis) {
    // A Unix socket usually connects at once; TCP normally answers EINPROGRESS and finishes in the
    // background.
    if (connect(fd, addr, len) == 0) return rpc_s_ok;
    if (errno == EINPROGRESS) {
        if (!waitFor(fd, POLLOUT, deadlineMillis)) return rpc_s_connect_timed_out;
        int error = 0;
        socklen_t elen = sizeof error;
        // Becoming writable says just that the attempt is over. SO_ERROR tells how it ended, and
        // the result goes into errno so that immediate and delayed failures share the mapping
        // below.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) != 0) error = errno;
        if (error == 0) return rpc_s_ok;
        errno = error;
    }
    return errno == ECONNREFUSED || errno == ENOENT || errno == EACCES ? rpc_s_connect_rejected
                                                                       : rpc_s_comm_failure;
}

unsigned32 connectIpc(const ncl_binding &b, int64_t deadlineMillis, Descriptor *sock) {
    // A Unix socket reaches this machine alone, so a binding that names another host is refused
    // rather than connected to a local server.
    if (!isLocalHost(b.netaddr)) return rpc_s_invalid_net_addr;
    if (b.endpoint.empty()) return rpc_s_endpoint_not_found;
    std::string path;
    unsigned32 st = ipcSocketPath(b.endpoint, &path);
    if (st != rpc_s_ok) return st;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminator, which the copy below includes.
    if (path.size() >= sizeof addr.sun_path) return rpc_s_invalid_endpoint_format;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking from the start, since connectBefore relies on connect returning at once to keep
    // the deadline.
    sock->reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock->get() < 0) return rpc_s_comm_failure;
    return connectBefore(sock->get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr, deadlineMillis);
}

unsigned32 connectTcp(const ncl_binding &b, const std::string &port, int64_t deadlineMillis,
                      Descriptor *sock) {
    if (port.empty()) return rpc_s_endpoint_not_found;
    // An empty network address is this host, reached on loopback.
    const std::string host = b.netaddr.empty() ? "127.0.0.1" : b.netaddr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number; no service name is looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr)
        return rpc_s_invalid_net_addr;
    unsigned32 st = rpc_s_comm_failure;
    // Tries the addresses in turn until one connects. They share one deadline, so an address that
    // does not answer can use up the time of those behind it. If none connects, the status of the
    // last attempt is returned.
    for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
        sock->reset(socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (sock->get() < 0) continue;
        st = connectBefore(sock->get(), a->ai_addr, a->ai_addrlen, deadlineMillis);
        if (st == rpc_s_ok) {
            const int on = 1; // a call is one write; Nagle would hold it for the previous reply's ack
            setsockopt(sock->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            break;
        }
    }
    freeaddrinfo(list);
    return st;
}

} // namespace

// Maps a timeout level to milliseconds: level 3 gives 5000, and level 10 or above gives -1 for no
// limit. Being unsigned, the level cannot index below the table.
int timeoutMillis(unsigned32 level) {
    static const int table[] = {1000, 2000, 3000, 5000, 10000, 30000, 60000, 120000, 300000, 600000};
    return level < 10 ? table[level] : -1;
}

int64_t nowMillis() {
    timespec ts;
    // The monotonic clock does not jump when the system time is set, so deadlines hold. They have
    // meaning within this machine alone and must not be sent to a peer.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes straight into the caller's buffer, which must have kFrameHeaderSize bytes at this place;
// a caller can thus reserve the room and fill it in once the length is known.
void writeFrameHeader(char *at, uint16_t type, uint32_t status, uint32_t length) {
    auto *p = reinterpret_cast<unsigned char *>(at);
    std::memcpy(p, kMagic, 4);
    putLittle(p + 4, type, 2);
    // The flags are sent as zero, and frameParse does not look at them.
    putLittle(p + 6, 0, 2);
    putLittle(p + 8, status, 4);
    putLittle(p + 12, length, 4);
}

std::string frameHeader(uint16_t type, uint32_t status, uint32_t length) {
    std::string out(kFrameHeaderSize, '\0');
    writeFrameHeader(out.data(), type, status, length);
    return out;
}

bool sendFrame(int fd, uint16_t type, uint32_t status, const std::string &payload, int64_t deadlineMillis) {
    // Header and payload are joined so that they are offered to the socket in one send instead of
    // two small writes.
    const std::string message = frameHeader(type, status, uint32_t(payload.size())) + payload;
    return sendAll(fd, message.data(), message.size(), deadlineMillis);
}

// The caller must hold a full header. The outputs stay untouched if the magic does not match. The
// length is the peer's claim, so callers compare it with their own limit before making room for
// it.
bool frameParse(const unsigned char *header, uint16_t *type, uint32_t *status, uint32_t *length) {
    if (std::memcmp(header, kMagic, 4) != 0) return false;
    *type = uint16_t(header[4] | header[5] << 8);
    *status = get32(header + 8);
    *length = get32(header + 12);
    return true;
}

namespace {
// Moves exactly len bytes in one direction before the deadline; false at an error or the end of the stream.
bool transfer(int fd, char *p, size_t len, int64_t deadlineMillis, bool sending) {
    while (len > 0) {
        // MSG_DONTWAIT keeps the deadline in force even on a blocking socket, and MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that could end the
        // process.
        const ssize_t n =
            sending ? send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT) : recv(fd, p, len, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The deadline counts only when the socket would block. After a false return part of
            // the data may have moved, so the connection no longer stands at a frame boundary and
            // cannot carry another frame.
            if (!waitFor(fd, sending ? POLLOUT : POLLIN, deadlineMillis)) return false;
        } else {
            return false;
        }
    }
    return true;
}
} // namespace

bool sendAll(int fd, const void *data, size_t len, int64_t deadlineMillis) {
    // The const is dropped just to share transfer, which does not write through the pointer when
    // sending.
    return transfer(fd, static_cast<char *>(const_cast<void *>(data)), len, deadlineMillis, true);
}

bool recvAll(int fd, void *data, size_t len, int64_t deadlineMillis) {
    return transfer(fd, static_cast<char *>(data), len, deadlineMillis, false);
}

// Accepts an absolute path that fits a socket address with its terminator, or a plain name of at
// most 64 characters. A plain name has no '/' and no leading '.', so it stays inside the directory
// ipcSocketPath puts it in: "kova-12-0" passes, ".." and "a/b" do not.
bool ipcEndpointValid(const std::string &endpoint) {
    if (endpoint.empty()) return false;
    if (endpoint[0] == '/') return endpoint.size() < sizeof(sockaddr_un::sun_path);
    if (endpoint.size() > 64 || endpoint[0] == '.') return false;
    for (char c : endpoint)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

bool Descriptor::close() {
    if (fd_ < 0) return true;
    // The member is set to -1 before the system call, so a repeated close does not hit a number
    // that the process has since given to another file. Having nothing open counts as success.
    return ::close(std::exchange(fd_, -1)) == 0;
}

// Server and client both derive the path here, which is how an endpoint name in a binding leads to
// the socket the server bound.
unsigned32 ipcSocketPath(const std::string &endpoint, std::string *path) {
    if (!ipcEndpointValid(endpoint)) return rpc_s_invalid_endpoint_format;
    if (endpoint[0] == '/') {
        *path = endpoint;
        return rpc_s_ok;
    }
    std::string dir;
    unsigned32 st = runtimeDirectory(&dir);
    if (st != rpc_s_ok) return st;
    *path = dir + "/" + endpoint;
    return rpc_s_ok;
}

std::string localHostName() {
    char name[257] = {};
    // gethostname need not terminate a truncated name; the zeroed buffer with its last byte held
    // back does so.
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

bool isLocalHost(const std::string &netaddr) {
    // The text is compared exactly: "localhost" does not match unless the machine has that name.
    // If the name cannot be read, just the empty address counts as local.
    return netaddr.empty() || netaddr == localHostName();
}

// Gives the port as text, as connectTcp wants it. Five digits at most keep strtol from
// overflowing; a value such as "0", "70000" or "12x" falls back to the default without an error.
std::string epMapPort() {
    const char *value = std::getenv("KOVA_EPMAP_PORT");
    if (value != nullptr && *value != '\0' && std::strlen(value) <= 5 &&
        std::strspn(value, "0123456789") == std::strlen(value)) {
        const long port = std::strtol(value, nullptr, 10);
        if (port >= 1 && port <= 65535) return value;
    }
    return std::to_string(NCL_EP_MAP_DEFAULT_PORT);
}

// The port is a fallback for TCP bindings without an endpoint of their own; ipc has none and fails
// in that case.
unsigned32 connectBinding(const ncl_binding &b, const std::string &port, int64_t deadlineMillis, int *fd) {
    Protseq ps;
    if (!protseqFromName(b.protseq, &ps)) return rpc_s_protseq_not_supported;
    Descriptor sock;
    const unsigned32 st = ps == Protseq::ipc
                              ? connectIpc(b, deadlineMillis, &sock)
                              : connectTcp(b, b.endpoint.empty() ? port : b.endpoint, deadlineMillis, &sock);
    // Ownership passes to the caller, who must close the descriptor. *fd is written on success
    // alone.
    if (st == rpc_s_ok) *fd = sock.release();
    return st;
}

FrameReader::~FrameReader() {
    release();
}

FrameReader::FrameReader(FrameReader &&other) noexcept
    : budget_(other.budget_), buf_(other.buf_), capacity_(other.capacity_), start_(other.start_),
      end_(other.end_) {
    // The source is left without buffer and capacity, so its destructor neither unmaps the memory
    // nor gives the same share back to the budget twice.
    other.buf_ = nullptr;
    other.capacity_ = other.start_ = other.end_ = 0;
}

FrameReader &FrameReader::operator=(FrameReader &&other) noexcept {
    if (this != &other) {
        // The old buffer and its share go back to the old budget before budget_ is replaced. The
        // check for self-assignment keeps this from discarding the very bytes to be moved.
        release();
        budget_ = other.budget_;
        buf_ = other.buf_;
        capacity_ = other.capacity_;
        start_ = other.start_;
        end_ = other.end_;
        other.buf_ = nullptr;
        other.capacity_ = other.start_ = other.end_ = 0;
    }
    return *this;
}

void FrameReader::release() {
    if (buf_ != nullptr) munmap(buf_, capacity_);
    // The budget is charged for capacity_, not for the bytes in use, so the whole of it is
    // returned, and before it is set to zero. budget_ stays, so the reader can be filled again.
    if (budget_ != nullptr && capacity_ > 0) budget_->give(capacity_);
    buf_ = nullptr;
    capacity_ = start_ = end_ = 0;
}

// The buffer's room becomes capacity (a multiple of the page size); the budget was settled by the caller.
bool FrameReader::resize(size_t capacity) {
    // The mapping may move, so pointers and views into the buffer do not survive a call. If it
    // fails, the old mapping and capacity_ remain valid.
    void *p = buf_ == nullptr
                  ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : mremap(buf_, capacity_, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    buf_ = static_cast<char *>(p);
    capacity_ = capacity;
    return true;
}

// One step more room for a frame of need bytes from the buffer's front, with its share of the budget.
unsigned32 FrameReader::grow(size_t need, int64_t deadline) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The room doubles from kFirstRoom on, by kGrowStep at most, and stops at need rounded up to
    // whole pages: with 4096-byte pages, 5000 bytes round to 8192. As this is called when the
    // buffer is full, memory follows the bytes that arrived and not the length a peer announced.
    const size_t step = std::min(std::max(capacity_, kFirstRoom), kGrowStep);
    const size_t capacity = std::min(capacity_ + step, (need + page - 1) / page * page);
    // The budget is charged before the memory is mapped, and the charge is undone below if the
    // mapping fails.
    if (budget_ != nullptr && !budget_->take(capacity - capacity_, deadline)) return rpc_s_server_too_busy;
    const size_t before = capacity_;
    if (!resize(capacity)) {
        if (budget_ != nullptr) budget_->give(capacity - before);
        return rpc_s_no_memory;
    }
    return rpc_s_ok;
}

// Ensures that at least need bytes lie from start_ on; unread bytes are those between start_ and
// end_. It may read more than asked, and the start of a following frame then waits in the buffer
// for the next read. Moving or growing the buffer makes earlier views invalid.
unsigned32 FrameReader::fill(int fd, size_t need, int64_t deadline) {
    if (start_ == end_) start_ = end_ = 0;
    while (end_ - start_ < need) {
        if (end_ == capacity_) { // full behind the bytes: move them to the front, else one step more room
            if (start_ > 0) {
                std::memmove(buf_, buf_ + start_, end_ - start_);
                end_ -= start_;
                start_ = 0;
            } else if (const unsigned32 st = grow(need, deadline); st != rpc_s_ok) {
                return st;
            }
        }
        const ssize_t n = recv(fd, buf_ + end_, capacity_ - end_, MSG_DONTWAIT);
        if (n > 0) {
            end_ += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Bytes received before a timeout or error stay in the buffer.
            if (!waitFor(fd, POLLIN, deadline)) return rpc_s_comm_failure;
        } else {
            return rpc_s_comm_failure;
        }
    }
    return rpc_s_ok;
}

// Makes one recv for callers that wait for readiness themselves: 1 means that bytes were added, 0
// that there were none just now, -1 that the stream ended or failed or no room could be had.
int FrameReader::receive(int fd) {
    if (start_ == end_) start_ = end_ = 0;
    if (end_ == capacity_) {
        if (start_ > 0) {
            std::memmove(buf_, buf_ + start_, end_ - start_);
            end_ -= start_;
            // With the buffer full from its front, one byte more than capacity_ is asked for,
            // which grow rounds up to a page. The deadline 0 has already passed.
            start_ = 0;
        } else if (grow(capacity_ + 1, 0) != rpc_s_ok) {
            return -1;
        }
    }
    const ssize_t n = recv(fd, buf_ + end_, capacity_ - end_, 0);
    if (n > 0) {
        end_ += size_t(n);
        return 1;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

// Gives back the room a large frame needed, down to kKeptRoom or the pages that unread bytes fill.
// Views into the buffer end here.
void FrameReader::trim() {
    if (capacity_ <= kKeptRoom) return;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t left = end_ - start_;
    const size_t capacity = std::max(kKeptRoom, (left + page - 1) / page * page);
    if (capacity >= capacity_) return;
    // Shrinking cuts off the tail of the mapping, so unread bytes must be moved to the front
    // first.
    if (left > 0) std::memmove(buf_, buf_ + start_, left);
    start_ = 0;
    end_ = left;
    const size_t before = capacity_;
    if (!resize(capacity)) return; // a smaller mapping in place does not fail; kept as it was otherwise
    if (budget_ != nullptr) budget_->give(before - capacity);
}

// Reads one frame in two phases: firstByteDeadline limits the idle wait for a frame to begin,
// deadline the rest of it. The payload points into the buffer and holds until the next call that
// fills, trims or releases it.
unsigned32 FrameReader::read(int fd, int64_t firstByteDeadline, int64_t deadline, uint32_t maxLength,
                             uint16_t *type, uint32_t *status, std::string_view *payload) {
    unsigned32 st = fill(fd, 1, firstByteDeadline);
    if (st == rpc_s_ok) st = fill(fd, kFrameHeaderSize, deadline);
    if (st != rpc_s_ok) return st;
    uint32_t length;
    if (!frameParse(reinterpret_cast<const unsigned char *>(buf_ + start_), type, status, &length))
        return rpc_s_protocol_error;
    // Refused before any room is made for the payload. start_ has not moved, so the frame's header
    // is still in front and a further read would meet it again.
    if (length > maxLength) return rpc_s_in_args_too_big;
    st = fill(fd, kFrameHeaderSize + size_t(length), deadline);
    if (st != rpc_s_ok) return st;
    *payload = std::string_view(buf_ + start_ + kFrameHeaderSize, length);
    // This only marks the frame as consumed; its bytes stay in place for the view until the buffer
    // is next changed.
    start_ += kFrameHeaderSize + size_t(length);
    return rpc_s_ok;
}

unsigned32 FrameReader::read(int fd, int64_t firstByteDeadline, int64_t deadline, uint32_t maxLength,
                             uint16_t *type, uint32_t *status, std::string *payload) {
    std::string_view view;
    const unsigned32 st = read(fd, firstByteDeadline, deadline, maxLength, type, status, &view);
    if (st == rpc_s_ok) {
        // The copy must come before trim, which may move or unmap the bytes the view refers to.
        payload->assign(view);
        trim();
    }
    return st;
}

unsigned32 exchange(const ncl_binding &b, const std::string &defaultPort, uint16_t type,
                    const std::string &request, uint16_t replyType, std::string *reply) {
    Protseq ps;
    if (!protseqFromName(b.protseq, &ps)) return rpc_s_protseq_not_supported;
    const int limit = timeoutMillis(b.timeout);
    // One deadline covers connecting, sending and receiving together, rather than a fresh limit
    // for each step.
    const int64_t deadline = limit < 0 ? -1 : nowMillis() + limit;
    Descriptor sock;
    unsigned32 st = ps == Protseq::ipc
                        ? connectIpc(b, deadline, &sock)
                        : connectTcp(b, b.endpoint.empty() ? defaultPort : b.endpoint, deadline, &sock);
    if (st != rpc_s_ok) return st;
    if (!sendFrame(sock.get(), type, 0, request, deadline)) return rpc_s_comm_failure;
    unsigned char header[kFrameHeaderSize];
    if (!recvAll(sock.get(), header, sizeof header, deadline)) return rpc_s_comm_failure;
    uint16_t gotType;
    uint32_t status, length;
    // The length is checked against kMaxReply before the reply is resized, so a peer cannot make
    // this side allocate more than that.
    if (!frameParse(header, &gotType, &status, &length) || gotType != replyType || length > kMaxReply)
        return rpc_s_protocol_error;
    reply->resize(length);
    if (length > 0 && !recvAll(sock.get(), reply->data(), length, deadline)) return rpc_s_comm_failure;
    // The status comes from the reply's header, so the caller gets transport errors and the peer's
    // own verdict through one value. *reply is filled even if the peer reports a failure.
    return status;
}

} // namespace ncl
