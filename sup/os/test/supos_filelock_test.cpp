// Emulated whole-file locks: shared holders take a byte each, an exclusive holder all 2000; an upgrade that
// cannot complete gives back what it took; a holder's repeated requests succeed. Descriptors are separate
// opens of one file, which exclude each other as processes do. Also the 32-bit stream position.
#include "sup/os/supos_filelock.h"

#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each openOne call makes a separate open file description, and free asks about locks that belong
// to such a description rather than to the process. That is what lets a single process play
// several holders. Every descriptor goes into fds_, and the tear-down unlocks and closes them all,
// so tests close none themselves.
class FileLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = region_.dataPath() + "/CD.stanza";
        kovatest::writeFile(file_, "stanza\n");
    }
    void TearDown() override {
        for (int fd : fds_) {
            SupOS_FileLock(fd, SUPOS_LOCK_NONE);
            close(fd);
        }
    }
    int openOne(int flags = O_RDWR) {
        const int fd = open(file_.c_str(), flags);
        fds_.push_back(fd);
        return fd;
    }
    // Whether another descriptor of the file could lock count bytes of the area from index for writing.
    bool free(int32_t index, int32_t count) {
        // The probe must be a new open: a query ignores locks of its own description, so asking
        // through the holder would report its bytes as free.
        const int probe = openOne();
        // The braces also zero l_pid, which the F_OFD commands require to be 0.
        struct flock range {};
        // A write lock conflicts with shared and exclusive locks alike. The query changes l_type
        // to F_UNLCK only when nothing in the range stands in the way.
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = SUPOS_LOCK_AREA_OFFSET + index;
        range.l_len = count;
        return fcntl(probe, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK;
    }
    int32_t sharedByte(int fd) {
        int32_t kind = 0, index = -1;
        SupOS_GetLockDetails(fd, &kind, &index);
        // -1 stands for no lock and for an exclusive one, as only a shared holder has a byte of
        // its own.
        return kind == SUPOS_LOCK_SHARED ? index : -1;
    }
    kovatest::TempRegion region_;
    std::string file_;
    std::vector<int> fds_;
};

TEST_F(FileLockTest, SharedHoldersTakeAByteEachAndKeepExclusiveOut) {
    const int a = openOne(), b = openOne(), c = openOne();
    ASSERT_EQ(SupOS_FileLock(a, SUPOS_LOCK_SHARED), 0);
    ASSERT_EQ(SupOS_FileLock(b, SUPOS_LOCK_SHARED), 0);
    EXPECT_EQ(sharedByte(a), 0);
    EXPECT_EQ(sharedByte(b), 1);
    // An exclusive lock needs all 2000 bytes, and bytes 0 and 1 are taken.
    EXPECT_EQ(SupOS_FileLock(c, SUPOS_LOCK_EXCLUSIVE), -1);
    int32_t kind = -1, index = -1;
    SupOS_GetLockDetails(c, &kind, &index);
    EXPECT_EQ(kind, SUPOS_LOCK_NONE);
    EXPECT_EQ(SupOS_FileLock(a, SUPOS_LOCK_NONE), 0);
    EXPECT_EQ(SupOS_FileLock(b, SUPOS_LOCK_NONE), 0);
    EXPECT_EQ(SupOS_FileLock(c, SUPOS_LOCK_EXCLUSIVE), 0);
    EXPECT_EQ(SupOS_FileLock(a, SUPOS_LOCK_SHARED), -1);
    // 1999 is the last index of the area.
    EXPECT_FALSE(free(1999, 1));
}

TEST_F(FileLockTest, UpgradeThatCannotCompleteGivesBackWhatItTook) {
    // Holders of bytes 0 to 4, then the one to upgrade on byte 5, then another on byte 6 and 7.
    std::vector<int> before;
    for (int i = 0; i < 5; ++i) {
        before.push_back(openOne());
        ASSERT_EQ(SupOS_FileLock(before.back(), SUPOS_LOCK_SHARED), 0);
    }
    const int upgrader = openOne();
    ASSERT_EQ(SupOS_FileLock(upgrader, SUPOS_LOCK_SHARED), 0);
    ASSERT_EQ(sharedByte(upgrader), 5);
    const int six = openOne(), seven = openOne();
    ASSERT_EQ(SupOS_FileLock(six, SUPOS_LOCK_SHARED), 0);
    ASSERT_EQ(SupOS_FileLock(seven, SUPOS_LOCK_SHARED), 0);
    // With byte 6 released next, only 5 and 7 stay held. The upgrade can thus take bytes before
    // its own and still must fail at 7, which is the case that needs a give-back.
    for (int fd : before)
        SupOS_FileLock(fd, SUPOS_LOCK_NONE);
    SupOS_FileLock(six, SUPOS_LOCK_NONE);
    ASSERT_EQ(sharedByte(seven), 7);

    EXPECT_EQ(SupOS_FileLock(upgrader, SUPOS_LOCK_EXCLUSIVE), -1);
    EXPECT_EQ(sharedByte(upgrader), 5);
    EXPECT_TRUE(free(0, 5)) << "bytes 0-4 are given back";
    EXPECT_FALSE(free(5, 1)) << "the shared byte stays";

    // Nobody else holds a byte now, so the same request succeeds; both ends of the area are then
    // checked.
    SupOS_FileLock(seven, SUPOS_LOCK_NONE);
    EXPECT_EQ(SupOS_FileLock(upgrader, SUPOS_LOCK_EXCLUSIVE), 0);
    EXPECT_FALSE(free(0, 1));
    EXPECT_FALSE(free(1999, 1));
    EXPECT_EQ(SupOS_FileLock(upgrader, SUPOS_LOCK_NONE), 0);
    // Covers byte 5 too: the release leaves nothing of the earlier shared lock.
    EXPECT_TRUE(free(0, SUPOS_LOCK_AREA_BYTES));
}

TEST_F(FileLockTest, HoldersRepeatedRequestsSucceedWithoutLocking) {
    const int holder = openOne();
    ASSERT_EQ(SupOS_FileLock(holder, SUPOS_LOCK_SHARED), 0);
    EXPECT_EQ(SupOS_FileLock(holder, SUPOS_LOCK_SHARED), 0);
    EXPECT_EQ(sharedByte(holder), 0);
    // The repeated request took no second byte.
    EXPECT_TRUE(free(1, 1));
    ASSERT_EQ(SupOS_FileLock(holder, SUPOS_LOCK_EXCLUSIVE), 0);
    EXPECT_EQ(SupOS_FileLock(holder, SUPOS_LOCK_EXCLUSIVE), 0);
    // Succeeds without a downgrade: the details read next still say exclusive.
    EXPECT_EQ(SupOS_FileLock(holder, SUPOS_LOCK_SHARED), 0);
    int32_t kind = 0, index = 0;
    SupOS_GetLockDetails(holder, &kind, &index);
    EXPECT_EQ(kind, SUPOS_LOCK_EXCLUSIVE);
    EXPECT_EQ(SupOS_FileLock(holder, 3), -1);
    EXPECT_EQ(SupOS_FileLock(-1, SUPOS_LOCK_SHARED), -1);
}

TEST_F(FileLockTest, LockingLeavesThePositionAlone) {
    const int fd = openOne();
    // A position other than 0, so that a seek to the start or to the lock area would show.
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    SupOS_FileLock(fd, SUPOS_LOCK_EXCLUSIVE);
    SupOS_FileLock(fd, SUPOS_LOCK_NONE);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
}

TEST_F(FileLockTest, FgetposRefusesPositionsOf4GiBAndMore) {
    FILE *f = std::fopen(file_.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    uint32_t position = 0;
    int32_t error = 0;
    ASSERT_EQ(fseeko(f, 4, SEEK_SET), 0);
    EXPECT_EQ(SupOS_Fgetpos(f, &position, &error), 0);
    EXPECT_EQ(position, 4u);
    // The largest position that fits, 4294967295. Seeking past the end of this short file is
    // allowed and does not make it grow.
    ASSERT_EQ(fseeko(f, off_t(UINT32_MAX), SEEK_SET), 0);
    EXPECT_EQ(SupOS_Fgetpos(f, &position, &error), 0);
    EXPECT_EQ(position, UINT32_MAX);
    // The cast comes before the addition; in 32 bits the sum would wrap to 0.
    ASSERT_EQ(fseeko(f, off_t(UINT32_MAX) + 1, SEEK_SET), 0);
    // A marker: the refused call must leave it as it is.
    position = 7;
    EXPECT_EQ(SupOS_Fgetpos(f, &position, &error), -1);
    EXPECT_EQ(error, EOVERFLOW);
    EXPECT_EQ(position, 7u);
    std::fclose(f);
}

} // namespace
