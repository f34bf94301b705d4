// The one-phase commit with the transaction's id in one send (xapg::commitWithId) on the private cluster: a
// transaction that wrote commits; one that failed before, whose id statement then fails too, and one whose id
// statement alone fails roll back (the skipped COMMIT's block ended by a ROLLBACK), the session left idle.
#include "platform/toolkit/xa_pgcommit.h"
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"

#include <libpq-fe.h>

namespace {

struct Session {
    PGconn *pg = PQconnectdb(kovatest::pgConnInfo().c_str());
    ~Session() { PQfinish(pg); }
    bool run(const char *sql) {
        PGresult *r = PQexec(pg, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    }
    bool prepare(const char *name, const char *sql) {
        PGresult *r = PQprepare(pg, name, sql, 0, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }
    std::string one(const char *sql) {
        PGresult *r = PQexec(pg, sql);
        const std::string v =
            PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "?";
        PQclear(r);
        return v;
    }
};

struct Case {
    const char *name;
    const char *idQuery; // the statement prepared as the id's
    bool failFirst;      // a statement of the transaction fails before the commit
    xapg::Commit outcome;
    const char *rows; // rows of the table afterwards
    uint64_t sent;    // statements counted
};

} // namespace

TEST(SqlRtPgCommit, TheOutcomeOfEachCommitAndTheSessionLeftIdle) {
    const Case cases[] = {
        {"committed", xapg::kIdQuery, false, xapg::Commit::Done, "1", 2},
        {"failed before", xapg::kIdQuery, true, xapg::Commit::RolledBack, "0", 3},
        {"id statement fails", "SELECT 1 / (random() > 2)::int, 0", false, xapg::Commit::RolledBack, "0", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_EQ(PQstatus(s.pg), CONNECTION_OK);
        ASSERT_TRUE(s.run("CREATE TEMP TABLE pgcommit (k int)"));
        ASSERT_TRUE(s.prepare("id", c.idQuery));
        ASSERT_TRUE(s.prepare("commit", "COMMIT"));
        ASSERT_TRUE(s.run("BEGIN"));
        ASSERT_TRUE(s.run("INSERT INTO pgcommit VALUES (1)"));
        if (c.failFirst) {
            ASSERT_FALSE(s.run("SELECT 1 / 0"));
        }
        uint64_t sent = 0;
        const xapg::CommitAnswer a = xapg::commitWithId(s.pg, "id", "commit", &sent);
        EXPECT_EQ(a.outcome, c.outcome);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(PQpipelineStatus(s.pg), PQ_PIPELINE_OFF);
        EXPECT_EQ(PQtransactionStatus(s.pg), PQTRANS_IDLE);
        EXPECT_EQ(s.one("SELECT count(*) FROM pgcommit"), c.rows);
    }
}
