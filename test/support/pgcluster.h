// The private PostgreSQL cluster a database test or benchmark runs against (scripts/pgcluster.sh). Under
// CTest the fixture "kova_pgcluster" has started it; the shuffled run starts one and names it in
// KOVA_PGCLUSTER; a program run by hand with neither starts its own and stops it when it exits.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

namespace kovatest {

// The libpq connection string of the tests' cluster (fsync off). Starts a cluster of the program's own when
// none is running; exits the program with a message when none can be started.
const std::string &pgConnInfo();

// A cluster of the test's own while it lives (fsync off, scripts/pgcluster.sh into a state directory of its
// own), named by pgConnInfo(), pgEnvironment() and the other helpers here in the tests' cluster's place and
// by KOVA_PGCLUSTER to the test's child processes: for a test that crashes or stops its database server,
// which must not disturb tests that share the tests' cluster. Stopped and removed at its end.
// With a standby, a primary and a synchronous standby (scripts/pgcluster.sh start-pair), or such a pair that
// patroni manages and fails over by itself (start-patroni), named by a connection string of both hosts for
// the one that takes writes. With durable, fsync on, for a benchmark whose regions' database work must be
// as durable as the bare side's.
enum class PgStandby { None, Pair, Patroni };
class PgPrivateCluster {
  public:
    explicit PgPrivateCluster(PgStandby standby = PgStandby::None, bool durable = false);
    ~PgPrivateCluster();
    PgPrivateCluster(const PgPrivateCluster &) = delete;
    PgPrivateCluster &operator=(const PgPrivateCluster &) = delete;
    // An immediate stop of the server, as at its crash (the data stays); its start again on the same socket.
    bool halt();
    bool resume();
    // Of a pair: kill -9 of the primary's postmaster (of patroni's, with its manager), as the loss of its
    // machine; the standby's promotion (patroni's promotes by itself).
    bool killPrimary();
    bool promote();

  private:
    struct Own;
    std::unique_ptr<Own> own_;
    std::string savedState_, savedEnv_;
    bool hadEnv_ = false;
};

// Whether patroni and etcd are installed (scripts/install-deps.sh patroni), for PgStandby::Patroni.
bool pgPatroniInstalled();

// For a commit lost in a crash of the server, on a PgPrivateCluster: pgCloseForCrash() stops autovacuum and
// closes the database kova to new sessions (before the branch writes: the commit of the change would put the
// branch's records in the log). pgCrashAndReuseId(application), once the session of that application name
// sleeps in its COMMIT (a deferred trigger's pg_sleep, before anything of its transaction reached the log),
// kills its server process, which restarts the server and hands out again the ids after the last one the log
// kept; a transaction of the database postgres takes the next one and commits, and kova takes sessions again.
// Answers the sleeping session's id when it was the one handed out again, else "".
// pgFailOverAndReuseId(application) does the same on a PgPrivateCluster with a standby: the primary is killed
// and the standby, which never had the sleeping session's records, promoted in its place.
bool pgCloseForCrash();
std::string pgCrashAndReuseId(const std::string &application);
std::string pgFailOverAndReuseId(const std::string &application);

// The server log of that cluster (every statement is logged when the test's session asks for it).
std::string pgServerLog();

// The password file (libpq's PGPASSFILE format) of the role kova_pw, the one login of the tests' cluster that
// needs a password.
std::string pgPasswordFile();

// A cluster of the calling program's own with fsync on, for benchmarks; stopped when the program exits.
const std::string &pgBenchConnInfo();
// Points this process's libpq environment (pgEnvironment's variables) at conninfo's cluster, for a region it
// starts; returns the database's name ("kova" when conninfo names none).
std::string pgExportEnvironment(const std::string &conninfo);

// Runs one SQL text on a fresh connection to conninfo; returns its output (rows unaligned, tuples only), or
// "ERROR: ..." when it failed (a lock wait ends with one after two minutes). For set-up and checks from
// outside the layer under test.
std::string pgQuery(const std::string &conninfo, const std::string &sql);
// A session of another client of the tests' cluster that runs lock (a LOCK TABLE, a SELECT ... FOR ...) in a
// transaction of its own and holds what it took until release() or its end.
class PgLockHolder {
  public:
    explicit PgLockHolder(const std::string &lock);
    ~PgLockHolder() { release(); }
    PgLockHolder(const PgLockHolder &) = delete;
    PgLockHolder &operator=(const PgLockHolder &) = delete;
    bool held() const { return held_; }
    // The rows a SELECT locked.
    int rows() const { return rows_; }
    void release();

  private:
    pg_conn *conn_;
    bool held_ = false;
    int rows_ = 0;
};

// A cluster (the tests' by default) as the libpq environment (PGHOST, PGPORT, PGUSER, PGDATABASE, and
// PGTARGETSESSIONATTRS for a pair) a started region and the structured file server's tools read.
std::vector<std::pair<std::string, std::string>> pgEnvironment(const std::string &conninfo = pgConnInfo());
// Drops the queue files (temporary-storage, transient-data and local-queue files) that the making of region
// put on the structured file server server, first rolling back the branches the region left prepared there.
void pgDropQueueFiles(const std::string &server, const std::string &region);
// Drops the queue tables that the making of region on the relational backend put into the cluster.
void pgDropQueueTables(const std::string &region);
// The XA open string by which a region on the relational backend reaches the tests' cluster (its XA
// definition: xaStanza of stanzas.h with the SQL runtime's switch load file).
std::string pgXAOpen(const std::string &region);
// What a region on the relational backend leaves in the cluster, removed: its prepared branches, its tables.
void pgEndRegion(const std::string &region);
// The arguments after kova -r REGION that put a region made with --relational on the tests' cluster.
std::vector<std::string> pgRegionArgs();
// The database of the tests' cluster (its connection string's dbname, "kova" when it names none).
std::string pgDatabase();

} // namespace kovatest
