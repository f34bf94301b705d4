// User programs and transactions in a real region: programs and a transaction installed by stanza at cold
// start, C programs written against the installed kova_api.h run by the region's servers (the start-up
// program list, and START of a transaction), and what they saw noted in a file the test reads back.
#include "test/support/execargs.h"
#include "test/support/gdbattach.h"
#include "test/support/kovatest.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::programStanza;
using kovatest::transactionStanza;

// The zero-separated words of a procfs file (a command line, an environment).
std::vector<std::string> words(const std::string &file) {
    std::vector<std::string> out;
    std::istringstream in(kovatest::readFile(file));
    for (std::string w; std::getline(in, w, '\0');)
        out.push_back(w);
    return out;
}

// Whether pid has ended: gone, or a zombie its parent has not waited for.
bool ended(pid_t pid) {
    const std::string line = kovatest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

class UserPrograms : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_TASTA_PROGRAMS);
        for (const char *tran : {"UTXB", "UTXF", "UTXH", "UTXT"})
            addStanza("TD", transactionStanza(tran, tran));
    }

    // Waits until count servers run, none of them the process gone, and the recovery server that took the
    // gone one's work has resolved it.
    bool replaced(const std::string &gone, size_t count) {
        return consoleHas("QMV016065I") && serversReplace(gone, count);
    }
    // Waits until count servers run, none of them the process gone.
    bool serversReplace(const std::string &gone, size_t count) {
        return eventually(
            [&] {
                const auto servers = running("kovaas");
                for (const auto &[id, pid] : servers)
                    if (std::to_string(pid) == gone) return false;
                return servers.size() == count;
            },
            90s);
    }
    // The state file of a region whose main process was killed says running until the next start makes its
    // own: a start after one runs once its own main process says so.
    bool runningAgain() {
        const std::string mine = " " + std::to_string(main_) + "/"; // its thread id may be zero-padded
        const auto said = [&] {
            const std::string text = console();
            for (size_t at = text.find("QMV010129I"); at != std::string::npos;
                 at = text.find("QMV010129I", at + 1))
                if (text.substr(at, text.find('\n', at) - at).find(mine) != std::string::npos) return true;
            return false;
        };
        return eventually([&] { return said() || exited(); }, 90s) && running();
    }
    // A SIGHUP ends the region normally, with no process, no shared object and no broken mutex chain left.
    void shutsDownCleanly() {
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << console();
        EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 10s));
        EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
        EXPECT_EQ(console().find("not correctly linked"), std::string::npos) << console();
        EXPECT_EQ(symptoms().find("not correctly linked"), std::string::npos) << symptoms();
    }

    // The region halted while it started: kova exits 999 mod 256 and none of its processes, shared objects,
    // lock or state file is left.
    void endedWhole() {
        EXPECT_EQ(exitCode(), 999 % 256) << console();
        EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 10s))
            << kovatest::sessionProcesses(main_).size();
        EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
        EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
        EXPECT_EQ(access((dir() + "/region.Dynamicinfo").c_str(), F_OK), -1);
        EXPECT_EQ(console().find(kovatest::messageName(0x0286A204u)), std::string::npos) << "it never ran";
        EXPECT_NE(console().find(kovatest::messageName(0x0280300Cu)), std::string::npos) << console();
    }
};

// The server that ran the program comes back from it with cancellation off; SIGHUP must still end it.
TEST_F(UserPrograms, AStartUpProgramReachesTheCommandInterfaceAndTheRegionRuns) {
    startWith("UTXA");
    ASSERT_TRUE(running()) << console();
    auto n = notes();
    const std::pair<const char *, const char *> expected[] = {
        {"a.address.resp", "0"},
        {"a.address.same", "1"},
        {"a.getmain.resp", "0"},
        {"a.getmain.filled", "1"},
        {"a.freemain.resp", "0"},
        // POP HANDLE with nothing pushed: INVREQ, taken by label 5 through the long jump.
        {"a.branch.1", "5"},
        {"a.jump.1.eibfn", "020E"},
        {"a.jump.1.resp", "16"},
        // PUSH and POP bring back the set with label 5, not the pushed set's 6.
        {"a.push.resp", "0"},
        {"a.pop.resp", "0"},
        {"a.branch.2", "5"},
        // ABEND ABCODE(UTXX): the HANDLE ABEND label takes it.
        {"a.branch.3", "9"},
        {"a.abcode.3", "UTXX"},
        {"a.syncpoint.resp", "0"},
        {"a.syncpoint.rldbk", "0"},
        {"a.rollback.resp", "0"},
        {"a.rollback.rldbk", "0"},
        {"a.done", "1"},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(n[key], value) << key;
    for (const char *never : {"a.pop.came.back", "a.pop2.came.back", "a.abended.came.back",
                              "a.return.came.back", "a.unexpected.step"})
        EXPECT_EQ(n.count(never), 0u) << never;
    EXPECT_EQ(state(), 1);

    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 10s));
    EXPECT_TRUE(shmObjects().empty());
}

// A main process killed outright ends nobody: its children notice, the next start takes over the lock that
// nobody holds and removes what was left, also when the shared objects went meanwhile (a reboot).
TEST_F(UserPrograms, AKilledMainProcessTakesItsRegionWithItAndTheNextStartRunsAgain) {
    startWith("UTXA", {"MinServer=1", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    for (bool reboot : {false, true}) {
        const pid_t dead = main_;
        kill(dead, SIGKILL);
        EXPECT_EQ(exitCode(), -1);
        EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(dead).empty(); }, 10s))
            << kovatest::sessionProcesses(dead).size() << " " << reboot;
        EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(dead));
        if (reboot)
            for (const std::string &name : shmObjects())
                unlink(("/dev/shm/" + name).c_str());
        std::filesystem::remove(notes_);
        start({"StartType=auto", "FileSystemType=Jorv", "StartupProgList=UTXA", "MinServer=1", "MaxServer=2"},
              {{"KOVATEST_NOTES", notes_}});
        ASSERT_TRUE(runningAgain()) << console();
        EXPECT_EQ(notes()["a.done"], "1") << reboot;
        EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(main_));
        EXPECT_TRUE(consoleHas(kovatest::messageName(0x02BA0E82u))) << reboot;
        EXPECT_NE(console().find(kovatest::messageName(0x028611D8u)), std::string::npos) << "auto start";
    }
    // A second start while this one runs is refused and leaves its claim alone.
    const std::string second =
        "KOVA_NO_SERVICE=1 " + stage_ + "/bin/kova -r " + region_.regionName() + " 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(second.c_str())), 1);
    EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(main_));
    const pid_t last = main_;
    kill(last, SIGKILL);
    EXPECT_EQ(exitCode(), -1);
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(last).empty(); }, 10s));
}

// A process of a killed region that ends late (stopped here until the next region runs, its claim freed by
// an operator who removed the stale lock) removes nothing: the dead region's objects stay for the next start
// to take over, and the next region's, made under the same names, stay with it.
TEST_F(UserPrograms, AProcessOfAKilledRegionThatEndsLateLeavesTheRegionsObjectsAlone) {
    startWith("UTXA", {"MinServer=1", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    const auto servers = running("kovaas");
    ASSERT_FALSE(servers.empty());
    const pid_t late = servers.begin()->second;
    const pid_t dead = main_;
    // Whatever the outcome, the stopped process does not outlive the test (nor is another process hit).
    const struct Reap {
        pid_t pid, sid;
        ~Reap() {
            if (getsid(pid) == sid) kill(pid, SIGKILL);
        }
    } reap{late, dead};
    ASSERT_EQ(kill(late, SIGSTOP), 0);
    kill(dead, SIGKILL);
    EXPECT_EQ(exitCode(), -1);
    const auto onlyLateLeft = [&] {
        const auto left = kovatest::sessionProcesses(dead);
        return left.size() == 1 && left.count(late) == 1;
    };
    ASSERT_TRUE(eventually(onlyLateLeft, 10s))
        << late << " stopped; left: " << ::testing::PrintToString(kovatest::sessionProcesses(dead))
        << console();
    const auto deadObjects = shmObjects();
    EXPECT_FALSE(deadObjects.empty());
    EXPECT_NE(state(), -1) << "the dead region's state file";
    EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(dead));

    unlink((dir() + "/region_lock").c_str());
    std::filesystem::remove(notes_);
    start({"StartType=auto", "FileSystemType=Jorv", "StartupProgList=UTXA", "MinServer=1", "MaxServer=2"},
          {{"KOVATEST_NOTES", notes_}});
    ASSERT_TRUE(runningAgain()) << console();
    EXPECT_EQ(notes()["a.done"], "1");
    const auto made = shmObjects();
    ASSERT_EQ(kill(late, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(dead).empty(); }, 10s));
    for (const std::string &name : made)
        EXPECT_EQ(access(("/dev/shm/" + name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(main_));
    shutsDownCleanly();
}

// A process still in its start when the main process is killed, its first thread held at its first region
// mutex (as a stopped holder of that mutex would hold it) while its other threads run, ends all the same and
// leaves the dead region's objects for the next start.
TEST_F(UserPrograms, AProcessStillStartingWhenTheMainProcessIsKilledEndsAndLeavesTheRegionsObjectsAlone) {
    startWith("UTXA", {"MinServer=1", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    const auto servers = running("kovaas");
    ASSERT_FALSE(servers.empty());
    // One more server as the application manager starts one: the first one's arguments and environment, an
    // identity of its own.
    const std::string proc = "/proc/" + std::to_string(servers.begin()->second);
    std::vector<std::string> args = words(proc + "/cmdline");
    ASSERT_GE(args.size(), 7u);
    args[0] = std::filesystem::read_symlink(proc + "/exe").string();
    args[3] = "199";
    const std::string log = dir() + "/gdb.start";
    const std::string held = "python open('" + notes_ +
                             "', 'a').write('b.pid=%d\\nb.lwp=%d\\n' % (gdb.selected_inferior().pid, "
                             "gdb.selected_thread().ptid[1]))";
    // Held there in a wait of its own (gdb runs the other threads meanwhile), as a lock would hold it.
    const pid_t gdb = kovatest::gdbRun(
        args, words(proc + "/environ"),
        {"set breakpoint pending on", "break SupPR_MutexLockFP", "run", "delete", held, "call (int)pause()"},
        log);
    pid_t starting = 0;
    // Whatever the outcome, gdb and the process it runs do not outlive the test.
    struct Release {
        const pid_t &gdb, &starting;
        ~Release() {
            if (starting > 0 && !ended(starting)) kill(starting, SIGKILL);
            if (gdb > 0) kill(gdb, SIGTERM);
            kovatest::exitOf(gdb);
        }
    } release{gdb, starting};
    ASSERT_TRUE(noted("b.pid")) << kovatest::readFile(log);
    const auto n = notes();
    starting = static_cast<pid_t>(std::stol(n.at("b.pid")));
    EXPECT_EQ(n.at("b.lwp"), n.at("b.pid")) << "held in its first thread";

    const pid_t dead = main_;
    kill(dead, SIGKILL);
    EXPECT_EQ(exitCode(), -1);
    EXPECT_TRUE(eventually([&] { return ended(starting); }, 10s)) << kovatest::readFile(log) << console();
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(dead).empty(); }, 10s));
    EXPECT_FALSE(shmObjects().empty());
    EXPECT_NE(state(), -1) << "the dead region's state file";
    EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(dead));

    std::filesystem::remove(notes_);
    start({"StartType=auto", "FileSystemType=Jorv", "StartupProgList=UTXA", "MinServer=1", "MaxServer=2"},
          {{"KOVATEST_NOTES", notes_}});
    ASSERT_TRUE(runningAgain()) << console();
    EXPECT_EQ(notes()["a.done"], "1");
    shutsDownCleanly();
}

// The failed check abends only the task: its server lives on and takes the next work.
TEST_F(UserPrograms,
       AnUnknownFunctionCodeAbendsItsTaskA57ACountedUnderItsTransactionAndTheSameServerTakesTheNextWork) {
    startWith("UTXG", {"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(notes()["g.start.resp"], "0");
    EXPECT_EQ(notes()["g.start2.resp"], "0");
    EXPECT_TRUE(eventually([&] { return notes().count("h.pid") == 1; }, 60s)) << console();
    auto n = notes();
    EXPECT_EQ(n["f.label"], "0");
    EXPECT_EQ(n.count("f.came.back"), 0u);
    ASSERT_NE(n["f.pid"], "");
    EXPECT_EQ(n["h.pid"], n["f.pid"]) << "the server that ran UTXF ran UTXH next";
    EXPECT_NE(symptoms().find("FnCode<999>"), std::string::npos) << symptoms();
    // The task's abend, reported by its termination.
    const std::string abend = kovatest::messageName(0x0380F041u);
    EXPECT_TRUE(eventually(
        [&] {
            const std::string text = console();
            for (size_t at = text.find(abend); at != std::string::npos; at = text.find(abend, at + 1)) {
                const std::string line = text.substr(at, text.find('\n', at) - at);
                if (line.find("UTXF") != std::string::npos && line.find("A57A") != std::string::npos)
                    return true;
            }
            return false;
        },
        30s))
        << console();
    EXPECT_EQ(console().find(kovatest::messageName(0x02849165u)), std::string::npos) << console();
    EXPECT_EQ(console().find("Unhandled exception"), std::string::npos) << console();
    const auto servers = running("kovaas");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(std::to_string(servers.begin()->second), n["f.pid"]);
    EXPECT_EQ(state(), 1);
    shutsDownCleanly();
    // The shutdown's statistics count the abend under its transaction, and only there.
    const kovatest::Ran stat = kovatest::runCaptured({stage_ + "/bin/kovastat", dir() + "/data/statsfile"});
    ASSERT_EQ(stat.exit, 0) << stat.err;
    for (const auto &[tran, abends] : {std::pair{"UTXF", 1}, std::pair{"UTXH", 0}}) {
        std::smatch m;
        EXPECT_TRUE(
            std::regex_search(
                stat.out, m,
                std::regex(std::string(": ") + tran +
                           "\n(    .*\n)*?    Tasks of this transaction that abended = ([0-9]+)\n")) &&
            std::stoi(m[2]) == abends)
            << tran << "\n"
            << stat.out.substr(0, 3000);
    }
}

// The server takes the region abend; the main process, not killed, ends the region itself.
TEST_F(UserPrograms, AStartUpProgramThatAbendsHaltsTheRegionU1025AndTheRegionEndsWhole) {
    startWith("UTXF");
    endedWhole();
    EXPECT_NE(console().find(kovatest::messageName(0x0284314Du)), std::string::npos) << console();
    EXPECT_NE(symptoms().find("U1025"), std::string::npos) << symptoms();
    EXPECT_EQ(notes().count("f.came.back"), 0u);
}

// A server that dies while the region starts would die again in its replacement: it halts the region once.
TEST_F(UserPrograms, AServerThatDiesWhileTheRegionStartsIsNotReplacedAndTheRegionEndsWhole) {
    startWith("UTXK", {"MinServer=1", "MaxServer=2"});
    endedWhole();
    // The main process may end the region on the failed CRAB before the server's end is reported.
    EXPECT_LE(kovatest::occurrences(console(), kovatest::messageName(0x02849165u)), 1u) << console();
    EXPECT_EQ(kovatest::occurrences(kovatest::readFile(notes_), "k.pid="), 1u) << "the program ran once";
}

// When the console moves to its next file every region process follows at once, not at its own next line:
// the idle server's standard error, and every other process's, names the new file.
TEST_F(UserPrograms, EveryProcessFollowsTheConsoleToItsNextFile) {
    startWith("UTXC", {"MinServer=2", "MaxServer=2", "MaxConsoleSize=100000"},
              {{"KOVATEST_REGION_DIR", dir()}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("console.now")) << console();
    auto n = notes();
    ASSERT_NE(n["console.now"], n["console.first"]);
    const std::filesystem::path now = std::filesystem::canonical(n["console.now"]);
    // The processes whose standard error still names a console file other than now.
    const auto behind = [&] {
        std::vector<std::string> out;
        for (const auto &[pid, args] : kovatest::sessionProcesses(main_)) {
            std::error_code e;
            const auto err = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", e);
            if (!e && err.filename().string().rfind("console.", 0) == 0 && err != now)
                out.push_back(std::to_string(pid) + " " + (args.empty() ? "" : args[0]) + " " + err.string());
        }
        return out;
    };
    EXPECT_TRUE(eventually([&] { return behind().empty(); }, 30s)) << ::testing::PrintToString(behind());
    EXPECT_EQ(kovatest::readFile(dir() + "/notbuilt"), "");
    shutsDownCleanly();
}

TEST_F(UserPrograms, InquireTaskSeesATaskInAnotherServerAndAQueuedOneAndForcePurgeCancelsItsThread) {
    startWith("UTXS", {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(eventually([&] { return notes().count("s.done") == 1; }, 120s)) << console();
    auto n = notes();
    EXPECT_EQ(n["s.start.resp"], "0");
    EXPECT_EQ(n["s.start2.resp"], "0");
    ASSERT_NE(n["s.first.task"], "0");
    // The running UTXB is in the other server: its PROCESSID is that server's, which noted it.
    const std::string first = n["s.first.pid"];
    EXPECT_NE(first, n["s.pid"]);
    EXPECT_EQ(n["b.ran." + first], "1");
    // The queued item has a task number, no process, and waits.
    ASSERT_NE(n["s.second.task"], "0");
    EXPECT_NE(n["s.second.task"], n["s.first.task"]);
    EXPECT_EQ(n["s.second.inquire.resp"], "0");
    EXPECT_EQ(n["s.second.status"], "228");
    EXPECT_EQ(n["s.second.pid"], "0");
    // The force purge reaches the first server, which cancels the task's thread.
    EXPECT_EQ(n["s.purge.resp"], "0");
    const std::string where = " " + first + "/";
    for (const char *message : {"QMV014046I", "QMV014045I"}) // force-purged; its thread cancelled
        EXPECT_TRUE(eventually(
            [&] {
                const std::string text = console();
                const size_t at = text.find(message);
                return at != std::string::npos && text.find(where, at) < text.find('\n', at);
            },
            30s))
            << message << console();
    EXPECT_EQ(notes().count("b.ended." + first), 0u);
    // Its thread ended on the cancel, so the purge ends the server at once: no cancel loop, no exit 199.
    EXPECT_TRUE(
        eventually([&] { return kovatest::sessionProcesses(main_).count(std::stoi(first)) == 0; }, 20s))
        << console();
    EXPECT_EQ(console().find("Unhandled exception"), std::string::npos) << console();
    EXPECT_EQ(console().find(kovatest::messageName(0x0382A0C1u)), std::string::npos) << console();
    // It left no logged work: the application manager puts a plain server in its place, no recovery server.
    EXPECT_TRUE(serversReplace(first, 2)) << console();
    EXPECT_EQ(console().find("U1633"), std::string::npos) << console();
    EXPECT_EQ(state(), 1) << console();
    // The queued UTXB runs once a server is free and waits to be let go; the shutdown waits for it.
    kovatest::writeFile(notes_ + ".release", "");
    shutsDownCleanly();
}

// A force purge races a task's moves in and out of region code: each of six rounds purges a task that issues
// commands without a pause, a little later into its loop each time. Every purge ends its server at once
// (wherever the task was: inside a command, or between two), no task ends normally, and a plain server takes
// each one's place.
TEST_F(UserPrograms, AForcePurgeOfATaskGoingInAndOutOfRegionCodeEndsItsServerInEveryRound) {
    startWith("UTXP", {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(eventually([&] { return notes().count("p.done") == 1; }, 600s)) << console();
    auto n = notes();
    std::set<std::string> servers;
    std::string last;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::string p = "p." + std::to_string(round) + ".";
        EXPECT_EQ(n[p + "start.resp"], "0");
        EXPECT_EQ(n[p + "purge.resp"], "0");
        EXPECT_EQ(n[p + "gone"], "1");
        const std::string pid = n[p + "pid"];
        ASSERT_NE(pid, "0");
        EXPECT_EQ(n["t.ran." + pid], "1");
        EXPECT_EQ(n.count("t.ended." + pid), 0u) << "the purged task ran on to its end";
        servers.insert(pid);
        last = pid;
        EXPECT_TRUE(
            eventually([&] { return kovatest::sessionProcesses(main_).count(std::stoi(pid)) == 0; }, 30s))
            << console();
    }
    EXPECT_EQ(servers.size(), 6u) << "a purged server went on to run the next round";
    // The last one's place is taken too, by a plain server: no recovery server.
    EXPECT_TRUE(serversReplace(last, 2)) << console();
    EXPECT_EQ(console().find("Unhandled exception"), std::string::npos) << console();
    EXPECT_EQ(console().find("U1633"), std::string::npos) << console();
    EXPECT_TRUE(eventually([&] { return state() == 1; }, 30s)) << state() << console();
    shutsDownCleanly();
}

// INQUIRE TASK of short tasks while they end (UTXI, round after round): every answer is one UTXN task's, its
// transaction and user never those of an area half given back, and SET TASK of it answers NORMAL or
// TASKIDERR.
TEST_F(UserPrograms, InquiriesOfTasksThatEndAnswerWithOneTasksFields) {
    addStanza("TD", transactionStanza("UTXN", "UTXN"));
    startWith("UTXI", {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(eventually([&] { return notes().count("i.done") == 1; }, 90s)) << console();
    auto n = notes();
    EXPECT_EQ(n["i.bad"], "0") << n["i.first"];
    EXPECT_EQ(n["i.setbad"], "0");
    EXPECT_GT(std::stol(n["i.inquired"]), 0);
    EXPECT_EQ(console().find("Unhandled exception"), std::string::npos) << console();
    shutsDownCleanly();
}

// SET TASK PRIORITY of tasks that start (UTXQ, round after round, from the moment a server has the task): the
// task runs with the priority set, also when the SET came before its start had filled its area (the start
// writes its own priority before the task can be found by its number).
TEST_F(UserPrograms, APrioritySetWhileTheTaskStartsIsTheOneItRunsWith) {
    addStanza("TD", transactionStanza("UTXW", "UTXW"));
    startWith("UTXQ", {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(eventually([&] { return notes().count("q.done") == 1; }, 90s)) << console();
    auto n = notes();
    EXPECT_EQ(n["q.setbad"], "0");
    EXPECT_EQ(n["q.missed"], "0");
    // How many SETs came while the start filled the area: most rounds of a run, or none when the servers'
    // timing puts every first answer after it.
    RecordProperty("instart", n["q.instart"]);
    size_t tasks = 0;
    for (const auto &[key, value] : n)
        if (key.rfind("w.", 0) == 0) {
            EXPECT_EQ(value, "77") << key;
            ++tasks;
        }
    EXPECT_EQ(std::to_string(tasks), n["q.rounds"]);
    shutsDownCleanly();
}

// A server keeps its task's EIB and TWA blocks for its next task: the next task of the one server starts
// with both cleared of what the task before it wrote there, and (kept) with the same TWA.
TEST_F(UserPrograms, TheNextTaskOfAServerStartsWithTheEIBAndTWAClearedOfTheLastTasks) {
    std::string tran = transactionStanza("UTXV", "UTXV");
    tran.replace(tran.find("TWASize=0"), 9, "TWASize=64");
    addStanza("TD", tran);
    startWith("UTXU", {"MinServer=1", "MaxServer=1"});
    const auto ran = [&] {
        size_t n = 0;
        for (const auto &[key, value] : notes())
            n += key.size() > 9 && key.compare(key.size() - 9, 9, ".twa.zero") == 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return ran() == 2; }, 90s)) << console();
    auto n = notes();
    EXPECT_EQ(n["u.start.1"], "0");
    EXPECT_EQ(n["u.start.2"], "0");
    std::set<std::string> twas;
    for (const auto &[key, value] : n) {
        if (key.rfind("v.", 0) != 0) continue;
        if (key.find(".zero") != std::string::npos) {
            EXPECT_EQ(value, "1") << key;
        }
        if (key.size() > 4 && key.compare(key.size() - 4, 4, ".twa") == 0) twas.insert(value);
    }
    EXPECT_EQ(twas.size(), 1u) << "the second task ran on the first one's TWA";
    shutsDownCleanly();
}

// Transaction UTXD is dynamic, its definition's program does not exist: the routing exit (the sample exit
// program, as exit 25) decides what runs. The second START comes after the exit's first call.
class RoutingExit : public UserPrograms {
  protected:
    void SetUp() override {
        UserPrograms::SetUp();
        if (HasFatalFailure()) return;
        log_ = region_.dataPath() + "/exit.log";
        std::filesystem::copy_file(KOVA_UEX_LIBRARY, dir() + "/bin/KOVAUEX.so",
                                   std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", programStanza("UEXDTR", "KOVAUEX", 25));
        addStanza("TD", transactionStanza("UTXD", "UTXNONE", true));
    }
    void startWith(std::vector<std::pair<std::string, std::string>> env) {
        env.emplace_back("KOVAUEX_LOG", log_);
        UserPrograms::startWith("UTXR", {"MinServer=2", "MaxServer=2"}, env);
    }
    // The exit's calls, a line each.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream f(log_);
        for (std::string line; std::getline(f, line);)
            if (line.find("UE014025 exit 25 tran UTXD") == 0) out.push_back(line);
        return out;
    }
    std::string log_;
};

TEST_F(RoutingExit, ItsChosenProgramRunsHereAndItIsCalledAgainAtTaskEndWithItsUserArea) {
    startWith({{"KOVAUEX_DTR_PROGRAM", "UTXE"}, {"KOVAUEX_DTR_TASKEND", "1"}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(eventually([&] { return notes().count("r.done") == 1 && calls().size() >= 4; }, 60s))
        << console() << kovatest::readFile(log_);
    auto n = notes();
    EXPECT_EQ(n["r.start1.resp"], "0");
    EXPECT_EQ(n["r.start2.resp"], "0");
    EXPECT_EQ(n["e.ran"], "1");
    EXPECT_EQ(n["e.tran"], "UTXD");
    // Per task: the selection sees the definition's program and no mark of its own; the task-end call sees
    // function 2, the chosen program and the mark the selection left in the user area.
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 4u) << kovatest::readFile(log_);
    size_t selections = 0, ends = 0;
    for (const std::string &line : lines) {
        if (line.find(" function 0 program UTXNONE ") != std::string::npos) {
            EXPECT_NE(line.find(" mark 0 answer 0"), std::string::npos) << line;
            ++selections;
        } else {
            EXPECT_NE(line.find(" function 2 program UTXE "), std::string::npos) << line;
            EXPECT_NE(line.find(" mark 1 answer 0"), std::string::npos) << line;
            ++ends;
        }
    }
    EXPECT_EQ(selections, 2u);
    EXPECT_EQ(ends, 2u);
    EXPECT_EQ(console().find(kovatest::messageName(0x0381F089u)), std::string::npos) << console();
    shutsDownCleanly();
}

// Code 8 rejects the exit's list: the exit is disabled for the region, UTXD does not run, and the next
// dynamic transaction ends with A150.
TEST_F(RoutingExit, AnExitThatRejectsItsListIsDisabledAndTheNextDynamicTransactionAbendsA150) {
    startWith({{"KOVAUEX_ANSWER", "8"}, {"KOVAUEX_DTR_PROGRAM", "UTXE"}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(eventually([&] { return notes().count("r.done") == 1; }, 60s)) << console();
    EXPECT_TRUE(consoleHas(kovatest::messageName(0x03C2B0C2u))) << console();
    EXPECT_TRUE(consoleHas(kovatest::messageName(0x0381F089u))) << console();
    EXPECT_TRUE(eventually([&] { return console().find("A150") != std::string::npos; }, 30s)) << console();
    EXPECT_EQ(calls().size(), 1u) << kovatest::readFile(log_);
    EXPECT_EQ(notes().count("e.ran"), 0u);
    EXPECT_EQ(state(), 1);
    shutsDownCleanly();
}

} // namespace
