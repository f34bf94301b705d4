// The client's connections: made from one libpq connection string (never shown: libpq's messages carry no
// password), statements through server-side prepared statements with binary parameters, SQLSTATEs turned
// into statuses, a lost connection noticed (its descriptors become invalid, a recoverable branch doomed), and
// the notifications of descriptors that other processes closed.
#include "jorv_int.h"

#include "platform/toolkit/ombrix.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace jorv {

State &state() {
    static State s;
    return s;
}

namespace {

thread_local std::string lastText;

constexpr const char *kBegin = "BEGIN ISOLATION LEVEL READ COMMITTED";
constexpr const char *kBeginName = "jbegin";

// Session settings every connection gets: lock waits are the layer's to limit, an in-doubt server may idle.
// Plans are made once per statement: the layer's statements are few and of fixed shapes.
constexpr const char *kOptions =
    "-c lock_timeout=0 -c statement_timeout=0 -c idle_in_transaction_session_timeout=0 "
    "-c plan_cache_mode=force_generic_plan";

} // namespace

void forget(State &s, Conn &c) {
    if (c.pg != nullptr && s.watch != nullptr) s.watch(1, &c.watchMark);
    PQfinish(c.pg);
    c.pg = nullptr;
    forgetPrepared(c);
    c.lockTimeoutMs = -2;
    // Descriptors of the lost session are gone with it; a branch that had begun on it is doomed.
    for (auto &[id, o] : s.ofds)
        if ((&c == &s.xaConn) == o.recoverable && o.generation == c.generation) markInvalid(s, o);
    if (&c == &s.xaConn && s.branch.active && s.branch.begun) s.branch.doomed = true;
    if (&c == &s.xaConn) s.branch.beginPending = false;
}

void setText(const std::string &text) {
    lastText = text;
}

jorv_status_t fail(jorv_status_t status, const std::string &text) {
    lastText = text;
    return status;
}

jorv_status_t ensure(State &s, Conn &c, bool reportLoss, bool trustLook) {
    const bool quiet = trustLook && c.quietAt == s.sent + 1;
    c.quietAt = 0;
    // What the server sent while the session idled is read first: a terminated session says so there.
    if (c.pg != nullptr && !pgsession::gone(c.pg, c.ending, quiet)) return JORV_OK;
    // A session found lost is reported once; the next call makes a new one.
    if (c.pg != nullptr) {
        forget(s, c);
        if (reportLoss) return fail(JORV_COMMUNICATION_ERROR, "the file server connection was lost");
    }
    // The caller's own session options are kept before the layer's.
    std::string options = kOptions;
    char *err = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(s.conninfo.c_str(), &err);
    if (parsed == nullptr) {
        PQfreemem(err);
        return fail(JORV_COMMUNICATION_ERROR, "the file server's connection string cannot be read");
    }
    for (PQconninfoOption *opt = parsed; opt->keyword != nullptr; ++opt)
        if (std::strcmp(opt->keyword, "options") == 0 && opt->val != nullptr)
            options = std::string(opt->val) + " " + options;
    PQconninfoFree(parsed);
    std::string app = "kova jorv " + std::to_string(getpid()) + (&c == &s.xaConn ? " rec" : "");
    const char *keys[] = {"dbname", "options", "application_name", nullptr};
    const char *values[] = {s.conninfo.c_str(), options.c_str(), app.c_str(), nullptr};
    // expand_dbname: the first value may be a whole connection string, whose keys win over the defaults.
    PGconn *pg = pgsession::connect(keys, values, 1, c.ending, &s.notices);
    if (PQstatus(pg) != CONNECTION_OK) {
        std::string why = PQerrorMessage(pg);
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        PQfinish(pg);
        return fail(JORV_COMMUNICATION_ERROR, "no connection to the file server: " + why);
    }
    c.pg = pg;
    ++c.generation;
    forgetPrepared(c);
    c.lockTimeoutMs = 0;
    if (s.watch != nullptr) s.watch(0, &c.watchMark);
    if (&c == &s.xaConn) {
        // The branches' BEGIN, prepared once per session: a branch's first statement goes in one pipeline
        // with it.
        ++s.sent;
        PGresult *res = PQprepare(pg, kBeginName, kBegin, 0, nullptr);
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        if (!ok) {
            forget(s, c);
            return fail(JORV_COMMUNICATION_ERROR, "the file server refused the branches' BEGIN");
        }
    }
    if (&c == &s.autoConn) {
        ++s.sent;
        PGresult *res = PQexec(pg, "LISTEN kova_jorv_ofd");
        bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        if (!ok) {
            forget(s, c);
            return fail(JORV_COMMUNICATION_ERROR, "the file server refused to notify closed descriptors");
        }
    }
    return JORV_OK;
}

jorv_status_t failure(State &s, Conn &c, const PGresult *res) {
    const char *st = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string sqlstate = st != nullptr ? st : "";
    std::string msg =
        res != nullptr ? PQresultErrorMessage(res) : (c.pg != nullptr ? PQerrorMessage(c.pg) : "");
    while (!msg.empty() && msg.back() == '\n')
        msg.pop_back();
    // Without a result the session itself failed: libpq may still call one that ended open.
    bool lost = c.pg == nullptr || PQstatus(c.pg) == CONNECTION_BAD || sqlstate.rfind("08", 0) == 0 ||
                sqlstate == "57P01" || (res == nullptr && pgsession::gone(c.pg, c.ending));
    if (lost) {
        forget(s, c);
        return fail(JORV_COMMUNICATION_ERROR, "the file server connection was lost: " + msg);
    }
    // A server error aborts the transaction block of a recoverable branch.
    if (&c == &s.xaConn && s.branch.active && s.branch.begun) s.branch.doomed = true;
    if (sqlstate == "55P03" || sqlstate == "40P01")
        c.lockTimeoutMs = -2; // the SET of an aborted block is undone
    jorv_status_t status = JORV_IO_ERROR;
    if (sqlstate == "23505")
        status = JORV_DUPLICATE;
    else if (sqlstate == "40P01" || sqlstate == "55P03")
        status = JORV_DEADLOCK;
    else if (sqlstate == "25P02")
        status = JORV_TRANSACTION_ABORTED;
    else if (sqlstate == "53100")
        status = JORV_NO_SPACE;
    else if (sqlstate == "P0002")
        status = JORV_NOT_FOUND;
    else if (sqlstate == "22001")
        status = JORV_LENGTH_ERROR;
    return fail(status, msg + " (SQLSTATE " + (sqlstate.empty() ? "none" : sqlstate) + ")");
}

const char *preparedName(State &s, Conn &c, const std::string &text, int params, jorv_status_t *status) {
    auto it = c.prepared.find(text);
    if (it == c.prepared.end()) {
        std::string name = "j" + std::to_string(c.prepared.size() + 1);
        ++s.sent;
        PGresult *res = PQprepare(c.pg, name.c_str(), text.c_str(), params, nullptr);
        if (PQresultStatus(res) != PGRES_COMMAND_OK) {
            *status = failure(s, c, res);
            PQclear(res);
            return nullptr;
        }
        PQclear(res);
        it = c.prepared.emplace(text, name).first;
    }
    return it->second.c_str();
}

namespace {

// The branch's BEGIN and its first statement in one pipeline, one round trip for both, as the SQL runtime
// sends its own. A BEGIN that fails answers for the statement (which the server then skipped) and leaves the
// branch unbegun; a session that ends before the sync is forgotten, dooming a branch whose BEGIN it answered.
PGresult *beginWith(State &s, Conn &c, const char *name, int n, const char *const *values, const int *lengths,
                    const int *formats, jorv_status_t *status) {
    s.branch.beginPending = false;
    ++s.sent;
    bool ok = PQenterPipelineMode(c.pg) == 1;
    ok = ok && PQsendQueryPrepared(c.pg, kBeginName, 0, nullptr, nullptr, nullptr, 1) == 1;
    ok = ok && PQsendQueryPrepared(c.pg, name, n, values, lengths, formats, 1) == 1;
    ok = ok && PQpipelineSync(c.pg) == 1;
    PGresult *got[2] = {nullptr, nullptr};
    size_t results = 0;
    bool synced = false;
    pgsession::PipelineResults pipeline(c.pg);
    while (ok && !synced) {
        PGresult *r = pipeline.next();
        if (r == nullptr) {
            if (pipeline.ended()) break;
            continue;
        }
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
            synced = true;
            PQclear(r);
        } else if (results < 2) {
            got[results++] = r;
        } else {
            PQclear(r);
        }
    }
    if (PQresultStatus(got[0]) == PGRES_COMMAND_OK) {
        s.branch.begun = true;
        s.branch.generation = c.generation;
    }
    if (!synced || PQexitPipelineMode(c.pg) != 1) {
        PQclear(got[0]);
        PQclear(got[1]);
        forget(s, c);
        *status = fail(JORV_COMMUNICATION_ERROR, "the file server connection was lost");
        return nullptr;
    }
    if (!s.branch.begun) {
        *status = failure(s, c, got[0]);
        PQclear(got[0]);
        PQclear(got[1]);
        return nullptr;
    }
    PQclear(got[0]);
    return got[1];
}

PGresult *execPrepared(State &s, Conn &c, const char *name, const Param *params, size_t n,
                       jorv_status_t *status, bool textParams) {
    // A statement's few parameters go in arrays on the stack: a call runs several statements, and three
    // vectors each were three allocations and frees more.
    constexpr size_t kOnStack = 16;
    const char *valuesHere[kOnStack];
    int lengthsHere[kOnStack], formatsHere[kOnStack];
    std::vector<const char *> valuesMore;
    std::vector<int> lengthsMore, formatsMore;
    const char **values = valuesHere;
    int *lengths = lengthsHere, *formats = formatsHere;
    if (n > kOnStack) {
        valuesMore.resize(n);
        lengthsMore.resize(n);
        formatsMore.resize(n);
        values = valuesMore.data();
        lengths = lengthsMore.data();
        formats = formatsMore.data();
    }
    for (size_t i = 0; i < n; ++i) {
        values[i] = params[i].data;
        lengths[i] = params[i].length;
        formats[i] = textParams ? 0 : 1;
    }
    PGresult *res;
    if (&c == &s.xaConn && s.branch.beginPending) {
        res = beginWith(s, c, name, int(n), values, lengths, formats, status);
        if (res == nullptr) return nullptr;
    } else {
        res = PQexecPrepared(c.pg, name, int(n), values, lengths, formats, 1);
    }
    ++s.sent;
    ExecStatusType rs = PQresultStatus(res);
    if (rs != PGRES_COMMAND_OK && rs != PGRES_TUPLES_OK) {
        *status = failure(s, c, res);
        PQclear(res);
        return nullptr;
    }
    *status = JORV_OK;
    lastText.clear();
    return res;
}

} // namespace

void forgetPrepared(Conn &c) {
    c.prepared.clear();
    c.shapedMade.clear();
    c.commitIdName = c.commitName = nullptr;
}

PGresult *run(State &s, Conn &c, const std::string &text, const Param *params, size_t count,
              jorv_status_t *status, bool textParams) {
    *status = ensure(s, c);
    if (*status != JORV_OK) return nullptr;
    const char *name = preparedName(s, c, text, int(count), status);
    if (name == nullptr) return nullptr;
    return execPrepared(s, c, name, params, count, status, textParams);
}

PGresult *runShaped(State &s, Conn &c, uint32_t number, const Param *params, size_t count,
                    jorv_status_t *status, bool ensured) {
    *status = ensured && c.pg != nullptr ? JORV_OK : ensure(s, c);
    if (*status != JORV_OK) return nullptr;
    const State::Shaped &st = s.shaped[number - 1];
    if (c.shapedMade.size() < number) c.shapedMade.resize(number);
    if (!c.shapedMade[number - 1]) {
        ++s.sent;
        PGresult *res = PQprepare(c.pg, st.name.c_str(), st.text.c_str(), int(count), nullptr);
        if (PQresultStatus(res) != PGRES_COMMAND_OK) {
            *status = failure(s, c, res);
            PQclear(res);
            return nullptr;
        }
        PQclear(res);
        c.shapedMade[number - 1] = true;
    }
    return execPrepared(s, c, st.name.c_str(), params, count, status, false);
}

PGresult *runSimple(State &s, Conn &c, const char *text, jorv_status_t *status) {
    *status = ensure(s, c);
    if (*status != JORV_OK) return nullptr;
    ++s.sent;
    PGresult *res = PQexec(c.pg, text);
    if (PQresultStatus(res) != PGRES_COMMAND_OK && PQresultStatus(res) != PGRES_TUPLES_OK) {
        *status = failure(s, c, res);
        PQclear(res);
        return nullptr;
    }
    return res;
}

bool lookAt(State &s) {
    Conn &a = s.autoConn, &x = s.xaConn;
    a.quietAt = x.quietAt = 0;
    const int fa = a.pg != nullptr ? PQsocket(a.pg) : -1, fx = x.pg != nullptr ? PQsocket(x.pg) : -1;
    // A negative descriptor is skipped by poll and answers nothing.
    pollfd p[2] = {{fa, POLLIN, 0}, {fx, POLLIN, 0}};
    if (fa < 0 && fx < 0) return false;
    if (::poll(p, 2, 0) < 0) return fa >= 0;
    if (fa >= 0 && p[0].revents == 0) a.quietAt = s.sent + 1;
    if (fx >= 0 && p[1].revents == 0) x.quietAt = s.sent + 1;
    return fa >= 0 && p[0].revents != 0;
}

void readNotifications(State &s) {
    Conn &c = s.autoConn;
    // Notifications come only with bytes to read: a look at the socket is a few instructions where reading
    // it through libpq is hundreds. The same poll looks at the recoverable session's socket for the
    // statement that may follow. What libpq has read already is drained either way.
    if (lookAt(s) && PQconsumeInput(c.pg) == 0) return;
    if (c.pg == nullptr) return;
    while (PGnotify *n = PQnotifies(c.pg)) {
        char *end = nullptr;
        unsigned long id = std::strtoul(n->extra, &end, 10);
        if (end != n->extra && *end == '\0') {
            auto it = s.ofds.find(jorv_ofd_t(id));
            if (it != s.ofds.end()) markInvalid(s, it->second);
        }
        PQfreemem(n);
    }
}

jorv_status_t lookup(State &s, jorv_ofd_t id, Ofd **ofd, bool notifications) {
    if (notifications) readNotifications(s);
    auto it = s.ofds.find(id);
    if (it == s.ofds.end()) return fail(JORV_OFD_INVALID, "no such descriptor");
    Ofd &o = it->second;
    if (o.recoverable && s.branch.active && s.branch.doomed)
        return fail(JORV_TRANSACTION_ABORTED, "the transaction of the recoverable file was aborted");
    if (o.invalid) return fail(JORV_OFD_INVALID, "the descriptor was closed or its connection lost");
    *ofd = &o;
    return JORV_OK;
}

namespace {

// Begins the recoverable branch's transaction with set (when not empty) in the same simple query, one round
// trip: the server answers each statement and skips the rest after a failure. A failed BEGIN leaves the
// branch unbegun; a failed SET leaves the block begun and aborted, so the branch is doomed.
jorv_status_t beginBranch(State &s, Conn &c, const std::string &set) {
    s.branch.beginPending = false;
    std::string text = kBegin;
    if (!set.empty()) {
        text += "; " + set;
        s.branch.setInside = true;
    }
    ++s.sent;
    if (PQsendQuery(c.pg, text.c_str()) == 0) return failure(s, c, nullptr);
    PGresult *began = PQgetResult(c.pg);
    const bool begun = PQresultStatus(began) == PGRES_COMMAND_OK;
    PGresult *setAnswer = begun && !set.empty() ? PQgetResult(c.pg) : nullptr;
    while (PGresult *rest = PQgetResult(c.pg))
        PQclear(rest);
    jorv_status_t st = JORV_OK;
    if (!begun) {
        st = failure(s, c, began);
    } else {
        s.branch.begun = true;
        s.branch.generation = c.generation;
        if (!set.empty() && PQresultStatus(setAnswer) != PGRES_COMMAND_OK) st = failure(s, c, setAnswer);
    }
    PQclear(began);
    PQclear(setAnswer);
    return st;
}

} // namespace

jorv_status_t prepareFor(State &s, Ofd &o, Conn **conn, bool withStatement) {
    // Each statement would commit at once, though the unit of work that made it may yet back out.
    if (o.recoverable && !s.branch.active && s.xaUnopened)
        return fail(JORV_COMMUNICATION_ERROR,
                    "the recoverable connection is not open to its transaction manager");
    Conn &c = o.recoverable ? s.xaConn : s.autoConn;
    // Every call that comes here read the notifications first, which polled this session's socket too.
    jorv_status_t st = ensure(s, c, true, true);
    if (st != JORV_OK) return st;
    if (c.generation != o.generation) {
        markInvalid(s, o);
        return fail(JORV_OFD_INVALID, "the descriptor's connection was lost");
    }
    // Seconds as milliseconds in 64 bits; the server takes at most INT_MAX.
    const int64_t want = o.timeout < 0 ? 0 : int64_t(o.timeout) * 1000;
    const std::string set = c.lockTimeoutMs == want
                                ? std::string()
                                : "SET lock_timeout = " + std::to_string(std::min<int64_t>(want, INT32_MAX));
    if (o.recoverable && s.branch.active && !s.branch.begun) {
        if (withStatement && set.empty()) {
            s.branch.beginPending = true;
            s.branch.generation = c.generation;
        } else {
            // A lock timeout the session does not have goes with the BEGIN, one round trip for both.
            st = beginBranch(s, c, set);
            if (st != JORV_OK) return st;
            c.lockTimeoutMs = want;
        }
    }
    if (o.recoverable && s.branch.active && s.branch.generation != c.generation) {
        s.branch.doomed = true;
        return fail(JORV_TRANSACTION_ABORTED, "the transaction's connection was lost");
    }
    if (c.lockTimeoutMs != want) {
        if (&c == &s.xaConn && s.branch.active && s.branch.begun) s.branch.setInside = true;
        PGresult *res = runSimple(s, c, set.c_str(), &st);
        if (res == nullptr) return st;
        PQclear(res);
        c.lockTimeoutMs = want;
    }
    *conn = &c;
    return JORV_OK;
}

} // namespace jorv

using namespace jorv;

JORV_EXPORT jorv_status_t jorv_SetConnectionInfo(const char *conninfo) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string info = conninfo != nullptr ? conninfo : "";
    // Sessions of another server string end when nothing of them is in use; else the string applies to the
    // next session made.
    if (info != s.conninfo && s.ofds.empty() && !s.branch.active) {
        for (Conn *c : {&s.autoConn, &s.xaConn}) {
            PQfinish(c->pg);
            c->pg = nullptr;
            forgetPrepared(*c);
        }
    }
    s.conninfo = info;
    return JORV_OK;
}

JORV_EXPORT void jorv_WatchSessions(jorv_sessionWatch_t watch) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.watch = watch;
}

JORV_EXPORT void jorv_TellNotices(jorv_noticeSink_t sink) {
    state().notices.store(sink, std::memory_order_release);
}

JORV_EXPORT int jorv_OfdLost(jorv_ofd_t ofd) {
    State &s = state();
    // Every call of a file asks first; while no descriptor is marked the answer needs no lock.
    if (s.invalidOfds.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.ofds.find(ofd);
    return it != s.ofds.end() && it->second.invalid ? 1 : 0;
}

JORV_EXPORT const char *jorv_StatusText(void) {
    return lastText.c_str();
}

JORV_EXPORT uint64_t jorv_StatementsSent(void) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sent;
}

JORV_EXPORT jorv_status_t jorv_DumpState(void) {
    // The lines are made under the mutex and handed out after it: a receiver may call the client again.
    std::vector<std::string> lines;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        char line[240];
        std::snprintf(line, sizeof line, "jorv: pid %d, connections %s/%s, %zu descriptors, branch %s%s",
                      int(getpid()), s.autoConn.pg != nullptr ? "up" : "down",
                      s.xaConn.pg != nullptr ? "up" : "down", s.ofds.size(),
                      s.branch.active ? "active" : "none", s.branch.doomed ? " (doomed)" : "");
        lines.emplace_back(line);
        for (const auto &[id, o] : s.ofds) {
            std::snprintf(line, sizeof line, "jorv: ofd %u file %s/%s %s isolation %u%s", id,
                          o.file->server.c_str(), o.file->name.c_str(),
                          o.recoverable ? "recoverable" : "non-recoverable", o.isolation,
                          o.invalid ? " invalid" : "");
            lines.emplace_back(line);
        }
    }
    for (const std::string &l : lines)
        trace_Printf(TRACE_STATE_CLASS, "%s", l.c_str());
    return JORV_OK;
}
