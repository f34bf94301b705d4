// The private database cluster: it answers only on its own socket with what the layer needs (prepared
// transactions, the dictionary schema), and its stop leaves no server, socket or directory behind, also
// after a killed client left a prepared branch and when a start finds a cluster an earlier run left; what a
// killed test left running against a run's cluster ends with it.
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/tempregion.h"

#include <libpq-fe.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// The lines of a CTest file that start a run's cluster before its tests and stop it after them, as the
// tree's own fixture does.
std::string runFixture(const std::string &pg, const std::string &base) {
    return "add_test(start \"" + pg + "\" start-run \"" + base + "\")\n" +
           "set_tests_properties(start PROPERTIES FIXTURES_SETUP db)\n" + "add_test(stop \"" + pg +
           "\" stop-run \"" + base + "\")\n" + "set_tests_properties(stop PROPERTIES FIXTURES_CLEANUP db)\n";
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

// A line the program wrote to a piped stdout and not yet flushed comes out once, however many cluster
// scripts run before the program's exit.
TEST(PgCluster, ItsScriptsDoNotWriteOutTheProgramsUnflushedOutput) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::printf("the summary line\n");
        { kovatest::PgPrivateCluster cluster; }
        std::exit(0);
    }
    close(out[1]);
    const std::string text = kovatest::readToEnd(out[0]);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(kovatest::occurrences(text, "the summary line\n"), 1u) << text;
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

// Two ctest runs over one tree at once (two developers, or CI beside a developer): each run's fixture starts
// a cluster of that run's own, which its tests find, and the stop of one leaves the other's running. A run
// killed before its cleanup has its cluster stopped by the next run's start.
TEST(PgCluster, EachCtestRunHasAClusterOfItsOwn) {
    char dir[] = "/tmp/kpgruns.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string top = dir, base = top + "/state", tests = top + "/tests", go = top + "/go";
    ASSERT_EQ(mkdir(tests.c_str(), 0700), 0);
    const std::string pg = std::string(KOVA_SOURCE_DIR) + "/scripts/pgcluster.sh";
    {
        std::ofstream f(tests + "/CTestTestfile.cmake");
        f << runFixture(pg, base)
          // The test notes the cluster its run's state names (whole, by a rename), then waits (bounded) for
          // the word to end.
          << "add_test(use sh -c \"cp " << base << "/run.$PPID/conninfo " << top << "/part.$PPID && mv "
          << top << "/part.$PPID " << top << "/seen.$PPID; n=0; while [ ! -e " << go
          << " ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\")\n"
          << "set_tests_properties(use PROPERTIES FIXTURES_REQUIRED db)\n";
    }
    auto ctest = [&tests] {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("ctest", "ctest", "--test-dir", tests.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    };
    // A cluster a killed run left behind: its ctest process is gone.
    const std::string gone = base + "/run.999999999";
    ASSERT_EQ(script("start " + gone), 0);
    const std::string goneRoot = readFirstLine(gone + "/root");
    const pid_t a = ctest(), b = ctest();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const std::string seenA = top + "/seen." + std::to_string(a), seenB = top + "/seen." + std::to_string(b);
    EXPECT_TRUE(
        kovatest::eventually([&] { return exists(seenA) && exists(seenB); }, std::chrono::seconds(60)));
    const std::string ca = readFirstLine(seenA), cb = readFirstLine(seenB);
    EXPECT_NE(ca, "");
    EXPECT_NE(ca, cb) << "two runs share one cluster";
    EXPECT_EQ(kovatest::pgQuery(ca, "SELECT 1"), "1\n");
    EXPECT_EQ(kovatest::pgQuery(cb, "SELECT 1"), "1\n");
    EXPECT_FALSE(exists(goneRoot)) << "the cluster of the run that is gone still stands";
    std::ofstream(go).put('x');
    for (pid_t p : {a, b}) {
        int status = -1;
        EXPECT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (const std::string &c : {ca, cb})
        EXPECT_FALSE(exists(field(c, "host"))) << "a run's cluster outlived its run";
    EXPECT_EQ(std::system(("rm -rf " + top).c_str()), 0);
}

namespace {

// False once pid is gone or a zombie.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

} // namespace

// A test killed before it stopped its region leaves the region's processes running against the run's cluster
// (they name it in their environment): the run's cleanup ends them before the cluster, and processes that
// name another cluster stay.
TEST(PgCluster, WhatKilledTestsLeftRunningEndsWithTheRunsCluster) {
    char dir[] = "/tmp/kpgleft.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string top = dir, base = top + "/state", tests = top + "/tests";
    ASSERT_EQ(mkdir(tests.c_str(), 0700), 0);
    const std::string pg = std::string(KOVA_SOURCE_DIR) + "/scripts/pgcluster.sh";
    {
        std::ofstream f(tests + "/CTestTestfile.cmake");
        f << runFixture(pg, base)
          // The test leaves two processes in sessions of their own, one naming the run's cluster and one
          // another, and ends.
          << "add_test(leave sh -c \"KOVA_PGCLUSTER=" << base << "/run.$PPID setsid sleep 600 </dev/null "
          << ">/dev/null 2>&1 & echo $! > " << top << "/ours; KOVA_PGCLUSTER=" << base
          << "/run.elsewhere setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > " << top << "/other\")\n"
          << "set_tests_properties(leave PROPERTIES FIXTURES_REQUIRED db)\n";
    }
    const pid_t ctest = fork();
    if (ctest == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("ctest", "ctest", "--test-dir", tests.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(ctest, 0);
    int status = -1;
    EXPECT_EQ(waitpid(ctest, &status, 0), ctest);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string ours = readFirstLine(top + "/ours"), other = readFirstLine(top + "/other");
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(other.empty());
    const pid_t left = std::stoi(ours), kept = std::stoi(other);
    EXPECT_TRUE(kovatest::eventually([&] { return !alive(left); }, std::chrono::seconds(10)))
        << "a process that names the run's cluster outlived the run";
    EXPECT_TRUE(alive(kept)) << "a process of another cluster was ended";
    kill(kept, SIGKILL);
    EXPECT_EQ(std::system(("rm -rf " + top).c_str()), 0);
}

// A primary and its synchronous standby: private directories, a commit and a prepared branch on both, and
// after the primary's postmaster is killed and the standby promoted the pair's connection string reaches
// the new primary with both there; the stop leaves no server of either behind.
TEST(PgCluster, APairKeepsWhatThePrimaryCommittedAcrossThePromotionOfItsStandby) {
    char dir[] = "/tmp/kpgtest.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string state = dir;
    ASSERT_EQ(script("start-pair " + state), 0);
    const std::string root = readFirstLine(state + "/root");
    const std::string conninfo = readFirstLine(state + "/conninfo");
    EXPECT_EQ(field(conninfo, "host"), root + "," + root + "/s2") << conninfo;
    EXPECT_EQ(field(conninfo, "target_session_attrs"), "read-write") << conninfo;
    for (const char *sub : {"", "/data", "/standby", "/s2"}) {
        struct stat st;
        ASSERT_EQ(stat((root + sub).c_str(), &st), 0) << sub;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
    EXPECT_EQ(std::system(("test -z \"$(find " + root + " -perm /022 ! -type l ! -type s)\"").c_str()), 0);
    EXPECT_EQ(kovatest::pgQuery(conninfo, "SELECT sync_state FROM pg_stat_replication"), "sync\n");
    EXPECT_EQ(kovatest::pgQuery(conninfo, "CREATE TABLE kova.pair_kept (k int); INSERT INTO kova.pair_kept "
                                          "VALUES (1)"),
              "");
    EXPECT_EQ(kovatest::pgQuery(conninfo, "BEGIN; INSERT INTO kova.pair_kept VALUES (2); "
                                          "PREPARE TRANSACTION 'kova:TEST:pair'"),
              "");
    const pid_t primary = std::stoi(readFirstLine(root + "/data/postmaster.pid"));
    const pid_t standby = std::stoi(readFirstLine(root + "/standby/postmaster.pid"));

    ASSERT_EQ(script("kill-primary " + state), 0);
    EXPECT_FALSE(runsAfterStop(primary));
    ASSERT_EQ(script("promote " + state), 0);
    EXPECT_EQ(kovatest::pgQuery(conninfo, "SELECT pg_is_in_recovery(), current_setting('port')"),
              "f|" + field(conninfo, "port").substr(field(conninfo, "port").find(',') + 1) + "\n");
    EXPECT_EQ(kovatest::pgQuery(conninfo, "SELECT k FROM kova.pair_kept"), "1\n");
    EXPECT_EQ(kovatest::pgQuery(conninfo, "COMMIT PREPARED 'kova:TEST:pair'"), "");
    EXPECT_EQ(kovatest::pgQuery(conninfo, "SELECT k FROM kova.pair_kept ORDER BY k"), "1\n2\n");
    EXPECT_EQ(kovatest::pgQuery(conninfo, "INSERT INTO kova.pair_kept VALUES (3)"), "")
        << "the promoted standby waits for no standby of its own";

    // The killed primary's server processes, which may not have noticed its end yet, end with the stop; a
    // later process that got one of their pids (here one named postgres too, listed with another start
    // time) does not.
    std::vector<pid_t> orphans;
    {
        std::ifstream left(state + "/primary.pids");
        pid_t p;
        for (long long start; left >> p >> start;)
            orphans.push_back(p);
    }
    EXPECT_FALSE(orphans.empty());
    const pid_t later = fork();
    if (later == 0) {
        prctl(PR_SET_NAME, "postgres");
        pause();
        _exit(0);
    }
    ASSERT_GT(later, 0);
    ASSERT_TRUE(kovatest::eventually(
        [&] { return readFirstLine("/proc/" + std::to_string(later) + "/comm") == "postgres"; },
        std::chrono::seconds(10)));
    std::ofstream(state + "/primary.pids", std::ios::app) << later << " 1\n";
    ASSERT_EQ(script("stop " + state), 0);
    EXPECT_FALSE(exists(root));
    EXPECT_FALSE(runsAfterStop(standby));
    for (pid_t p : orphans)
        EXPECT_FALSE(runsAfterStop(p)) << p;
    const std::string stat = readFirstLine("/proc/" + std::to_string(later) + "/stat");
    EXPECT_EQ(stat.substr(stat.rfind(')') + 2, 1), "S")
        << "a pid listed with another start time is left alone";
    kill(later, SIGKILL);
    waitpid(later, nullptr, 0);
    rmdir(state.c_str());
}
