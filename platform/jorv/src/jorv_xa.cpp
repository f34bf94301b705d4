// Transactions of the recoverable connection: an XA branch (begun on the server with the branch's first
// statement, prepared as PREPARE TRANSACTION 'kova:<region>/jorv:<format>:<gtrid>:<bqual>' so that any
// process of the region finishes it after a crash), or a server-side transaction in its place. Phase 2 and
// recovery run on the autocommit connection, which is never inside a transaction block.
#include "jorv_int.h"
#include "platform/toolkit/xa_gid.h"
#include "platform/toolkit/xa_pgcommit.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jorv {
namespace {

std::string gidPrefix(const State &s) {
    return "kova:" + s.region + "/jorv:";
}

size_t gidPrefixLength(const State &s) {
    return std::strlen("kova:") + s.region.size() + std::strlen("/jorv:");
}

bool gidOf(const State &s, const XID *xid, std::string *gid) {
    return xagid::format(gidPrefix(s), xid, gid);
}

bool xidOf(const State &s, const std::string &gid, XID *xid) {
    return xagid::parse(gidPrefix(s), gid, xid);
}

bool sameXid(const XID &a, const XID *b) {
    return xagid::same(a, b);
}

bool validRegion(const std::string &r) {
    if (r.empty() || r.size() > 16) return false;
    for (char ch : r)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
    return true;
}

// Ends the branch in the layer: record locks went with the transaction. A SET made inside it holds on only
// when the block surely committed (committed); else the session's lock timeout is not known.
void endBranch(State &s, bool committed = false) {
    if (s.branch.setInside && !committed) s.xaConn.lockTimeoutMs = -2;
    s.branch = Branch{};
    for (auto &[id, o] : s.ofds)
        if (o.recoverable) o.lockedCurrent = false;
}

// Runs a command that ends the transaction and compares its tag (the server answers COMMIT of an aborted
// transaction with "ROLLBACK" and no error).
bool endWith(State &s, Conn &c, const std::string &sql, const char *tag, std::string *sqlstate = nullptr) {
    if (c.pg == nullptr) return false;
    ++s.sent;
    PGresult *res = PQexec(c.pg, sql.c_str());
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(res), tag) == 0;
    if (sqlstate != nullptr) {
        const char *st = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        *sqlstate = st != nullptr ? st : "";
    }
    if (!ok) {
        setText(PQresultErrorMessage(res));
        if (PQstatus(c.pg) == CONNECTION_BAD) failure(s, c, res);
    }
    PQclear(res);
    return ok;
}

// Rolls back whatever the branch began on the server.
void rollbackBegun(State &s) {
    if (s.branch.begun && s.xaConn.pg != nullptr && s.branch.generation == s.xaConn.generation)
        endWith(s, s.xaConn, "ROLLBACK", "ROLLBACK");
}

int phaseTwo(State &s, const XID *xid, const char *verb) {
    std::string gid;
    if (!gidOf(s, xid, &gid)) return XAER_INVAL;
    if (ensure(s, s.autoConn) != JORV_OK) return XAER_RMFAIL;
    std::string tag = std::string(verb) + " PREPARED", sqlstate;
    if (endWith(s, s.autoConn, tag + " '" + gid + "'", tag.c_str(), &sqlstate)) return XA_OK;
    if (s.autoConn.pg == nullptr) return XAER_RMFAIL;
    return sqlstate == "42704" ? XAER_NOTA : XAER_RMERR;
}

// The one-phase commit of a branch that wrote; when its answer was lost, its outcome asked for on a new
// session for as long as the server needs to come back, up to a limit, then XA_HEURHAZ.
int commitWrites(State &s) {
    Conn &c = s.xaConn;
    // Their names are kept with the session: looking their texts up is a string's make and compares a commit.
    if (c.commitName == nullptr) {
        jorv_status_t st;
        const char *id = preparedName(s, c, xapg::kIdQuery, 0, &st);
        const char *commit = id != nullptr ? preparedName(s, c, "COMMIT", 0, &st) : nullptr;
        if (commit == nullptr) {
            rollbackBegun(s);
            return XA_RBROLLBACK;
        }
        c.commitIdName = id;
        c.commitName = commit;
    }
    const char *id = c.commitIdName, *commit = c.commitName;
    const xapg::CommitAnswer a = xapg::commitWithId(c.pg, id, commit, &s.sent);
    // A session that ended before the answer is forgotten at once, though libpq may still call it open (an
    // immediate stop's warning came first): the watcher hears of it now, and its descriptors are lost.
    if (a.ended || PQstatus(c.pg) == CONNECTION_BAD) forget(s, c);
    if (a.outcome == xapg::Commit::Done) return XA_OK;
    if (a.outcome == xapg::Commit::RolledBack) return XA_RBROLLBACK;
    failure(s, c, nullptr); // the session is forgotten with its descriptors
    if (a.id.empty()) return XA_HEURHAZ;
    const xapg::Commit outcome = xapg::lookUp(
        a, [&] { return ensure(s, s.autoConn, false) == JORV_OK ? s.autoConn.pg : nullptr; }, &s.sent);
    return outcome == xapg::Commit::Done         ? XA_OK
           : outcome == xapg::Commit::RolledBack ? XA_RBROLLBACK
                                                 : XA_HEURHAZ;
}

// After a PREPARE TRANSACTION whose answer was lost: the branch rolled back on the other session if the
// server prepared it, as a branch the server did prepare keeps its locks until recovery; XAER_RMFAIL while no
// session can be made (recovery finds it then).
int undoLostPrepare(State &s, const std::string &gid) {
    for (xapg::LookUpTries tries; tries.next();) {
        if (ensure(s, s.autoConn, false) != JORV_OK) continue;
        std::string sqlstate;
        if (endWith(s, s.autoConn, "ROLLBACK PREPARED '" + gid + "'", "ROLLBACK PREPARED", &sqlstate) ||
            sqlstate == "42704")
            return XA_RBROLLBACK;
    }
    return XAER_RMFAIL;
}

int xaOpen(char *info, int, long) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string in = info != nullptr ? info : "", kept, region;
    size_t i = 0;
    while (i < in.size()) {
        while (i < in.size() && std::isspace(static_cast<unsigned char>(in[i])))
            ++i;
        size_t j = i;
        while (j < in.size() && !std::isspace(static_cast<unsigned char>(in[j])))
            ++j;
        std::string token = in.substr(i, j - i);
        if (token.rfind("kova_region=", 0) == 0)
            region = token.substr(12);
        else if (!token.empty())
            kept += (kept.empty() ? "" : " ") + token;
        i = j;
    }
    if (region.empty() && std::getenv("KOVAREGION") != nullptr) region = std::getenv("KOVAREGION");
    if (region.empty()) region = "KOVA";
    if (!validRegion(region)) return XAER_INVAL;
    s.region = region;
    if (!kept.empty()) s.conninfo = kept;
    s.xaUnopened = ensure(s, s.xaConn) != JORV_OK;
    return s.xaUnopened ? XAER_RMERR : XA_OK;
}

int xaClose(char *, int, long) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.branch.active) return XAER_PROTO;
    return XA_OK;
}

int xaStart(XID *xid, int, long flags) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The id itself is wanted only at a prepare or a second phase; a start checks that it could be made.
    if (!xagid::fits(gidPrefixLength(s), xid)) return XAER_INVAL;
    if (flags & (TMJOIN | TMRESUME)) return s.branch.active && sameXid(s.branch.xid, xid) ? XA_OK : XAER_NOTA;
    if (s.branch.active) return XAER_PROTO;
    // Sessions the server ended since the last branch (it restarted) are made again now, their descriptors
    // marked lost, so that only the branch that was running when they went is lost with them. A server
    // still away is met by the branch's first statement.
    lookAt(s);
    ensure(s, s.xaConn, false, true);
    ensure(s, s.autoConn, false, true);
    s.branch = Branch{};
    s.branch.active = true;
    s.branch.xid = *xid;
    return XA_OK;
}

int xaEnd(XID *xid, int, long flags) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.branch.active || s.branch.serverSide || !sameXid(s.branch.xid, xid)) return XAER_NOTA;
    if (flags & TMFAIL) {
        s.branch.doomed = true;
        return XA_RBROLLBACK;
    }
    return XA_OK;
}

int xaPrepare(XID *xid, int, long) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.branch.active || s.branch.serverSide || !sameXid(s.branch.xid, xid)) return XAER_NOTA;
    std::string gid;
    if (!gidOf(s, xid, &gid)) return XAER_INVAL;
    int rc;
    if (s.branch.doomed) {
        rollbackBegun(s);
        rc = XA_RBROLLBACK;
    } else if (!s.branch.begun) {
        rc = XA_RDONLY;
    } else if (!s.branch.wrote) {
        rc = endWith(s, s.xaConn, "COMMIT", "COMMIT") ? XA_RDONLY : XA_RBROLLBACK;
        endBranch(s, rc == XA_RDONLY);
        return rc;
    } else {
        rc = endWith(s, s.xaConn, "PREPARE TRANSACTION '" + gid + "'", "PREPARE TRANSACTION") ? XA_OK
                                                                                              : XA_RBROLLBACK;
        if (rc != XA_OK && s.xaConn.pg == nullptr) {
            endBranch(s);
            return undoLostPrepare(s, gid);
        }
    }
    endBranch(s);
    return rc;
}

int xaCommit(XID *xid, int, long flags) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!(flags & TMONEPHASE)) return phaseTwo(s, xid, "COMMIT");
    if (!s.branch.active || s.branch.serverSide || !sameXid(s.branch.xid, xid)) return XAER_NOTA;
    int rc = XA_OK;
    if (s.branch.doomed) {
        rollbackBegun(s);
        rc = XA_RBROLLBACK;
    } else if (s.branch.begun && !s.branch.wrote) {
        // A COMMIT of reads whose answer was lost changed nothing either way.
        const bool committed = endWith(s, s.xaConn, "COMMIT", "COMMIT");
        rc = committed || s.xaConn.pg == nullptr ? XA_OK : XA_RBROLLBACK;
        endBranch(s, committed);
        return rc;
    } else if (s.branch.begun) {
        rc = commitWrites(s);
        // A commit settled on another session leaves this one forgotten, its timeout with it.
        endBranch(s, rc == XA_OK);
        return rc;
    }
    endBranch(s);
    return rc;
}

int xaRollback(XID *xid, int, long) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.branch.active && !s.branch.serverSide && sameXid(s.branch.xid, xid)) {
        rollbackBegun(s);
        endBranch(s);
        return XA_OK;
    }
    return phaseTwo(s, xid, "ROLLBACK");
}

int xaRecover(XID *xids, long count, int, long flags) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (count < 0 || (xids == nullptr && count > 0)) return XAER_INVAL;
    if (flags & TMSTARTRSCAN) {
        s.recovered.clear();
        s.recoverNext = 0;
        std::string pattern;
        for (char ch : gidPrefix(s)) {
            if (ch == '_' || ch == '%') pattern += '\\';
            pattern += ch;
        }
        pattern += '%';
        jorv_status_t st;
        PGresult *res = run(s, s.autoConn,
                            "SELECT gid FROM pg_catalog.pg_prepared_xacts WHERE database = "
                            "pg_catalog.current_database() AND gid LIKE $1::text ORDER BY prepared",
                            {Param{pattern.data(), int(pattern.size())}}, &st);
        if (res == nullptr) return st == JORV_COMMUNICATION_ERROR ? XAER_RMFAIL : XAER_RMERR;
        for (int r = 0; r < PQntuples(res); ++r)
            s.recovered.emplace_back(PQgetvalue(res, r, 0), size_t(PQgetlength(res, r, 0)));
        PQclear(res);
    }
    long n = 0;
    while (n < count && s.recoverNext < s.recovered.size())
        if (xidOf(s, s.recovered[s.recoverNext++], &xids[n])) ++n;
    if (flags & TMENDRSCAN) {
        s.recovered.clear();
        s.recoverNext = 0;
    }
    return int(n);
}

int xaForget(XID *, int, long) {
    return XA_OK;
}

int xaComplete(int *, int *, int, long) {
    return XAER_PROTO;
}

xa_switch_t kSwitch = {"kova_jorv", TMNOMIGRATE, 0,        xaOpen,    xaClose,  xaStart,   xaEnd,
                       xaRollback,  xaPrepare,   xaCommit, xaRecover, xaForget, xaComplete};

} // namespace
} // namespace jorv

using namespace jorv;

JORV_EXPORT xa_switch_t *KOVA_JORV_XA_Init(void) {
    return &kSwitch;
}

JORV_EXPORT jorv_status_t jorv_ServerTransactionBegin(uint32_t *id) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (id == nullptr) return fail(JORV_BAD_REQUEST, "no answer");
    if (s.branch.active) return fail(JORV_REFUSED, "a transaction is open on the recoverable connection");
    s.branch = Branch{};
    s.branch.active = true;
    s.branch.serverSide = true;
    s.branch.serverId = s.nextServerTransaction++;
    if (s.nextServerTransaction == 0) s.nextServerTransaction = 1;
    *id = s.branch.serverId;
    return JORV_OK;
}

JORV_EXPORT jorv_status_t jorv_ServerTransactionCommit(uint32_t id) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.branch.active || !s.branch.serverSide || s.branch.serverId != id)
        return fail(JORV_BAD_REQUEST, "no such server transaction");
    jorv_status_t st = JORV_OK;
    if (s.branch.doomed) {
        rollbackBegun(s);
        st = fail(JORV_TRANSACTION_ABORTED, "the server transaction was aborted");
    } else if (s.branch.begun && !endWith(s, s.xaConn, "COMMIT", "COMMIT")) {
        st = fail(JORV_TRANSACTION_ABORTED, "the server refused the commit");
    }
    endBranch(s, st == JORV_OK);
    return st;
}

JORV_EXPORT jorv_status_t jorv_ServerTransactionAbort(uint32_t id, const jorv_abortReason_t *) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.branch.active || !s.branch.serverSide || s.branch.serverId != id)
        return fail(JORV_BAD_REQUEST, "no such server transaction");
    rollbackBegun(s);
    endBranch(s);
    return JORV_OK;
}
