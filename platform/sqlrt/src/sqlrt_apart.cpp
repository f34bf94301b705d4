// The connection apart from the branch: what a backend writes that no backout may take (a non-recoverable
// file's records) runs there, each statement in a transaction of its own. The two connections of one process
// serve one task, so neither may wait for a row lock the other holds: the task would wait for itself.
#include "sqlrt_int.h"

#include <poll.h>

#include <cerrno>
#include <string.h>
#include <string>

namespace sqlrt {
namespace {

// A statement that waits this long for its result asks whether it waits for itself.
constexpr int kLockLookMilliseconds = 100;

Connection &makeApart() {
    static Connection c;
    c.apart = true;
    return c;
}

// Whether the process's other connection holds the lock c's running statement waits for. Only a connection
// with an open transaction can hold one; one busy on another thread (the transaction manager's) is not asked.
bool heldByOther(Connection &c) {
    Connection &other = c.apart ? connection() : apartConnection();
    if (!other.mutex.try_lock()) return false;
    std::lock_guard<ombrix::WordMutex> lock(other.mutex, std::adopt_lock);
    if (other.pg == nullptr || !other.inTransaction || other.doomed ||
        PQpipelineStatus(other.pg) != PQ_PIPELINE_OFF)
        return false;
    const std::string pid = std::to_string(PQbackendPID(c.pg));
    const char *values[1] = {pid.c_str()};
    ++sentCounter();
    PGresult *res = PQexecParams(other.pg,
                                 "SELECT pg_catalog.pg_backend_pid() = ANY "
                                 "(pg_catalog.pg_blocking_pids($1::pg_catalog.int4))",
                                 1, nullptr, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    const bool held = ok && PQgetvalue(res, 0, 0)[0] == 't';
    if (!ok) other.doomed = true; // the failed look aborted its transaction
    PQclear(res);
    return held;
}

} // namespace

Connection &apartConnection() {
    static Connection &c = makeApart();
    return c;
}

PGresult *awaitResult(Connection &c) {
    PGconn *pg = c.pg;
    while (PQisBusy(pg) == 1) {
        pollfd p{PQsocket(pg), POLLIN, 0};
        const int n = poll(&p, 1, kLockLookMilliseconds);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break; // libpq's own wait answers
        if (n == 0) {
            if (!c.heldByOther && heldByOther(c) && c.cancel != nullptr) {
                char err[256];
                c.heldByOther = PQcancel(c.cancel, err, sizeof err) == 1;
            }
            continue;
        }
        if (PQconsumeInput(pg) != 1) break;
    }
    PGresult *last = nullptr;
    while (PGresult *r = PQgetResult(pg)) {
        if (last != nullptr) PQclear(last);
        last = r;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC || PQstatus(pg) == CONNECTION_BAD) break;
    }
    return last;
}

void settleApart(Connection &c, SqlRt_Sqlca *ca, bool all) {
    if (!c.inTransaction) {
        c.doomed = false; // a statement without a transaction took its failure with it
        return;
    }
    if (!c.doomed && !all)
        for (const auto &[k, cur] : c.cursors)
            if (cur.open && cur.holds) return;
    if (!c.doomed) {
        // A commit whose answer was lost is answered by its outcome, looked up; one that rolled back under
        // an answer of the statement's own keeps that answer.
        SqlRt_Sqlca answer{};
        const xapg::Commit outcome = commitAnswered(c, &answer, !all);
        answer.RowsProcessed = ca->RowsProcessed;
        if (outcome == xapg::Commit::Unknown)
            *ca = answer;
        else if (outcome == xapg::Commit::RolledBack && ca->SqlCode == 0)
            setCode(ca, -2091, "40000", "the statement's transaction did not commit");
        return;
    }
    PQclear(execSimple(c, "ROLLBACK"));
    // Rows a buffered read fetched without a transaction stay the caller's, unless the branch ends.
    endTransaction(c, !all);
    if (PQstatus(c.pg) == CONNECTION_BAD) dropConnection(c);
}

void endApart() {
    Connection &c = apartConnection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    if (c.pg == nullptr || !c.inTransaction) return;
    SqlRt_Sqlca ca{};
    settleApart(c, &ca, true);
}

void openApart(const char *info) {
    Connection &c = apartConnection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    const std::string next = info != nullptr ? info : "";
    // An open with another string names another database: a session the last one left must not serve it.
    if (c.pg != nullptr && c.openInfo != next) {
        if (c.inTransaction) PQclear(execSimple(c, "ROLLBACK"));
        dropConnection(c, false);
    }
    if (!c.openInfo.empty()) explicit_bzero(c.openInfo.data(), c.openInfo.size());
    c.openInfo = next;
}

void closeApart() {
    Connection &c = apartConnection();
    std::lock_guard<ombrix::WordMutex> lock(c.mutex);
    if (c.pg != nullptr) {
        if (c.inTransaction) PQclear(execSimple(c, "ROLLBACK"));
        dropConnection(c, false);
    }
    if (!c.openInfo.empty()) explicit_bzero(c.openInfo.data(), c.openInfo.size());
    c.openInfo.clear();
}

} // namespace sqlrt
