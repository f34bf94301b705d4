// Finding or starting the private cluster of a test program: the state directory of scripts/pgcluster.sh
// holds the connection string. A cluster this program started is stopped by the process that started it
// (a forked child that exits leaves it alone).
#include "test/support/pgcluster.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#ifndef KOVA_SOURCE_DIR
#error "KOVA_SOURCE_DIR names the source tree (scripts/pgcluster.sh)"
#endif
#ifndef KOVA_PGCLUSTER_DEFAULT
#error "KOVA_PGCLUSTER_DEFAULT names the state directory of the CTest fixture's cluster"
#endif

namespace kovatest {
namespace {

std::string readLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool answers(const std::string &conninfo) {
    return !conninfo.empty() && PQping(conninfo.c_str()) == PQPING_OK;
}

int runScript(const std::vector<std::string> &args) {
    std::string script = std::string(KOVA_SOURCE_DIR) + "/scripts/pgcluster.sh";
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("bash"));
        argv.push_back(script.data());
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // dup2, not freopen: a reopen writes out the parent's unflushed stdout once more from here.
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(127);
        execvp("bash", argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A cluster of this program's own, stopped at exit by the process that started it.
struct OwnCluster {
    std::string state;
    std::string conninfo;
    pid_t owner = 0;
    explicit OwnCluster(bool fsync, PgStandby standby = PgStandby::None) {
        char dir[] = "/tmp/kpgstate.XXXXXX";
        if (mkdtemp(dir) == nullptr) die("no state directory");
        state = dir;
        owner = getpid();
        const char *start = standby == PgStandby::Pair      ? "start-pair"
                            : standby == PgStandby::Patroni ? "start-patroni"
                                                            : "start";
        std::vector<std::string> args{start, state};
        if (fsync) args.push_back("--fsync");
        if (runScript(args) != 0) {
            runScript({"stop", state});
            rmdir(state.c_str());
            die("the private cluster did not start");
        }
        conninfo = readLine(state + "/conninfo");
    }
    ~OwnCluster() {
        if (getpid() != owner) return;
        runScript({"stop", state});
        rmdir(state.c_str());
    }
    [[noreturn]] static void die(const char *why) {
        std::fprintf(stderr, "kovatest: %s (scripts/pgcluster.sh, scripts/install-deps.sh)\n", why);
        std::exit(2);
    }
};

std::string &testState() {
    static std::string state;
    return state;
}

// The names kovamkrg gives a region's queue files after the region's own name and "_".
constexpr const char *kQueueFileSuffixes[] = {"RECTSQ",    "NONRECTSQ", "LOGTDQ", "PHYSTDQ",
                                              "NONRECTDQ", "LOCALQP",   "LOCALQ"};

// The cluster a PgPrivateCluster puts in the tests' cluster's place while it lives.
const std::string *&privateConnInfo() {
    static const std::string *own = nullptr;
    return own;
}

const std::string &sharedConnInfo() {
    static const std::string conninfo = [] {
        // The ctest run's cluster is under its state directory, named by the ctest process, this one's
        // parent.
        const char *given = std::getenv("KOVA_PGCLUSTER");
        const std::string places[] = {given != nullptr ? given : "", std::string(KOVA_PGCLUSTER_DEFAULT) +
                                                                         "/run." + std::to_string(getppid())};
        for (const std::string &s : places) {
            if (s.empty()) continue;
            std::string c = readLine(s + "/conninfo");
            if (answers(c)) {
                testState() = s;
                // Child processes of the test (fork and exec) find the same cluster.
                setenv("KOVA_PGCLUSTER", s.c_str(), 1);
                return c;
            }
        }
        static OwnCluster own(false);
        // Child processes of the test (fork and exec) find the same cluster.
        setenv("KOVA_PGCLUSTER", own.state.c_str(), 1);
        testState() = own.state;
        return own.conninfo;
    }();
    return conninfo;
}

} // namespace

const std::string &pgConnInfo() {
    return privateConnInfo() != nullptr ? *privateConnInfo() : sharedConnInfo();
}

struct PgPrivateCluster::Own : OwnCluster {
    Own(PgStandby standby, bool durable) : OwnCluster(durable, standby) {}
};

bool pgPatroniInstalled() {
    return std::system("command -v patroni >/dev/null && command -v etcd >/dev/null") == 0;
}

PgPrivateCluster::PgPrivateCluster(PgStandby standby, bool durable) {
    const char *before = std::getenv("KOVA_PGCLUSTER");
    if (before != nullptr) savedEnv_ = before;
    hadEnv_ = before != nullptr;
    savedState_ = testState();
    own_ = std::make_unique<Own>(standby, durable);
    privateConnInfo() = &own_->conninfo;
    testState() = own_->state;
    setenv("KOVA_PGCLUSTER", own_->state.c_str(), 1);
}

PgPrivateCluster::~PgPrivateCluster() {
    privateConnInfo() = nullptr;
    testState() = savedState_;
    if (hadEnv_)
        setenv("KOVA_PGCLUSTER", savedEnv_.c_str(), 1);
    else
        unsetenv("KOVA_PGCLUSTER");
}

bool PgPrivateCluster::halt() {
    return runScript({"halt", own_->state}) == 0;
}

bool PgPrivateCluster::resume() {
    return runScript({"resume", own_->state}) == 0;
}

bool PgPrivateCluster::killPrimary() {
    return runScript({"kill-primary", own_->state}) == 0;
}

bool PgPrivateCluster::promote() {
    return runScript({"promote", own_->state}) == 0;
}

namespace {

// The database postgres of the tests' cluster, which stays open while kova is closed.
std::string otherDatabase() {
    return pgConnInfo() + " dbname=postgres";
}

// Waits up to 10 s until query answers want on the database postgres.
bool otherAnswers(const std::string &query, const std::string &want) {
    for (int i = 0; i < 1000; ++i) {
        if (pgQuery(otherDatabase(), query) == want) return true;
        usleep(10000);
    }
    return false;
}

} // namespace

bool pgCloseForCrash() {
    // Nothing else may write (and so flush the log) while the branch's records wait in the log's buffers.
    return pgQuery(otherDatabase(), "ALTER SYSTEM SET autovacuum = off") == "" &&
           pgQuery(otherDatabase(), "SELECT pg_reload_conf()") == "t\n" &&
           pgQuery(otherDatabase(), "CREATE TABLE IF NOT EXISTS public.kovatest_burn (i int)") == "" &&
           pgQuery(otherDatabase(), "ALTER DATABASE kova ALLOW_CONNECTIONS false") == "";
}

namespace {

// What pgCrashAndReuseId and pgFailOverAndReuseId share: lose(pid), the loss of the server under the
// sleeping session of server process pid, which answers whether it was lost.
template <class Lose> std::string reuseIdAfter(const std::string &application, Lose lose) {
    const std::string app = "application_name = '" + application + "'";
    std::string xid;
    if (otherAnswers("SELECT wait_event FROM pg_stat_activity WHERE " + app, "PgSleep\n")) {
        const std::string activity =
            pgQuery(otherDatabase(), "SELECT pid || ' ' || backend_xid FROM pg_stat_activity WHERE " + app);
        const size_t space = activity.find(' ');
        if (!activity.empty() && std::isdigit(static_cast<unsigned char>(activity[0])) &&
            space != std::string::npos && lose(std::stoi(activity)))
            xid = activity.substr(space + 1, activity.size() - space - 2);
    }
    // The cluster's recovery after the loss takes seconds, more on a loaded machine: up to a minute.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string taken;
    while (!xid.empty() && std::chrono::steady_clock::now() < until &&
           (taken.empty() || taken.rfind("ERROR", 0) == 0)) {
        usleep(10000);
        taken =
            pgQuery(otherDatabase(),
                    "INSERT INTO public.kovatest_burn VALUES (1) RETURNING pg_catalog.pg_current_xact_id()");
    }
    // Refused while the cluster still recovers: the database is opened again once it takes statements.
    while (pgQuery(otherDatabase(), "ALTER DATABASE kova ALLOW_CONNECTIONS true") != "" &&
           std::chrono::steady_clock::now() < until)
        usleep(10000);
    return !xid.empty() && taken == xid + "\n" ? xid : "";
}

} // namespace

std::string pgCrashAndReuseId(const std::string &application) {
    return reuseIdAfter(application, [](int pid) { return kill(pid, SIGKILL) == 0; });
}

std::string pgFailOverAndReuseId(const std::string &application) {
    return reuseIdAfter(application, [](int) {
        return runScript({"kill-primary", testState()}) == 0 && runScript({"promote", testState()}) == 0;
    });
}

std::string pgServerLog() {
    pgConnInfo();
    return readLine(testState() + "/log");
}

std::string pgPasswordFile() {
    pgConnInfo();
    return testState() + "/pgpass";
}

const std::string &pgBenchConnInfo() {
    static OwnCluster own(true);
    return own.conninfo;
}

std::string pgExportEnvironment(const std::string &conninfo) {
    std::string db = "kova";
    for (const auto &[name, value] : pgEnvironment(conninfo)) {
        setenv(name.c_str(), value.c_str(), 1);
        if (name == "PGDATABASE") db = value;
    }
    return db;
}

namespace {

// A session of a test's own: its lock waits end after two minutes with an error, so a lock that nothing will
// give back (a branch left prepared by a killed region) fails the test instead of stopping it for good.
PGconn *boundedSession(const std::string &conninfo) {
    const char *keys[] = {"dbname", "options", nullptr};
    const char *values[] = {conninfo.c_str(), "-c lock_timeout=120s", nullptr};
    return PQconnectdbParams(keys, values, 1);
}

// A branch a killed region left prepared would hold its row locks for ever: the branches whose global ids
// match pattern are rolled back.
void rollBackPrepared(const std::string &pattern) {
    const std::string gids =
        pgQuery(pgConnInfo(), "SELECT gid FROM pg_prepared_xacts WHERE gid LIKE '" + pattern + "'");
    for (size_t at = 0, end; (end = gids.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at) pgQuery(pgConnInfo(), "ROLLBACK PREPARED '" + gids.substr(at, end - at) + "'");
}

} // namespace

std::string pgQuery(const std::string &conninfo, const std::string &sql) {
    PGconn *conn = boundedSession(conninfo);
    std::ostringstream out;
    if (PQstatus(conn) != CONNECTION_OK) {
        out << "ERROR: " << PQerrorMessage(conn);
    } else {
        PGresult *res = PQexec(conn, sql.c_str());
        ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_TUPLES_OK) {
            for (int r = 0; r < PQntuples(res); ++r) {
                for (int c = 0; c < PQnfields(res); ++c)
                    out << (c ? "|" : "") << PQgetvalue(res, r, c);
                out << "\n";
            }
        } else if (st != PGRES_COMMAND_OK) {
            out << "ERROR: " << PQresultErrorMessage(res);
        }
        PQclear(res);
    }
    PQfinish(conn);
    return out.str();
}

PgLockHolder::PgLockHolder(const std::string &lock) : conn_(boundedSession(pgConnInfo())) {
    PQclear(PQexec(conn_, "BEGIN"));
    PGresult *r = PQexec(conn_, lock.c_str());
    held_ = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    rows_ = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
    PQclear(r);
}

void PgLockHolder::release() {
    if (conn_ == nullptr) return;
    PQclear(PQexec(conn_, "ROLLBACK"));
    PQfinish(conn_);
    conn_ = nullptr;
}

std::vector<std::pair<std::string, std::string>> pgEnvironment(const std::string &conninfo) {
    const std::pair<const char *, const char *> names[] = {{"host", "PGHOST"},
                                                           {"port", "PGPORT"},
                                                           {"user", "PGUSER"},
                                                           {"dbname", "PGDATABASE"},
                                                           {"target_session_attrs", "PGTARGETSESSIONATTRS"}};
    std::vector<std::pair<std::string, std::string>> env;
    std::istringstream words(conninfo);
    for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        for (const auto &[key, var] : names)
            if (word.substr(0, eq) == key) env.emplace_back(var, word.substr(eq + 1));
    }
    return env;
}

void pgDropQueueFiles(const std::string &server, const std::string &region) {
    rollBackPrepared("kova:" + region + "/jorv:%"); // the structured file server client's branches
    for (const char *suffix : kQueueFileSuffixes)
        pgQuery(pgConnInfo(),
                "SELECT kova_jorv.drop_file('" + server + "', '" + region + "_" + suffix + "')");
}

void pgDropQueueTables(const std::string &region) {
    std::string tables;
    for (const char *suffix : kQueueFileSuffixes)
        tables += (tables.empty() ? "kova." : ", kova.") + region + "_" + suffix;
    pgQuery(pgConnInfo(), "DROP TABLE IF EXISTS " + tables);
}

std::string pgDatabase() {
    std::string db = "kova";
    const std::string conn = pgConnInfo();
    if (const size_t at = conn.find("dbname="); at != std::string::npos)
        db = conn.substr(at + 7, conn.find(' ', at) == std::string::npos ? std::string::npos
                                                                         : conn.find(' ', at) - at - 7);
    return db;
}

std::vector<std::string> pgRegionArgs() {
    return {"FileSystemType=Oracle", "RDBMSInstance=\"" + pgDatabase() + "\""};
}

std::string pgXAOpen(const std::string &region) {
    return pgConnInfo() + " kova_region=" + region;
}

void pgEndRegion(const std::string &region) {
    rollBackPrepared("kova:" + region + ":%");
    pgDropQueueTables(region);
}

} // namespace kovatest
