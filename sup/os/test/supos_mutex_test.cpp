// System mutex records: names, creation, recursion and hand-over between threads of one process, locking
// between real processes, takeover after a dead owner, and the sweep of the handle cache.
#include "sup/os/src/supos_sysarena.h"
#include "sup/os/test/mutex_region.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace mutextest;
using namespace std::chrono_literals;

namespace {

class SupOSMutex : public MutexRegionTest {};
class SupOSMutexThreads : public MutexRegionTest {};
class SupOSMutexProcesses : public MutexRegionTest {};
class SupOSMutexArena : public MutexRegionTest {};

SupPR_Mutex *fresh(int i, uint32_t type = SUPPR_MUTEXTYPE_NONCRUCIAL, const char *name = "") {
    SupPR_Mutex *m = record(i);
    *m = SupPR_Mutex{};
    std::strncpy(m->Name, name, sizeof m->Name - 1);
    SupOS_MutexInit(m, type);
    return m;
}

std::string systemName(const SupPR_Mutex *m) {
    char name[SUPOS_MUTEX_NAME_SIZE];
    return SupOS_MutexName(name, supos::Statics().Region, m->Serial, m->Name, supos::RecordIsNamed(m));
}

// A record whose serial shares the front slot of the handle cache with a record made before it, so that its
// entry is filed behind the front.
SupPR_Mutex *freshBehind(int i, const SupPR_Mutex *before) {
    ConCO_RCAptr->MutexSerial = before->Serial + supos::kFrontSlots - 1;
    return fresh(i);
}

bool isFree(const SupPR_Mutex *m) {
    return m->LockCount == 0 && m->OwnerProcess == 0 && m->OwnerThread == 0;
}

// Locks and unlocks m on a thread of its own, which must get it within a few seconds (a dead owner's mutex is
// abandoned, not timed out); the owner process the lock recorded, 0 when it did not come.
uint32_t lockOwner(SupPR_Mutex *m) {
    auto owner = std::make_shared<std::atomic<uint32_t>>(0);
    const bool ended = runsWithin(8s, [m, owner] {
        SupOS_MutexLock(m);
        owner->store(m->LockCount == 1 ? m->OwnerProcess : 99);
        SupOS_MutexUnlock(m);
    });
    return ended ? owner->load() : 0;
}

void waitFor(int i, uint32_t value) {
    for (int n = 0; word(i).load() != value && n < 20000; ++n)
        std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(SupOSMutexName, FollowsTheNameRule) {
    struct Case {
        const char *region;
        uint32_t serial;
        const char *name;
        int32_t named;
        const char *expected;
    } cases[] = {
        {"R1", 0x12345678u, "", 0, "kova.R1.mutex.ihgfedcb"},
        {"R1", 1, nullptr, 0, "kova.R1.mutex.baaaaaaa"},
        {"R1", 0xFFFFFFFFu, "", 0, "kova.R1.mutex.pppppppp"},
        {"R1", 7, "QUEUE1", 1, "kova.named.mutex.QUEUE1"},
        {"R1", 7, "ABCDEFGHIJKLMNO", 1, "kova.named.mutex.ABCDEFGHIJKL"},
        {"R1", 2, "QUEUE1", 0, "kova.R1.mutex.caaaaaaa"},  // named flag off
        {"R1", 2, " QUEUE1", 1, "kova.R1.mutex.caaaaaaa"}, // a blank first character names nothing
        {"R1", 2, "", 1, "kova.R1.mutex.caaaaaaa"},
    };
    for (const Case &c : cases) {
        char buffer[SUPOS_MUTEX_NAME_SIZE];
        EXPECT_STREQ(c.expected, SupOS_MutexName(buffer, c.region, c.serial, c.name, c.named)) << c.expected;
    }
    // A region name too long for the buffer is cut, never written past it.
    char buffer[SUPOS_MUTEX_NAME_SIZE + 8];
    std::memset(buffer, 'x', sizeof buffer);
    SupOS_MutexName(buffer, std::string(100, 'R').c_str(), 1, nullptr, 0);
    EXPECT_EQ(SUPOS_MUTEX_NAME_SIZE - 1, std::strlen(buffer));
    EXPECT_EQ('x', buffer[SUPOS_MUTEX_NAME_SIZE]);
}

TEST_F(SupOSMutex, InitDrawsSerialsAndDestroyClosesTheSystemMutex) {
    SupPR_Mutex *a = fresh(0);
    EXPECT_EQ(ConCO_RCAptr->MutexSerial, a->Serial);
    EXPECT_EQ(SUPPR_MUTEXTYPE_NONCRUCIAL, a->Type);
    EXPECT_TRUE(isFree(a));
    EXPECT_EQ(0u, a->Handle);
    const uint32_t handle = supos::CacheHandleOf(a->Serial);
    EXPECT_TRUE(supos::SysValid(handle));
    EXPECT_TRUE(supos::SysExists(systemName(a).c_str(), false));

    // Someone else's object already has the next serial's name: creation passes that serial by.
    SupPR_Mutex probe{};
    probe.Serial = ConCO_RCAptr->MutexSerial + 1;
    uint32_t other = 0;
    bool existed = true;
    ASSERT_EQ(0,
              supos::SysCreate(systemName(&probe).c_str(), false, supos::Statics().Attr9, &other, &existed));
    EXPECT_FALSE(existed);
    SupPR_Mutex *b = fresh(1);
    EXPECT_EQ(probe.Serial + 1, b->Serial);
    EXPECT_EQ(0, supos::SysClose(other));

    const std::string name = systemName(a);
    SupOS_MutexInit(a, SUPOS_MUTEXTYPE_DELETED);
    EXPECT_EQ(0u, a->Type);
    EXPECT_EQ(0u, a->Serial);
    EXPECT_FALSE(supos::SysValid(handle));
    EXPECT_FALSE(supos::SysExists(name.c_str(), false)); // its last handle went with the record
    SupOS_MutexDestroy(b);
}

TEST_F(SupOSMutex, StateAndBadRecords) {
    SupPR_Mutex *m = fresh(0);
    SupPR_Mutex *n = fresh(1, SUPPR_MUTEXTYPE_NAMED, "STATE1");
    EXPECT_EQ(SUPOS_MUTEXSTATE_FREE, SupOS_GetMutexState(m, 1));
    EXPECT_EQ(SUPOS_MUTEXSTATE_NAMED, SupOS_GetMutexState(n, 1));
    SupOS_MutexLock(m);
    EXPECT_EQ(SUPOS_MUTEXSTATE_OWNED_BY_PROCESS, SupOS_GetMutexState(m, 1));
    EXPECT_EQ(SUPOS_MUTEXSTATE_OWNED_BY_OTHER, SupOS_GetMutexState(m, 5));
    // Destroying a record another thread holds abends and leaves it as it was.
    bool destroyAbended = false;
    std::thread([&] { destroyAbended = abends([&] { SupOS_MutexDestroy(m); }); }).join();
    EXPECT_TRUE(destroyAbended);
    EXPECT_EQ(1u, m->LockCount);
    SupOS_MutexDestroy(m); // the owner may: its lock goes first
    EXPECT_EQ(0u, m->Type);
    EXPECT_TRUE(abends([] { SupOS_MutexLock(nullptr); }));
    EXPECT_TRUE(abends([] { SupOS_MutexInit(nullptr, SUPPR_MUTEXTYPE_NONCRUCIAL); }));
    SupOS_MutexDestroy(n);
}

TEST_F(SupOSMutexThreads, LockExcludesOtherThreadsAndUnlockFrees) {
    SupPR_Mutex *m = fresh(0);
    SupOS_MutexLock(m);
    EXPECT_EQ(1u, m->OwnerProcess);
    EXPECT_EQ(static_cast<uint32_t>(gettid()), m->OwnerThread);
    EXPECT_EQ(1u, m->LockCount);
    EXPECT_NE(0u, m->Handle);
    int32_t other = -1;
    std::thread([&] { other = SupOS_MutexTryLock(m); }).join();
    EXPECT_EQ(0, other);
    SupOS_MutexUnlock(m);
    EXPECT_TRUE(isFree(m));
    EXPECT_EQ(0u, m->Handle);
    std::thread([&] {
        other = SupOS_MutexTryLock(m);
        SupOS_MutexUnlock(m);
    }).join();
    EXPECT_EQ(1, other);
    EXPECT_TRUE(isFree(m));
    SupOS_MutexDestroy(m);
}

// A record that still names a holder whose system mutex is free (a holder gone without its release): the
// next blocking lock takes it as the dead holder's, and so does the one after.
TEST_F(SupOSMutexThreads, ALockOfARecordNamingAGoneHolderOverAFreeSystemMutexTakesIt) {
    SupPR_Mutex *m = fresh(0);
    for (int round = 0; round < 2; ++round) {
        m->OwnerProcess = 7;
        m->OwnerThread = 1;
        m->LockCount = 2;
        SupOS_MutexLock(m);
        EXPECT_EQ(1u, m->OwnerProcess) << round;
        EXPECT_EQ(static_cast<uint32_t>(gettid()), m->OwnerThread) << round;
        EXPECT_EQ(1u, m->LockCount) << round;
        EXPECT_TRUE(SupOS_MutexHeldByCaller(m)) << round;
        SupOS_MutexUnlock(m);
        EXPECT_TRUE(isFree(m)) << round;
        EXPECT_EQ(1u, lockOwner(m)) << round; // the system mutex went back too
    }
    SupOS_MutexDestroy(m);
}

TEST_F(SupOSMutexThreads, RecordsSharingAFrontSlotKeepTheirOwnSystemMutexes) {
    SupPR_Mutex *a = fresh(0), *b = freshBehind(1, a);
    ASSERT_EQ(a->Serial + supos::kFrontSlots, b->Serial);
    const uint32_t ha = supos::CacheHandleOf(a->Serial), hb = supos::CacheHandleOf(b->Serial);
    EXPECT_NE(0u, hb);
    EXPECT_NE(ha, hb);
    for (SupPR_Mutex *held : {a, b}) {
        SupPR_Mutex *other = held == a ? b : a;
        SupOS_MutexLock(held);
        EXPECT_EQ(supos::CacheHandleOf(held->Serial), held->Handle);
        int32_t tookHeld = -1, tookOther = -1;
        std::thread([&] {
            tookHeld = SupOS_MutexTryLock(held);
            tookOther = SupOS_MutexTryLock(other);
            if (tookOther == 1) SupOS_MutexUnlock(other);
        }).join();
        EXPECT_EQ(0, tookHeld);
        EXPECT_EQ(1, tookOther);
        SupOS_MutexUnlock(held);
    }
    // Either entry goes alone; the record looks its handle up again when it is next locked.
    SupOS_MutexDropHandle(b);
    EXPECT_EQ(0u, supos::CacheHandleOf(b->Serial));
    EXPECT_EQ(ha, supos::CacheHandleOf(a->Serial));
    SupOS_MutexDropHandle(a);
    EXPECT_EQ(0u, supos::CacheHandleOf(a->Serial));
    SupOS_MutexLock(b); // now in the front slot a left
    EXPECT_EQ(supos::CacheHandleOf(b->Serial), b->Handle);
    SupOS_MutexLock(a);
    EXPECT_EQ(supos::CacheHandleOf(a->Serial), a->Handle);
    EXPECT_NE(a->Handle, b->Handle);
    SupOS_MutexUnlock(a);
    SupOS_MutexUnlock(b);
    SupOS_MutexDestroy(a);
    SupOS_MutexDestroy(b);
}

TEST_F(SupOSMutexThreads, SecondLockReturnsOnlyAfterAnotherThreadsUnlock) {
    SupPR_Mutex *m = fresh(0);
    SupOS_MutexLock(m);
    std::atomic<bool> handedOver{false};
    std::thread helper([&] {
        std::this_thread::sleep_for(300ms);
        handedOver = true;
        SupOS_MutexUnlock(m); // not the owner: asks the owner to let one lock go
    });
    SupOS_MutexLock(m);
    EXPECT_TRUE(handedOver.load());
    helper.join();
    EXPECT_EQ(1u, m->LockCount);
    EXPECT_EQ(static_cast<uint32_t>(gettid()), m->OwnerThread);
    EXPECT_EQ(0u, m->Type & SUPPR_MUTEX_HANDOVER);
    SupOS_MutexUnlock(m);
    EXPECT_TRUE(isFree(m));
    // The system mutex is free too: another thread gets it at once.
    int32_t other = -1;
    std::thread([&] {
        other = SupOS_MutexTryLock(m);
        SupOS_MutexUnlock(m);
    }).join();
    EXPECT_EQ(1, other);
    SupOS_MutexDestroy(m);
}

TEST_F(SupOSMutexThreads, TryLockCollectsAPendingHandOver) {
    SupPR_Mutex *m = fresh(0);
    SupOS_MutexLock(m);
    std::thread([&] { SupOS_MutexUnlock(m); }).join();
    EXPECT_NE(0u, m->Type & SUPPR_MUTEX_HANDOVER);
    EXPECT_EQ(1u, m->LockCount);
    EXPECT_EQ(1, SupOS_MutexTryLock(m));
    EXPECT_EQ(0u, m->Type & SUPPR_MUTEX_HANDOVER);
    EXPECT_EQ(1u, m->LockCount);
    EXPECT_EQ(0, SupOS_MutexTryLock(m)); // nothing pending: the owner does not take it twice
    EXPECT_EQ(1u, m->LockCount);
    SupOS_MutexUnlock(m);
    EXPECT_TRUE(isFree(m));
    // The owner's tries left the system mutex held once: after one unlock another thread takes it.
    int32_t other = 0;
    std::thread([&] {
        other = SupOS_MutexTryLock(m);
        if (other == 1) SupOS_MutexUnlock(m);
    }).join();
    EXPECT_EQ(1, other);
    SupOS_MutexDestroy(m);
}

// ---- between processes: the child is process 2 ----

KOVATEST_CHILD(tryLockHeld) {
    if (!attachChild(2)) return 10;
    SupPR_Mutex *m = record(0);
    if (SupOS_MutexTryLock(m) != 0) return 1;
    SupOS_MutexUnlock(m); // the owner lives: nothing changes
    if (m->OwnerProcess != 1 || m->LockCount != 1) return 2;
    if (SupOS_MutexTryUnlock(m) != 0) return 3;
    return 0;
}

KOVATEST_CHILD(holdThenRelease) {
    if (!attachChild(2)) return 10;
    SupPR_Mutex *m = record(0);
    SupOS_MutexLock(m);
    word(0).store(1);
    std::this_thread::sleep_for(300ms);
    if (m->OwnerProcess != 2) return 1;
    SupOS_MutexUnlock(m);
    return 0;
}

TEST_F(SupOSMutexProcesses, LockTryLockAndUnlockBetweenProcesses) {
    SupPR_Mutex *m = fresh(0);
    SupOS_MutexLock(m);
    EXPECT_EQ(0, kovatest::runChild("tryLockHeld"));
    EXPECT_EQ(1u, m->OwnerProcess);
    SupOS_MutexUnlock(m);

    word(0).store(0);
    const pid_t child = kovatest::spawnChild("holdThenRelease");
    waitFor(0, 1);
    ASSERT_EQ(1u, word(0).load());
    EXPECT_EQ(0, SupOS_MutexTryLock(m));
    SupOS_MutexLock(m); // waits for the child's unlock
    EXPECT_EQ(1u, m->OwnerProcess);
    EXPECT_EQ(1u, m->LockCount);
    EXPECT_EQ(0, kovatest::waitChild(child));
    SupOS_MutexUnlock(m);
    EXPECT_TRUE(isFree(m));
    SupOS_MutexDestroy(m);
}

KOVATEST_CHILD(lockAndDie) {
    if (!attachChild(2)) return 10;
    SupOS_MutexLock(record(std::atoi(args.at(0).c_str())));
    return 0; // ends holding it
}

KOVATEST_CHILD(tryLockDeadOwner) {
    if (!attachChild(3)) return 10;
    SupOS_MutexTryLock(record(0)); // a crucial record: the region halts here
    return 0;
}

KOVATEST_CHILD(unlockDeadOwner) {
    if (!attachChild(3)) return 10;
    SupOS_MutexUnlock(record(0));
    return 0;
}

TEST_F(SupOSMutexProcesses, DeadOwnersNoncrucialMutexPassesToTheNextLocker) {
    SupPR_Mutex *m = fresh(0);
    ASSERT_EQ(0, kovatest::runChild("lockAndDie", {"0"}));
    EXPECT_EQ(2u, m->OwnerProcess);
    EXPECT_EQ(1u, lockOwner(m));
    EXPECT_TRUE(isFree(m));

    // A try-lock takes it over too.
    ASSERT_EQ(0, kovatest::runChild("lockAndDie", {"0"}));
    EXPECT_EQ(1, SupOS_MutexTryLock(m));
    EXPECT_EQ(1u, m->OwnerProcess);
    SupOS_MutexUnlock(m);

    // So does an unlock from another process, which then releases it.
    ASSERT_EQ(0, kovatest::runChild("lockAndDie", {"0"}));
    SupOS_MutexUnlock(m);
    EXPECT_TRUE(isFree(m));
    EXPECT_EQ(1, SupOS_MutexTryLock(m));
    SupOS_MutexUnlock(m);
    SupOS_MutexDestroy(m);
}

TEST_F(SupOSMutexProcesses, DeadOwnersCrucialMutexHaltsTheRegionUnlessLockedBlocking) {
    SupPR_Mutex *m = fresh(0, SUPPR_MUTEXTYPE_CRUCIAL);
    for (const char *meeter : {"tryLockDeadOwner", "unlockDeadOwner"}) {
        ASSERT_EQ(0, kovatest::runChild("lockAndDie", {"0"}));
        EXPECT_EQ(666 % 256, kovatest::runChild(meeter)) << meeter; // region halt
        EXPECT_EQ(2u, m->OwnerProcess) << meeter;
        // The blocking lock takes a crucial mutex over like any other.
        EXPECT_EQ(1u, lockOwner(m)) << meeter;
        EXPECT_TRUE(isFree(m));
    }
    SupOS_MutexDestroy(m);
}

// ---- a holder killed ----

namespace {

// The exit code of child once it ends within limit; else it is killed and -1 returned.
int exitWithin(pid_t child, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// args: record, "main" or "other": the thread that locks it. Says so in word 0 and waits to be killed.
KOVATEST_CHILD(lockAndWaitForKill) {
    if (!attachChild(2)) return 10;
    SupPR_Mutex *m = record(std::atoi(args.at(0).c_str()));
    auto hold = [m] {
        SupOS_MutexLock(m);
        word(0).store(1);
        for (;;)
            pause();
    };
    if (args.at(1) == "main") hold();
    std::thread(hold).detach();
    for (;;)
        pause();
}

// args: record. Says in word 1 that it is about to wait for the record, then waits for it.
KOVATEST_CHILD(lockAfterKill) {
    if (!attachChild(3)) return 10;
    SupPR_Mutex *m = record(std::atoi(args.at(0).c_str()));
    word(1).store(1);
    SupOS_MutexLock(m);
    KOVATEST_CHILD_CHECK(m->OwnerProcess == 3 && m->LockCount == 1);
    SupOS_MutexUnlock(m);
    return 0;
}

// The holder is the killed process's first thread (a zombie until its parent reaps it, which happens here
// only after the take-over) or another of its threads (gone at once).
TEST_F(SupOSMutexProcesses, AKilledHoldersMutexIsTakenOverByAWaiterInAnotherProcessAndByATryLock) {
    SupPR_Mutex *m = fresh(0);
    for (const char *thread : {"main", "other"}) {
        for (const bool waiter : {true, false}) {
            SCOPED_TRACE(std::string(thread) + (waiter ? " thread, a waiter" : " thread, a try-lock"));
            word(0).store(0);
            word(1).store(0);
            const pid_t holder = kovatest::spawnChild("lockAndWaitForKill", {"0", thread});
            waitFor(0, 1);
            ASSERT_EQ(1u, word(0).load());
            pid_t other = 0;
            if (waiter) {
                other = kovatest::spawnChild("lockAfterKill", {"0"});
                waitFor(1, 1);
                std::this_thread::sleep_for(200ms); // asleep on the lock by now
            }
            ASSERT_EQ(0, kill(holder, SIGKILL));
            siginfo_t info{};
            ASSERT_EQ(0, waitid(P_PID, id_t(holder), &info, WEXITED | WNOWAIT)); // dead, not reaped
            if (waiter) {
                EXPECT_EQ(0, exitWithin(other, 5s));
            } else {
                EXPECT_EQ(1, SupOS_MutexTryLock(m));
                EXPECT_EQ(1u, m->OwnerProcess);
                EXPECT_EQ(1u, m->LockCount);
                SupOS_MutexUnlock(m);
            }
            EXPECT_EQ(128 + SIGKILL, kovatest::waitChild(holder));
            EXPECT_TRUE(isFree(m));
        }
    }
    SupOS_MutexDestroy(m);
}

// ---- the handle cache and the arena ----

KOVATEST_CHILD(sweep) {
    // Run with KOVA_MUTEX_TIMEOUT=100; argument "behind": every entry filed behind the front of the cache.
    if (!attachChild(2)) return 10;
    const bool behind = args.at(0) == "behind";
    const auto make = [behind](int i) { return behind ? freshBehind(i, fresh(i + 20)) : fresh(i); };
    SupPR_Mutex *reinit = make(10), *zeroed = make(11), *held = make(12), *idle = make(13);
    const uint32_t oldSerial = reinit->Serial;
    const std::string oldName = systemName(reinit);
    SupOS_MutexInit(reinit, SUPPR_MUTEXTYPE_NONCRUCIAL); // a new serial; the old entry is stale
    const uint32_t zeroedSerial = zeroed->Serial;
    zeroed->Type = 0;
    SupOS_MutexLock(held);
    SupOS_MutexAccessHandle(idle, 0);
    // Young entries of changed records go at the next sweep; so do idle ones of records not held here. A
    // sweep comes with a lookup once the time-out has passed since the last: look up until one came.
    const auto swept = [&] {
        return supos::CacheHandleOf(oldSerial) == 0 && supos::CacheHandleOf(zeroedSerial) == 0 &&
               supos::CacheHandleOf(idle->Serial) == 0;
    };
    for (int i = 0; i < 1000 && !swept(); ++i) {
        std::this_thread::sleep_for(10ms);
        SupOS_MutexAccessHandle(reinit, 100000);
    }
    if (supos::CacheHandleOf(oldSerial) != 0) return 1;
    if (supos::SysExists(oldName.c_str(), false)) return 2;
    if (supos::CacheHandleOf(zeroedSerial) != 0) return 3;
    if (supos::CacheHandleOf(held->Serial) == 0) return 4;
    if (supos::CacheHandleOf(idle->Serial) != 0) return 5;
    if (supos::CacheHandleOf(reinit->Serial) == 0) return 6;
    SupOS_MutexUnlock(held);
    return 0;
}

TEST_F(SupOSMutexArena, SweepClosesEntriesOfChangedOrIdleRecords) {
    setenv("KOVA_MUTEX_TIMEOUT", "100", 1);
    for (const char *where : {"front", "behind"})
        EXPECT_EQ(0, kovatest::runChild("sweep", {where})) << where;
    unsetenv("KOVA_MUTEX_TIMEOUT");
}

KOVATEST_CHILD(openMany) {
    if (!attachChild(2)) return 10;
    for (int i = 0; i < 50; ++i)
        fresh(100 + i);
    SupOS_MutexLock(record(100));
    return 0; // ends with all of them open and one held
}

KOVATEST_CHILD(openOne) {
    if (!attachChild(3)) return 10;
    SupOS_MutexAccessHandle(record(0), 0);
    return 0;
}

TEST_F(SupOSMutexArena, SlotsOfADeadProcessAreReclaimed) {
    SupPR_Mutex *m = fresh(0);
    ASSERT_EQ(0, kovatest::runChild("openOne")); // clears what children of earlier tests left
    const uint32_t before = supos::SysSlotsInUse(false);
    ASSERT_EQ(0, kovatest::runChild("openMany"));
    EXPECT_EQ(before + 50, supos::SysSlotsInUse(false)); // the dead process's handles hold them
    // The next process to open the arena finds that one dead and frees what only it held.
    ASSERT_EQ(0, kovatest::runChild("openOne"));
    EXPECT_EQ(before, supos::SysSlotsInUse(false));
    // The dead holder's record still says so: a lock takes it over from the fresh system mutex.
    SupPR_Mutex *held = record(100);
    EXPECT_EQ(2u, held->OwnerProcess);
    EXPECT_EQ(1u, lockOwner(held));
    SupOS_MutexDestroy(held);
    SupOS_MutexDestroy(m);
}

TEST_F(SupOSMutexArena, AForkedChildsClosesLeaveItsParentsSlotsHeld) {
    SupPR_Mutex *m = fresh(20);
    const std::string name = systemName(m);
    const uint32_t before = supos::SysSlotsInUse(false);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child inherits the parent's open handle; closing it drops the child's hold alone.
        SupOS_MutexDropHandle(m);
        const bool gone = !supos::SysExists(name.c_str(), false);
        _exit(gone || supos::SysSlotsInUse(false) != before ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(supos::SysExists(name.c_str(), false));
    EXPECT_EQ(before, supos::SysSlotsInUse(false));
    EXPECT_EQ(1u, lockOwner(m));
    SupOS_MutexDestroy(m);
}

// Whether the layer has taken region up: the old region's handles gone, a new mutex in an arena this
// process made for it.
int takenUp(const std::string &region, const SupPR_Mutex *old) {
    if (SupPR_InitNames(region.c_str()) != 0) return 11;
    SupOS_MutexTakeUpRegion();
    if (supos::Statics().Region != region) return 1;
    if (supos::CacheHandleOf(old->Serial) != 0) return 2;
    SupPR_Mutex *m = fresh(31);
    const bool own = supos::SysArenaCreatedHere(false) && supos::SysExists(systemName(m).c_str(), false);
    SupOS_MutexDestroy(m);
    return own ? 0 : 3;
}

KOVATEST_CHILD(takeUpAnother) {
    if (!attachChild(2)) return 10;
    SupPR_Mutex *old = fresh(32);
    // The region made again under its name, then another region.
    const std::string first = SupPR_GetNames(SUPPR_NAME_REGION);
    SupOS_MutexArenaRemove(first.c_str());
    int rc = takenUp(first, old);
    if (rc == 0) {
        old = fresh(32);
        kovatest::TempRegion other;
        rc = takenUp(other.regionName(), old);
        SupOS_MutexArenaRemove(other.regionName().c_str());
    }
    *record(32) = SupPR_Mutex{};
    return rc;
}

TEST_F(SupOSMutexArena, TakingUpAnotherRegionOpensItsOwnArena) {
    SupPR_Mutex *first = fresh(30);
    EXPECT_EQ(0, kovatest::runChild("takeUpAnother"));
    SupOS_MutexTakeUpRegion(); // the child removed this region's arena: the parent makes it again
    EXPECT_EQ(1u, lockOwner(first));
    SupOS_MutexDestroy(first);
}

KOVATEST_CHILD(fillArena) {
    if (!attachChild(2)) return 10;
    std::vector<SupPR_Mutex> records(supos::kRegionSlots + 1);
    uint32_t made = 0;
    const bool abended = abends([&] {
        for (SupPR_Mutex &r : records) {
            SupOS_MutexInit(&r, SUPPR_MUTEXTYPE_NONCRUCIAL);
            ++made;
        }
    });
    if (!abended) return 1;
    if (made == 0 || supos::SysSlotsInUse(false) != supos::kRegionSlots) return 2;
    // Room again once one goes.
    SupOS_MutexDestroy(&records[0]);
    SupOS_MutexInit(&records[made], SUPPR_MUTEXTYPE_NONCRUCIAL);
    return records[made].Type == SUPPR_MUTEXTYPE_NONCRUCIAL ? 0 : 3;
}

TEST_F(SupOSMutexArena, AFullArenaAbendsCreation) {
    // No idle sweep while it fills: on a busy machine the fill and the abend's report outlast the default
    // time-out, and a sweep would free early records before the count is read.
    setenv("KOVA_MUTEX_TIMEOUT", "600000", 1);
    const int rc = kovatest::runChild("fillArena");
    unsetenv("KOVA_MUTEX_TIMEOUT");
    EXPECT_EQ(0, rc);
}

namespace {
// Batches of records one process makes and another ends: more in all than the arena has slots.
constexpr int kEndedFirst = 256, kEndedRecords = 200, kEndedBatches = 180, kEndedMade = 10, kEndedGone = 11;
} // namespace

KOVATEST_CHILD(makeWhatAnotherEnds) {
    if (!attachChild(2)) return 10;
    const uint32_t before = supos::SysSlotsInUse(false);
    uint32_t most = 0;
    for (uint32_t batch = 1; batch <= uint32_t(kEndedBatches); ++batch) {
        for (int i = 0; i < kEndedRecords; ++i)
            fresh(kEndedFirst + i);
        word(kEndedMade).store(batch);
        waitFor(kEndedGone, batch);
        if (word(kEndedGone).load() != batch) return 1;
        most = std::max(most, supos::SysSlotsInUse(false));
    }
    // The handles of ended records go once the cache has doubled since its last sweep.
    return most < before + 4 * kEndedRecords ? 0 : 2;
}

TEST_F(SupOSMutexArena, RecordsAnotherProcessEndsDoNotFillTheArena) {
    static_assert(kEndedRecords * kEndedBatches > int(supos::kRegionSlots));
    setenv("KOVA_MUTEX_TIMEOUT", "600000", 1); // no idle sweep comes to the rescue meanwhile
    word(kEndedMade).store(0);
    word(kEndedGone).store(0);
    const pid_t child = kovatest::spawnChild("makeWhatAnotherEnds");
    unsetenv("KOVA_MUTEX_TIMEOUT");
    for (uint32_t batch = 1; batch <= uint32_t(kEndedBatches); ++batch) {
        waitFor(kEndedMade, batch);
        if (word(kEndedMade).load() != batch) break;
        for (int i = 0; i < kEndedRecords; ++i)
            SupOS_MutexDestroy(record(kEndedFirst + i));
        word(kEndedGone).store(batch);
    }
    EXPECT_EQ(0, kovatest::waitChild(child));
}

// ---- mutual exclusion under contention ----

namespace {

constexpr int kContendedRecords = 8, kContendedFirst = 200, kCounterFirst = 100;

// threads threads of this process each go rounds times over the contended records (pairs of them share a
// front slot of the handle cache, so each process files one of a pair behind the front), adding one to a
// record's counter under its mutex (every fourth time taken by a try-lock loop). The counter is read and
// written in two steps with a pause between them, so two holders at once lose an update. With churn, the
// threads use only the odd or the even records, changing every 2 ms, while another thread keeps marking
// every entry unused: sweeps then close the handles of the idle half just as the lockers come back to it.
void contend(int threads, int rounds, bool churn) {
    std::atomic<int> working{threads};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([rounds, t, churn, &working] {
            for (int r = 0; r < rounds; ++r) {
                int k = (r + t) % kContendedRecords;
                if (churn) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch());
                    k = (k & ~1) | int((ms.count() / 2) % 2);
                }
                SupPR_Mutex *m = record(kContendedFirst + k);
                if (r % 4 == 0) {
                    while (SupOS_MutexTryLock(m) == 0)
                        std::this_thread::yield();
                } else {
                    SupOS_MutexLock(m);
                }
                const uint32_t v = word(kCounterFirst + k).load(std::memory_order_relaxed);
                for (int spin = 0; spin < 20; ++spin)
                    asm volatile("" ::: "memory");
                word(kCounterFirst + k).store(v + 1, std::memory_order_relaxed);
                SupOS_MutexUnlock(m);
            }
            working.fetch_sub(1);
        });
    }
    if (churn) {
        while (working.load() != 0) {
            for (int k = 0; k < kContendedRecords; ++k)
                SupOS_MutexAccessHandle(record(kContendedFirst + k), 0);
            std::this_thread::sleep_for(200us);
        }
    }
    for (std::thread &w : workers)
        w.join();
}

} // namespace

// args: process id, threads, rounds. Run with KOVA_MUTEX_TIMEOUT=1, so that sweeps close idle handles
// while other threads look them up and lock.
KOVATEST_CHILD(contend) {
    const uint32_t self = uint32_t(std::atoi(args.at(0).c_str()));
    if (!attachChild(int32_t(self))) return 10;
    contend(std::atoi(args.at(1).c_str()), std::atoi(args.at(2).c_str()), true);
    // Nothing left held by this process; the others may still be at work on the records.
    for (int k = 0; k < kContendedRecords; ++k)
        if (record(kContendedFirst + k)->OwnerProcess == self) return 1;
    return 0;
}

TEST_F(SupOSMutexProcesses, CountersStayExactUnderContentionOfThreadsAndProcessesWhileSweepsClose) {
    for (int k = 0; k < kContendedRecords; ++k) {
        if (k % 2 == 0)
            fresh(kContendedFirst + k);
        else
            freshBehind(kContendedFirst + k, record(kContendedFirst + k - 1));
        word(kCounterFirst + k).store(0);
    }
    constexpr int kProcesses = 4, kThreads = 4, kRounds = 20000;
    contend(kThreads, kRounds / 4, false); // this process's own threads first: the handles are cached here
    setenv("KOVA_MUTEX_TIMEOUT", "1", 1);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(kovatest::spawnChild(
            "contend", {std::to_string(2 + p), std::to_string(kThreads), std::to_string(kRounds)}));
    unsetenv("KOVA_MUTEX_TIMEOUT");
    contend(kThreads, kRounds, false); // and alongside the children
    for (pid_t child : children)
        EXPECT_EQ(0, kovatest::waitChild(child));
    // Churning processes move their additions between the records of a pair; the sum is exact.
    uint32_t sum = 0;
    for (int k = 0; k < kContendedRecords; ++k) {
        sum += word(kCounterFirst + k).load();
        EXPECT_TRUE(isFree(record(kContendedFirst + k))) << k;
        SupOS_MutexDestroy(record(kContendedFirst + k));
    }
    EXPECT_EQ(uint32_t((kProcesses + 1) * kThreads * kRounds + kThreads * kRounds / 4), sum);
}
