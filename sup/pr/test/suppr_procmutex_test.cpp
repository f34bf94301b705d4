// Process-shared mutexes: exclusion between real processes, a dead holder's lock taken over, and the
// misuses refused.
#include "sup/pr/suppr_procmutex.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// The record and a counter it guards, in a file every process maps.
struct Shared {
    SupPR_ProcMutex Mutex;
    uint32_t Counter;
};

// Returns null on any failure. With create set, O_EXCL makes an existing file a failure; without
// it the file must already be there at full size.
Shared *mapShared(const std::string &path, bool create) {
    const int fd = open(path.c_str(), O_RDWR | (create ? O_CREAT | O_EXCL : 0) | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Growing the new file fills it with zero bytes, so Counter starts at 0 without being set.
    // Touching a mapped page beyond the end of an empty file would raise SIGBUS.
    if (create && ftruncate(fd, sizeof(Shared)) != 0) return close(fd), nullptr;
    void *p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Shared *>(p);
}

constexpr int kRounds = 20000;

// Adds kRounds to the counter one unguarded read-modify-write at a time, each under the mutex.
KOVATEST_CHILD(procMutexCount) {
    Shared *s = mapShared(args.at(0), false);
    KOVATEST_CHILD_CHECK(s != nullptr);
    for (int i = 0; i < kRounds; ++i) {
        KOVATEST_CHILD_CHECK(SupPR_ProcMutexLock(&s->Mutex) == SUPPR_PROCMUTEX_OK);
        // The volatile accesses keep the load and the store separate in every round, so the
        // compiler cannot fold the loop into one addition and hide a lost update.
        const uint32_t v = *static_cast<volatile uint32_t *>(&s->Counter);
        *static_cast<volatile uint32_t *>(&s->Counter) = v + 1;
        KOVATEST_CHILD_CHECK(SupPR_ProcMutexUnlock(&s->Mutex) == SUPPR_PROCMUTEX_OK);
    }
    return 0;
}

// Takes the mutex and ends without giving it back.
KOVATEST_CHILD(procMutexDieHolding) {
    Shared *s = mapShared(args.at(0), false);
    KOVATEST_CHILD_CHECK(s != nullptr);
    KOVATEST_CHILD_CHECK(SupPR_ProcMutexLock(&s->Mutex) == SUPPR_PROCMUTEX_OK);
    // The locked record lives in the shared file mapping, so it outlasts this process.
    _exit(0);
}

class ProcMutex : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kovatest.procmutexXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/shared";
        // Children map the same path with create false, so the file must exist and the mutex be
        // initialised before one is spawned.
        shared_ = mapShared(path_, true);
        ASSERT_NE(shared_, nullptr);
        SupPR_ProcMutexInit(&shared_->Mutex);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when shared_ may still be null.
        if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, path_;
    Shared *shared_ = nullptr;
};

TEST_F(ProcMutex, ProcessesTakingItInTurnLoseNoUpdate) {
    pid_t children[3];
    // All three start before the first wait, so they can contend; waiting inside this loop would
    // run them one after another.
    for (pid_t &c : children)
        c = kovatest::spawnChild("procMutexCount", {path_});
    for (pid_t c : children)
        EXPECT_EQ(kovatest::waitChild(c), 0);
    // 3 children times 20000 rounds gives 60000; two processes inside the lock at once could leave
    // less.
    EXPECT_EQ(shared_->Counter, 3u * kRounds);
    EXPECT_EQ(shared_->Mutex.Word, 0u);
    EXPECT_EQ(shared_->Mutex.HolderPid, 0);
}

TEST_F(ProcMutex, ADeadHoldersLockIsTakenOverByTheNextLocker) {
    ASSERT_EQ(kovatest::runChild("procMutexDieHolding", {path_}), 0);
    EXPECT_NE(shared_->Mutex.Word, 0u) << "the child ended holding it";
    EXPECT_EQ(SupPR_ProcMutexLock(&shared_->Mutex), SUPPR_PROCMUTEX_TAKEN_OVER);
    EXPECT_EQ(SupPR_ProcMutexUnlock(&shared_->Mutex), SUPPR_PROCMUTEX_OK);
    // The takeover is reported once: after a normal unlock the next lock is plain OK.
    EXPECT_EQ(SupPR_ProcMutexLock(&shared_->Mutex), SUPPR_PROCMUTEX_OK);
    EXPECT_EQ(SupPR_ProcMutexUnlock(&shared_->Mutex), SUPPR_PROCMUTEX_OK);
}

TEST_F(ProcMutex, RelockingAndUnlockingAnothersLockAreRefusedAndChangeNothing) {
    SupPR_ProcMutex &m = shared_->Mutex;
    EXPECT_EQ(SupPR_ProcMutexUnlock(&m), SUPPR_PROCMUTEX_NOT_HOLDER) << "free";
    ASSERT_EQ(SupPR_ProcMutexLock(&m), SUPPR_PROCMUTEX_OK);
    const uint32_t held = m.Word;
    EXPECT_EQ(SupPR_ProcMutexLock(&m), SUPPR_PROCMUTEX_DEADLOCK);
    int32_t other = -1;
    // The holder is a thread, not a process: another thread of this same process is refused. The
    // join comes before other is read.
    std::thread([&] { other = SupPR_ProcMutexUnlock(&m); }).join();
    EXPECT_EQ(other, SUPPR_PROCMUTEX_NOT_HOLDER);
    EXPECT_EQ(m.Word, held);
    EXPECT_EQ(SupPR_ProcMutexUnlock(&m), SUPPR_PROCMUTEX_OK);
}

// A thread that waits gets the lock when its holder gives it back.
TEST_F(ProcMutex, AWaitingThreadGetsTheLockWhenItIsGivenBack) {
    SupPR_ProcMutex &m = shared_->Mutex;
    ASSERT_EQ(SupPR_ProcMutexLock(&m), SUPPR_PROCMUTEX_OK);
    int32_t got = -1;
    std::thread waiter([&] {
        got = SupPR_ProcMutexLock(&m);
        SupPR_ProcMutexUnlock(&m);
    });
    // Holds back the unlock until the top bit of Word is set while the waiter is trying to lock.
    // Unlocking at once could let the waiter find the mutex free and never wait.
    while ((std::atomic_ref<uint32_t>(m.Word).load() & 0x80000000u) == 0)
        std::this_thread::yield();
    EXPECT_EQ(SupPR_ProcMutexUnlock(&m), SUPPR_PROCMUTEX_OK);
    waiter.join();
    EXPECT_EQ(got, SUPPR_PROCMUTEX_OK);
    EXPECT_EQ(m.Word, 0u);
}

} // namespace
