// The one-phase commit of a PostgreSQL branch that wrote, for the resource managers on PostgreSQL (the SQL
// runtime and the structured file server's client): the transaction's id is asked for first in the same round
// trip, and a flush request after it makes the server send it before it runs the COMMIT (the three go in one
// send, where a sync of the id's own would take a second). When the COMMIT's answer is lost with the session,
// a transaction without an id changed nothing, one whose id never came was never committed (on a local socket
// what the server sent stays there to read), and the outcome of any other is looked up on a new session with
// pg_xact_status. A server that restarted after a crash (or an immediate stop) hands out again the ids its
// recovery never saw: the status of such an id is another transaction's, so the look-up first asks whether
// the server recovered since the id was given, and whether its recovery saw the id. So does a standby
// promoted in the primary's place for the ids whose records never reached it: the id comes with the timeline
// of the server's log, and on another timeline only an id's abort is its own.
#pragma once

#include "platform/toolkit/pg_session.h"

#include <libpq-fe.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace xapg {

enum class Commit { Done, RolledBack, Unknown };

// The timeline of the server's log (a promotion begins a new one), as a statement's expression.
#define XAPG_TIMELINE                                                                                        \
    "pg_catalog.substr(pg_catalog.pg_walfile_name(pg_catalog.pg_current_wal_insert_lsn()), 1, 8)"

// The statement the id comes from, prepared on the session: the id, the server's clock when it gave it, and
// the timeline.
constexpr const char *kIdQuery = "SELECT pg_catalog.pg_current_xact_id_if_assigned(), "
                                 "EXTRACT(EPOCH FROM pg_catalog.statement_timestamp()), " XAPG_TIMELINE;

struct CommitAnswer {
    Commit outcome = Commit::Unknown;
    std::string id;             // the transaction's id, when the outcome must be looked up
    std::string at;             // the server's clock (seconds of the epoch) when it gave the id
    std::string timeline;       // the timeline of the server's log then
    std::string state, message; // the server's refusal of the COMMIT, when it answered with one
    bool ended = false;         // the session ended before the answer (libpq may still call it open)
};

// An error that ends the session (the server shuts down or ends it) says nothing sure of a COMMIT it answers:
// the server may end a session that has committed before its answer was sent.
inline bool ending(const PGresult *r) {
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state != nullptr && (std::strncmp(state, "57", 2) == 0 || std::strncmp(state, "08", 2) == 0);
}

// Commits the open transaction of pg; idQuery and commit name statements prepared on the session (the id
// query is kIdQuery). Each pipeline statement counts in sent.
inline CommitAnswer commitWithId(PGconn *pg, const char *idQuery, const char *commit, uint64_t *sent) {
    *sent += 2;
    bool ok = PQenterPipelineMode(pg) == 1;
    ok = ok && PQsendQueryPrepared(pg, idQuery, 0, nullptr, nullptr, nullptr, 0) == 1;
    ok = ok && PQsendFlushRequest(pg) == 1;
    ok = ok && PQsendQueryPrepared(pg, commit, 0, nullptr, nullptr, nullptr, 0) == 1;
    ok = ok && PQpipelineSync(pg) == 1;
    bool answered = false, committed = false, skipped = false;
    // The id's row, kept until the end: its values are copied only when the outcome must be looked up.
    struct Kept {
        PGresult *row = nullptr;
        ~Kept() { PQclear(row); }
    } id;
    std::string state, message;
    pgsession::PipelineResults pipeline(pg);
    for (int results = 0, synced = 0; ok && !synced;) {
        PGresult *r = pipeline.next();
        if (r == nullptr) {
            if (pipeline.ended()) break;
            continue;
        }
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_PIPELINE_SYNC) {
            synced = 1;
        } else if (results++ == 0) {
            if (st == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) == 3) {
                id.row = r;
                continue;
            }
        } else if (st == PGRES_PIPELINE_ABORTED) {
            // The id's statement failed, so the server skipped the COMMIT: the transaction can only roll
            // back.
            skipped = true;
        } else if (PQstatus(pg) != CONNECTION_BAD && !ending(r)) {
            // The server answers COMMIT of an aborted transaction with the tag "ROLLBACK" and no error.
            answered = true;
            committed = st == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(r), "COMMIT") == 0;
            const char *s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            if (s != nullptr) state = s;
            if (m != nullptr) message = m;
        }
        PQclear(r);
    }
    CommitAnswer a;
    a.ended = pipeline.ended() || PQstatus(pg) == CONNECTION_BAD;
    if (!a.ended) {
        PQexitPipelineMode(pg);
        if (skipped) {
            // The failed transaction block ends here; lost with the session, it ends with it.
            ++*sent;
            PQclear(PQexec(pg, "ROLLBACK"));
            a.outcome = Commit::RolledBack;
            return a;
        }
        if (answered) {
            a.outcome = committed ? Commit::Done : Commit::RolledBack;
            a.state = state;
            a.message = message;
            return a;
        }
    } else if (skipped) {
        a.outcome = Commit::RolledBack;
        return a;
    }
    if (id.row != nullptr && (PQgetisnull(id.row, 0, 0) || *PQgetvalue(id.row, 0, 0) == '\0')) {
        a.outcome = Commit::Done;
    } else if (id.row == nullptr) {
        const char *host = PQhost(pg);
        a.outcome = host != nullptr && host[0] == '/' ? Commit::RolledBack : Commit::Unknown;
    } else {
        a.id = PQgetvalue(id.row, 0, 0);
        a.at = PQgetvalue(id.row, 0, 1);
        a.timeline = PQgetvalue(id.row, 0, 2);
    }
    return a;
}

// What the server's life since the id was given says of its status: nothing changed it (no recovery since),
// the recovery saw the id (its status is the transaction's own), the recovery never saw it (nothing of the
// transaction was kept: the id may now be another's), the server's log is on another timeline (a standby
// promoted since: the id may be another's unless the standby had its records), it cannot be told, or the
// question failed (the server is away).
enum class Life { Steady, Seen, Unseen, Unsure, Promoted, Unasked };

// The statistics' reset time is set anew by each recovery after a crash or an immediate stop (and by an
// explicit reset, which leaves the answer unsure at worst). The recovery ends with a checkpoint of the
// shutdown kind (its redo point is itself) whose next id is the first one the new life hands out: while it
// is the last checkpoint, an id below it was seen by the recovery.
inline Life lifeSince(PGconn *pg, const CommitAnswer &a, uint64_t *sent) {
    auto ask = [&](const char *sql, int n, const char *const *values) {
        ++*sent;
        PGresult *res = PQexecParams(pg, sql, n, nullptr, values, nullptr, nullptr, 0);
        const std::string v =
            PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 && !PQgetisnull(res, 0, 0)
                ? PQgetvalue(res, 0, 0)
                : "";
        PQclear(res);
        return v;
    };
    const std::string timeline = ask("SELECT " XAPG_TIMELINE, 0, nullptr);
    if (timeline.empty()) return Life::Unasked;
    if (timeline != a.timeline) return Life::Promoted;
    const char *at[1] = {a.at.c_str()};
    const std::string steady =
        ask("SELECT s.stats_reset IS NULL OR EXTRACT(EPOCH FROM s.stats_reset) < $1::pg_catalog.numeric"
            " FROM pg_catalog.pg_stat_bgwriter s",
            1, at);
    if (steady == "t") return Life::Steady;
    if (steady.empty()) return Life::Unsure;
    const char *id[1] = {a.id.c_str()};
    const std::string seen =
        ask("SELECT CASE WHEN k.redo_lsn = k.checkpoint_lsn AND"
            " k.checkpoint_time >= pg_catalog.date_trunc('second', s.stats_reset) THEN"
            " $1::pg_catalog.xid8 < ((pg_catalog.split_part(k.next_xid, ':', 1)::int8 << 32) +"
            " pg_catalog.split_part(k.next_xid, ':', 2)::int8)::text::pg_catalog.xid8 END"
            " FROM pg_catalog.pg_control_checkpoint() k, pg_catalog.pg_stat_bgwriter s",
            1, id);
    return seen == "t" ? Life::Seen : seen == "f" ? Life::Unseen : Life::Unsure;
}

// The outcome of the transaction of answer a asked on a new session pg: Done, RolledBack, or Unknown while
// it is still in progress (a session whose connection broke may still be committing it), the question
// failed or the status cannot be told the transaction's own (hazard then true: asking again will not tell).
inline Commit outcomeOf(PGconn *pg, const CommitAnswer &a, bool *hazard, uint64_t *sent) {
    *hazard = false;
    const Life life = lifeSince(pg, a, sent);
    if (life == Life::Unseen) return Commit::RolledBack;
    if (life == Life::Unasked) return Commit::Unknown;
    const char *values[1] = {a.id.c_str()};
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
    if (unheard || status == "aborted") return Commit::RolledBack;
    if (status != "committed") return Commit::Unknown;
    if (life != Life::Unsure && life != Life::Promoted) return Commit::Done;
    *hazard = true;
    return Commit::Unknown;
}

// How long a resource manager asks for a lost commit's outcome while the server is away, and how often.
constexpr auto kLookUpLimit = std::chrono::seconds(30);
constexpr unsigned kLookUpPauseMicroseconds = 100000;

// The tries of a look-up: the first at once, then one a pause until the limit has passed since the first,
// however long each took (a session that takes long to make or to answer does not stretch it).
class LookUpTries {
    const std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + kLookUpLimit;
    bool first_ = true;

  public:
    bool next() {
        if (first_) return !(first_ = false);
        if (std::chrono::steady_clock::now() >= until_) return false;
        usleep(kLookUpPauseMicroseconds);
        return true;
    }
};

// The outcome of a commit whose answer was lost, asked for as long as the server needs to come back (up to
// the limit above) on the session session() makes (null while it cannot): Done, RolledBack, or Unknown when
// it stays unknown (the caller's XA_HEURHAZ).
template <class Session> Commit lookUp(const CommitAnswer &a, Session session, uint64_t *sent) {
    for (LookUpTries tries; tries.next();) {
        PGconn *pg = session();
        if (pg == nullptr) continue;
        bool hazard = false;
        const Commit outcome = outcomeOf(pg, a, &hazard, sent);
        if (outcome != Commit::Unknown || hazard) return outcome;
    }
    return Commit::Unknown;
}

} // namespace xapg
