// A real region: kova started in a session of its own against a temporary data path and a unique region
// name, its children and servers seen in procfs, and its ends by the operator's signals. Every test kills
// the session at its end, whatever happened, and checks that nothing of the region is left.
#include "test/support/liveregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::sessionProcesses;

std::string nameOf(uint32_t id) {
    return kovatest::messageName(id);
}

class RegionRun : public kovatest::LiveRegionTest {};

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

TEST_F(RegionRun, ServersEndCleanlyOrAreReplacedAndASecondSighupEndsTheRegionAtOnce) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=2", "ServerIdleLimit=2"});
    ASSERT_TRUE(running()) << console();
    // An idle server above MinServer ends by itself, cleanly.
    EXPECT_TRUE(consoleHas(nameOf(0x028290C0u))) << console();
    // Once the idle servers above MinServer have gone, the one left stays.
    std::this_thread::sleep_for(6s);
    ASSERT_EQ(running("kovaas").size(), 1u);
    const auto [id, pid] = *running("kovaas").begin();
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

TEST_F(RegionRun, AChildThatDiesWhileTheRegionRunsEndsTheRegion) {
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    const auto ic = running("kovaic");
    ASSERT_EQ(ic.size(), 1u);
    kill(ic.begin()->second, SIGKILL);
    EXPECT_EQ(exitCode(), 666 % 256);
    const std::string text = console();
    EXPECT_NE(text.find("U1015"), std::string::npos);
    EXPECT_NE(text.find(nameOf(0x0284E189u)), std::string::npos);
    EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, 30s));
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

TEST_F(RegionRun, AStartWithoutTheOracleFileSwitchHaltsU1687) {
    // An install tree like the stage's but without kovaswora.so.
    const std::string install = region_.dataPath() + "/install";
    ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
    // Links every entry of from into to but skip.
    const auto linkAll = [](const std::string &from, const std::string &to, const std::string &skip) {
        DIR *d = opendir(from.c_str());
        ASSERT_NE(d, nullptr) << from;
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == skip) continue;
            EXPECT_EQ(symlink((from + "/" + name).c_str(), (to + "/" + name).c_str()), 0) << name;
        }
        closedir(d);
    };
    linkAll(stage_, install, "bin");
    ASSERT_EQ(mkdir((install + "/bin").c_str(), 0700), 0);
    linkAll(stage_ + "/bin", install + "/bin", "kovaswora.so");
    setenv("KOVAPATH", install.c_str(), 1);
    start({"StartType=cold", "FileSystemType=Oracle"});
    setenv("KOVAPATH", stage_.c_str(), 1);
    EXPECT_TRUE(consoleHas("U1687")) << console();
    // The halt ends the region before it runs.
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s));
    EXPECT_NE(state(), 1);
    EXPECT_EQ(exitCode(), 666 % 256);
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

} // namespace
