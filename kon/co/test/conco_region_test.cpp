// A real region: kova started in a session of its own (test/support/realregion.h), its children and servers
// seen in procfs, and its ends by the operator's signals.
#include "kon/co/conco.h"
#include "test/support/kovatest.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_idpool.h"
#include "tas/lu/taslu.h"
#include "kon/co/test/conco_poolview.h"
#include "test/support/realregion.h"
#include "test/support/stanzas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using kovatest::eventually;
using kovatest::sessionProcesses;

std::string nameOf(uint32_t id) {
    return kovatest::messageName(id);
}

using kovatest::PoolView;

class RegionRun : public kovatest::RealRegion {
  protected:
    // Makes an install tree like the stage's, its bin directory without the program skip, and returns it.
    std::string installWithout(const std::string &skip) {
        const std::string install = region_.dataPath() + "/install";
        EXPECT_EQ(mkdir(install.c_str(), 0700), 0);
        linkAll(stage_, install, "bin");
        EXPECT_EQ(mkdir((install + "/bin").c_str(), 0700), 0);
        linkAll(stage_ + "/bin", install + "/bin", skip);
        return install;
    }
    // Starts the region from install instead of the stage.
    void startFrom(const std::string &install, const std::vector<std::string> &args) {
        setenv("KOVAPATH", install.c_str(), 1);
        start(args);
        setenv("KOVAPATH", stage_.c_str(), 1);
    }

  private:
    // Links every entry of from into to but skip.
    static void linkAll(const std::string &from, const std::string &to, const std::string &skip) {
        DIR *d = opendir(from.c_str());
        ASSERT_NE(d, nullptr) << from;
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == skip) continue;
            EXPECT_EQ(symlink((from + "/" + name).c_str(), (to + "/" + name).c_str()), 0) << name;
        }
        closedir(d);
    }
};

TEST_F(RegionRun, ColdStartRunsAllProcessesAndSighupLeavesNothingBehindThenAutoStart) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    for (const char *name : {"QMV010117I", "QMV010020I", "QMV010129I"}) // cold, start-up ended, running
        EXPECT_TRUE(consoleHas(name)) << name;
    EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), std::to_string(main_));
    // The main process, its five children with their fixed identities, and at least MinServer servers.
    const std::pair<const char *, const char *> children[] = {
        {"kovald", "2"}, {"kovalm", "10001"}, {"kovaam", "5"}, {"kovarl", "6"}, {"kovaic", "4"}};
    for (const auto &[program, identity] : children)
        EXPECT_EQ(running(program).count(identity), 1u) << program;
    EXPECT_GE(running("kovaas").size(), 1u);
    EXPECT_EQ(sessionProcesses(main_).size(), 6u + running("kovaas").size());

    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    const std::string down = console();
    EXPECT_NE(down.find("QMV010017I"), std::string::npos); // normal shutdown
    EXPECT_NE(down.find("QMV010007I"), std::string::npos); // its phases
    EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir() + "/region.Dynamicinfo").c_str(), F_OK), -1);
    const std::string restart = kovatest::readFile(dir() + "/region_restart");
    ASSERT_GE(restart.size(), 10u * 258 + 3);
    EXPECT_EQ(restart[10 * 258 + 2], 3); // start-up completed
    EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, 10s));
    EXPECT_TRUE(shmObjects().empty());

    start({"FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    EXPECT_NE(console().find("QMV010118I"), std::string::npos); // auto start
    kill(main_, SIGTERM);
    EXPECT_EQ(exitCode(), 666 % 256);
    EXPECT_NE(console().find("QMV010012I"), std::string::npos); // immediate shutdown
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

// The region pool's leak records live in a debug area of their own while the region runs; the main
// process removes it, and its own process's, when the region ends.
// Killing a session by its number is safe only while the number is still the session's: a region that has
// ended keeps its number (unwaited) until the fixture ends, and a number that another process took, one
// leading a group of its own as a database server process does, is not signalled.
TEST_F(RegionRun, AnEndedRegionKeepsItsNumberUntilTheEndAndAGroupThatTookANumberIsLeftAlone) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    const pid_t first = main_;
    const std::string stat = kovatest::readFile("/proc/" + std::to_string(first) + "/stat");
    ASSERT_NE(stat.rfind(')'), std::string::npos);
    EXPECT_EQ(stat.substr(stat.rfind(')') + 2, 1), "Z") << "the ended main process's number is free already";
    // A stand-in for a process that got a number the fixture still names (a region that kovactl started
    // and that has stopped, its lock file left with the number).
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        setsid();
        execlp("sleep", "sleep", "120", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(eventually([&] { return getsid(other) == other; }, 10s));
    ASSERT_TRUE(eventually(
        [&] { return kovatest::readFile("/proc/" + std::to_string(other) + "/comm") == "sleep\n"; }, 10s));
    main_ = other;
    end();
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), -1) << "the fixture's end waits for the ended main process";
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "a group the fixture did not start was killed";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_F(RegionRun, LeakRecordsOfTheRegionPoolAreKeptWhileItRunsAndRemovedAtItsEnd) {
    start({"StartType=cold", "FileSystemType=Jorv"}, {{"KOVADUMPRUNTIME", "1"}, {"KOVADUMPAPPSERVER", "1"}});
    ASSERT_TRUE(running()) << console();
    const std::string area = "KOVA_NAMEDMEM_" + region_.regionName() + ".heapdebug.31";
    const std::vector<std::string> objects = shmObjects();
    ASSERT_NE(std::find(objects.begin(), objects.end(), area), objects.end());
    // Its first record holds a live block: kind 1 and a time.
    const std::string head = kovatest::readFile("/dev/shm/" + area).substr(0, 16);
    ASSERT_EQ(head.size(), 16u);
    EXPECT_EQ(head[0], 1);
    EXPECT_NE(head.substr(12, 4), std::string(4, '\0'));
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s)) << shmObjects().size();
}

TEST_F(RegionRun, ASecondStartOfARunningRegionChangesNothingAndExitsOne) {
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    const std::string lock = kovatest::readFile(dir() + "/region_lock");
    const std::string names = kovatest::readFile(dir() + "/console.nam");
    const std::string second =
        "KOVA_NO_SERVICE=1 " + stage_ + "/bin/kova -r " + region_.regionName() + " 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(second.c_str())), 1);
    EXPECT_EQ(kovatest::readFile(dir() + "/region_lock"), lock);
    EXPECT_EQ(kovatest::readFile(dir() + "/console.nam"), names);
    EXPECT_EQ(state(), 1);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
}

TEST_F(RegionRun, ServersEndCleanlyGivingBackTheirIdsOrAreReplacedAndASecondSighupEndsTheRegionAtOnce) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=2", "ServerIdleLimit=2"});
    ASSERT_TRUE(running()) << console();
    // An idle server above MinServer ends by itself, cleanly.
    EXPECT_TRUE(consoleHas(nameOf(0x028290C0u))) << console();
    // Once the idle servers above MinServer have gone, the one left (perhaps a new one) stays.
    const auto oneJoined = [&] {
        const auto servers = running("kovaas");
        return servers.size() == 1u && PoolView::joined(region_.regionName(), main_, servers.begin()->second);
    };
    ASSERT_TRUE(eventually(oneJoined, 30s)) << running("kovaas").size();
    // Each ended by exit() with the threads of its start running, the executive's among them.
    EXPECT_EQ(console().find(nameOf(0x02849165u)), std::string::npos) << console();
    const auto [id, pid] = *running("kovaas").begin();
    {
        // The ended servers' ids are back in the pool: only the one left holds its id, and it is the only
        // server counted.
        const uint32_t rca = uint32_t(std::stoul(sessionProcesses(main_).at(pid).at(4), nullptr, 16));
        PoolView pool(region_.regionName(), rca);
        EXPECT_EQ(pool.applIdsInUse(rca), std::vector<int32_t>{std::stoi(id)});
        ASSERT_NE(pool.control(rca), nullptr);
        EXPECT_EQ(pool.control(rca)->ServerCount, 1u);
    }
    kill(pid, SIGKILL);
    EXPECT_TRUE(consoleHas(nameOf(0x02849165u)));
    // Its work goes to a recovery server under the same id.
    EXPECT_TRUE(eventually(
        [&, id = id, pid = pid] {
            const auto now = running("kovaas");
            return now.count(id) == 1 && now.at(id) != pid;
        },
        30s));

    kill(main_, SIGHUP);
    ASSERT_TRUE(consoleHas("QMV010017I"));
    kill(main_, SIGHUP);
    EXPECT_TRUE(consoleHas(nameOf(0x028240A4u)));
    EXPECT_EQ(exitCode(), 666 % 256);
    EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
}

// The halt ends the main process with its own exit code: its region abend comes once, for one reason.
void endedByOneHalt(const std::string &text) {
    const auto count = [&](const std::string &what) { return kovatest::occurrences(text, what); };
    EXPECT_EQ(count(nameOf(0x0284715Du)), 0u) << "a second abend\n" << text;
    EXPECT_EQ(count(": Region abend in kova."), 1u) << text;
    EXPECT_EQ(count(": Region abend in ."), 0u) << "an abend without its process\n" << text;
    EXPECT_LE(count(nameOf(0x0E40300Du)) + count(nameOf(0x0E405015u)), 1u) << text;
}

// A child killed outright ends the region within seconds; a dead listener manager or RPC listener is not
// waited for.
TEST_F(RegionRun, AChildThatDiesWhileTheRegionRunsEndsTheRegion) {
    for (const char *child : {"kovaic", "kovalm", "kovarl"}) {
        start({"StartType=cold", "FileSystemType=Jorv"});
        ASSERT_TRUE(running()) << console();
        const auto found = running(child);
        ASSERT_EQ(found.size(), 1u) << child;
        const size_t before = console().size();
        kill(found.begin()->second, SIGKILL);
        EXPECT_TRUE(eventually([&] { return exited(); }, 15s)) << child << console().substr(before);
        EXPECT_EQ(exitCode(), 999 % 256) << child;
        const std::string text = console().substr(before);
        EXPECT_NE(text.find("U1015"), std::string::npos) << child;
        // The halt's assertion names what failed: a child ended while the region ran, not at its shutdown.
        EXPECT_EQ(text.find("during shutdown"), std::string::npos) << child << text;
        EXPECT_NE(text.find("Assertion (no child process ends while the region starts or runs) failed"),
                  std::string::npos)
            << child << text;
        EXPECT_NE(text.find(nameOf(0x0284E189u)), std::string::npos) << child;
        endedByOneHalt(text);
        EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, 10s)) << child;
        EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s)) << child;
    }
}

TEST_F(RegionRun, AStartWithoutTheOracleFileSwitchHaltsU1687) {
    startFrom(installWithout("kovaswora.so"), {"StartType=cold", "FileSystemType=Oracle"});
    EXPECT_TRUE(consoleHas("U1687")) << console();
    // The halt ends the region before it runs.
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s));
    EXPECT_NE(state(), 1);
    EXPECT_EQ(exitCode(), 999 % 256);
    endedByOneHalt(console());
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

// A server that fails in its own start would fail again in every replacement: while the region starts the
// first such end halts it, and the region ends whole.
TEST_F(RegionRun, AServerThatCannotStartWhileTheRegionStartsEndsTheRegionOnce) {
    const std::string install = installWithout("kovaas");
    {
        std::ofstream script(install + "/bin/kovaas");
        script << "#!/bin/sh\nexit 3\n";
    }
    ASSERT_EQ(chmod((install + "/bin/kovaas").c_str(), 0700), 0);
    startFrom(install, {"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=1"});
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s)) << console();
    EXPECT_EQ(exitCode(), 999 % 256);
    const std::string text = console();
    endedByOneHalt(text);
    const std::string unclean = nameOf(0x02849165u);
    const size_t first = text.find(unclean);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(unclean, first + 1), std::string::npos) << "one server end, not replaced\n" << text;
    EXPECT_NE(text.find(nameOf(0x0280300Cu)), std::string::npos) << text;
    EXPECT_EQ(text.find(nameOf(0x0286A204u)), std::string::npos) << "it never ran";
    EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, 10s));
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
    EXPECT_EQ(access((dir() + "/region_lock").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir() + "/region.Dynamicinfo").c_str(), F_OK), -1);
}

// A child that cannot attach the region's memory (its pool removed under it as it starts) cannot mark the
// halt itself: the main process names that cause before the child's end, and the region ends whole.
TEST_F(RegionRun, AChildThatCannotAttachTheRegionsMemoryIsNamedWithItsCauseBeforeItsEnd) {
    const std::string install = installWithout("kovald");
    {
        std::ofstream script(install + "/bin/kovald");
        script << "#!/bin/sh\nrm -f /dev/shm/KOVA_\"$1\"_31_POOL\nexec '" << stage_
               << "/bin/kovald' \"$@\"\n";
    }
    ASSERT_EQ(chmod((install + "/bin/kovald").c_str(), 0700), 0);
    startFrom(install, {"StartType=cold", "FileSystemType=Jorv"});
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s)) << console();
    EXPECT_EQ(exitCode(), 999 % 256);
    const std::string text = console();
    // The children started after it fail alike; the main process's abend comes once.
    EXPECT_EQ(kovatest::occurrences(text, ": Region abend in kova."), 1u) << text;
    EXPECT_EQ(kovatest::occurrences(text, ": Region abend in ."), 0u) << "an abend without its process\n"
                                                                      << text;
    // The child's own lines name it and its error; the main process's line of the cause comes before the
    // child's end, for the same child.
    const auto line = [&](uint32_t id, const std::string &words) {
        for (size_t at = text.find(nameOf(id) + "/"); at != std::string::npos;
             at = text.find(nameOf(id) + "/", at + 1)) {
            const std::string one = text.substr(at, text.find('\n', at) - at);
            if (one.find(words) != std::string::npos) return at;
        }
        return std::string::npos;
    };
    EXPECT_NE(line(0x02834101u, ": The region pool or the task-shared pool cannot be attached (error 2)."),
              std::string::npos)
        << text;
    EXPECT_NE(line(0x02848161u, ": kovald cannot attach region memory"), std::string::npos) << text;
    const size_t ended = text.find(nameOf(0x0284E189u) + "/");
    ASSERT_NE(ended, std::string::npos) << text;
    const size_t from = text.find("region process, ", ended) + 16;
    const std::string child = text.substr(from, text.find(", has ended", from) - from);
    const size_t cause = line(0x0285E185u, ": The child process " + child +
                                               " of the main region process could "
                                               "not attach the region's memory");
    ASSERT_NE(cause, std::string::npos) << child << "\n" << text;
    EXPECT_LT(cause, ended) << text;
    EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, 10s));
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

// A definition value longer than its field refuses the cold start: the refusal is logged, and the dump of
// the halt passes over every area the start never made instead of faulting in a dump routine.
TEST_F(RegionRun, AColdStartRefusedByAnOverlongValueDumpsWithoutAFault) {
    addStanza("PD", kovatest::programStanza("LONGDESC"));
    {
        std::string text = kovatest::readFile(dir() + "/database/PD/PD.stanza");
        const std::string from = "ResourceDescription=\"test program\"";
        const size_t at = text.rfind(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), "ResourceDescription=\"" + std::string(300, 'd') + "\"");
        kovatest::writeFile(dir() + "/database/PD/PD.stanza", text);
    }
    start({"StartType=cold", "FileSystemType=Jorv"});
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s)) << console();
    EXPECT_NE(state(), 1);
    EXPECT_EQ(exitCode(), 999 % 256);
    const std::string text = console();
    EXPECT_NE(text.find(nameOf(0x088250A9u) + "/"), std::string::npos) << text; // the value is too long
    EXPECT_EQ(text.find(nameOf(0x0D013061u)), std::string::npos) << text;       // a dump routine faulted
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

// A store start that cannot make its pools halts the region, and no pool it made stays in /dev/shm.
TEST_F(RegionRun, AStoreStartThatFailsLeavesNoPoolBehind) {
    for (const char *pool : {"MaxRegionPool=2147483647", "MaxTSHPool=2147483647"}) {
        const size_t before = console().size();
        start({"StartType=cold", "FileSystemType=Jorv", pool});
        EXPECT_TRUE(eventually([&] { return exited(); }, 60s)) << pool << console().substr(before);
        EXPECT_EQ(exitCode(), 999 % 256) << pool;
        const std::string text = console().substr(before);
        EXPECT_NE(state(), 1) << pool;
        EXPECT_EQ(text.find(nameOf(0x0D013061u)), std::string::npos) << pool << text;
        EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s)) << pool;
    }
}

// What another local user could have made or planted first: the region is not started in it, and a planted
// target keeps its owner, mode and contents.
TEST_F(RegionRun, ARegionDirectoryOrLockOfAnotherUserIsRefusedAndLeftAsItWas) {
    const struct passwd *nobody = getpwnam("nobody");
    // Giving a directory to another user needs root; a plain user runs the other cases.
    const bool asAnotherUser = geteuid() == 0 && nobody != nullptr;
    const char *const notAsAnotherUser =
        geteuid() == 0 ? "no account nobody" : "needs root, to give a directory to another user";
    const std::string target = region_.dataPath() + "/target", lock = dir() + "/region_lock";
    kovatest::writeFile(target, "root's own");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    struct Case {
        const char *name;
        bool byAnotherUser;
        std::function<void()> plant, undo;
        uint32_t message;
    } const cases[] = {
        {"a link in place of region_lock", false,
         [&] { ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0); }, [&] { unlink(lock.c_str()); },
         0x0280B02Du},
        {"a region directory of another user", true,
         [&] { ASSERT_EQ(chown(dir().c_str(), nobody->pw_uid, -1), 0); },
         [&] { ASSERT_EQ(chown(dir().c_str(), geteuid(), -1), 0); }, 0x02BA2E89u},
        {"a region directory others may write", false, [&] { ASSERT_EQ(chmod(dir().c_str(), 0777), 0); },
         [&] { ASSERT_EQ(chmod(dir().c_str(), 0700), 0); }, 0x02BA2E89u},
        {"a regions' directory of another user", true,
         [&] { ASSERT_EQ(chown((region_.dataPath() + "/kova_regions").c_str(), nobody->pw_uid, -1), 0); },
         [&] { ASSERT_EQ(chown((region_.dataPath() + "/kova_regions").c_str(), geteuid(), -1), 0); },
         0x02BA2E89u},
    };
    const std::string errors = region_.dataPath() + "/errors";
    for (const Case &c : cases) {
        if (c.byAnotherUser && !asAnotherUser) continue;
        // A plant that failed would start a region that runs: the test ends here instead.
        ASSERT_NO_FATAL_FAILURE(c.plant()) << c.name;
        const std::string run =
            "KOVA_NO_SERVICE=1 " + stage_ + "/bin/kova -r " + region_.regionName() + " 2>" + errors;
        EXPECT_EQ(WEXITSTATUS(std::system(run.c_str())), 1) << c.name;
        EXPECT_NE(kovatest::readFile(errors).find(nameOf(c.message)), std::string::npos)
            << c.name << "\n"
            << kovatest::readFile(errors);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(kovatest::readFile(target), "root's own") << c.name;
        EXPECT_TRUE(shmObjects().empty()) << c.name;
        ASSERT_NO_FATAL_FAILURE(c.undo()) << c.name;
    }
    // The region-making utility refuses a region directory that another user made first.
    if (asAnotherUser) {
        const std::string other = region_.dataPath() + "/kova_regions/OTHER";
        ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
        ASSERT_EQ(chown(other.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        const std::string make = stage_ + "/bin/kovamkrg '" + region_.dataPath() + "' OTHER 2>" + errors;
        EXPECT_EQ(WEXITSTATUS(std::system(make.c_str())), 1);
        EXPECT_NE(kovatest::readFile(errors).find("belongs to nobody"), std::string::npos)
            << kovatest::readFile(errors);
        EXPECT_FALSE(std::filesystem::exists(other + "/database"));
    }
    // Nor is anything made through a regions directory that is a link, before it is refused.
    const std::string linked = region_.dataPath() + "/linked", elsewhere = region_.dataPath() + "/elsewhere";
    ASSERT_EQ(mkdir(linked.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (linked + "/kova_regions").c_str()), 0);
    const std::string viaLink = stage_ + "/bin/kovamkrg '" + linked + "' VIALINK 2>" + errors;
    EXPECT_EQ(WEXITSTATUS(std::system(viaLink.c_str())), 1);
    EXPECT_NE(kovatest::readFile(errors).find("it is not used"), std::string::npos)
        << kovatest::readFile(errors);
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/VIALINK"));
    std::filesystem::remove_all(linked);
    std::filesystem::remove_all(elsewhere);
    // With nothing planted, the region starts.
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    if (!asAnotherUser) GTEST_SKIP() << "the cases of another user's directory: " << notAsAnotherUser;
}

// A stanza file another local user could have planted or may change: the region does not start on it, says
// which file it refused, and a link's target keeps its owner, mode and contents.
TEST_F(RegionRun, AStanzaFileThatIsALinkAnotherUsersOrWritableByOthersIsRefused) {
    const struct passwd *nobody = getpwnam("nobody");
    const bool root = geteuid() == 0;
    const std::string stanza = dir() + "/database/PD/PD.stanza", kept = stanza + ".kept";
    const std::string target = region_.dataPath() + "/target";
    const std::string contents = kovatest::readFile(stanza);
    kovatest::writeFile(target, contents);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    struct Case {
        const char *name;
        bool asAnotherUser;
        std::function<void()> plant, undo;
    } const cases[] = {
        {"a link in place of the stanza file", false,
         [&] {
             ASSERT_EQ(rename(stanza.c_str(), kept.c_str()), 0);
             ASSERT_EQ(symlink(target.c_str(), stanza.c_str()), 0);
         },
         [&] {
             ASSERT_EQ(unlink(stanza.c_str()), 0);
             ASSERT_EQ(rename(kept.c_str(), stanza.c_str()), 0);
         }},
        {"a stanza file of another user", true,
         [&] { ASSERT_EQ(chown(stanza.c_str(), nobody->pw_uid, -1), 0); },
         [&] { ASSERT_EQ(chown(stanza.c_str(), geteuid(), -1), 0); }},
        {"a stanza file others may write", false, [&] { ASSERT_EQ(chmod(stanza.c_str(), 0666), 0); },
         [&] { ASSERT_EQ(chmod(stanza.c_str(), 0600), 0); }},
    };
    std::string skipped;
    for (const Case &c : cases) {
        if (c.asAnotherUser && (!root || nobody == nullptr)) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name +
                       (root ? ": no account nobody" : ": needs root, to give the file to another user");
            continue;
        }
        // A plant that failed would start a region that runs: the test ends here instead.
        ASSERT_NO_FATAL_FAILURE(c.plant()) << c.name;
        const size_t before = console().size();
        start({"StartType=cold", "FileSystemType=Jorv"});
        EXPECT_EQ(exitCode(), 999 % 256) << c.name << console().substr(before);
        const std::string text = console().substr(before);
        EXPECT_NE(text.find(nameOf(0x088671D9u) + "/"), std::string::npos) << c.name << text;
        EXPECT_NE(text.find(stanza + " is a link"), std::string::npos) << c.name << text;
        EXPECT_EQ(text.find(nameOf(0x02812049u)), std::string::npos) << c.name << "no server started";
        EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s)) << c.name;
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(st.st_uid, geteuid()) << c.name;
        EXPECT_EQ(kovatest::readFile(target), contents) << c.name;
        ASSERT_NO_FATAL_FAILURE(c.undo()) << c.name;
    }
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A test that starts its region again while the first start still runs, as one whose planted fault failed
// to plant does, leaves nothing of either running once its fixture ends.
TEST_F(RegionRun, TheFixtureEndsARegionThatALaterStartLeftRunning) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(running()) << console();
    const pid_t first = main_;
    start({"FileSystemType=Jorv"});
    EXPECT_EQ(exitCode(), 1) << "refused: the region runs" << console();
    EXPECT_FALSE(sessionProcesses(first).empty());
    end();
    EXPECT_TRUE(sessionProcesses(first).empty());
    EXPECT_TRUE(shmObjects().empty());
}

} // namespace
