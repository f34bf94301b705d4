// Region mutexes: the chains and their heads, initialisation and termination with their failures, named
// copies, the chains shared between processes, and the crucial-lock accounting of application servers.
#include "sup/os/test/mutex_region.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/tm/suptm.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>
#include <vector>

using namespace mutextest;
using namespace std::chrono_literals;

namespace suppr_mutex_test {

class SupPRMutexChains : public MutexRegionTest {};
class SupPRMutexNamed : public MutexRegionTest {};
class SupPRMutexProcesses : public MutexRegionTest {};

SupPR_Mutex *head(int i) {
    return &ConCO_RCAptr->MutexChainHeads[i];
}

std::vector<SupPR_Mutex *> chain(int i) {
    std::vector<SupPR_Mutex *> members;
    for (SupPR_Mutex *m = head(i)->Next; m != nullptr && members.size() < 100; m = m->Next)
        members.push_back(m);
    return members;
}

// The members of chain i that are this file's records, in chain order: other code of the program (the
// assertion chain's error mutex, other suites) chains records of its own in the same region.
std::vector<SupPR_Mutex *> ours(int i) {
    std::vector<SupPR_Mutex *> members;
    for (SupPR_Mutex *m : chain(i))
        if (m >= record(0) && m < record(512)) members.push_back(m);
    return members;
}

SupPR_Mutex *blank(int i, const char *name = "") {
    SupPR_Mutex *m = record(i);
    *m = SupPR_Mutex{};
    std::strncpy(m->Name, name, sizeof m->Name - 1);
    return m;
}

SupPR_Mutex *made(int i, uint32_t type = SUPPR_MUTEXTYPE_NONCRUCIAL, const char *name = "") {
    SupPR_Mutex *m = blank(i, name);
    SupPR_MutexInit(m, type, "QMV0001M");
    return m;
}

// The calling thread's cancel state, left as it was.
int32_t cancelState() {
    int32_t state = -1;
    drav_SetCancel(0, &state);
    drav_SetCancel(state, nullptr);
    return state;
}

TEST_F(SupPRMutexChains, FreshPackageHasFiveEmptyCrucialHeads) {
    // A region control area of its own, fresh as the storage manager makes it.
    RCA *region = ConCO_RCAptr;
    RCA *fresh = reinterpret_cast<RCA *>(poolUser() + kScratchOffset);
    std::memset(static_cast<void *>(fresh), 0, sizeof *fresh);
    fresh->MutexSerial = region->MutexSerial;
    ConCO_RCAptr = fresh;
    SupPR_MutexPackageInit();
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i) {
        const std::string signature = "QMVCTLM" + std::to_string(i);
        EXPECT_EQ(signature, std::string(head(i)->Signature, 8));
        EXPECT_EQ(SUPPR_MUTEXTYPE_CRUCIAL, head(i)->Type) << signature;
        EXPECT_NE(0u, head(i)->Serial) << signature;
        EXPECT_FALSE(head(i)->Next) << signature;
        EXPECT_FALSE(head(i)->Prev) << signature;
        EXPECT_EQ(0u, head(i)->LockCount) << signature;
    }
    EXPECT_EQ(9292u, reinterpret_cast<char *>(head(4)) - reinterpret_cast<char *>(ConCO_RCAptr));
    for (int i = 0; i < int(SUPPR_MUTEX_CHAINS); ++i)
        SupOS_MutexDestroy(head(i));
    region->MutexSerial = fresh->MutexSerial;
    ConCO_RCAptr = region;
}

TEST_F(SupPRMutexChains, InitLinksAtTheFrontAndTerminateUnlinks) {
    SupPR_Mutex *a = blank(0), *b = blank(1);
    SupPR_MutexInit(a, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0001M");
    SupPR_MutexInit(b, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0002MXYZ"); // only eight characters are kept
    EXPECT_EQ((std::vector<SupPR_Mutex *>{b, a}), ours(2));
    EXPECT_EQ(head(2), b->Prev.get());
    EXPECT_EQ(b, a->Prev.get());
    EXPECT_FALSE(head(2)->Prev);
    EXPECT_EQ("QMV0001M", std::string(a->Signature, 8));
    EXPECT_EQ("QMV0002M", std::string(b->Signature, 8));
    EXPECT_EQ(SUPPR_MUTEXTYPE_NONCRUCIAL, a->Type);

    SupPR_Mutex *afterA = a->Next;
    SupPR_MutexTerminate(a);
    EXPECT_EQ((std::vector<SupPR_Mutex *>{b}), ours(2));
    EXPECT_EQ(afterA, b->Next.get());
    if (afterA != nullptr) {
        EXPECT_EQ(b, afterA->Prev.get());
    }
    EXPECT_EQ(0u, a->Type);
    EXPECT_EQ(0u, a->Serial);
    EXPECT_FALSE(a->Next);
    EXPECT_FALSE(a->Prev);
    SupPR_MutexTerminate(b);
    EXPECT_TRUE(ours(2).empty());
    // A terminated record may be initialised again.
    SupPR_MutexInit(a, SUPPR_MUTEXTYPE_CRUCIAL, "QMV0003M");
    EXPECT_EQ((std::vector<SupPR_Mutex *>{a}), ours(1));
    SupPR_MutexTerminate(a);
    EXPECT_TRUE(ours(1).empty());
}

TEST_F(SupPRMutexChains, DoubleInitAbendsAndInitOnceLeavesAnInitialisedRecordAlone) {
    SupPR_Mutex *a = made(0);
    const uint32_t serial = a->Serial;
    EXPECT_TRUE(abends([a] { SupPR_MutexInit(a, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0001M"); }));
    SupPR_MutexInitOnce(a, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0009M");
    EXPECT_EQ(serial, a->Serial);
    EXPECT_EQ("QMV0001M", std::string(a->Signature, 8));
    EXPECT_EQ((std::vector<SupPR_Mutex *>{a}), ours(2));
    EXPECT_TRUE(mutextest::takeableByAnotherThread(head(2))); // the head was let go before the abend

    SupPR_Mutex *c = blank(1);
    SupPR_MutexInitOnce(c, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0002M");
    EXPECT_EQ(SUPPR_MUTEXTYPE_NONCRUCIAL, c->Type);
    EXPECT_EQ((std::vector<SupPR_Mutex *>{c, a}), ours(2));
    SupPR_MutexTerminate(a);
    SupPR_MutexTerminate(c);
    EXPECT_TRUE(ours(2).empty());
}

// The contract check: held by the locking thread only, until its unlock; a contract asserted without the
// mutex abends the task, with it costs nothing more.
TEST_F(SupPRMutexChains, HeldByMeAnswersForTheLockingThreadAndBacksTheContractAssertion) {
    SupPR_Mutex *m = made(0);
    EXPECT_FALSE(SupPR_MutexHeldByMe(nullptr));
    EXPECT_FALSE(SupPR_MutexHeldByMe(m));
    EXPECT_TRUE(abends([m] { SUPPR_ASSERT_HELD(m); }));
    SupPR_MutexLockFP(m);
    EXPECT_TRUE(SupPR_MutexHeldByMe(m));
    bool other = true;
    std::thread([&] { other = SupPR_MutexHeldByMe(m); }).join();
    EXPECT_FALSE(other);
    EXPECT_FALSE(abends([m] { SUPPR_ASSERT_HELD(m); }));
    SupPR_MutexUnlockFP(m);
    EXPECT_FALSE(SupPR_MutexHeldByMe(m));
    SupPR_MutexTerminate(m);
}

// Whether the thread holds a region mutex: through unlocks in any order, past the depth the thread keeps,
// and after mutexes that left it without their unlock here (released at the system mutex's level).
TEST_F(SupPRMutexChains, WhetherTheThreadHoldsAMutexFollowsUnlocksInAnyOrderAndMutexesLeftAnotherWay) {
    constexpr int kMany = 40; // more than the thread keeps
    std::vector<SupPR_Mutex *> m;
    for (int i = 0; i < kMany; ++i)
        m.push_back(made(i));
    EXPECT_FALSE(SupPR_ThreadHoldsMutex());
    SupPR_MutexLockFP(m[0]);
    SupPR_MutexLockFP(m[1]);
    SupPR_MutexLockFP(m[2]);
    SupPR_MutexUnlockFP(m[1]); // not the innermost
    EXPECT_TRUE(SupPR_ThreadHoldsMutex());
    SupOS_MutexUnlock(m[2]); // the innermost leaves another way
    EXPECT_TRUE(SupPR_ThreadHoldsMutex());
    SupPR_MutexUnlockFP(m[0]);
    EXPECT_FALSE(SupPR_ThreadHoldsMutex());

    // Deeper than kept, let go outermost first, then innermost first.
    for (bool outermostFirst : {true, false}) {
        for (SupPR_Mutex *x : m)
            SupPR_MutexLockFP(x);
        for (int i = 0; i < kMany; ++i) {
            EXPECT_TRUE(SupPR_ThreadHoldsMutex()) << outermostFirst << " " << i;
            SupPR_MutexUnlockFP(m[outermostFirst ? i : kMany - 1 - i]);
        }
        EXPECT_FALSE(SupPR_ThreadHoldsMutex()) << outermostFirst;
    }

    // The kept depth full of mutexes that all left another way hides neither the next one nor its unlock.
    constexpr int kKept = 32;
    for (int i = 0; i < kKept; ++i)
        SupPR_MutexLockFP(m[i]);
    for (int i = 0; i < kKept; ++i)
        SupOS_MutexUnlock(m[i]);
    SupPR_MutexLockFP(m[kKept]);
    EXPECT_TRUE(SupPR_ThreadHoldsMutex());
    SupPR_MutexUnlockFP(m[kKept]);
    EXPECT_FALSE(SupPR_ThreadHoldsMutex());
    for (SupPR_Mutex *x : m)
        SupPR_MutexTerminate(x);
}

// The scope's hold: given back at the scope's end, by an abend's unwinding too, once after an early unlock.
TEST_F(SupPRMutexChains, AHoldGivesTheMutexBackAtTheEndOfItsScopeAndOnAnAbend) {
    SupPR_Mutex *m = made(0);
    {
        SupPR_MutexHold hold(m);
        EXPECT_TRUE(SupPR_MutexHeldByMe(m));
        hold.unlock();
        EXPECT_FALSE(SupPR_MutexHeldByMe(m));
        hold.lock();
        EXPECT_TRUE(hold.held());
    }
    EXPECT_FALSE(SupPR_MutexHeldByMe(m));
    {
        SupPR_MutexHold hold(m);
        hold.unlock();
    }
    EXPECT_FALSE(SupPR_MutexHeldByMe(m));
    EXPECT_TRUE(abends([m] {
        SupPR_MutexHold hold(m);
        SUPER_ABEND_TASK("hold.held()", KOVA_COMP_SUPPR, 1, "An abend inside the hold");
    }));
    EXPECT_FALSE(SupPR_MutexHeldByMe(m));
    SupPR_MutexTerminate(m);
}

TEST_F(SupPRMutexChains, BadRequestsAbendAndLeaveTheChainsAsTheyWere) {
    SupPR_Mutex *a = made(0), *b = made(1);
    SupPR_Mutex *stranger = blank(40); // in region memory: links are 32-bit region addresses
    for (uint32_t type : {0u, 3u, 5u}) {
        SupPR_Mutex *r = blank(2);
        EXPECT_TRUE(abends([r, type] { SupPR_MutexInit(r, type, "QMV0001M"); })) << type;
        EXPECT_EQ(0u, r->Type) << type;
    }
    EXPECT_TRUE(abends([] { SupPR_MutexInit(nullptr, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0001M"); }));

    SupPR_MutexLockFP(a); // owned: may not go
    EXPECT_TRUE(abends([a] { SupPR_MutexTerminate(a); }));
    SupPR_MutexUnlockFP(a);

    const RegionPtr<SupPR_Mutex> linked = b->Prev;
    b->Prev = stranger; // whose Next is not b
    EXPECT_TRUE(abends([b] { SupPR_MutexTerminate(b); }));
    b->Prev = linked;
    const RegionPtr<SupPR_Mutex> next = b->Next;
    a->Prev = stranger; // b's next does not point back at b
    EXPECT_TRUE(abends([b] { SupPR_MutexTerminate(b); }));
    a->Prev = b;
    EXPECT_EQ(next.get(), b->Next.get());
    EXPECT_EQ((std::vector<SupPR_Mutex *>{b, a}), ours(2));
    EXPECT_TRUE(mutextest::takeableByAnotherThread(head(2)));
    SupPR_MutexTerminate(b);
    SupPR_MutexTerminate(a);
    EXPECT_TRUE(ours(2).empty());
}

KOVATEST_CHILD(terminateIllegal) {
    if (!attachChild(2)) return 10;
    SupPR_Mutex *r = record(50);
    *r = SupPR_Mutex{};
    r->Type = static_cast<uint32_t>(std::atoi(args.at(0).c_str()));
    SupPR_MutexTerminate(r); // halts the region
    return 0;
}

TEST_F(SupPRMutexChains, TerminatingARecordOfAnIllegalTypeHaltsTheRegion) {
    for (const char *type : {"0", "3", "9"})
        EXPECT_EQ(666 % 256, kovatest::runChild("terminateIllegal", {type})) << type;
}

TEST_F(SupPRMutexNamed, ANamedRecordBecomesACopyOfTheChainedRecordOfItsName) {
    SupPR_Mutex *first = made(0, SUPPR_MUTEXTYPE_NAMED, "QUEUE1");
    EXPECT_EQ(1, SupPR_MutexMatchName(first)); // alone: no copy of itself
    EXPECT_FALSE(first->Shared);
    SupPR_Mutex *copy = made(1, SUPPR_MUTEXTYPE_NAMED, "QUEUE1");
    SupPR_Mutex *other = made(2, SUPPR_MUTEXTYPE_NAMED, "QUEUE2");
    EXPECT_EQ(first, copy->Shared.get());
    EXPECT_EQ(first->Serial, copy->Serial);
    EXPECT_FALSE(other->Shared);
    EXPECT_EQ((std::vector<SupPR_Mutex *>{other, first}), ours(4));

    // One system mutex behind both records.
    std::atomic<int> step{0};
    std::thread holder([&] {
        SupPR_MutexLockFP(first);
        step = 1;
        while (step.load() != 2)
            std::this_thread::sleep_for(1ms);
        SupPR_MutexUnlockFP(first);
        step = 3;
    });
    while (step.load() != 1)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(0, SupPR_MutexTryLockFP(copy));
    EXPECT_NE(0, SupPR_MutexTryLockFP(other));
    SupPR_MutexUnlockFP(other);
    step = 2;
    holder.join();
    EXPECT_NE(0, SupPR_MutexTryLockFP(copy));
    SupPR_MutexUnlockFP(copy);

    SupPR_Mutex *noncrucial = made(3);
    noncrucial->Shared = first;
    EXPECT_EQ(1, SupPR_MutexMatchName(noncrucial));
    EXPECT_FALSE(noncrucial->Shared);
    SupPR_MutexTerminate(noncrucial);

    SupPR_MutexTerminate(copy); // terminates the chained record it copies
    EXPECT_EQ((std::vector<SupPR_Mutex *>{other}), ours(4));
    EXPECT_EQ(0u, first->Type);
    SupPR_MutexTerminate(other);
    EXPECT_TRUE(ours(4).empty());
}

KOVATEST_CHILD(initOnceShared) {
    if (!attachChild(2)) return 10;
    SupPR_MutexInitOnce(record(20), SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0020M");
    return 0;
}

KOVATEST_CHILD(tryLockFP) {
    if (!attachChild(2)) return 10;
    const int32_t taken = SupPR_MutexTryLockFP(record(20));
    if (taken) SupPR_MutexUnlockFP(record(20));
    return taken ? 1 : 0;
}

TEST_F(SupPRMutexProcesses, ChainsAndLocksAreSharedBetweenProcesses) {
    SupPR_Mutex *r = blank(20);
    ASSERT_EQ(0, kovatest::runChild("initOnceShared"));
    EXPECT_EQ((std::vector<SupPR_Mutex *>{r}), ours(2));
    const uint32_t serial = r->Serial;
    SupPR_MutexInitOnce(r, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0020M");
    EXPECT_EQ(serial, r->Serial);
    SupPR_MutexLockFP(r);
    EXPECT_EQ(0, kovatest::runChild("tryLockFP"));
    SupPR_MutexUnlockFP(r);
    EXPECT_EQ(1, kovatest::runChild("tryLockFP"));
    SupPR_MutexTerminate(r);
    EXPECT_TRUE(ours(2).empty());
}

KOVATEST_CHILD(nestedLocks) {
    if (!attachChild(2)) return 10;
    SupPR_Mutex *a = record(40), *b = record(41), *c = record(42);
    for (int i = 0; i < 2; ++i) { // a pair is written once
        SupPR_MutexLockFP(a);
        SupPR_MutexLockFP(b);
        KOVATEST_CHILD_CHECK(SupPR_MutexTryLockFP(c) == 1); // waits for nothing: no pair of its own
        SupPR_MutexUnlockFP(c);
        SupPR_MutexUnlockFP(a); // out of order: b is the innermost held now
        SupPR_MutexLockFP(c);
        SupPR_MutexUnlockFP(c);
        SupPR_MutexUnlockFP(b);
    }
    SupPR_MutexLockFP(a); // nothing held: no pair
    SupPR_MutexUnlockFP(a);
    return 0;
}

// With KOVA_LOCK_ORDER_DIR set, a process writes each (innermost held, taken) pair of its blocking locks
// once, in a file of its own there; a try-lock is held but no pair, and a lock with nothing held none.
TEST_F(SupPRMutexProcesses, AProcessRecordsEachPairOfItsNestedLocksOnceForTheLockCheck) {
    char dir[] = "/tmp/suppr-lockorder-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const char *signatures[] = {"QMV0040M", "QMV0041M", "QMV0042M"};
    for (int i = 0; i < 3; ++i)
        SupPR_MutexInit(blank(40 + i), SUPPR_MUTEXTYPE_NONCRUCIAL, signatures[i]);
    {
        kovatest::ScopedEnv order("KOVA_LOCK_ORDER_DIR", dir);
        EXPECT_EQ(0, kovatest::runChild("nestedLocks"));
    }
    std::vector<std::string> files, lines;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    for (const std::string &f : files) {
        std::ifstream in(std::string(dir) + "/" + f);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("# ", 0) != 0) lines.push_back(line); // the program's name
        std::remove((std::string(dir) + "/" + f).c_str());
    }
    rmdir(dir);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(0u, files[0].rfind("lockorder.", 0)) << files[0];
    EXPECT_EQ((std::vector<std::string>{"QMV0040M QMV0041M", "QMV0041M QMV0042M"}), lines);
    for (int i = 0; i < 3; ++i)
        SupPR_MutexTerminate(record(40 + i));
}

KOVATEST_CHILD(initTwiceChecked) {
    // Run with KOVA_CHECKLOCKS_ON_FREE, and maybe KOVA_SEGV_ON_INITCHECK.
    prctl(PR_SET_DUMPABLE, 0); // no core file from the test
    if (!attachChild(2)) return 10;
    SupPR_Mutex *r = record(30);
    *r = SupPR_Mutex{};
    SupPR_MutexInit(r, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0030M");
    SupOS_MutexInit(r, SUPOS_MUTEXTYPE_DELETED); // deleted, still chained
    SupPR_MutexInit(r, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0031M");
    const bool once = ours(2) == std::vector<SupPR_Mutex *>{r};
    const bool initialised = r->Type == SUPPR_MUTEXTYPE_NONCRUCIAL;
    SupPR_MutexTerminate(r);
    return once && initialised ? 0 : 1;
}

TEST_F(SupPRMutexChains, CheckedInitOfAChainedRecordWarnsAndDoesNotLinkItAgain) {
    setenv("KOVA_CHECKLOCKS_ON_FREE", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kovatest::runChild("initTwiceChecked"));
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, output.find("with signature QMV0031M initialised again")) << output;
    setenv("KOVA_SEGV_ON_INITCHECK", "1", 1);
    EXPECT_EQ(128 + SIGSEGV, kovatest::runChild("initTwiceChecked"));
    unsetenv("KOVA_SEGV_ON_INITCHECK");
    unsetenv("KOVA_CHECKLOCKS_ON_FREE");
    // The child that stopped left its record chained: take it off again.
    SupPR_Mutex *r = record(30);
    if (r->Type != 0) SupPR_MutexTerminate(r);
    EXPECT_TRUE(ours(2).empty());
}

KOVATEST_CHILD(brokenChainChecked) {
    // Run with KOVA_CHECKLOCKS_ON_FREE.
    prctl(PR_SET_DUMPABLE, 0);
    if (!attachChild(2)) return 10;
    for (int i : {40, 41, 42}) {
        SupPR_Mutex *r = blank(i);
        SupPR_MutexInit(r, SUPPR_MUTEXTYPE_NONCRUCIAL, ("QMV00" + std::to_string(i) + "M").c_str());
    }
    // What storage reused under a chained record leaves: a member that no longer links back.
    std::memcpy(blank(50)->Signature, "QMV0050M", 8);
    record(41)->Prev = record(50);
    SupPR_MutexInit(blank(43), SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV0043M"); // the region halts
    return 1;
}

TEST_F(SupPRMutexChains, CheckedInitOfARecordHaltsAtAChainMemberThatDoesNotLinkBackAndNamesIt) {
    setenv("KOVA_CHECKLOCKS_ON_FREE", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(666 % 256, kovatest::runChild("brokenChainChecked"));
    const std::string output = testing::internal::GetCapturedStderr();
    unsetenv("KOVA_CHECKLOCKS_ON_FREE");
    EXPECT_NE(std::string::npos, output.find("at the init of")) << output;
    EXPECT_NE(std::string::npos, output.find("QMV0043M): member 3")) << output;
    EXPECT_NE(std::string::npos, output.find("QMV0041M, follows")) << output;
    EXPECT_NE(std::string::npos, output.find("QMV0042M but links back to")) << output;
    EXPECT_NE(std::string::npos, output.find("QMV0050M\n")) << output;
    // Mended, the child's records leave the chain again.
    record(41)->Prev = record(42);
    for (int i : {43, 42, 41, 40})
        SupPR_MutexTerminate(record(i));
    EXPECT_TRUE(ours(2).empty());
}

// ---- crucial-lock accounting ----

class SupPRCrucial : public MutexRegionTest {
  protected:
    void SetUp() override {
        MutexRegionTest::SetUp();
        if (IsSkipped()) return;
        tca_ = std::make_unique<TCA>();
        tca_->AppSrvId = 1;
        TasTA_TheTCA = tca_.get();
        ConCO_ProcIsAppServer = 1;
        drav_SetCancel(1, nullptr);
        c1_ = made(0, SUPPR_MUTEXTYPE_CRUCIAL);
        c2_ = made(1, SUPPR_MUTEXTYPE_CRUCIAL);
    }
    void TearDown() override {
        if (tca_ == nullptr) return;
        ConCO_ProcIsAppServer = 0;
        TasTA_TheTCA = nullptr;
        SupPR_MutexTerminate(c1_);
        SupPR_MutexTerminate(c2_);
        drav_SetCancel(1, nullptr);
    }
    // The thread has no cancel record: a fresh one comes back {0, -1} (and is dropped again).
    static bool noCancelRecord() {
        SupTM_CancelData *data = SupTM_GetThreadCancelData();
        const bool fresh = data != nullptr && data->NestingCount == 0 && data->SavedState == -1;
        SupTM_FreeThreadSlot();
        return fresh;
    }
    bool heldCountReaches(int32_t count) {
        for (int i = 0; i < 10000; ++i) {
            if (SupPR_CrucialHeldCount(tca_.get()) == count) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    std::unique_ptr<TCA> tca_;
    SupPR_Mutex *c1_ = nullptr, *c2_ = nullptr;
};

TEST_F(SupPRCrucial, TwoCrucialLocksCountAndRestoreTheCancelState) {
    for (int32_t before : {1, 0}) {
        drav_SetCancel(before, nullptr);
        SupPR_MutexLockFP(c1_);
        EXPECT_EQ(1, SupPR_CrucialHeldCount(tca_.get()));
        EXPECT_EQ(0, cancelState());
        SupPR_MutexLockFP(c2_);
        EXPECT_EQ(2, SupPR_CrucialHeldCount(tca_.get()));
        EXPECT_EQ(2, SupTM_GetThreadCancelData()->NestingCount);
        EXPECT_EQ(before, SupTM_GetThreadCancelData()->SavedState);
        SupPR_MutexUnlockFP(c2_);
        EXPECT_EQ(1, SupPR_CrucialHeldCount(tca_.get()));
        EXPECT_EQ(0, cancelState());
        SupPR_MutexUnlockFP(c1_);
        EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get()));
        EXPECT_EQ(before, cancelState()) << before;
        EXPECT_TRUE(noCancelRecord()) << before;
    }
}

// Whatever the section does to the state, the last unlock leaves the state the first lock found; a cancel
// asked for meanwhile acts there only when that state was on.
TEST_F(SupPRCrucial, TheLastUnlockRestoresTheFirstLocksStateWhateverTheSectionSetAndActsOnlyWhenOn) {
    struct Case {
        int32_t before, inside;
        bool cancelAsked;
    };
    for (const Case c : {Case{0, 0, false}, Case{0, 1, false}, Case{1, 0, false}, Case{1, 1, false},
                         Case{0, 1, true}, Case{1, 0, true}}) {
        drav_SetCancel(c.before, nullptr);
        volatile bool caught = false; // set across the handler's long jump
        TRY {
            SupPR_MutexLockFP(c1_);
            EXPECT_EQ(0, cancelState());
            drav_SetCancel(c.inside, nullptr);
            if (c.cancelAsked) {
                EXPECT_EQ(DRAV_OK, drav_ThreadCancel(drav_ThreadSelf()));
            }
            SupPR_MutexLockFP(c2_); // not the first: no change
            EXPECT_EQ(c.inside, cancelState());
            SupPR_MutexUnlockFP(c2_);
            SupPR_MutexUnlockFP(c1_);
        }
        CATCH(pthread_cancel_e) {
            caught = true;
        }
        ENDTRY
        const bool cancelled = caught;
        const std::string what =
            std::to_string(c.before) + std::to_string(c.inside) + std::to_string(c.cancelAsked);
        EXPECT_EQ(c.cancelAsked && c.before == 1, cancelled) << what;
        EXPECT_EQ(c.before, cancelState()) << what;
        EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get())) << what;
        EXPECT_TRUE(mutextest::takeableByAnotherThread(c1_)) << what;
        if (c.cancelAsked && !cancelled) { // the cancel still pending: acted on here, away from the mutexes
            TRY {
                drav_SetCancel(1, nullptr);
                dce_testcancel();
            }
            CATCH(pthread_cancel_e) {
                caught = true;
            }
            ENDTRY
            EXPECT_TRUE(caught) << what;
        }
    }
}

TEST_F(SupPRCrucial, ACrucialTryLockCountsLikeTheLock) {
    ASSERT_NE(0, SupPR_MutexTryLockFP(c1_));
    EXPECT_EQ(1, SupPR_CrucialHeldCount(tca_.get()));
    EXPECT_EQ(0, cancelState());
    // Not taken (another thread holds it): nothing counted.
    int32_t taken = 1;
    std::thread([&] { taken = SupPR_MutexTryLockFP(c1_); }).join();
    EXPECT_EQ(0, taken);
    EXPECT_EQ(1, SupPR_CrucialHeldCount(tca_.get()));
    SupPR_MutexUnlockFP(c1_);
    EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get()));
    EXPECT_EQ(1, cancelState());
    EXPECT_TRUE(noCancelRecord());
}

TEST_F(SupPRCrucial, NoAccountingOutsideAppServersAfterAForcedPurgeOrForNoncrucialMutexes) {
    SupPR_Mutex *plain = made(2);
    struct Case {
        const char *what;
        int32_t appServer;
        bool tca;
        int32_t purgeWaiting;
        SupPR_Mutex *mutex;
    } cases[] = {
        {"not an application server", 0, true, 0, c1_},
        {"no task control area", 1, false, 0, c1_},
        {"forced purge under way", 1, true, 1, c1_},
        {"noncrucial", 1, true, 0, plain},
    };
    for (const Case &c : cases) {
        ConCO_ProcIsAppServer = c.appServer;
        TasTA_TheTCA = c.tca ? tca_.get() : nullptr;
        tca_->PurgeWaiting = c.purgeWaiting;
        tca_->Task.PurgeRequested = c.purgeWaiting; // would park, were the accounting on
        SupPR_MutexLockFP(c.mutex);
        EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get())) << c.what;
        EXPECT_EQ(1, cancelState()) << c.what;
        SupPR_MutexUnlockFP(c.mutex);
        EXPECT_NE(0, SupPR_MutexTryLockFP(c.mutex)) << c.what;
        EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get())) << c.what;
        SupPR_MutexUnlockFP(c.mutex);
        EXPECT_EQ(1, cancelState()) << c.what;
        EXPECT_TRUE(noCancelRecord()) << c.what;
    }
    tca_->PurgeWaiting = 0;
    tca_->Task.PurgeRequested = 0;
    SupPR_MutexTerminate(plain);
}

// Sets its flag as its thread's frame goes, by a return or by the unwinding of the thread's end.
struct EndSeen {
    std::atomic<bool> &ended;
    ~EndSeen() { ended = true; }
};

struct ParkedTask {
    SupPR_Mutex *mutex;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> ended{false};
};

// A thread of its own, not the toolkit's (whose threads end quietly on a cancel nobody handles): no handler
// is around the lock, as around a server's first thread in region code after its program's run.
void *parkedTaskBody(void *arg) {
    auto *task = static_cast<ParkedTask *>(arg);
    EndSeen seen{task->ended};
    dce_testcancel(); // known to the threads package from here on
    task->tid = dce_thread_id();
    SupPR_MutexLockFP(task->mutex);
    task->returned = true;
    return nullptr;
}

TEST_F(SupPRCrucial, ATaskToBePurgedThatHoldsNoCrucialMutexParksAtItsNextCrucialLock) {
    // While it holds one, it may take more: the purge waits for the count to fall to 0.
    SupPR_MutexLockFP(c1_);
    tca_->Task.PurgeRequested = 1;
    SupPR_MutexLockFP(c2_);
    EXPECT_EQ(2, SupPR_CrucialHeldCount(tca_.get()));
    SupPR_MutexUnlockFP(c2_);
    SupPR_MutexUnlockFP(c1_);
    EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get()));

    ParkedTask task;
    task.mutex = c1_;
    pthread_t thread{};
    ASSERT_EQ(0, pthread_create(&thread, nullptr, parkedTaskBody, &task));
    for (int i = 0; i < 10000 && task.tid.load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(0, task.tid.load());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(task.returned.load());
    EXPECT_FALSE(task.ended.load());
    EXPECT_EQ(DRAV_OK, drav_ThreadCancel(drav_Thread(task.tid.load())));
    // The cancel ends the parked thread, and the process lives on.
    EXPECT_EQ(0, pthread_join(thread, nullptr));
    EXPECT_TRUE(task.ended.load());
    EXPECT_FALSE(task.returned.load());
    EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get()));
    tca_->Task.PurgeRequested = 0;
    EXPECT_TRUE(mutextest::takeableByAnotherThread(c1_)); // it never got the mutex
}

TEST_F(SupPRCrucial, ThreadsCountingAtOnceLeaveTheCountExact) {
    // Every thread of an application server counts for the one task control area.
    constexpr int kThreads = 4, kRounds = 20000;
    SupPR_Mutex *own[kThreads];
    for (int t = 0; t < kThreads; ++t)
        own[t] = made(10 + t, SUPPR_MUTEXTYPE_CRUCIAL);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                SupPR_MutexLockFP(own[t]);
                if (cancelState() != 0) wrong++;
                // Adding up crosses every thread of the process: now and then is enough.
                if (i % 512 == 0 && SupPR_CrucialHeldCount(tca_.get()) < 1) wrong++;
                SupPR_MutexUnlockFP(own[t]);
            }
            if (cancelState() != 1 || !noCancelRecord()) wrong++;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get()));
    for (SupPR_Mutex *m : own)
        SupPR_MutexTerminate(m);
}

TEST_F(SupPRCrucial, AForcedPurgeWaitsForTheLastCrucialUnlockOrItsTimeOut) {
    // Held past a short limit: the purge gives up and says so.
    SupPR_MutexLockFP(c1_);
    EXPECT_EQ(0, SupPR_CrucialPurgeWait(tca_.get(), 50));
    EXPECT_EQ(1u, tca_->Task.PurgeRequested);

    // Held until released: the unlock that brings the count to 0 wakes the purge at once.
    std::atomic<int32_t> answer{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread purge([&] { answer = SupPR_CrucialPurgeWait(tca_.get(), 60000); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(-1, answer.load());
    SupPR_MutexLockFP(c2_); // still in a crucial section: more may be taken
    SupPR_MutexUnlockFP(c2_);
    EXPECT_EQ(-1, answer.load());
    SupPR_MutexUnlockFP(c1_);
    purge.join();
    EXPECT_EQ(1, answer.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    // Nothing held: the purge does not wait.
    EXPECT_EQ(1, SupPR_CrucialPurgeWait(tca_.get(), 60000));
    tca_->Task.PurgeRequested = 0;
    EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get()));
}

struct CancelledHolder {
    SupPR_Mutex *first, *second;
    std::atomic<bool> holding{false};
    std::atomic<bool> cancelAsked{false};
    std::string trail;
    std::atomic<bool> ended{false};
};

// Takes two crucial mutexes, waits until its cancel has been asked for, then lets them go one by one.
void cancelledHolderBody(void *arg) {
    auto *h = static_cast<CancelledHolder *>(arg);
    TRY {
        SupPR_MutexLockFP(h->first);
        SupPR_MutexLockFP(h->second);
        h->holding = true;
        while (!h->cancelAsked.load())
            std::this_thread::sleep_for(1ms);
        SupPR_MutexUnlockFP(h->second);
        h->trail += "kept ";
        SupPR_MutexUnlockFP(h->first);
        h->trail += "returned";
    }
    CATCH(pthread_cancel_e) {
        h->trail += "cancelled at the last unlock";
    }
    ENDTRY
    h->ended = true;
}

TEST_F(SupPRCrucial, ACancelAskedForWhileCrucialMutexesAreHeldActsAtTheLastUnlock) {
    CancelledHolder h;
    h.first = c1_;
    h.second = c2_;
    drav_Thread thread = 0;
    ASSERT_EQ(DRAV_OK, drav_ThreadCreate(cancelledHolderBody, &h, -1, -1, &thread));
    for (int i = 0; i < 10000 && !h.holding.load(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(h.holding.load());
    EXPECT_EQ(DRAV_OK, drav_ThreadCancel(thread));
    h.cancelAsked = true;
    for (int i = 0; i < 10000 && !h.ended.load(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ("kept cancelled at the last unlock", h.trail);
    EXPECT_EQ(0, SupPR_CrucialHeldCount(tca_.get()));
    EXPECT_TRUE(mutextest::takeableByAnotherThread(c1_)); // released before the cancel took effect
    EXPECT_TRUE(mutextest::takeableByAnotherThread(c2_));
}

struct BusyTask {
    SupPR_Mutex *own;
    SupPR_Mutex *common;
    std::atomic<int> *inside;
    std::atomic<bool> cancelled{false}; // a handler around the lock took the cancel: the park let it go on
    std::atomic<bool> ended{false};
};

// Crucial sections back to back, some nested in a mutex the others take too, until its thread is cancelled.
void busyTaskBody(void *arg) {
    auto *task = static_cast<BusyTask *>(arg);
    EndSeen seen{task->ended};
    TRY {
        for (uint32_t i = 0;; ++i) {
            SupPR_MutexLockFP(task->own);
            task->inside->fetch_add(1);
            if (i % 4 == 0) {
                SupPR_MutexLockFP(task->common);
                SupPR_MutexUnlockFP(task->common);
            }
            task->inside->fetch_sub(1);
            SupPR_MutexUnlockFP(task->own);
        }
    }
    CATCH(pthread_cancel_e) {
        task->cancelled = true;
    }
    ENDTRY
}

TEST_F(SupPRCrucial, APurgeThatFindsNoCrucialMutexHeldLeavesEveryThreadOutsideItsCrucialSections) {
    // Threads of the process lock crucial mutexes at full speed while the purge asks: once it has found
    // none held, none is, and none begins (each parks at its next first crucial lock, to be cancelled).
    constexpr int kThreads = 4, kRounds = 12;
    SupPR_Mutex *own[kThreads];
    for (int t = 0; t < kThreads; ++t)
        own[t] = made(20 + t, SUPPR_MUTEXTYPE_CRUCIAL);
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> inside{0};
        BusyTask tasks[kThreads];
        drav_Thread threads[kThreads] = {};
        for (int t = 0; t < kThreads; ++t) {
            tasks[t].own = own[t];
            tasks[t].common = c1_;
            tasks[t].inside = &inside;
            ASSERT_EQ(DRAV_OK, drav_ThreadCreate(busyTaskBody, &tasks[t], -1, -1, &threads[t]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 4));
        ASSERT_EQ(1, SupPR_CrucialPurgeWait(tca_.get(), 20000)) << round;
        EXPECT_EQ(0, inside.load()) << round;
        // A locker that counted in just before the purge concluded is still taking until it parks.
        EXPECT_TRUE(heldCountReaches(0)) << round;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(0, inside.load()) << round;
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(DRAV_OK, drav_ThreadCancel(threads[t]));
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < 10000 && !tasks[t].ended.load(); ++i)
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(tasks[t].ended.load()) << round << " " << t;
            EXPECT_FALSE(tasks[t].cancelled.load()) << round << " " << t;
        }
        tca_->Task.PurgeRequested = 0;
    }
    for (SupPR_Mutex *m : own) {
        EXPECT_TRUE(mutextest::takeableByAnotherThread(m));
        SupPR_MutexTerminate(m);
    }
}

struct FirstLocker {
    SupPR_Mutex *mutex;
    std::atomic<bool> entered{false};
    std::atomic<bool> ended{false};
};

void firstLockerBody(void *arg) {
    auto *locker = static_cast<FirstLocker *>(arg);
    EndSeen seen{locker->ended};
    SupPR_MutexLockFP(locker->mutex);
    locker->entered = true;
    SupPR_MutexUnlockFP(locker->mutex);
}

struct PurgeCall {
    TCA *tca;
    std::atomic<int32_t> result{-1};
};

void purgeCallBody(void *arg) {
    auto *call = static_cast<PurgeCall *>(arg);
    call->result = SupPR_CrucialPurgeWait(call->tca, 20000);
}

TEST_F(SupPRCrucial, TwoFirstLockersInTransitTogetherBothParkForThePurge) {
    // Both lockers have counted in and meet the purge's request while neither holds a mutex: each must park
    // rather than take the other's transit for a held mutex and go on.
    drav_MutexLock(&tca_->CrucialLockMutex);
    PurgeCall purge;
    purge.tca = tca_.get();
    drav_Thread purger = 0;
    ASSERT_EQ(DRAV_OK, drav_ThreadCreate(purgeCallBody, &purge, -1, -1, &purger));
    for (int i = 0; i < 10000 && std::atomic_ref<uint32_t>(tca_->Task.PurgeRequested).load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    FirstLocker lockers[2];
    lockers[0].mutex = c1_;
    lockers[1].mutex = c2_;
    drav_Thread threads[2] = {};
    for (int t = 0; t < 2; ++t)
        ASSERT_EQ(DRAV_OK, drav_ThreadCreate(firstLockerBody, &lockers[t], -1, -1, &threads[t]));
    const bool bothInTransit = heldCountReaches(2);
    drav_MutexUnlock(&tca_->CrucialLockMutex);
    EXPECT_TRUE(bothInTransit);
    for (int i = 0; i < 20000 && purge.result.load() < 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(1, purge.result.load());
    EXPECT_FALSE(lockers[0].entered.load());
    EXPECT_FALSE(lockers[1].entered.load());
    for (drav_Thread thread : threads)
        EXPECT_EQ(DRAV_OK, drav_ThreadCancel(thread));
    for (FirstLocker &locker : lockers)
        for (int i = 0; i < 10000 && !locker.ended.load(); ++i)
            std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(lockers[0].ended.load() && lockers[1].ended.load());
    tca_->Task.PurgeRequested = 0;
    EXPECT_TRUE(mutextest::takeableByAnotherThread(c1_));
    EXPECT_TRUE(mutextest::takeableByAnotherThread(c2_));
}

} // namespace suppr_mutex_test
