// The process's one connection: made from an XA open string split into libpq keyword arrays (so a
// password is never part of a text the layer formats, traces or logs, and its copies are wiped after the
// connect), with the session settings every branch relies on.
#include "platform/toolkit/xa_pgcommit.h"
#include "sqlrt_int.h"

#include <cctype>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>

namespace sqlrt {
namespace {

struct Pair {
    std::string key, value;
};

// A libpq "key = value ..." string; values may be single-quoted, with backslash escapes.
bool splitInfo(const char *info, std::vector<Pair> *out) {
    const char *p = info != nullptr ? info : "";
    while (true) {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0') return true;
        Pair pair;
        while (*p != '\0' && *p != '=' && !std::isspace(static_cast<unsigned char>(*p)))
            pair.key += *p++;
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p != '=' || pair.key.empty()) return false;
        ++p;
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\'') {
            for (++p; *p != '\''; ++p) {
                if (*p == '\0') return false;
                if (*p == '\\' && p[1] != '\0') ++p;
                pair.value += *p;
            }
            ++p;
        } else {
            for (; *p != '\0' && !std::isspace(static_cast<unsigned char>(*p)); ++p) {
                if (*p == '\\' && p[1] != '\0') ++p;
                pair.value += *p;
            }
        }
        out->push_back(std::move(pair));
    }
}

void wipe(std::string &s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// Region names go into every global id, which PREPARE TRANSACTION takes only as a literal.
bool validRegion(const std::string &r) {
    if (r.empty() || r.size() > 16) return false;
    for (char ch : r)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
    return true;
}

// The layer's own word on what went wrong: to the notice sink when the process set one (a region's trace),
// else on standard error for the program's user.
void tell(const char *sqlState, const std::string &text) {
    const pgsession::NoticeSink sink = noticeSink().load(std::memory_order_acquire);
    if (sink != nullptr)
        sink("ERROR", sqlState, text.c_str());
    else
        std::fprintf(stderr, "kova: %s\n", text.c_str());
}

const char *const OWN_NAMES[] = {"kova_begin", "kova_commit", "kova_xid"};

// The layer's own statements on a new connection; false when the server refused one.
bool prepareOwn(PGconn *pg) {
    const char *const texts[] = {"BEGIN ISOLATION LEVEL READ COMMITTED", "COMMIT", xapg::kIdQuery};
    for (size_t i = 0; i < std::size(texts); ++i) {
        PGresult *res = PQprepare(pg, OWN_NAMES[i], texts[i], 0, nullptr);
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        if (!ok) return false;
    }
    return true;
}

// Makes the session from libpq keyword pairs (their values wiped afterwards) with the layer's settings.
int openSession(Connection &c, std::vector<Pair> &kept, bool haveDb, const std::string &region,
                const std::string &server, std::string options, bool quiet, std::string *whyOut) {
    if (!haveDb && std::getenv("ORACLE_SID") != nullptr && *std::getenv("ORACLE_SID") != '\0')
        kept.push_back({"dbname", std::getenv("ORACLE_SID")});
    // An in-doubt server may sit idle in its transaction; row locks wait without limit, as the backends
    // expect; names resolve in the dictionary before the catalogue.
    options += " -c search_path=kova_dict,pg_catalog -c lock_timeout=0 -c statement_timeout=0"
               " -c idle_in_transaction_session_timeout=0";
    kept.push_back({"options", options});
    kept.push_back({"application_name", "kova " + region + (server.empty() ? "" : " " + server)});
    std::vector<const char *> keys, values;
    for (const Pair &p : kept) {
        keys.push_back(p.key.c_str());
        values.push_back(p.value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The receiver before the server's first message: a server's warning meanwhile (its shutdown) goes to the
    // region's trace, not to the process's error output.
    PGconn *pg = pgsession::connect(keys.data(), values.data(), 0, c.ending, &noticeSink());
    for (Pair &p : kept)
        wipe(p.value);
    if (PQstatus(pg) != CONNECTION_OK || !prepareOwn(pg)) {
        std::string why = maskPassword(PQerrorMessage(pg));
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        // The watcher hears of a failed first try as of a loss: the region's console tells of it once.
        if (!quiet) {
            tell("08001", "no connection to the database: " + why);
            if (c.watch != nullptr) c.watch(1, &c.watchMark);
        }
        if (whyOut != nullptr) *whyOut = why;
        PQfinish(pg);
        return XAER_RMERR;
    }
    c.pg = pg;
    c.admin = false;
    c.cancel = PQgetCancel(pg);
    c.region = region;
    ++c.session; // statements of the old session are made again at their next use
    c.sessionLost = false;
    c.cursors.clear();
    for (Connection::Found<Cursor> &f : c.foundCursors)
        f = {};
    endTransaction(c);
    if (c.watch != nullptr) c.watch(0, &c.watchMark);
    return XA_OK;
}

} // namespace

std::atomic<pgsession::NoticeSink> &noticeSink() {
    static std::atomic<pgsession::NoticeSink> sink{nullptr};
    return sink;
}

PGresult *execSimple(Connection &c, const char *sql) {
    ++sentCounter();
    return PQexec(c.pg, sql);
}

const char *ownName(Own statement) {
    return OWN_NAMES[size_t(statement)];
}

PGresult *execOwn(Connection &c, Own statement) {
    ++sentCounter();
    return PQexecPrepared(c.pg, ownName(statement), 0, nullptr, nullptr, nullptr, 0);
}

void endTransaction(Connection &c, bool keepOwnRows) {
    for (auto &[k, cur] : c.cursors) {
        if (keepOwnRows && cur.open && !cur.holds && !cur.server) continue;
        cur.revoke();
        if (cur.rows != nullptr) PQclear(cur.rows);
        cur.rows = nullptr;
        if (cur.failedFetch != nullptr) PQclear(cur.failedFetch);
        cur.failedFetch = nullptr;
        cur.open = false;
    }
    c.inTransaction = false;
    c.branch = false;
    c.associated = false;
    c.doomed = false;
    c.wrote = false;
    c.unknownEffect = false;
    c.serial = (c.serial + 1) & 0xFFFFFFu;
}

int connect(Connection &c, const char *info, bool quiet) {
    std::vector<Pair> pairs;
    if (!splitInfo(info, &pairs)) {
        tell("22023", "the database open string cannot be read");
        for (Pair &p : pairs)
            wipe(p.value);
        return XAER_INVAL;
    }
    std::string region, server, options;
    bool haveDb = false;
    std::vector<Pair> kept;
    for (Pair &p : pairs) {
        if (p.key == "kova_region") {
            region = p.value;
        } else if (p.key == "kova_server") {
            server = p.value;
        } else if (p.key == "options") {
            options = p.value;
        } else {
            if (p.key == "dbname") haveDb = true;
            kept.push_back(std::move(p));
            continue;
        }
        wipe(p.value);
    }
    if (region.empty() && std::getenv("KOVAREGION") != nullptr) region = std::getenv("KOVAREGION");
    if (region.empty()) region = "KOVA";
    bool ok = validRegion(region);
    for (char ch : server)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ok = false;
    if (!ok) {
        for (Pair &p : kept)
            wipe(p.value);
        tell("22023", "the database open string names a region or server the layer refuses");
        return XAER_INVAL;
    }
    return openSession(c, kept, haveDb, region, server, options, quiet, nullptr);
}

int connectAs(Connection &c, const char *user, const char *password, std::string *why) {
    std::vector<Pair> kept;
    kept.reserve(8); // never moved: only the wiped copies hold the password
    if (user != nullptr && *user != '\0') kept.push_back({"user", user});
    if (password != nullptr && *password != '\0') kept.push_back({"password", password});
    std::string region = std::getenv("KOVAREGION") != nullptr ? std::getenv("KOVAREGION") : "";
    if (!validRegion(region)) region = "KOVA";
    const int rc = openSession(c, kept, false, region, "admin", "", true, why);
    // Its transactions are the tool's own: no transaction manager's open stands in their way.
    if (rc == XA_OK) c.admin = true, c.unopened = false;
    return rc;
}

namespace {
// A service name as pg_service.conf sections take it, so it cannot carry another keyword into the string.
bool serviceName(const char *name) {
    if (name == nullptr) return false;
    const size_t n = strnlen(name, 64);
    if (n == 0 || n == 64) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) && std::strchr("_.-", name[i]) == nullptr)
            return false;
    return true;
}
} // namespace

int openInstance() {
    Connection &c = connection();
    {
        std::lock_guard<ombrix::WordMutex> lock(c.mutex);
        settleAsync(c);
        if (c.branch || (!c.instance && (!c.openInfo.empty() || c.unopened))) return XAER_PROTO;
        if (c.instance && c.pg != nullptr && !sessionGone(c)) return XA_OK;
    }
    const char *service = std::getenv("QOLMINSTANCE");
    if (!serviceName(service)) {
        tell("22023", "QOLMINSTANCE names no database service");
        return XAER_INVAL;
    }
    const std::string info = std::string("service=") + service;
    openApart(info.c_str()); // the same string keeps the session it has
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (c.branch) return XAER_PROTO;
    if (c.pg != nullptr) {
        if (c.inTransaction) PQclear(execSimple(c, "ROLLBACK"));
        dropConnection(c, c.instance);
    }
    c.openInfo = info;
    c.instance = true;
    // After a lost session the region tells of the loss once, not at each task's try.
    return connect(c, info.c_str(), c.sessionLost);
}

bool sessionGone(Connection &c) {
    return pgsession::gone(c.pg, c.ending);
}

void dropConnection(Connection &c, bool lost) {
    if (lost && c.pg != nullptr && c.watch != nullptr) c.watch(1, &c.watchMark);
    if (c.pg != nullptr) c.sessionLost = lost;
    if (c.cancel != nullptr) PQfreeCancel(c.cancel);
    c.cancel = nullptr;
    PQfinish(c.pg);
    c.pg = nullptr;
    endTransaction(c);
}

int reconnect(Connection &c) {
    if (c.pg != nullptr && !c.admin && !sessionGone(c)) return XA_OK;
    if (c.pg != nullptr) dropConnection(c);
    // While the server is away each unit of work asks again: the region tells of the loss once.
    return connect(c, c.openInfo.c_str(), true);
}

} // namespace sqlrt

SQLRT_EXPORT int SqlRt_CancelRunning(void) {
    // Not under the connection's mutex: the thread that runs the statement holds it.
    PGcancel *cancel = sqlrt::connection().cancel;
    char err[256];
    return cancel != nullptr && PQcancel(cancel, err, sizeof err) == 1 ? 0 : -1;
}

SQLRT_EXPORT void SqlRt_WatchSessions(SqlRt_SessionWatch watch) {
    std::lock_guard<ombrix::WordMutex> lock(sqlrt::connection().mutex);
    sqlrt::connection().watch = watch;
}

SQLRT_EXPORT void SqlRt_TellNotices(SqlRt_NoticeSink sink) {
    sqlrt::noticeSink().store(sink, std::memory_order_release);
}

SQLRT_EXPORT uint64_t SqlRt_StatementsSent(void) {
    std::lock_guard<ombrix::WordMutex> lock(sqlrt::connection().mutex);
    return sqlrt::sentCounter();
}
