// kovactl as an operator runs it against real regions: a start that waits until the region runs, one whose
// start-up program file is missing (its cause on standard error, from kovactl and from kova itself), a
// refused start, the status after a normal stop, after a killed main process and of a region that does not
// exist, and an immediate stop that waits for the region's end.
#include "test/support/execargs.h"
#include "msg/msgids.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <tuple>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace e2e_kovactl_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

using kovatest::Ran;

class Kovactl : public kovatest::RealRegion {
  protected:
    void TearDown() override {
        // The region's main process leads a session of its own: the fixture ends that session.
        const pid_t pid = pid_t(std::atoi(kovatest::readFile(dir() + "/region_lock").c_str()));
        if (main_ <= 0 && pid > 0) main_ = pid;
        RealRegion::TearDown();
    }
    // Runs program (a name in the staged bin directory) with args, standard output and error to files.
    Ran run(const std::string &program, const std::vector<std::string> &args) {
        std::vector<std::string> all = {stage_ + "/bin/" + program};
        all.insert(all.end(), args.begin(), args.end());
        return kovatest::runCaptured(all, {"KOVA_NO_SERVICE=1", "KOVA_EPMAP_DIR"});
    }
    Ran ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"-r", region_.regionName()});
        return run("kovactl", args);
    }
    pid_t lockHolder() const { return pid_t(std::atoi(kovatest::readFile(dir() + "/region_lock").c_str())); }
    void addMissingProgram() const { addStanza("PD", kovatest::programStanza("CTLNOFIL")); }
};

// The template as it stands: no FileSystemType given.
TEST_F(Kovactl, StartWaitsUntilTheRegionRunsAndStatusFollowsItToANormalStop) {
    const Ran started = ctl({"start", "-w", "StartType=cold"});
    ASSERT_EQ(started.exit, 0) << started.err << console();
    main_ = lockHolder();
    EXPECT_EQ(state(), 1);
    EXPECT_NE(started.err.find(messageName(0x02BA3E8Cu)), std::string::npos) << started.err;
    EXPECT_EQ(getsid(main_), main_) << "the region leads a session of its own";
    const Ran again = ctl({"start", "-w"});
    EXPECT_EQ(again.exit, 1) << "a second start is refused";
    EXPECT_NE(again.err.find(messageName(0x02BB0EC1u)), std::string::npos) << again.err;
    const Ran status = ctl({"status"});
    EXPECT_EQ(status.exit, 0);
    EXPECT_NE(status.out.find(messageName(0x02BA3E8Cu)), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("main process " + std::to_string(main_)), std::string::npos) << status.out;
    const Ran stopped = ctl({"stop", "-w"});
    EXPECT_EQ(stopped.exit, 0) << stopped.err;
    EXPECT_NE(console().find(messageName(0x02811044u)), std::string::npos) << "a normal shutdown";
    EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
    const Ran after = ctl({"status"});
    EXPECT_EQ(after.exit, 3);
    EXPECT_NE(after.out.find(messageName(0x02BA6E98u)), std::string::npos) << after.out;
    EXPECT_EQ(ctl({"stop"}).exit, 3);
}

// The cause comes first, then what it brought about and the halt code; kovactl adds its own line.
TEST_F(Kovactl, AFailedStartWritesItsCauseToStandardErrorFromKovactlAndFromKova) {
    addMissingProgram();
    struct Case {
        const char *program;
        int exit;
    };
    for (const Case &c : {Case{"kovactl", 1}, Case{"kova", 231}}) {
        const std::vector<std::string> args = {"StartType=cold", "FileSystemType=Jorv",
                                               "StartupProgList=CTLNOFIL"};
        const Ran r = std::string(c.program) == "kova"
                          ? run("kova",
                                [&] {
                                    std::vector<std::string> a = {"-r", region_.regionName()};
                                    a.insert(a.end(), args.begin(), args.end());
                                    return a;
                                }())
                          : ctl([&] {
                                std::vector<std::string> a = {"start", "-w"};
                                a.insert(a.end(), args.begin(), args.end());
                                return a;
                            }());
        EXPECT_EQ(r.exit, c.exit) << c.program << r.err;
        const size_t cause = r.err.find(messageName(0x03C3C0F1u));
        ASSERT_NE(cause, std::string::npos) << c.program << r.err;
        EXPECT_NE(r.err.find("CTLNOFIL", cause), std::string::npos) << r.err;
        const size_t failed = r.err.find(messageName(0x02805015u));
        EXPECT_TRUE(failed != std::string::npos && failed > cause) << r.err;
        EXPECT_NE(r.err.find("U1025"), std::string::npos) << "the halt code: " << r.err;
        // An informational line's id ends in I before its slash; a temporary directory's name may too.
        EXPECT_FALSE(std::regex_search(r.err, std::regex("QMV[0-9]{6}I/"))) << "error lines only: " << r.err;
        EXPECT_EQ(r.err.find(messageName(0x02BAAEA9u)) != std::string::npos, c.exit == 1) << r.err;
        EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
        EXPECT_EQ(ctl({"status"}).exit, 3);
    }
}

// The state file of a killed main process still says running; the lock nobody holds says otherwise.
TEST_F(Kovactl, StatusAfterTheMainProcessIsKilledSaysItsLastRunEndedAbnormally) {
    ASSERT_EQ(ctl({"start", "-w", "StartType=cold", "FileSystemType=Jorv"}).exit, 0) << console();
    main_ = lockHolder();
    ASSERT_EQ(kill(main_, SIGKILL), 0);
    ASSERT_TRUE(
        eventually([&] { return access(("/proc/" + std::to_string(main_)).c_str(), F_OK) != 0; }, 10s));
    EXPECT_EQ(state(), 1) << "the state file alone would say running";
    const Ran status = ctl({"status"});
    EXPECT_EQ(status.exit, 3);
    EXPECT_NE(status.out.find(messageName(0x02BA7E9Eu)), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("ended abnormally"), std::string::npos) << status.out;
    EXPECT_EQ(ctl({"stop", "-w"}).exit, 3);
    // A restart takes the region over from the run that ended abnormally.
    const Ran restarted = ctl({"restart", "-w"});
    EXPECT_EQ(restarted.exit, 0) << restarted.err << console();
    EXPECT_NE(lockHolder(), main_);
    EXPECT_EQ(ctl({"status"}).exit, 0);
    EXPECT_EQ(ctl({"stop", "-w"}).exit, 0);
}

// Without -w the start returns once the main process has claimed the region; it runs a moment later.
TEST_F(Kovactl, AnImmediateStopWaitsForTheRegionsEnd) {
    const Ran started = ctl({"start", "StartType=cold"});
    ASSERT_EQ(started.exit, 0) << started.err << console();
    EXPECT_NE(started.err.find(messageName(0x02BA9EA4u)), std::string::npos) << started.err;
    main_ = lockHolder();
    ASSERT_TRUE(eventually([&] { return state() == 1; }, 90s)) << console();
    const Ran stopped = ctl({"stop", "-m", "immediate", "-w"});
    EXPECT_EQ(stopped.exit, 0) << stopped.err;
    EXPECT_NE(console().find(messageName(0x0280C030u)), std::string::npos) << "an immediate shutdown";
    EXPECT_TRUE(kovatest::sessionProcesses(main_).empty()) << "nothing of the region is left once it returns";
    EXPECT_TRUE(shmObjects().empty());
    EXPECT_EQ(ctl({"status"}).exit, 3);
}

// What the region keeps of units of work over wexa_tcp, also while it is down: a branch in doubt that asks
// its coordinator, a commit a partner has not acknowledged and a branch ended by force whose coordinator
// has not heard of it, each with the partner, the unit of work in hex and its age; an undecided unit of
// work, an acknowledgement owed and a name that is no record's are not shown.
TEST_F(Kovactl, StatusShowsTheUnitsOfWorkOverTheExecutiveThatTheRegionKeeps) {
    const std::string records = dir() + "/wexa_outcomes";
    ASSERT_EQ(mkdir(records.c_str(), 0700), 0);
    const auto make = [&](const std::string &name, time_t age) {
        const std::string path = records + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        const timespec when[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        EXPECT_EQ(futimens(fd, when), 0);
        close(fd);
    };
    // "LUA" is 4c5541, "LUB" 4c5542.
    make("D4c5541-01ab", 120);
    make("C4c5542-ff00", 30);
    make("U4c5542-0102", 5);
    make("K4c5541-0304", 5);
    make("D4c554-0506", 5);
    make("Cxx-0708", 5);
    make("H4c5541-0a0b", 60);
    make("B4c5541-0c0d", 10);
    const Ran status = ctl({"status"});
    EXPECT_EQ(status.exit, 3) << status.out << status.err;
    const std::regex doubt(messageName(kova::msg::QMV010880I) + ".*01ab.*LUA.* ([0-9]+) seconds");
    const std::regex kept(messageName(kova::msg::QMV010881I) + ".*LUB.*ff00.* ([0-9]+) seconds");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(status.out, m, doubt)) << status.out;
    EXPECT_GE(std::stol(m[1]), 120);
    ASSERT_TRUE(std::regex_search(status.out, m, kept)) << status.out;
    EXPECT_GE(std::stol(m[1]), 30);
    for (const auto &[uow, outcome, age] :
         {std::tuple{"0a0b", "commit", 60}, std::tuple{"0c0d", "backout", 10}}) {
        const std::regex forced(messageName(kova::msg::QMV010991I) + ".*" + uow + ".*" + outcome +
                                ".*LUA.* ([0-9]+) seconds");
        ASSERT_TRUE(std::regex_search(status.out, m, forced)) << uow << "\n" << status.out;
        EXPECT_GE(std::stol(m[1]), age);
    }
    // As a unit of work's name: the lines' times may hold the same digits.
    for (const char *hidden : {"0102", "0304", "0506", "0708"})
        EXPECT_EQ(status.out.find(std::string("work ") + hidden), std::string::npos) << hidden << "\n"
                                                                                     << status.out;
}

TEST_F(Kovactl, AnswersOfNoSuchRegionAndOfABadCommandLine) {
    const Ran none = run("kovactl", {"-r", "NOSUCH", "status"});
    EXPECT_EQ(none.exit, 4);
    EXPECT_NE(none.err.find(messageName(0x02BA8EA1u)), std::string::npos) << none.err;
    EXPECT_EQ(run("kovactl", {"-r", "NOSUCH", "start", "-w"}).exit, 4);
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"-r", region_.regionName()},
                                                {"-r", region_.regionName(), "begin"},
                                                {"-r", region_.regionName(), "stop", "-m", "fast"},
                                                {"-r", region_.regionName(), "start", "-t", "x"}})
        EXPECT_EQ(run("kovactl", bad).exit, 2);
    const Ran help = run("kovactl", {"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("status"), std::string::npos);
}

// The build installed into a directory of its own; the client knows nothing but the kit's pkg-config file.
TEST_F(Kovactl, AClientBuiltFromTheInstallTreeWithThePkgConfigFileAloneCallsTheListener) {
    const std::string prefix = region_.dataPath() + "/install", client = region_.dataPath() + "/kitclient";
    const std::string install = std::string(KOVA_CMAKE) + " --install '" KOVA_BUILD_DIR "' --prefix '" +
                                prefix + "' >'" + region_.dataPath() + "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << kovatest::readFile(region_.dataPath() + "/install.log");
    const std::string build =
        "env -i PATH=\"$PATH\" PKG_CONFIG_PATH='" + prefix +
        "/lib/pkgconfig' sh -c 'cc -o \"$0\" \"$1\" $(pkg-config --cflags --libs kova-client)' '" + client +
        "' '" KOVA_KIT_CLIENT "' 2>'" + region_.dataPath() + "/cc.log'";
    ASSERT_EQ(std::system(build.c_str()), 0) << kovatest::readFile(region_.dataPath() + "/cc.log");
    ASSERT_EQ(ctl({"start", "-w", "StartType=cold"}).exit, 0) << console();
    main_ = lockHolder();
    const std::string out = region_.dataPath() + "/kitclient.out";
    const std::string call = "KOVA_EPMAP_DIR='" + region_.dataPath() + "/kova_tmp/epmap' '" + client + "' " +
                             region_.regionName() + " >'" + out + "'";
    EXPECT_EQ(std::system(call.c_str()), 0);
    EXPECT_EQ(kovatest::readFile(out), "state=1\n");
    EXPECT_EQ(ctl({"stop", "-w"}).exit, 0);
}

// The state file of the killed run still says running: start -w returns once the new run's listener answers
// a call, so that a call right after it is served.
TEST_F(Kovactl, StartWaitAfterAKilledMainProcessReturnsOnceTheRegionAnswersACall) {
    ASSERT_EQ(ctl({"start", "-w", "StartType=cold", "FileSystemType=Jorv"}).exit, 0) << console();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        main_ = lockHolder();
        ASSERT_EQ(kill(main_, SIGKILL), 0);
        ASSERT_TRUE(
            eventually([&] { return access(("/proc/" + std::to_string(main_)).c_str(), F_OK) != 0; }, 10s));
        const Ran started = ctl({"start", "-w", "FileSystemType=Jorv"});
        ASSERT_EQ(started.exit, 0) << started.err << console();
        const Ran call = kovatest::runCaptured(
            {stage_ + "/bin/kovarpcc", "-r", region_.regionName(), "query", "0"},
            {"KOVA_NO_SERVICE=1", "KOVA_EPMAP_DIR=" + region_.dataPath() + "/kova_tmp/epmap"});
        EXPECT_EQ(call.exit, 0) << call.out << call.err << console();
        EXPECT_NE(call.out.find("state=1\n"), std::string::npos) << call.out;
    }
    EXPECT_EQ(ctl({"stop", "-w"}).exit, 0);
}

// A word kovactl does not take is named; restart's help says which overrides it applies.
TEST_F(Kovactl, AWrongWordIsNamedAndRestartsHelpSaysTheEarlierOverridesAreNotKept) {
    struct Case {
        std::vector<std::string> args;
        const char *named;
    };
    const Case cases[] = {{{"frob"}, "Unknown command frob"},
                          {{"start", "--frob"}, "Unknown argument --frob of kovactl start"},
                          {{"stop", "-m", "gentle"}, "Unknown argument gentle of kovactl stop"},
                          {{"status", "-w"}, "Unknown argument -w of kovactl status"}};
    for (const Case &c : cases) {
        const Ran r = ctl(c.args);
        EXPECT_EQ(r.exit, 2) << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
    const Ran bare = run("kovactl", {"-x", "status"});
    EXPECT_EQ(bare.exit, 2);
    EXPECT_NE(bare.err.find("Unknown argument -x of kovactl:"), std::string::npos) << bare.err;
    EXPECT_NE(run("kovactl", {"--help"}).out.find("those of the earlier start are not kept"),
              std::string::npos);
}

} // namespace e2e_kovactl_test
