// Transient data in a real region whose queue and journal files lie on a small file system of their own,
// mounted for the test in a mount namespace of this process (the region's processes inherit it): frozen, a
// write stays in the kernel inside its queue's lock, so another server waits for that lock until its
// DeadLockTimeout and the reaper frees it when the holder is killed; full, a JOURNAL waits for space.
// Mounting needs the right to make a mount namespace; without it the tests are skipped.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

bool run(const std::string &command) {
    const std::string line = "PATH=/usr/sbin:/sbin:/usr/bin:/bin " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// Whether a thread of process pid sleeps on a frozen file system.
bool inFrozenWrite(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto &t : std::filesystem::directory_iterator(tasks, ec))
        if (kovatest::readFile(t.path().string() + "/wchan") == "percpu_rwsem_wait") return true;
    return false;
}

class TDSmallFsRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace can be made here (errno " << errno << ")";
        const std::string image = dir() + "/fs.img";
        std::filesystem::create_directories(fs());
        if (truncate(image.c_str(), 0) != 0) std::ofstream(image).close();
        ASSERT_EQ(truncate(image.c_str(), 2 << 20), 0);
        if (!run("mkfs.ext2 -q -F " + image) || !run("mount -o loop " + image + " " + fs()))
            GTEST_SKIP() << "no loop-mounted file system can be made here";
        mounted_ = true;
        addPrograms(KOVA_DAMTD_PROGRAMS);
    }
    void TearDown() override {
        if (frozen_) run("fsfreeze -u " + fs());
        ProgramRegion::TearDown();
        if (mounted_) {
            EXPECT_EQ(umount2(fs().c_str(), MNT_DETACH), 0) << errno;
        }
    }
    std::string data() const { return dir() + "/data"; }
    std::string fs() const { return data() + "/fs"; }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
    pid_t notedPid(const std::string &key) const {
        const auto n = notes();
        return n.count(key) != 0 ? pid_t(std::stol(n.at(key))) : 0;
    }

    bool mounted_ = false, frozen_ = false;
};

TEST_F(TDSmallFsRegion, AServerWaitsForAQueueLockUntilItsTimeOutAndTheReaperFreesTheLockOfAKilledHolder) {
    addStanza("TDD", kovatest::extrapartitionStanza("TFRZ", "fs/held.out", "output"));
    addStanza("TD", kovatest::transactionStanza("TDLH", "TDLH"));
    addStanza("TD", kovatest::transactionWithTimeout("TDLW", "TDLW", 2));
    addStanza("TD", kovatest::transactionWithTimeout("TDLX", "TDLX", 2));
    startWith("TDL0", {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(run("fsfreeze -f " + fs()));
    frozen_ = true;
    note("frozen=1");
    ASSERT_TRUE(noted("h.pid")) << console();
    const pid_t holder = notedPid("h.pid");
    ASSERT_TRUE(eventually([&] { return inFrozenWrite(holder); }, 60s)) << "the holder's write is not held";

    const auto go = std::chrono::steady_clock::now();
    note("go=1");
    ASSERT_TRUE(consoleLine({messageName(0x05818079u), "TDLW", "TFRZ"})) << messages();
    const auto waited = std::chrono::steady_clock::now() - go;
    EXPECT_GE(waited, 2s) << "the waiter gave up before its DeadLockTimeout";
    EXPECT_LT(waited, 40s);
    ASSERT_TRUE(consoleLine({"TDLW", "AKCS"})) << messages();
    EXPECT_EQ(notes().count("w.resp"), 0u) << "the waiter's program ends with the abend";
    EXPECT_NE(notedPid("w.pid"), holder) << "two servers";

    // Killed inside the kernel, the holder ends once the file system thaws; its lock stays behind until
    // the reaper frees it.
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_TRUE(run("fsfreeze -u " + fs()));
    frozen_ = false;
    ASSERT_TRUE(consoleLine({messageName(0x02849165u)})) << messages(); // the server ended abnormally
    note("reaped=1");
    ASSERT_TRUE(noted("x.resp")) << console();
    EXPECT_EQ(notes()["x.resp"], "0");
    EXPECT_EQ(notes().count("h.resp"), 0u);
    const std::string file = kovatest::readFile(fs() + "/held.out");
    EXPECT_TRUE(file == "third\r\n" || file == "held\r\nthird\r\n") << file;
}

TEST_F(TDSmallFsRegion, AJournalWriteWaitsForSpaceAndNosuspendAnswersAtOnce) {
    addStanza("JD", kovatest::journalStanza("07", "fs/jnl07a", false));
    addStanza("TD", kovatest::transactionStanza("TDNJ", "TDNJ"));
    startWith("TDN0");
    ASSERT_TRUE(running()) << console();
    // Every block taken: the journal's empty file can get none.
    {
        const int fd = open((fs() + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        for (size_t size = block.size(); size > 0; size /= 2)
            while (write(fd, block.data(), size) == ssize_t(size)) {
            }
        close(fd);
    }
    note("full=1");
    ASSERT_TRUE(noted("j.nosuspend")) << console();
    EXPECT_EQ(notes()["j.nosuspend"], "45") << "NOJBUFSP";
    ASSERT_TRUE(consoleLine({messageName(100737233u)})) << messages(); // no space, the wait begins
    EXPECT_EQ(kovatest::readFile(fs() + "/jnl07a"), "") << "no part of a record stays";

    ASSERT_EQ(unlink((fs() + "/filler").c_str()), 0);
    // The wait tries again after a minute.
    ASSERT_TRUE(eventually([&] { return notes().count("j.waited") == 1; }, 150s)) << messages();
    EXPECT_EQ(notes()["j.waited"], "0");
    EXPECT_TRUE(consoleLine({messageName(100741332u)})) << messages(); // space again
    const std::string file = kovatest::readFile(fs() + "/jnl07a");
    const std::string data = "written once there is space";
    ASSERT_EQ(file.size(), 2 + 20 + data.size());
    EXPECT_EQ(file.substr(22), data);
}

} // namespace
