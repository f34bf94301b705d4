// The log under a writer killed after each system call of one record, and on a full disk (a small tmpfs in
// an unprivileged user and mount namespace): the log always opens, keeps every forced record whole, and a
// write that finds no room writes nothing.
#include "dam/jo/test/damjo_log_fixture.h"

#include <csignal>
#include <sched.h>
#include <sys/mount.h>

using namespace damjologtest;

namespace {

std::string recordData(uint32_t size, char fill) {
    return std::string(size, fill);
}

KOVATEST_CHILD(damjo_log_killed_writer) {
    // args: directory, the write's system call to die after, record size, fill character
    KOVATEST_CHILD_CHECK(startManager(args.at(0), false) == 0);
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    KOVATEST_CHILD_CHECK(DamJO_LogOpen("L", nullptr, &created, &log) == 0);
    static int left = 0;
    left = std::stoi(args.at(1));
    damjo_log::gAfterWrite = [] {
        if (--left == 0) raise(SIGKILL);
    };
    KOVATEST_CHILD_CHECK(
        writeRecord(log, recordData(uint32_t(std::stoul(args.at(2))), args.at(3)[0]), DAMJO_LOG_FORCE) == 0);
    return 0;
}

class CrashTest : public LogTest {
  protected:
    void snapshot() {
        std::filesystem::remove_all(saved_);
        std::filesystem::create_directory(saved_);
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            if (e.is_regular_file())
                std::filesystem::copy_file(e.path(), saved_ + "/" + e.path().filename().string());
    }
    void restore() {
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            if (e.is_regular_file()) std::filesystem::remove(e.path());
        for (const auto &e : std::filesystem::directory_iterator(saved_))
            std::filesystem::copy_file(e.path(), dir_ + "/" + e.path().filename().string());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(saved_, ignored);
        LogTest::TearDown();
    }
    // Kills a writer of one record after each of its system calls in turn, from the saved log, until one
    // writes the record whole; after every kill the log opens with the records before and at most that one.
    void killAtEveryCall(const std::vector<Read> &before, uint32_t size, char fill) {
        for (int call = 1;; ++call) {
            ASSERT_LT(call, 200) << "the write never ends";
            restore();
            const int rc =
                kovatest::runChild("damjo_log_killed_writer",
                                   {dir_, std::to_string(call), std::to_string(size), std::string(1, fill)});
            ASSERT_TRUE(rc == 0 || rc == 128 + SIGKILL) << rc;
            DamJO_LogHandle log = nullptr;
            int32_t created = 0;
            ASSERT_EQ(DamJO_LogOpen("L", nullptr, &created, &log), 0u) << "after call " << call;
            uint32_t status = 0;
            const std::vector<Read> now = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
            EXPECT_EQ(status, 21u) << "after call " << call;
            ASSERT_GE(now.size(), before.size()) << "a forced record was lost after call " << call;
            ASSERT_LE(now.size(), before.size() + 1) << call;
            for (size_t i = 0; i < before.size(); ++i)
                ASSERT_EQ(now[i].data, before[i].data) << "record " << i << " after call " << call;
            if (now.size() > before.size()) {
                EXPECT_EQ(now.back().data, recordData(size, fill)) << call;
            }
            if (rc == 0) {
                ASSERT_EQ(now.size(), before.size() + 1) << "a record forced whole is kept";
            }
            // The log takes records again where the killed one would have gone.
            ASSERT_EQ(writeRecord(log, "after", DAMJO_LOG_FORCE), 0u);
            ASSERT_EQ(DamJO_LogClose(log), 0u);
            if (rc == 0) {
                EXPECT_GT(call, 4) << "the record's write has its reserve, data, commit and control record";
                return;
            }
        }
    }
    std::string saved_ = dir_ + ".saved";
};

TEST_F(CrashTest, AWriterKilledAfterAnySystemCallOfARecordLeavesALogThatOpensWhole) {
    saved_ = dir_ + ".saved";
    DamJO_LogHandle log = open();
    // Room for one more 40,000-byte record: its write reserves disk first.
    for (char fill : {'a', 'b', 'c'})
        ASSERT_EQ(writeRecord(log, recordData(40000, fill), DAMJO_LOG_BUFFER), 0u);
    ASSERT_EQ(writeRecord(log, "forced", DAMJO_LOG_FORCE), 0u);
    uint32_t status = 0;
    std::vector<Read> before = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    snapshot();
    killAtEveryCall(before, 40000, 'k');

    // Near the extent's end: the record's write switches extents and makes the next file.
    restore();
    log = open();
    while (log->Control.NextLSN.Offset < DAMJO_EXTENT_SIZE - 300000)
        ASSERT_EQ(writeRecord(log, recordData(250000, 'f'), DAMJO_LOG_BUFFER), 0u);
    ASSERT_EQ(writeRecord(log, "forced", DAMJO_LOG_FORCE), 0u);
    before = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    snapshot();
    killAtEveryCall(before, 200000, 's');
}

// Exit codes of the disk-full child.
constexpr int kNoNamespace = 77;

bool enterSmallDisk(const std::string &mountPoint) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto put = [](const char *path, const std::string &text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0) close(fd);
        return ok;
    };
    if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("kova-log", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
}

uint32_t gSosCalls = 0;
void countSos(uint32_t command) {
    if (command == 1) ++gSosCalls;
}

KOVATEST_CHILD(damjo_log_disk_full) {
    const std::string dir = args.at(0);
    if (!enterSmallDisk(dir)) {
        std::fprintf(stderr, "no unprivileged user and mount namespace with a tmpfs: %s\n",
                     std::strerror(errno));
        return kNoNamespace;
    }
    KOVATEST_CHILD_CHECK(startManager(dir) == 0);
    KOVATEST_CHILD_CHECK(exists(dir + "/cushion"));
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    KOVATEST_CHILD_CHECK(DamJO_LogOpen("L", countSos, &created, &log) == 0);
    bool gaveUp = false;
    uint32_t rc = 0;
    int written = 0;
    for (; written < 100; ++written) {
        // A cushion given up and made again by the same forced write is a new file.
        struct stat was, is;
        const bool cushion = lstat((dir + "/cushion").c_str(), &was) == 0;
        rc = writeRecord(log, recordData(30000, 'z'), DAMJO_LOG_FORCE);
        if (rc != 0) break;
        if (cushion && (lstat((dir + "/cushion").c_str(), &is) != 0 || is.st_ino != was.st_ino))
            gaveUp = true;
    }
    KOVATEST_CHILD_CHECK(gaveUp);
    KOVATEST_CHILD_CHECK(gSosCalls > 0); // the cushion could not be made again
    KOVATEST_CHILD_CHECK(rc == DAMJO_LOG_NO_SPACE);
    const DamJO_ControlRecord before = log->Control;
    KOVATEST_CHILD_CHECK(DamJO_LogClose(log) == 0);
    // Nothing of the refused record is in the log: its end is the record before it.
    KOVATEST_CHILD_CHECK(DamJO_LogOpen("L", countSos, &created, &log) == 0);
    KOVATEST_CHILD_CHECK(log->Control.LastLSN == before.LastLSN && log->Control.NextLSN == before.NextLSN);
    uint32_t status = 0;
    const std::vector<Read> records = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
    KOVATEST_CHILD_CHECK(status == 21 && records.size() == size_t(written));
    KOVATEST_CHILD_CHECK(DamJO_LogClose(log) == 0);
    return 0;
}

TEST_F(LogTest, AFullDiskTakesTheCushionOnceThenRefusesRecordsWholly) {
    const std::string small = dir_ + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    const int rc = kovatest::runChild("damjo_log_disk_full", {small});
    if (rc == kNoNamespace) GTEST_SKIP() << "unprivileged user and mount namespaces are not allowed here";
    EXPECT_EQ(rc, 0);
}

} // namespace
