// Whether a PostgreSQL session the server may have ended is still there, for the resource managers on
// PostgreSQL (the SQL runtime and the structured file server's client). The server sends its FATAL message,
// stops listing the session and only closes the socket once its process has gone, which on a loaded machine
// may be well after: reading the socket alone finds the session alive in that window. What came is parsed
// too, and a FATAL or PANIC message outside a statement (taken by the session's notice receiver) counts as
// the session's end.
#pragma once

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pgsession {

// Where the server's notices go that are no statement's answer (its warnings, an immediate stop's warning
// before the socket's end, a FATAL message outside a statement): the severity (not localised), SQLSTATE and
// primary text, never null. libpq's own receiver would write them raw to standard error, which in a region
// process is the operator's console: without a sink they are dropped. A session made by connect() below has
// the receiver from before the server's first message, so the handshake's warnings come there too.
typedef void (*NoticeSink)(const char *severity, const char *sqlstate, const char *text);

// A session's notice receiver state: Watch::start puts it on a new session; it must outlive the session.
// The sink is the owner's word, read at each notice (it may be set after the session was made).
struct Watch {
    bool serverEnded = false;
    const std::atomic<NoticeSink> *sink = nullptr;

    static void noticed(void *arg, const PGresult *res) {
        auto *w = static_cast<Watch *>(arg);
        const auto field = [res](int code) {
            const char *v = PQresultErrorField(res, code);
            return v != nullptr ? v : "";
        };
        const char *severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
        if (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0) w->serverEnded = true;
        const NoticeSink tell = w->sink != nullptr ? w->sink->load(std::memory_order_acquire) : nullptr;
        if (tell != nullptr) tell(severity, field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY));
    }
    void start(PGconn *pg, const std::atomic<NoticeSink> *notices) {
        serverEnded = false;
        sink = notices;
        PQsetNoticeReceiver(pg, noticed, this);
    }
};

// The connect_timeout a new session pg was given, in seconds as libpq's own wait keeps it (0: none; at
// least 2).
inline int connectTimeout(PGconn *pg) {
    int seconds = 0;
    if (PQconninfoOption *options = PQconninfo(pg)) {
        for (PQconninfoOption *o = options; o->keyword != nullptr; ++o)
            if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr)
                seconds = std::atoi(o->val);
        PQconninfoFree(options);
    }
    return seconds <= 0 ? 0 : seconds < 2 ? 2 : seconds;
}

// A session made as PQconnectdbParams makes it, with w's receiver on it before the server's first message:
// a warning the server sends while the session starts (its immediate stop or crash met while it was being
// made, a setting of the role it refuses) goes to the sink, not raw to standard error. Each host has
// connect_timeout, as in libpq's own wait; a host that does not answer in that time leaves the rest to
// libpq's wait (PQreset, which keeps the receiver), which starts from the first host again and moves on
// from one that does not answer. Null only when libpq had no memory.
inline PGconn *connect(const char *const *keys, const char *const *values, int expandDbname, Watch &w,
                       const std::atomic<NoticeSink> *sink) {
    PGconn *pg = PQconnectStartParams(keys, values, expandDbname);
    if (pg == nullptr) return nullptr;
    w.start(pg, sink);
    const int seconds = connectTimeout(pg);
    using Clock = std::chrono::steady_clock;
    Clock::time_point until{};
    std::string at = "\n"; // no host yet
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED && PQstatus(pg) != CONNECTION_BAD) {
        const std::string now = std::string(PQhost(pg) != nullptr ? PQhost(pg) : "") + "\n" +
                                (PQport(pg) != nullptr ? PQport(pg) : "");
        if (now != at) {
            at = now;
            until = Clock::now() + std::chrono::seconds(seconds);
        }
        int wait = -1;
        if (seconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            wait = int(left.count() > 0 ? left.count() : 0);
        }
        if (PQsocket(pg) >= 0) {
            pollfd p{PQsocket(pg), short(step == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            const int n = poll(&p, 1, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                PQreset(pg);
                return pg;
            }
        }
        step = PQconnectPoll(pg);
    }
    return pg;
}

// Whether nothing waits on the socket fd, neither data nor its end: one look, which reads nothing.
inline bool nothingWaiting(int fd) {
    char byte;
    return fd >= 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
           (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether the idle session pg is gone: closed, ended by the server's message, or at the end of its stream
// (a second read meets it after the server's last message). What libpq read already is parsed first; when
// nothing more waits on the socket (a unit of work's start, as a rule) no read is made, unless the session is
// encrypted (its library may hold what came). socketQuiet: the caller's poll of the socket found nothing
// waiting just before, with nothing sent since, so the socket is not looked at again.
inline bool gone(PGconn *pg, const Watch &w, bool socketQuiet = false) {
    if (pg == nullptr || PQstatus(pg) != CONNECTION_OK) return true;
    PQisBusy(pg); // parses what came
    if (w.serverEnded) return true;
    if (!PQsslInUse(pg) && (socketQuiet || nothingWaiting(PQsocket(pg)))) return false;
    if (PQconsumeInput(pg) != 1) return true;
    PQisBusy(pg);
    return w.serverEnded || PQconsumeInput(pg) != 1 || PQstatus(pg) != CONNECTION_OK;
}

// A pipeline's results up to its sync as PQgetResult hands them out: null once after each statement's, and
// from then on when nothing more can come. A session the server ended before the sync's answer is not always
// marked bad by libpq (an immediate shutdown's warning before the socket's end, the pipeline sent after it):
// the nulls then never stop, and the second one in a row tells that end.
class PipelineResults {
  public:
    explicit PipelineResults(PGconn *pg) : pg_(pg) {}
    // The next result, or null between two statements' results and at the session's end (ended()).
    PGresult *next() {
        PGresult *r = PQgetResult(pg_);
        if (r != nullptr) {
            between_ = false;
            return r;
        }
        if (between_ || PQstatus(pg_) == CONNECTION_BAD) ended_ = true;
        between_ = true;
        return nullptr;
    }
    // Whether the session ended before the sync's answer.
    bool ended() const { return ended_; }

  private:
    PGconn *pg_;
    bool between_ = false, ended_ = false;
};

} // namespace pgsession
