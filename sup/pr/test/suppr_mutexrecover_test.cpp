// Region-mutex recovery and diagnostics: the release of a dead process's mutexes (and the region halt a
// crucial one causes), the purge clean-up of a task's noncrucial mutexes, the back-link check of the
// chains, the dump's loop check and the dump routine's pass-back of the writer's failure.
#include "inf/du/infdu.h"
#include "sup/er/super.h"
#include "sup/os/test/mutex_region.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"

#include <cinttypes>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace mutextest;
using namespace std::chrono_literals;

namespace suppr_mutexrecover_test {

class SupPRMutexRecover : public RegionTest {};

// Records of this file: 200 and up, away from those of the other mutex tests.
constexpr int kNoncrucial = 200, kNamed = 201, kCrucial = 202, kInvalid = 203;

SupPR_Mutex *head(int i) {
    return &ConCO_RCAptr->MutexChainHeads[i];
}

SupPR_Mutex *made(int i, uint32_t type, const char *name = "") {
    SupPR_Mutex *m = record(i);
    *m = SupPR_Mutex{};
    std::strncpy(m->Name, name, sizeof m->Name - 1);
    char signature[9];
    std::snprintf(signature, sizeof signature, "QMV%04dM", i);
    SupPR_MutexInit(m, type, signature);
    return m;
}

bool isFree(const SupPR_Mutex *m) {
    return m->OwnerProcess == 0 && m->OwnerThread == 0 && m->LockCount == 0;
}

std::string regionDir() {
    return SupPR_GetNames(SUPPR_NAME_REGION_DIR);
}

std::string messageName(uint32_t id) {
    char name[SUPER_MSG_NAME_SIZE + 1];
    return SupER_MessageName(id, name);
}

std::string crucialDiag(const SupPR_Mutex *m) {
    char diag[128];
    // The address once printed as "0x0x...": %p has its own prefix.
    std::snprintf(diag, sizeof diag, "MutexAddress = 0x%08" PRIxPTR ", Signature(%8.8s)", uintptr_t(m),
                  m->Signature);
    return diag;
}

// A region control area of its own for chains that a test corrupts, fresh as the storage manager makes
// it; the region's serial counter goes with it and comes back, so no system mutex name is drawn twice.
class ScratchChains {
  public:
    ScratchChains() : region_(ConCO_RCAptr), scratch_(reinterpret_cast<RCA *>(poolUser() + kScratchOffset)) {
        std::memset(static_cast<void *>(scratch_), 0, sizeof *scratch_);
        scratch_->MutexSerial = region_->MutexSerial;
        ConCO_RCAptr = scratch_;
        SupPR_MutexPackageInit();
    }
    // Back to the region, the serials drawn meanwhile kept; records and heads are the caller's to destroy.
    void leave() {
        region_->MutexSerial = scratch_->MutexSerial;
        ConCO_RCAptr = region_;
    }

  private:
    RCA *region_, *scratch_;
};

// ---- clean-up after a dead process ----

KOVATEST_CHILD(holdAndDie) {
    if (!attachChild(2)) return 10;
    for (const std::string &i : args)
        SupPR_MutexLockFP(record(std::atoi(i.c_str())));
    return 0; // ends holding them
}

KOVATEST_CHILD(takeAndLetGo) {
    if (!attachChild(3)) return 10;
    SupPR_Mutex *m = record(std::atoi(args.at(0).c_str()));
    const int32_t taken = SupPR_MutexTryLockFP(m);
    const bool mine = taken && m->OwnerProcess == 3;
    if (taken) SupPR_MutexUnlockFP(m);
    return mine ? 0 : 1;
}

KOVATEST_CHILD(cleanUpAfter) {
    if (!attachChild(3)) return 10;
    SupPR_MutexCleanUp(static_cast<uint32_t>(std::atoi(args.at(0).c_str())));
    return 0;
}

TEST_F(SupPRMutexRecover, CleanUpFreesADeadProcesssNoncrucialMutexAndLeavesItsNamedOne) {
    SupPR_Mutex *noncrucial = made(kNoncrucial, SUPPR_MUTEXTYPE_NONCRUCIAL);
    SupPR_Mutex *named = made(kNamed, SUPPR_MUTEXTYPE_NAMED, "RECOVERNM1");
    ASSERT_EQ(0, kovatest::runChild("holdAndDie", {std::to_string(kNoncrucial), std::to_string(kNamed)}));
    ASSERT_EQ(2u, noncrucial->OwnerProcess);
    ASSERT_EQ(2u, named->OwnerProcess);

    SupPR_MutexCleanUp(3); // another process: nothing of its own
    EXPECT_EQ(2u, noncrucial->OwnerProcess);

    SupPR_MutexCleanUp(2);
    EXPECT_TRUE(isFree(noncrucial));
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i)
        EXPECT_TRUE(isFree(head(i))) << i;
    EXPECT_EQ(0, kovatest::runChild("takeAndLetGo", {std::to_string(kNoncrucial)})); // the next locker
    EXPECT_EQ(2u, named->OwnerProcess);
    EXPECT_EQ(1u, named->LockCount);

    SupPR_MutexUnlockFP(named); // taken over from the dead holder, and released
    EXPECT_TRUE(isFree(named));
    SupPR_MutexTerminate(noncrucial);
    SupPR_MutexTerminate(named);
}

TEST_F(SupPRMutexRecover, CleanUpOfADeadProcesssCrucialMutexHaltsTheRegion) {
    SupPR_Mutex *crucial = made(kCrucial, SUPPR_MUTEXTYPE_CRUCIAL);
    ASSERT_EQ(0, kovatest::runChild("holdAndDie", {std::to_string(kCrucial)}));
    const std::string diag = crucialDiag(crucial);
    const size_t before = kovatest::countSymptoms(kovatest::readSymptoms(regionDir()), 90, diag);

    testing::internal::CaptureStderr();
    EXPECT_EQ(666 % 256, kovatest::runChild("cleanUpAfter", {"2"})); // region halt
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(messageName(0x0E00F0DD))) << err;
    EXPECT_NE(std::string::npos, err.find("mutex QMV0202M at")) << "the operator is told which mutex";
    const std::string symptoms = kovatest::readSymptoms(regionDir());
    EXPECT_EQ(before + 1, kovatest::countSymptoms(symptoms, 90, diag)) << symptoms;
    EXPECT_NE(std::string::npos, symptoms.find("U5655")) << symptoms;
    EXPECT_TRUE(isFree(head(SUPPR_MUTEXTYPE_CRUCIAL))); // given back before the halt
    EXPECT_EQ(2u, crucial->OwnerProcess);

    SupPR_MutexLockFP(crucial); // the blocking lock takes it over
    SupPR_MutexUnlockFP(crucial);
    SupPR_MutexTerminate(crucial);
}

KOVATEST_CHILD(holdUntilKilled) {
    if (!attachChild(2)) return 10;
    for (const std::string &i : args)
        SupPR_MutexLockFP(record(std::atoi(i.c_str())));
    for (;;)
        pause();
}

// The region's end ends records that a killed process held (a region pool's, a cell's): a live holder's
// record may not go, a dead one's goes whatever its type, and the chain stays sound.
TEST_F(SupPRMutexRecover, TerminateRefusesALiveHoldersRecordAndEndsADeadHoldersOfEitherType) {
    SupPR_Mutex *noncrucial = made(kNoncrucial, SUPPR_MUTEXTYPE_NONCRUCIAL);
    SupPR_Mutex *crucial = made(kCrucial, SUPPR_MUTEXTYPE_CRUCIAL);
    const pid_t child =
        kovatest::spawnChild("holdUntilKilled", {std::to_string(kNoncrucial), std::to_string(kCrucial)});
    ASSERT_GT(child, 0);
    const auto held = [&] { return noncrucial->LockCount != 0 && crucial->LockCount != 0; };
    for (int i = 0; i < 1000 && !held(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(held());
    EXPECT_TRUE(kovatest::abends([&] { SupPR_MutexTerminate(noncrucial); }));
    EXPECT_TRUE(kovatest::abends([&] { SupPR_MutexTerminate(crucial); }));
    EXPECT_EQ(2u, crucial->OwnerProcess);

    kill(child, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, kovatest::waitChild(child));
    for (SupPR_Mutex *m : {noncrucial, crucial}) {
        EXPECT_FALSE(kovatest::abends([&] { SupPR_MutexTerminate(m); })) << m->Signature;
        EXPECT_EQ(uint32_t(SUPOS_MUTEXTYPE_DELETED), SUPPR_MUTEX_TYPE_VALUE(m));
        EXPECT_TRUE(isFree(m));
    }
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i) {
        EXPECT_TRUE(isFree(head(i))) << i;
        EXPECT_EQ(nullptr,
                  SupPR_WalkMutexChain(head(i)->Next.get(),
                                       [&](const SupPR_Mutex *p) { return p == noncrucial || p == crucial; }))
            << i;
    }
}

TEST_F(SupPRMutexRecover, CleanUpOfARecordOfAnInvalidTypeAbendsWithItsHeadReleased) {
    SupPR_Mutex *m = made(kInvalid, SUPPR_MUTEXTYPE_NONCRUCIAL);
    ASSERT_EQ(0, kovatest::runChild("holdAndDie", {std::to_string(kInvalid)}));
    m->Type = 3; // chained with the noncrucial ones, of no type
    char diag[128];
    std::snprintf(diag, sizeof diag,
                  "Invalid Mutex (Address, Type, Signature) = (0x%08" PRIxPTR ", %d, %8.8s)", uintptr_t(m), 3,
                  m->Signature);
    const size_t before = kovatest::countSymptoms(kovatest::readSymptoms(regionDir()), 91, diag);

    EXPECT_TRUE(abends([] { SupPR_MutexCleanUp(2); }));
    EXPECT_EQ(before + 1, kovatest::countSymptoms(kovatest::readSymptoms(regionDir()), 91, diag));
    EXPECT_TRUE(isFree(head(SUPPR_MUTEXTYPE_NONCRUCIAL)));
    EXPECT_TRUE(abends([m] { SupPR_CleanupSingleMutex(m, nullptr); })); // no head: nothing to release

    m->Type = SUPPR_MUTEXTYPE_NONCRUCIAL;
    SupPR_CleanupSingleMutex(m, nullptr);
    EXPECT_TRUE(isFree(m));
    SupPR_MutexTerminate(m);
}

// ---- purge clean-up ----

TEST_F(SupPRMutexRecover, PurgeCleanUpReleasesOnlyTheProcesssNoncrucialMutexes) {
    SupPR_Mutex *theirs = made(210, SUPPR_MUTEXTYPE_NONCRUCIAL),
                *mine = made(211, SUPPR_MUTEXTYPE_NONCRUCIAL);
    SupPR_Mutex *crucial = made(212, SUPPR_MUTEXTYPE_CRUCIAL),
                *named = made(213, SUPPR_MUTEXTYPE_NAMED, "RECOVERNM2");
    SupPR_Mutex *free = made(214, SUPPR_MUTEXTYPE_NONCRUCIAL);
    std::atomic<int> step{0};
    std::atomic<int32_t> collected{-1};
    std::thread task([&] {
        SupPR_MutexLockFP(theirs);
        SupPR_MutexLockFP(crucial);
        SupPR_MutexLockFP(named);
        step = 1;
        while (step.load() != 2)
            std::this_thread::sleep_for(1ms);
        collected = SupPR_MutexTryLockFP(theirs); // the hand-over asked for
        SupPR_MutexUnlockFP(theirs);
        SupPR_MutexUnlockFP(named);
        SupPR_MutexUnlockFP(crucial);
    });
    while (step.load() != 1)
        std::this_thread::sleep_for(1ms);
    SupPR_MutexLockFP(mine);

    SupPR_NoncrucialMutexCleanUp();
    EXPECT_TRUE(isFree(mine));
    EXPECT_EQ(0u, mine->Type & SUPPR_MUTEX_HANDOVER);
    EXPECT_NE(0u, theirs->Type & SUPPR_MUTEX_HANDOVER);
    EXPECT_EQ(1u, theirs->LockCount);
    EXPECT_EQ(1u, crucial->OwnerProcess);
    EXPECT_EQ(1u, named->OwnerProcess);
    EXPECT_EQ(0u, crucial->Type & SUPPR_MUTEX_HANDOVER);
    EXPECT_EQ(0u, named->Type & SUPPR_MUTEX_HANDOVER);
    EXPECT_TRUE(isFree(free));
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i)
        EXPECT_TRUE(isFree(head(i))) << i;

    step = 2;
    task.join();
    EXPECT_EQ(1, collected.load());
    for (SupPR_Mutex *m : {theirs, mine, crucial, named, free}) {
        EXPECT_TRUE(isFree(m));
        SupPR_MutexTerminate(m);
    }
}

// ---- chain test ----

KOVATEST_CHILD(chainTestBroken) {
    // args: the file standard error goes to.
    if (!attachChild(2)) return 10;
    if (std::freopen(args.at(0).c_str(), "w", stderr) == nullptr) return 11;
    ScratchChains scratch;
    SupPR_Mutex *a = made(220, SUPPR_MUTEXTYPE_NONCRUCIAL), *b = made(221, SUPPR_MUTEXTYPE_NONCRUCIAL);
    made(222, SUPPR_MUTEXTYPE_NONCRUCIAL); // the chain: head, 222, 221, 220
    b->Prev = a;
    std::atomic<bool> returned{false};
    std::thread([&] {
        SupPR_MutexChainTest("probe");
        returned = true;
    }).detach();
    for (int i = 0; i < 500 && kovatest::readFile(args.at(0)).find("Blocking") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    const bool held = ConCO_RCAptr->MutexChainHeads[SUPPR_MUTEXTYPE_NONCRUCIAL].LockCount == 1;
    scratch.leave();
    std::fflush(nullptr);
    _exit(returned ? 1 : held ? 0 : 2); // the chain test's thread never ends by itself
}

TEST_F(SupPRMutexRecover, ChainTestPassesSoundChainsAndStopsAtABrokenBackLink) {
    SupPR_Mutex *a = made(225, SUPPR_MUTEXTYPE_NONCRUCIAL);
    made(226, SUPPR_MUTEXTYPE_CRUCIAL);
    EXPECT_TRUE(runsWithin(5s, [] { SupPR_MutexChainTest("sound"); }));
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i)
        EXPECT_TRUE(isFree(head(i))) << i;
    SupPR_MutexTerminate(a);
    SupPR_MutexTerminate(record(226));

    char path[] = "/tmp/kovachaintest.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_NE(-1, fd);
    close(fd);
    const pid_t child = kovatest::spawnChild("chainTestBroken", {path});
    EXPECT_EQ(0, kovatest::waitChild(child));
    const std::string err = kovatest::readFile(path);
    std::remove(path);
    char broken[16];
    std::snprintf(
        broken, sizeof broken, "%x",
        unsigned(reinterpret_cast<uintptr_t>(poolUser() + kScratchOffset + kRecordsOffset + 64 * 221)));
    // The process and thread ids, then the rest as it stands.
    const std::string first = std::to_string(child) + " ";
    const std::string rest = " probe ERROR in mutex chain " + std::string(broken) +
                             "\nGet signature may faile\nSig:QMV0221M\nBlocking further execution...\n";
    // Service lines of the child's set-up may come first.
    const size_t line = err.rfind(first, 0) == 0 ? 0 : err.find("\n" + first);
    ASSERT_NE(std::string::npos, line) << err;
    const size_t tid = (line == 0 ? 0 : line + 1) + first.size(), tidEnd = err.find(' ', tid);
    ASSERT_NE(std::string::npos, tidEnd) << err;
    EXPECT_LT(tid, tidEnd) << err;
    EXPECT_EQ(std::string::npos, err.substr(tid, tidEnd - tid).find_first_not_of("0123456789")) << err;
    EXPECT_EQ(rest, err.substr(tidEnd)) << err;

    // The scratch chains' system mutexes go; the dead child held one head.
    RCA *region = ConCO_RCAptr;
    ConCO_RCAptr = reinterpret_cast<RCA *>(poolUser() + kScratchOffset);
    for (int i = 220; i <= 222; ++i)
        SupOS_MutexDestroy(record(i));
    SupOS_MutexLock(head(SUPPR_MUTEXTYPE_NONCRUCIAL)); // taken over from the dead child, destroyed held
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i)
        SupOS_MutexDestroy(head(i));
    ConCO_RCAptr = region;
}

// ---- dump ----

TEST_F(SupPRMutexRecover, NotDumpedFindsWhereAChainLoopsAndNeverRunsRoundALoop) {
    ScratchChains scratch;
    SupPR_Mutex *a = made(230, SUPPR_MUTEXTYPE_NONCRUCIAL), *b = made(231, SUPPR_MUTEXTYPE_NONCRUCIAL);
    SupPR_Mutex *c = made(232, SUPPR_MUTEXTYPE_NONCRUCIAL); // head, c, b, a
    SupPR_Mutex *h = head(SUPPR_MUTEXTYPE_NONCRUCIAL);
    EXPECT_EQ(0u, SupPR_MutexNotDumped(h, c));
    EXPECT_EQ(0u, SupPR_MutexNotDumped(c, b));
    EXPECT_EQ(0u, SupPR_MutexNotDumped(b, a));
    EXPECT_EQ(SUPPR_MUTEX_NOT_DUMPED, SupPR_MutexNotDumped(a, a)); // a record that follows itself

    a->Next = b; // the last member points back: head, c, b, a, b, ...
    EXPECT_EQ(SUPPR_MUTEX_NOT_DUMPED, SupPR_MutexNotDumped(a, b));
    EXPECT_EQ(0u, SupPR_MutexNotDumped(b, a));

    // A type naming another chain walks that chain, to its end or once round a loop of its own.
    SupPR_Mutex *d = made(233, SUPPR_MUTEXTYPE_CRUCIAL);
    b->Type = SUPPR_MUTEXTYPE_CRUCIAL;
    EXPECT_EQ(0u, SupPR_MutexNotDumped(a, b));
    d->Next = d;
    EXPECT_TRUE(runsWithin(5s, [a, b] { EXPECT_EQ(0u, SupPR_MutexNotDumped(a, b)); }));
    d->Next = nullptr;
    b->Type = 9;
    EXPECT_EQ(0u, SupPR_MutexNotDumped(a, b));
    b->Type = SUPPR_MUTEXTYPE_UNINIT;
    EXPECT_EQ(SUPPR_MUTEX_NOT_DUMPED, SupPR_MutexNotDumped(c, b));
    b->Type = SUPPR_MUTEXTYPE_NONCRUCIAL;
    a->Next = nullptr;

    for (SupPR_Mutex *m : {a, b, c, d})
        SupPR_MutexTerminate(m);
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i)
        SupOS_MutexDestroy(head(i));
    scratch.leave();
}

TEST_F(SupPRMutexRecover, DumpPassesTheWritersFailureBack) {
    // The first record is the component's own, in either kind of dump; its failure ends the dump.
    const uint32_t writer = InfDU_Write(3347, nullptr, 0);
    EXPECT_EQ(writer, SupPR_Dump(1));
    EXPECT_EQ(writer, SupPR_Dump(0));
    EXPECT_EQ(0u, TasTA_MyTCA()->Task.DumpInProgress);
}

} // namespace suppr_mutexrecover_test
