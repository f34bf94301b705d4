// The XA switch of the PostgreSQL resource manager: a branch is the connection's transaction, begun at the
// branch's first statement (under READ COMMITTED each statement takes its own snapshot, so a transaction
// begun at xa_start sees nothing more), and a branch that ran none ends with nothing sent; prepare is
// PREPARE TRANSACTION under the global id "kova:<region>:<formatID>:<gtrid>:<bqual>" (hex), so a prepared
// branch outlives its process and any process of the region commits or rolls it back. The server answers
// COMMIT and PREPARE of an aborted transaction with the tag "ROLLBACK" and no error: only the expected tag
// counts as success. With TMASYNC (the switch says TMUSEASYNC) PREPARE TRANSACTION and COMMIT PREPARED are
// sent and their answers taken at xa_complete, so the caller forces its own log while the server flushes.
// The switch registers dynamically (TMREGISTER): a transaction manager starts no branch of it; the first
// statement, describe or administration call on a thread in a transaction joins the thread's branch
// (ax_reg), so a unit of work that uses no table costs the switch nothing.
#include "platform/toolkit/xa_gid.h"
#include "platform/toolkit/xa_pgcommit.h"
#include "sqlrt_int.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace sqlrt {
namespace {

std::string gidPrefix(const Connection &c) {
    return "kova:" + c.region + ":";
}

// Its length, without building it: every branch's start checks the id against it.
size_t gidPrefixLength(const Connection &c) {
    return sizeof "kova:" - 1 + c.region.size() + 1;
}

bool gidOf(const Connection &c, const XID *xid, std::string *gid) {
    return xagid::format(gidPrefix(c), xid, gid);
}

bool xidOf(const Connection &c, const std::string &gid, XID *xid) {
    return xagid::parse(gidPrefix(c), gid, xid);
}

bool sameXid(const XID &a, const XID *b) {
    return xagid::same(a, b);
}

// The connection is gone: forget it, so the next branch or open makes a new one.
int lost(Connection &c) {
    dropConnection(c);
    return XAER_RMFAIL;
}

// Takes the result of an ending command and compares its tag; false when anything else came back.
bool endWith(PGresult *res, const char *tag, std::string *state = nullptr) {
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(res), tag) == 0;
    if (state != nullptr) {
        const char *s = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        *state = s != nullptr ? s : "";
    }
    PQclear(res);
    return ok;
}

// After the command that ended the branch: the layer's transaction state ends, and a connection that was
// lost on the way is forgotten. Returns rc, or XAER_RMFAIL for a lost connection when lostAnswers.
int finishBranch(Connection &c, int rc, bool lostAnswers) {
    endApart();
    bool gone = PQstatus(c.pg) == CONNECTION_BAD;
    endTransaction(c);
    if (!gone) return rc;
    int lostRc = lost(c);
    return lostAnswers ? lostRc : rc;
}

// The last result of the statement sent, as PQexec gives it.
PGresult *lastResult(PGconn *pg) {
    PGresult *last = nullptr;
    while (PGresult *r = PQgetResult(pg)) {
        if (last != nullptr) PQclear(last);
        last = r;
        if (PQstatus(pg) == CONNECTION_BAD) break;
    }
    return last;
}

// A statement of the layer's own sent without waiting for it; false when it could not be sent.
bool sendSimple(Connection &c, const std::string &sql, Connection::Async::Verb verb, const std::string &gid) {
    ++sentCounter();
    if (PQsendQuery(c.pg, sql.c_str()) != 1) return false;
    c.async.running = verb;
    c.async.gid = gid;
    return true;
}

int endPhaseTwo(Connection &c, const char *tag, PGresult *res) {
    std::string state;
    if (endWith(res, tag, &state)) return XA_OK;
    if (PQstatus(c.pg) == CONNECTION_BAD) return lost(c);
    return state == "42704" ? XAER_NOTA : XAER_RMERR;
}

int phaseTwo(Connection &c, const XID *xid, const char *verb, bool async = false) {
    std::string gid;
    if (!gidOf(c, xid, &gid)) return XAER_INVAL;
    // COMMIT PREPARED cannot run inside a transaction block: the caller asks again once its branch ended.
    if (c.inTransaction) return XAER_PROTO;
    if (reconnect(c) != XA_OK) return XAER_RMFAIL;
    const std::string tag = std::string(verb) + " PREPARED";
    std::string sql = tag + " '" + gid + "'";
    if (async && sendSimple(c, sql, Connection::Async::Verb::Commit, gid)) return XAER_ASYNC;
    return endPhaseTwo(c, tag.c_str(), async ? nullptr : execSimple(c, sql.c_str()));
}

// After a PREPARE TRANSACTION whose answer was lost: the branch rolled back on a new session if the server
// prepared it; XAER_RMFAIL while no session can be made (recovery finds it then).
int undoLostPrepare(Connection &c, const std::string &gid) {
    for (xapg::LookUpTries tries; tries.next();) {
        if (reconnect(c) != XA_OK) continue;
        const std::string sql = "ROLLBACK PREPARED '" + gid + "'";
        std::string state;
        if (endWith(execSimple(c, sql.c_str()), "ROLLBACK PREPARED", &state) || state == "42704")
            return XA_RBROLLBACK;
    }
    return XAER_RMFAIL;
}

// The one-phase commit of a branch that wrote: Unknown is XA_HEURHAZ.
int commitWrites(Connection &c) {
    const xapg::Commit outcome = commitOnePhase(c).outcome;
    return outcome == xapg::Commit::Done         ? XA_OK
           : outcome == xapg::Commit::RolledBack ? XA_RBROLLBACK
                                                 : XA_HEURHAZ;
}

// A session lost since the last branch (the server ended it, or restarted) is made again as the next branch
// begins, before its first statement, so that only the branch that was running when it went is lost with
// it. While no session can be made the branch begins without one: its statements fail, and it commits or
// rolls back with nothing to do.
void openForBranch(Connection &c) {
    c.unopened = reconnect(c) != XA_OK;
}

void beginBranch(Connection &c, const XID *xid) {
    // An implicit local transaction that statements outside a branch began is taken over by the branch;
    // else the branch's first statement begins one.
    c.branch = true;
    c.xid = *xid;
    c.associated = true;
}

int xaOpen(char *info, int rmid, long) {
    openApart(info);
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    c.registers = true;
    c.rmid = rmid;
    const std::string next = info != nullptr ? info : "";
    // An open with another string names another database: the session of the last one does not serve it.
    const bool same = next == c.openInfo;
    if (!c.openInfo.empty()) explicit_bzero(c.openInfo.data(), c.openInfo.size());
    c.openInfo = next;
    c.instance = false;
    // An administration tool's connection is not the one the open string names.
    if (c.pg != nullptr && same && !c.admin && !sessionGone(c)) {
        c.unopened = false;
        return XA_OK;
    }
    // A session the open replaces is closed, not lost: the watcher hears nothing of it, and a failed connect
    // to the new string is told. One the server ended is a loss.
    if (c.pg != nullptr) dropConnection(c, sessionGone(c));
    // Opened again after a lost session: the region tells of the loss once, not at each try.
    const int rc = connect(c, c.openInfo.c_str(), c.sessionLost);
    c.unopened = rc != XA_OK;
    return rc;
}

int xaClose(char *, int, long) {
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (c.pg == nullptr) {
        // Closed after its session was lost: the next open is a new start, and its failure is told.
        c.sessionLost = false;
        c.registers = false;
        return XA_OK;
    }
    if (c.branch) return XAER_PROTO;
    c.registers = false;
    closeApart();
    if (c.inTransaction) {
        PQclear(execSimple(c, "ROLLBACK"));
    }
    dropConnection(c, false);
    if (!c.openInfo.empty()) explicit_bzero(c.openInfo.data(), c.openInfo.size());
    c.openInfo.clear();
    return XA_OK;
}

int xaStart(XID *xid, int, long flags) {
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    const bool fresh = !(flags & (TMJOIN | TMRESUME)) && !c.branch;
    if (fresh) openForBranch(c);
    if (c.pg == nullptr && !fresh) return XAER_RMFAIL;
    // The id is formatted only by a prepare or phase 2; the start checks that it will be valid.
    if (!xagid::fits(gidPrefixLength(c), xid)) return XAER_INVAL;
    if (flags & (TMJOIN | TMRESUME)) {
        if (!c.branch || !sameXid(c.xid, xid)) return XAER_NOTA;
        c.associated = true;
        return XA_OK;
    }
    if (c.branch) return XAER_PROTO;
    beginBranch(c, xid);
    return XA_OK;
}

int xaEnd(XID *xid, int, long flags) {
    // What was written apart stays, whatever the branch's end.
    endApart();
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (!c.branch || xid == nullptr || !sameXid(c.xid, xid)) return XAER_NOTA;
    c.associated = false;
    if (flags & TMFAIL) {
        c.doomed = true;
        return XA_RBROLLBACK;
    }
    return XA_OK;
}

// Whether the branch changed anything: the layer's own tracking, checked with the server only when the
// branch ran statements the layer cannot classify.
bool branchWrote(Connection &c) {
    if (c.wrote) return true;
    if (!c.unknownEffect) return false;
    PGresult *res = execSimple(c, "SELECT pg_current_xact_id_if_assigned() IS NOT NULL");
    bool wrote = PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1 ||
                 std::strcmp(PQgetvalue(res, 0, 0), "f") != 0;
    PQclear(res);
    return wrote;
}

// The end of a PREPARE TRANSACTION, given its result.
int endPrepare(Connection &c, const std::string &gid, PGresult *res) {
    const int rc = endWith(res, "PREPARE TRANSACTION") ? XA_OK : XA_RBROLLBACK;
    if (rc != XA_OK && PQstatus(c.pg) == CONNECTION_BAD) {
        // The answer was lost: a branch the server did prepare would keep its locks until recovery.
        dropConnection(c);
        return undoLostPrepare(c, gid);
    }
    return finishBranch(c, rc, false);
}

// An answer given to a TMASYNC call: held under a new handle for xa_complete. XAER_ASYNC from the call
// itself says its statement was sent and is held when taken.
int handOut(Connection &c, int rc) {
    c.async.handle = c.async.handle == INT32_MAX ? 1 : c.async.handle + 1;
    c.async.held = rc != XAER_ASYNC;
    c.async.rc = rc;
    return c.async.handle;
}

int prepare(Connection &c, XID *xid, bool async) {
    if (!c.branch || xid == nullptr || !sameXid(c.xid, xid)) return XAER_NOTA;
    std::string gid;
    if (!gidOf(c, xid, &gid)) return XAER_INVAL;
    int rc;
    if (c.doomed) {
        if (c.inTransaction) PQclear(execSimple(c, "ROLLBACK"));
        rc = XA_RBROLLBACK;
    } else if (!c.inTransaction) {
        rc = XA_RDONLY;
    } else if (!branchWrote(c)) {
        rc = endWith(execOwn(c, Own::Commit), "COMMIT") ? XA_RDONLY : XA_RBROLLBACK;
    } else {
        std::string sql = "PREPARE TRANSACTION '" + gid + "'";
        if (async && sendSimple(c, sql, Connection::Async::Verb::Prepare, gid)) return XAER_ASYNC;
        return endPrepare(c, gid, async ? nullptr : execSimple(c, sql.c_str()));
    }
    return finishBranch(c, rc, false);
}

int xaPrepare(XID *xid, int, long flags) {
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (!(flags & TMASYNC)) return prepare(c, xid, false);
    return handOut(c, prepare(c, xid, true));
}

int xaCommit(XID *xid, int, long flags) {
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (c.pg == nullptr && !(c.branch && !c.inTransaction)) return XAER_RMFAIL;
    if (!(flags & TMONEPHASE)) {
        if (!(flags & TMASYNC)) return phaseTwo(c, xid, "COMMIT");
        return handOut(c, phaseTwo(c, xid, "COMMIT", true));
    }
    if (flags & TMASYNC) return XAER_INVAL; // a one-phase commit is not run apart
    if (!c.branch || xid == nullptr || !sameXid(c.xid, xid)) return XAER_NOTA;
    int rc;
    if (c.doomed) {
        if (c.inTransaction && !sessionGone(c)) PQclear(execSimple(c, "ROLLBACK"));
        rc = XA_RBROLLBACK;
    } else if (!c.inTransaction) {
        rc = XA_OK;
    } else if (!branchWrote(c)) {
        // A COMMIT of reads whose answer was lost changed nothing either way.
        rc = endWith(execOwn(c, Own::Commit), "COMMIT") || PQstatus(c.pg) == CONNECTION_BAD ? XA_OK
                                                                                            : XA_RBROLLBACK;
    } else {
        rc = commitWrites(c);
    }
    return finishBranch(c, rc, false);
}

int xaRollback(XID *xid, int, long) {
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (c.pg == nullptr && !(c.branch && !c.inTransaction)) return XAER_RMFAIL;
    if (c.branch && xid != nullptr && sameXid(c.xid, xid)) {
        // A session that is gone took its transaction with it: that is the rollback.
        bool ok = !c.inTransaction || endWith(execSimple(c, "ROLLBACK"), "ROLLBACK") ||
                  PQstatus(c.pg) == CONNECTION_BAD;
        return finishBranch(c, ok ? XA_OK : XAER_RMERR, false);
    }
    return phaseTwo(c, xid, "ROLLBACK");
}

int xaRecover(XID *xids, long count, int, long flags) {
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (count < 0 || (xids == nullptr && count > 0)) return XAER_INVAL;
    if ((flags & TMSTARTRSCAN) && !c.inTransaction && reconnect(c) != XA_OK) return XAER_RMFAIL;
    if (c.pg == nullptr) return XAER_RMFAIL;
    if (flags & TMSTARTRSCAN) {
        c.recovered.clear();
        c.recoverNext = 0;
        // The region's name is a parameter of the pattern ('_' would be a wildcard there).
        std::string pattern = "kova:";
        for (char ch : c.region) {
            if (ch == '_') pattern += '\\';
            pattern += ch;
        }
        pattern += ":%";
        const char *values[1] = {pattern.c_str()};
        ++sentCounter();
        PGresult *res = PQexecParams(c.pg,
                                     "SELECT gid FROM pg_catalog.pg_prepared_xacts WHERE database = "
                                     "pg_catalog.current_database() AND gid LIKE $1 ORDER BY prepared",
                                     1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            PQclear(res);
            return PQstatus(c.pg) == CONNECTION_BAD ? lost(c) : XAER_RMERR;
        }
        for (int r = 0; r < PQntuples(res); ++r)
            c.recovered.emplace_back(PQgetvalue(res, r, 0));
        PQclear(res);
    }
    long n = 0;
    while (n < count && c.recoverNext < c.recovered.size()) {
        if (xidOf(c, c.recovered[c.recoverNext++], &xids[n])) ++n;
    }
    if (flags & TMENDRSCAN) {
        c.recovered.clear();
        c.recoverNext = 0;
    }
    return int(n);
}

int xaForget(XID *, int, long) {
    return XA_OK; // no heuristic outcomes are kept
}

int xaComplete(int *handle, int *retval, int, long) {
    Connection &c = connection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    settleAsync(c);
    if (handle == nullptr || retval == nullptr || !c.async.held || *handle != c.async.handle)
        return XAER_INVAL;
    c.async.held = false;
    *retval = c.async.rc;
    return XA_OK;
}

xa_switch_t kSwitch = {"kova_postgresql",
                       TMREGISTER | TMNOMIGRATE | TMUSEASYNC,
                       0,
                       xaOpen,
                       xaClose,
                       xaStart,
                       xaEnd,
                       xaRollback,
                       xaPrepare,
                       xaCommit,
                       xaRecover,
                       xaForget,
                       xaComplete};

} // namespace

bool joinBranch(Connection &c, std::unique_lock<ombrix::WordMutex> &lock, SqlRt_Sqlca *ca) {
    const int rmid = c.rmid;
    XID xid;
    lock.unlock();
    // Not under the connection's mutex: under single association the call waits for another thread's
    // association to end, whose xa_end takes the mutex.
    const int rc = ax_reg(rmid, &xid, TMNOFLAGS);
    lock.lock();
    settleAsync(c);
    if (rc == TM_OK && xid.formatID == -1) return true; // no transaction: the work runs outside any branch
    if (rc < 0) {
        if (ca == nullptr) return false;
        if (rc == TMER_PROTO)
            setCode(ca, -25402, "25P02", "the unit of work is ending: transaction must roll back");
        else
            setCode(ca, -3114, "08003", "not connected to the database");
        return false;
    }
    if (c.branch) {
        if (sameXid(c.xid, &xid)) {
            c.associated = true;
            return true;
        }
        if (ca != nullptr)
            setCode(ca, -2089, "25000", "the connection belongs to another transaction branch");
        return false;
    }
    if (rc == TM_OK) openForBranch(c);
    beginBranch(c, &xid);
    // A branch the switch knew before (joined or resumed) whose state went with a lost session: what it ran
    // is lost, so it can only roll back. An id the server could not take dooms it too.
    if (rc != TM_OK || !xagid::fits(gidPrefixLength(c), &xid)) c.doomed = true;
    return true;
}

void settleRunning(Connection &c) {
    using Verb = Connection::Async::Verb;
    const Verb verb = c.async.running;
    c.async.running = Verb::None;
    PGresult *res = lastResult(c.pg);
    c.async.rc =
        verb == Verb::Prepare ? endPrepare(c, c.async.gid, res) : endPhaseTwo(c, "COMMIT PREPARED", res);
    c.async.held = true;
}

OnePhase commitOnePhase(Connection &c) {
    const xapg::CommitAnswer a =
        xapg::commitWithId(c.pg, ownName(Own::TransactionId), ownName(Own::Commit), &sentCounter());
    // A session that ended before the answer is forgotten at once, though libpq may still call it open (an
    // immediate stop's warning came first): its loss is the answer's reason, and the watcher hears of it now.
    const bool lost = a.ended || PQstatus(c.pg) == CONNECTION_BAD;
    if (a.outcome != xapg::Commit::Unknown || a.id.empty()) {
        if (lost) dropConnection(c);
        return {a.outcome, lost, a.state, a.message};
    }
    dropConnection(c);
    const xapg::Commit outcome = xapg::lookUp(
        a, [&] { return reconnect(c) == XA_OK ? c.pg : nullptr; }, &sentCounter());
    return {outcome, true, "", ""};
}

xapg::Commit commitAnswered(Connection &c, SqlRt_Sqlca *ca, bool keepOwnRows) {
    const OnePhase a = commitOnePhase(c);
    if (a.outcome == xapg::Commit::Unknown)
        setCode(ca, -3113, QOLM_STATE_UNKNOWN,
                "the session was lost during COMMIT; whether the transaction committed is not known");
    else if (a.outcome == xapg::Commit::RolledBack && !a.state.empty())
        setCode(ca, sqlCodeOf(a.state.c_str()), a.state.c_str(), a.message.c_str());
    else if (a.outcome == xapg::Commit::RolledBack && a.lost)
        setCode(ca, -3113, "08006", "the session was lost during COMMIT; the transaction rolled back");
    else if (a.outcome == xapg::Commit::RolledBack)
        setCode(ca, -25402, "25P02", "transaction rolled back");
    endTransaction(c, keepOwnRows);
    return a.outcome;
}

} // namespace sqlrt

SQLRT_EXPORT xa_switch_t *KOVA_XA_Init(void) {
    return &sqlrt::kSwitch;
}
