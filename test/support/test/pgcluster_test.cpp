// The private database cluster: it answers only on its own socket with what the layer needs (prepared
// transactions, the dictionary schema), and its stop leaves no server, socket or directory behind, also
// after a killed client left a prepared branch and when a start finds a cluster an earlier run left.
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"

#include <libpq-fe.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string field(const std::string &conninfo, const std::string &key) {
    size_t at = conninfo.find(key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    return conninfo.substr(at, conninfo.find(' ', at) - at);
}

int script(const std::string &args) {
    std::string cmd =
        std::string("bash ") + KOVA_SOURCE_DIR + "/scripts/pgcluster.sh " + args + " >/dev/null";
    return std::system(cmd.c_str());
}

std::string readFirstLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether pid is a live process (a zombie that nobody reaped yet has ended); the server's exit after its pid
// file went is waited for, with a bound.
bool runsAfterStop(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        std::string stat = readFirstLine("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (stat.empty() || paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0) return false;
        usleep(10000);
    }
    return true;
}

} // namespace

TEST(PgCluster, AnswersOnItsPrivateSocketWithPreparedTransactionsAndTheDictionary) {
    const std::string &c = kovatest::pgConnInfo();
    EXPECT_EQ(kovatest::pgQuery(c, "SHOW listen_addresses"), "\n");
    EXPECT_GT(std::stoi(kovatest::pgQuery(c, "SHOW max_prepared_transactions")), 0);
    EXPECT_EQ(kovatest::pgQuery(c, "SHOW fsync"), "off\n");
    EXPECT_EQ(kovatest::pgQuery(c, "SELECT nspname FROM pg_namespace WHERE nspname LIKE 'kova%' ORDER BY 1"),
              "kova\nkova_dict\nkova_jorv\n");
    struct stat st;
    ASSERT_EQ(stat(field(c, "host").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PgCluster, StopLeavesNothingAfterAKilledClientAndStartReplacesALeftover) {
    char dir[] = "/tmp/kpgtest.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string state = dir;
    ASSERT_EQ(script("start " + state), 0);
    std::string first = readFirstLine(state + "/root");
    std::string conninfo = readFirstLine(state + "/conninfo");
    pid_t server = std::stoi(readFirstLine(first + "/data/postmaster.pid"));

    // A client that prepares a branch and is killed: the branch survives it.
    pid_t child = fork();
    if (child == 0) {
        PGconn *conn = PQconnectdb(conninfo.c_str());
        PQclear(PQexec(conn, "BEGIN"));
        PQclear(PQexec(conn, "CREATE TABLE kova.left_behind (k int)"));
        PQclear(PQexec(conn, "PREPARE TRANSACTION 'kova:TEST:killed'"));
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(kovatest::pgQuery(conninfo, "SELECT gid FROM pg_prepared_xacts"), "kova:TEST:killed\n");

    // A start over the state of a cluster that was never stopped (a killed run) replaces it.
    ASSERT_EQ(script("start " + state), 0);
    std::string second = readFirstLine(state + "/root");
    EXPECT_NE(second, first);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(runsAfterStop(server)) << "the first server still runs";
    pid_t server2 = std::stoi(readFirstLine(second + "/data/postmaster.pid"));

    ASSERT_EQ(script("stop " + state), 0);
    EXPECT_FALSE(exists(second));
    EXPECT_FALSE(exists(state + "/conninfo"));
    EXPECT_FALSE(runsAfterStop(server2)) << "the second server still runs";
    // Stopping what is already stopped is no fault.
    EXPECT_EQ(script("stop " + state), 0);
    rmdir(state.c_str());
}
