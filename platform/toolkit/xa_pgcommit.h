// The one-phase commit of a PostgreSQL branch that wrote, for the resource managers on PostgreSQL (the SQL
// runtime and the structured file server's client): the transaction's id is asked for first in the same round
// trip and synced on its own, so the server has sent it before it runs the COMMIT. When the COMMIT's answer
// is lost with the session, a transaction without an id changed nothing, one whose id never came was never
// committed (on a local socket what the server sent stays there to read), and the outcome of any other is
// looked up on a new session with pg_xact_status.
#pragma once

#include <libpq-fe.h>

#include <cstring>
#include <string>

namespace xapg {

enum class Commit { Done, RolledBack, Unknown };

struct CommitAnswer {
    Commit outcome = Commit::Unknown;
    std::string id; // the transaction's id, when the outcome must be looked up
};

// An error that ends the session (the server shuts down or ends it) says nothing sure of a COMMIT it answers:
// the server may end a session that has committed before its answer was sent.
inline bool ending(const PGresult *r) {
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state != nullptr && (std::strncmp(state, "57", 2) == 0 || std::strncmp(state, "08", 2) == 0);
}

// Commits the open transaction of pg; idQuery and commit name statements prepared on the session (the id
// query is "SELECT pg_catalog.pg_current_xact_id_if_assigned()"). Each pipeline statement counts in sent.
inline CommitAnswer commitWithId(PGconn *pg, const char *idQuery, const char *commit, uint64_t *sent) {
    *sent += 2;
    bool ok = PQenterPipelineMode(pg) == 1;
    ok = ok && PQsendQueryPrepared(pg, idQuery, 0, nullptr, nullptr, nullptr, 0) == 1;
    ok = ok && PQpipelineSync(pg) == 1;
    ok = ok && PQsendQueryPrepared(pg, commit, 0, nullptr, nullptr, nullptr, 0) == 1;
    ok = ok && PQpipelineSync(pg) == 1;
    bool haveId = false, answered = false, committed = false;
    std::string id;
    for (int syncs = 0; ok && syncs < 2;) {
        PGresult *r = PQgetResult(pg);
        if (r == nullptr) {
            if (PQstatus(pg) == CONNECTION_BAD) break;
            continue;
        }
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_PIPELINE_SYNC) {
            ++syncs;
        } else if (syncs == 0 && st == PGRES_TUPLES_OK && PQntuples(r) == 1) {
            haveId = true;
            id = PQgetisnull(r, 0, 0) ? "" : PQgetvalue(r, 0, 0);
        } else if (syncs == 1 && PQstatus(pg) != CONNECTION_BAD && !ending(r)) {
            // The server answers COMMIT of an aborted transaction with the tag "ROLLBACK" and no error.
            answered = true;
            committed = st == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(r), "COMMIT") == 0;
        }
        PQclear(r);
    }
    CommitAnswer a;
    if (PQstatus(pg) != CONNECTION_BAD) {
        PQexitPipelineMode(pg);
        if (answered) {
            a.outcome = committed ? Commit::Done : Commit::RolledBack;
            return a;
        }
    }
    if (haveId && id.empty()) {
        a.outcome = Commit::Done;
    } else if (!haveId) {
        const char *host = PQhost(pg);
        a.outcome = host != nullptr && host[0] == '/' ? Commit::RolledBack : Commit::Unknown;
    } else {
        a.id = id;
    }
    return a;
}

// The outcome of transaction id asked on a new session pg: Done, RolledBack, or Unknown while it is still in
// progress (a session whose connection broke may still be committing it) or the question failed.
inline Commit outcomeOf(PGconn *pg, const std::string &id, uint64_t *sent) {
    const char *values[1] = {id.c_str()};
    ++*sent;
    PGresult *res = PQexecParams(pg, "SELECT pg_catalog.pg_xact_status($1::pg_catalog.xid8)", 1, nullptr,
                                 values, nullptr, nullptr, 0);
    const std::string status =
        PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 && !PQgetisnull(res, 0, 0)
            ? PQgetvalue(res, 0, 0)
            : "";
    // An id "in the future": the server came back without it (its records never reached the log before an
    // immediate stop), so nothing of the transaction, least of all its commit, was kept.
    const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const bool unheard = state != nullptr && std::strcmp(state, "22023") == 0;
    PQclear(res);
    if (unheard) return Commit::RolledBack;
    return status == "committed" ? Commit::Done : status == "aborted" ? Commit::RolledBack : Commit::Unknown;
}

// How long a resource manager asks for a lost commit's outcome while the server is away, and how often.
constexpr int kLookUpTries = 300;
constexpr unsigned kLookUpPauseMicroseconds = 100000; // 30 s in all

} // namespace xapg
