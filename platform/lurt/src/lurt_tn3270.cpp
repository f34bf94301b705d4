// The TN3270E transport: the target map, and each session's connect, negotiation, reader thread and data.
#include "platform/lurt/src/lurt_tn3270.h"
#include "platform/lurt/lurt.h"
#include "platform/lurt/src/lurt_frame.h"

#include "platform/toolkit/ombrix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

bool hostOk(const std::string &host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) return false;
    return true;
}

bool portOk(const std::string &port) {
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const long p = std::strtol(port.c_str(), nullptr, 10);
    return p >= 1 && p <= 65535;
}

// "APPL=HOST:PORT" or "APPL=[ADDRESS]:PORT".
bool readTarget(const std::string &word, std::string *appl, LuRTTnTarget *t) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || eq > 8) return false;
    *appl = word.substr(0, eq);
    for (char c : *appl)
        if (c < 0x21 || c > 0x7E) return false;
    appl->resize(8, ' ');
    std::string rest = word.substr(eq + 1);
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        t->Host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        t->Host = rest.substr(0, colon);
        if (t->Host.find(':') != std::string::npos) return false; // an IPv6 address goes in brackets
    }
    t->Port = rest.substr(colon + 1);
    return hostOk(t->Host) && portOk(t->Port);
}

int64_t msLeft(int64_t deadline) {
    return std::max<int64_t>(0, deadline - luRT_NowMs());
}

// A non-blocking socket connected to one of the target's addresses before the deadline, or -1.
int connectTo(const LuRTTnTarget &target, int64_t deadline, std::string *why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const int gai = ::getaddrinfo(target.Host.c_str(), target.Port.c_str(), &hints, &list);
    if (gai != 0) {
        *why = std::string("no address: ") + ::gai_strerror(gai);
        return -1;
    }
    int fd = -1;
    *why = "no address";
    for (addrinfo *a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, int(msLeft(deadline)));
            socklen_t len = sizeof err;
            if (r <= 0)
                err = ETIMEDOUT;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
        if (err != 0) {
            *why = std::string("connect: ") + std::strerror(err);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

std::string nodeName(const std::string &node) {
    std::string n = node;
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    return n;
}

} // namespace

bool luRT_ReadTargets(const std::string &text, std::map<std::string, LuRTTnTarget> *targets,
                      std::string *bad) {
    targets->clear();
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        std::string appl;
        LuRTTnTarget t;
        if (!readTarget(word, &appl, &t) || targets->count(appl) != 0) {
            *bad = word;
            targets->clear();
            return false;
        }
        (*targets)[appl] = t;
    }
    return true;
}

LuRTTnSession::LuRTTnSession(int fd, const std::string &node)
    : fd_(fd), reader_(DEVICE_TYPE, nodeName(node)) {}

LuRTTnSession::~LuRTTnSession() {
    ::close(fd_);
}

bool LuRTTnSession::writeAll(const std::string &bytes) {
    const int64_t deadline = luRT_NowMs() + SEND_MS;
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t k = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (k > 0) {
            at += size_t(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (msLeft(deadline) == 0 || (::poll(&p, 1, int(msLeft(deadline))) < 0 && errno != EINTR))
            return false;
    }
    return true;
}

std::shared_ptr<LuRTTnSession> LuRTTnSession::open(const LuRTTnTarget &target, const std::string &node,
                                                   std::function<void(LuRTTnSession *)> lost,
                                                   std::string *why) {
    const int64_t deadline = luRT_NowMs() + NEGOTIATE_MS;
    const int fd = connectTo(target, deadline, why);
    if (fd < 0) return nullptr;
    std::shared_ptr<LuRTTnSession> s(new LuRTTnSession(fd, node));
    // The negotiation on this thread: the host asks, the reader answers, until both sides agree.
    while (!s->reader_.ready()) {
        if (s->reader_.rejected()) {
            *why = "the host refused the device (reason " + std::to_string(s->reader_.rejectReason()) + ")";
            return nullptr;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(msLeft(deadline)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            *why = "no negotiation within its time";
            return nullptr;
        }
        uint8_t chunk[2048];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            *why = "the host ended the connection while negotiating";
            return nullptr;
        }
        const bool ok = s->reader_.feed(chunk, size_t(n));
        const std::string replies = s->reader_.takeReplies();
        if (!replies.empty() && !s->writeAll(replies)) {
            *why = "the negotiation's answer could not be sent";
            return nullptr;
        }
        if (!ok) {
            *why = "the host broke the protocol while negotiating";
            return nullptr;
        }
    }
    s->tn3270e_ = s->reader_.tn3270e();
    s->describe_ = s->tn3270e_ ? "TN3270E device '" + s->reader_.deviceName() + "'" : std::string("TN3270");
    s->lost_ = std::move(lost);
    s->self_ = s;
    if (drav_ThreadCreate(readerBody, s.get(), 0, 0, nullptr) != 0) {
        s->self_.reset();
        *why = "no reader thread";
        return nullptr;
    }
    return s;
}

void LuRTTnSession::end() {
    ended_ = true;
    arrived_.notify_all();
}

// Reads the host's bytes until the session ends: the negotiation answered, the records queued for RECEIVE.
void LuRTTnSession::readerBody(void *p) {
    LuRTTnSession *s = static_cast<LuRTTnSession *>(p);
    std::shared_ptr<LuRTTnSession> keep;
    {
        std::lock_guard<std::mutex> g(s->lock_);
        keep = std::move(s->self_);
    }
    for (;;) {
        pollfd pfd{s->fd_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, 500);
        if (r < 0 && errno != EINTR) break;
        {
            std::lock_guard<std::mutex> g(s->lock_);
            if (s->closed_) break;
        }
        if (r <= 0) continue;
        uint8_t chunk[4096];
        const ssize_t n = ::recv(s->fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        bool ok;
        std::string replies;
        {
            std::lock_guard<std::mutex> g(s->lock_);
            ok = s->reader_.feed(chunk, size_t(n));
            replies = s->reader_.takeReplies();
            s->arrived_.notify_all();
        }
        if (!replies.empty()) {
            std::lock_guard<std::mutex> g(s->sendLock_);
            if (!s->writeAll(replies)) ok = false;
        }
        if (!ok) break;
    }
    std::function<void(LuRTTnSession *)> lost;
    {
        std::lock_guard<std::mutex> g(s->lock_);
        if (!s->closed_) lost = s->lost_;
        s->end();
    }
    ::shutdown(s->fd_, SHUT_RDWR);
    if (lost) lost(s);
}

void LuRTTnSession::close() {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    end();
}

void LuRTTnSession::purge() {
    std::lock_guard<std::mutex> g(lock_);
    purged_ = true;
    arrived_.notify_all();
}

uint32_t LuRTTnSession::send(const void *data, uint32_t length, uint32_t *seqIn, uint32_t *seqOut) {
    std::string framed;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (ended_) return LURT_SESSION_LOST;
        if (tn3270e_) seqOut_ = uint16_t((seqOut_ + 1) & 0x7FFF);
        framed = reader_.frame(std::string(static_cast<const char *>(data), length), seqOut_);
        *seqIn = seqIn_;
        *seqOut = seqOut_;
    }
    std::lock_guard<std::mutex> g(sendLock_);
    if (!writeAll(framed)) {
        ::shutdown(fd_, SHUT_RDWR); // the reader thread finds the end and reports the session lost
        return LURT_SESSION_LOST;
    }
    return LURT_OK;
}

uint32_t LuRTTnSession::receive(void *buffer, int32_t room, int32_t timeout, uint32_t *length,
                                uint32_t *seqIn, uint32_t *seqOut) {
    std::unique_lock<std::mutex> g(lock_);
    const auto wait = std::chrono::milliseconds(timeout > 0 ? int64_t(timeout) * 1000 : RECEIVE_MS);
    arrived_.wait_for(g, wait, [&] { return reader_.pending() > 0 || ended_ || purged_; });
    *seqOut = seqOut_;
    if (reader_.pending() == 0) {
        if (std::exchange(purged_, false)) return LURT_PURGED;
        *seqIn = seqIn_;
        return ended_ ? LURT_SESSION_LOST : LURT_TIMED_OUT;
    }
    purged_ = false;
    if (room < 0 || reader_.peek()->Data.size() > size_t(room)) {
        *seqIn = seqIn_;
        return LURT_NO_ROOM; // kept whole for a RECEIVE with more room
    }
    LuRTTnRecord r;
    reader_.nextRecord(&r);
    if (!r.Data.empty()) std::memcpy(buffer, r.Data.data(), r.Data.size());
    *length = uint32_t(r.Data.size());
    seqIn_ = r.Seq;
    *seqIn = seqIn_;
    return LURT_OK;
}
