// The store shared by real region processes. A (this process) installs listener definitions; B takes two
// uses, and A's delete is refused; B takes a commit-mode hold and its own ProcessDelta refuses the change,
// and A's pointer access waits for B's delta. B is killed while it holds its uses; C, as the
// application manager, cleans up B's task control area, and A's delete then succeeds. Inserts and deletes
// that wait on a bucket another process keeps pinning are woken when its holds end. A quick use of a killed
// process is ended by the clean-up, and so is the pin of a hold or of an exclusive run killed while it waits
// for the entry's lock.
#include "kon/co/conco.h"
#include "reg/dc/regdc_again.h"
#include "reg/dc/regdc_kept.h"
#include "reg/dc/test/regdc_region.h"

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using namespace dctest;

namespace regdc_process_test {

enum : uint32_t {
    B_USES = 1,    // B holds two uses
    A_DELETED = 2, // A's delete was refused
    B_HELD = 3,    // B holds the entry in commit mode and has changed it
    B_TCA = 4,     // B has ended its hold; its task control area is in TCAAddress
};

std::atomic<int> refusals{0};
// B's own ProcessDelta: refuses every change, after noting when it ran.
uint32_t refuseAndStamp(const char *, void *, void *, RegDC_WaitControl_t *, void *status) {
    Shared *shared = static_cast<Shared *>(status);
    shared->Stamp[1] = now();
    ++refusals;
    return 1;
}

// B. args: the shared words.
KOVATEST_CHILD(regdc_userB) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    TCA *tca = joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false);
    if (tca == nullptr) return 10;
    installCallback(REGDC_CLASS_LI, REGDC_CB_PROCESSDELTA, refuseAndStamp);
    RegDC_UseControl_t *first = nullptr, *second = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &first) == 0);
    KOVATEST_CHILD_CHECK(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &second) == 0);
    word(shared->Step).store(B_USES);
    if (!awaitStep(shared->Step, A_DELETED)) return 11;
    void *entry = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_COMMIT) == 0);
    std::vector<char> before(static_cast<char *>(entry), static_cast<char *>(entry) + sizeof(TestEntry));
    std::strcpy(static_cast<char *>(entry) + TEXT_OFFSET, "changed by B");
    word(shared->Step).store(B_HELD);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // A blocks on the entry lock meanwhile
    shared->Stamp[0] = now();
    KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, shared, REGDC_DELTAMODE_COMMIT) ==
                         REGDC_WDELTA_REJECTED);
    KOVATEST_CHILD_CHECK(refusals.load() == 1);
    KOVATEST_CHILD_CHECK(std::memcmp(static_cast<char *>(entry) + REGDC_KEY_OFFSET,
                                     before.data() + REGDC_KEY_OFFSET,
                                     before.size() - REGDC_KEY_OFFSET) == 0);
    shared->TCAAddress = uint32_t(reinterpret_cast<uintptr_t>(tca));
    word(shared->Step).store(B_TCA);
    for (;;) // killed here, holding both uses
        pause();
}

// A, the inserting process's user (a process of its own, as B's peer). args: the shared words.
KOVATEST_CHILD(regdc_userA) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    if (joinStore(4, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
    const std::vector<char> original(reinterpret_cast<char *>(alpha),
                                     reinterpret_cast<char *>(alpha) + sizeof(TestEntry));
    if (!awaitStep(shared->Step, B_USES)) return 11;
    testing::internal::CaptureStderr();
    const uint32_t refused = RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA");
    const std::string logged = testing::internal::GetCapturedStderr();
    KOVATEST_CHILD_CHECK(refused == REGDC_WENTRY_IN_USE);
    KOVATEST_CHILD_CHECK(logged.find("QMV034114E") != std::string::npos);
    KOVATEST_CHILD_CHECK(alpha->RecordUseCount == 2);

    word(shared->Step).store(A_DELETED);
    if (!awaitStep(shared->Step, B_HELD)) return 12;
    void *entry = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK) == 0);
    const uint64_t granted = now();
    KOVATEST_CHILD_CHECK(shared->Stamp[0] != 0 && granted >= shared->Stamp[0]); // waited for B's delta
    KOVATEST_CHILD_CHECK(shared->Stamp[1] != 0 &&
                         granted >= shared->Stamp[1]); // and its refusing ProcessDelta
    // B's refused change was undone byte for byte behind the header.
    KOVATEST_CHILD_CHECK(std::memcmp(static_cast<char *>(entry) + REGDC_KEY_OFFSET,
                                     original.data() + REGDC_KEY_OFFSET,
                                     original.size() - REGDC_KEY_OFFSET) == 0);
    KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK) == 0);
    return 0;
}

// C, the application manager: ends what B's task left. args: the shared words.
KOVATEST_CHILD(regdc_managerC) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    if (joinStore(3, 2, false) == nullptr) return 10;
    TCA *dead = reinterpret_cast<TCA *>(uintptr_t(shared->TCAAddress));
    ConCO_DeadServerTCA = dead;
    RegDC_CleanUp(&dead->Task);
    ConCO_DeadServerTCA = nullptr;
    KOVATEST_CHILD_CHECK(!dead->Task.RegDC.UseList);
    return 0;
}

class RegDCProcesses : public StoreTest {
  protected:
    // The words this test shares with its child processes, zeroed, in region storage they all map.
    static Shared *sharedWords() {
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(Shared), nullptr, 99, &block) != 0u) return nullptr;
        std::memset(block, 0, sizeof(Shared));
        return static_cast<Shared *>(block);
    }
};

// Every process that locks a record another one locks at the same time is a fresh one (spawned here), so its
// mutex layer names the system mutexes after this test's region; this process only sets up and checks.
TEST_F(RegDCProcesses, UsesHoldsAndCleanUpAcrossProcesses) {
    ASSERT_EQ(insert("ALPHA", "original"), 0u);
    ASSERT_EQ(insert("BETA", "other"), 0u);
    RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
    Shared *shared = sharedWords();
    ASSERT_NE(shared, nullptr);
    const pid_t b = kovatest::spawnChild("regdc_userB", {storetest::addressArg(shared)});
    EXPECT_EQ(kovatest::runChild("regdc_userA", {storetest::addressArg(shared)}), 0);

    const bool bDone = awaitStep(shared->Step, B_TCA);
    kill(b, SIGKILL); // holding both uses
    EXPECT_EQ(kovatest::waitChild(b), 128 + SIGKILL);
    ASSERT_TRUE(bDone);
    EXPECT_EQ(alpha->RecordUseCount, 2) << "a dead process's uses stay until the clean-up";

    EXPECT_EQ(kovatest::runChild("regdc_managerC", {storetest::addressArg(shared)}), 0);
    EXPECT_EQ(alpha->RecordUseCount, 0);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

// A quick user: a quick use of ALPHA, then killed while it lasts. args: the shared words.
KOVATEST_CHILD(regdc_quickUser) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    TCA *tca = joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false);
    if (tca == nullptr) return 10;
    void *entry = nullptr;
    RegDC_UseControl_t *use = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_PinRun(REGDC_CLASS_LI, "ALPHA", &entry) == 0);
    KOVATEST_CHILD_CHECK(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, entry, &use) == 0);
    KOVATEST_CHILD_CHECK(use->Own == 1 && !tca->Task.RegDC.UseList);
    shared->TCAAddress = uint32_t(reinterpret_cast<uintptr_t>(tca));
    word(shared->Step).store(B_TCA);
    for (;;) // killed here, inside its request
        pause();
}

// A delete of ALPHA in another process while the quick use lasts. args: the shared words.
KOVATEST_CHILD(regdc_quickDeleter) {
    if (joinStore(4, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    testing::internal::CaptureStderr();
    const uint32_t refused = RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA");
    testing::internal::GetCapturedStderr();
    KOVATEST_CHILD_CHECK(refused == REGDC_WENTRY_IN_USE);
    return 0;
}

// A quick use is counted without the entry lock and lies on no list: a delete in another process is refused
// while it lasts, and when its process is killed inside the request, the application manager's clean-up of
// the dead task ends it, so that the entry can go.
TEST_F(RegDCProcesses, AQuickUseOfAKilledProcessIsEndedByTheCleanUp) {
    ASSERT_EQ(insert("ALPHA", "original"), 0u);
    RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
    Shared *shared = sharedWords();
    ASSERT_NE(shared, nullptr);
    const pid_t user = kovatest::spawnChild("regdc_quickUser", {storetest::addressArg(shared)});
    const bool using_ = awaitStep(shared->Step, B_TCA);
    if (using_) {
        EXPECT_EQ(alpha->RecordUseCount, 1);
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u) << "the pin ends with the look-up";
        EXPECT_EQ(kovatest::runChild("regdc_quickDeleter", {storetest::addressArg(shared)}), 0);
    }
    kill(user, SIGKILL);
    EXPECT_EQ(kovatest::waitChild(user), 128 + SIGKILL);
    ASSERT_TRUE(using_);
    EXPECT_EQ(alpha->RecordUseCount, 1) << "a dead process's quick use stays until the clean-up";

    EXPECT_EQ(kovatest::runChild("regdc_managerC", {storetest::addressArg(shared)}), 0);
    EXPECT_EQ(alpha->RecordUseCount, 0);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

// A holder that holds ALPHA again and again, then is killed inside one: args: the shared words and the kind
// of hold, "quick" (a quick hold taken again, on no list) or "kept" (a kept hold, ALPHA kept installed by a
// use of the holder's).
KOVATEST_CHILD(regdc_quickHolder) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    const bool kept = args.at(1) == "kept";
    TCA *tca = joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false);
    if (tca == nullptr) return 10;
    RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
    KOVATEST_CHILD_CHECK(alpha != nullptr);
    const void *bucket = alpha->HashEntry.get();
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(tca->Task.RegDC_UseControl);
    RegDC_UseControl_t *use = nullptr;
    if (kept) KOVATEST_CHILD_CHECK(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use) == 0);
    auto hold = [&] {
        return kept ? RegDC_HoldKept(REGDC_CLASS_LI, alpha)
                    : RegDC_GetPtrRunAgain(REGDC_CLASS_LI, "ALPHA", bucket, alpha);
    };
    for (int i = 0; i < 200; ++i) {
        KOVATEST_CHILD_CHECK(hold() == 0);
        KOVATEST_CHILD_CHECK(own->Unlisted == 1 &&
                             own->Type == (kept ? REGDC_USETYPE_KEPT : REGDC_USETYPE_HOLD) &&
                             tca->Task.RegDC.UseList.get() == use);
        if (kept)
            RegDC_DeltaKept(REGDC_CLASS_LI, alpha);
        else
            KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, alpha, nullptr, REGDC_DELTAMODE_QUICK) ==
                                 0);
    }
    KOVATEST_CHILD_CHECK(hold() == 0);
    shared->TCAAddress = uint32_t(reinterpret_cast<uintptr_t>(tca));
    word(shared->Step).store(B_TCA);
    for (;;) // killed here, holding the entry
        pause();
}

// A quick hold lies on no list, and so does a kept hold, which pins nothing: when its process is killed
// inside one, the application manager's clean-up of the dead task finds it in the task's own control,
// releases the entry lock the dead process held and drops a quick hold's bucket pin (and ends the use that
// kept the entry for a kept hold), so that the entry can be held and deleted again.
TEST_F(RegDCProcesses, AQuickOrKeptHoldOfAKilledProcessIsUndoneByTheCleanUp) {
    for (const std::string how : {"quick", "kept"}) {
        SCOPED_TRACE(how);
        const bool kept = how == "kept";
        ASSERT_EQ(insert("ALPHA", "original"), 0u);
        RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
        Shared *shared = sharedWords();
        ASSERT_NE(shared, nullptr);
        const pid_t holder = kovatest::spawnChild("regdc_quickHolder", {storetest::addressArg(shared), how});
        const bool holding = awaitStep(shared->Step, B_TCA);
        kill(holder, SIGKILL);
        EXPECT_EQ(kovatest::waitChild(holder), 128 + SIGKILL);
        ASSERT_TRUE(holding);
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), kept ? 0u : 1u) << "a dead process's hold stays until the clean-up";
        EXPECT_NE(alpha->HoldingThread, 0u);
        EXPECT_EQ(alpha->RecordUseCount, kept ? 1 : 0);

        EXPECT_EQ(kovatest::runChild("regdc_managerC", {storetest::addressArg(shared)}), 0);
        const TCA *dead = reinterpret_cast<const TCA *>(uintptr_t(shared->TCAAddress));
        const auto *own = reinterpret_cast<const RegDC_UseControl_t *>(dead->Task.RegDC_UseControl);
        EXPECT_NE(std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8), 0) << "the own control is free";
        ASSERT_EQ(pinsOf(REGDC_CLASS_LI), 0u); // a delete would wait for the pin for ever
        EXPECT_EQ(alpha->HoldingThread, 0u);
        EXPECT_EQ(alpha->RecordUseCount, 0);
        void *entry = nullptr;
        ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK), 0u);
        EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK), 0u);
        EXPECT_EQ(cellsInUse(), 0u);
        EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
    }
}

enum : uint32_t {
    H_HELD = 1,    // the lock holder holds ALPHA
    W_WAITING = 2, // the waiter's task control area is in TCAAddress; it asks for ALPHA next
    H_RELEASE = 3, // the waiter is dead: the lock holder ends its hold
};

// Holds ALPHA until told to end the hold. args: the shared words.
KOVATEST_CHILD(regdc_lockHolder) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    if (joinStore(4, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    void *entry = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK) == 0);
    word(shared->Step).store(H_HELD);
    if (!awaitStep(shared->Step, H_RELEASE)) return 11;
    KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK) == 0);
    return 0;
}

// Asks for ALPHA and is killed waiting for its lock. args: the shared words and how it asks: a hold taken
// again ("again") or by key ("key"), or an exclusive run from a listed use ("listed") or a quick one
// ("quick"), the use taken first.
KOVATEST_CHILD(regdc_lockWaiter) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    const std::string how = args.at(1);
    TCA *tca = joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false);
    if (tca == nullptr) return 10;
    RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
    KOVATEST_CHILD_CHECK(alpha != nullptr);
    RegDC_UseControl_t *use = nullptr;
    if (how == "quick") {
        void *pinned = nullptr;
        KOVATEST_CHILD_CHECK(RegDC_PinRun(REGDC_CLASS_LI, "ALPHA", &pinned) == 0);
        KOVATEST_CHILD_CHECK(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, pinned, &use) == 0);
        KOVATEST_CHILD_CHECK(use->Own == 1);
    } else if (how == "listed") {
        KOVATEST_CHILD_CHECK(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use) == 0);
        KOVATEST_CHILD_CHECK(use->Own == 0);
    }
    if (!awaitStep(shared->Step, H_HELD)) return 11;
    shared->TCAAddress = uint32_t(reinterpret_cast<uintptr_t>(tca));
    word(shared->Step).store(W_WAITING);
    void *entry = nullptr;
    if (use != nullptr) {
        int32_t cls = 0;
        char key[REGDC_KEY_MAX + 1];
        RegDC_ExclusivePtrRun(use, &cls, key, &entry, REGDC_DELTAMODE_COMMIT);
    } else if (how == "again") {
        RegDC_GetPtrRunAgain(REGDC_CLASS_LI, "ALPHA", alpha->HashEntry.get(), alpha);
    } else {
        RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK);
    }
    return 12; // never granted before the kill
}

// A hold waits for the entry's lock on a pin of its bucket, and the wait may be long (a file's open runs
// under its entry's hold); so does an exclusive run, which turns a use into a hold. A process killed in that
// wait, asking again, by key or from a listed or quick use, leaves the pin (and the use) to the application
// manager's clean-up of its task: afterwards nothing is pinned or counted, the entry is held, deleted and
// installed again as ever, and no insert or delete of the bucket waits for a pin nobody will drop.
TEST_F(RegDCProcesses, AHoldKilledWaitingForTheLockLeavesItsPinToTheCleanUp) {
    for (const std::string how : {"again", "key", "listed", "quick"}) {
        SCOPED_TRACE(how);
        const bool hold = how == "again" || how == "key";
        ASSERT_EQ(insert("ALPHA", "original"), 0u);
        RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
        Shared *shared = sharedWords();
        ASSERT_NE(shared, nullptr);
        const pid_t holder = kovatest::spawnChild("regdc_lockHolder", {storetest::addressArg(shared)});
        const pid_t waiter = kovatest::spawnChild("regdc_lockWaiter", {storetest::addressArg(shared), how});
        // The waiter's pin is counted (a hold's shown in its own control) before it waits for the lock.
        const RegDC_UseControl_t *own = nullptr;
        bool waiting = awaitStep(shared->Step, W_WAITING);
        if (waiting) {
            const TCA *tca = reinterpret_cast<const TCA *>(uintptr_t(shared->TCAAddress));
            own = reinterpret_cast<const RegDC_UseControl_t *>(tca->Task.RegDC_UseControl);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!(pinsOf(REGDC_CLASS_LI) == 2 &&
                     (!hold || std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8) == 0)) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            waiting = pinsOf(REGDC_CLASS_LI) == 2;
        }
        kill(waiter, SIGKILL);
        EXPECT_EQ(kovatest::waitChild(waiter), 128 + SIGKILL);
        word(shared->Step).store(H_RELEASE);
        EXPECT_EQ(kovatest::waitChild(holder), 0);
        ASSERT_TRUE(waiting);
        if (hold) {
            EXPECT_EQ(own->Type, REGDC_USETYPE_HASH);
            EXPECT_EQ(own->Unlisted, 1);
        } else {
            EXPECT_EQ(alpha->RecordUseCount, 1u) << "the use is counted while its run waits";
        }
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u) << "the dead waiter's pin stays until the clean-up";

        EXPECT_EQ(kovatest::runChild("regdc_managerC", {storetest::addressArg(shared)}), 0);
        EXPECT_NE(std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8), 0) << "the own control is free";
        ASSERT_EQ(pinsOf(REGDC_CLASS_LI), 0u); // a delete would wait for the pin for ever
        EXPECT_EQ(alpha->RecordUseCount, 0u);
        EXPECT_EQ(alpha->HoldingThread, 0u);
        void *entry = nullptr;
        ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK), 0u);
        EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK), 0u);
        EXPECT_EQ(cellsInUse(), 0u);
        ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
        ASSERT_EQ(insert("ALPHA", "again"), 0u);
        EXPECT_STREQ(textOf(liveEntry(REGDC_CLASS_LI, "ALPHA")), "again");
        EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
    }
}

// Waits up to 90 s for every child to count itself in done; when one does not, sets stop and kills them all.
// Reaps each child (a clean end, or the kill) and answers whether all finished.
bool endChildren(uint32_t &done, uint32_t &stop, std::initializer_list<pid_t> children) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (word(done).load() < children.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool finished = word(done).load() == children.size();
    if (!finished) {
        word(stop).store(1);
        for (pid_t p : children)
            kill(p, SIGKILL);
    }
    for (pid_t p : children)
        EXPECT_EQ(kovatest::waitChild(p), finished ? 0 : 128 + SIGKILL);
    return finished;
}

// Words of the pin test, in a region block the parent allocates.
struct PinRun {
    uint32_t Held;     // 1 once the holder holds ALPHA for the ordered round
    uint32_t Stop;     // 1 once the waiter has done its rounds
    uint32_t Done;     // children that finished
    uint32_t Rounds;   // holds the holder took and ended
    uint64_t DeltaAt;  // when the holder began the ordered round's delta
    uint64_t InsertAt; // when the waiter's insert of the ordered round returned
};

// The holder: one hold that the waiter's insert must wait for, then holds and deltas of the same bucket's
// entry until the waiter is done. args: the shared words.
KOVATEST_CHILD(regdc_pinHolder) {
    PinRun *run = storetest::fromArg<PinRun>(args.at(0));
    if (joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    void *entry = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK) == 0);
    word(run->Held).store(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the waiter's insert queues meanwhile
    std::atomic_ref<uint64_t>(run->DeltaAt).store(now());
    KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK) == 0);
    while (word(run->Stop).load() == 0) {
        KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK) == 0);
        KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK) == 0);
        word(run->Rounds).fetch_add(1);
        std::this_thread::yield();
    }
    word(run->Done).fetch_add(1);
    return 0;
}

// The waiter: inserts and deletes in the bucket the holder keeps pinning. args: the shared words.
KOVATEST_CHILD(regdc_pinWaiter) {
    PinRun *run = storetest::fromArg<PinRun>(args.at(0));
    if (joinStore(3, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    if (!awaitStep(run->Held, 1)) return 11;
    TestEntry e = entryWith("");
    KOVATEST_CHILD_CHECK(RegDC_InsertRun(REGDC_CLASS_LI, "BETA", &e) == 0);
    std::atomic_ref<uint64_t>(run->InsertAt).store(now());
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_LI, "BETA") == 0);
    // At least 300 rounds, and on until the holder has pinned the bucket a number of times meanwhile (a
    // loaded machine can keep it off the processor for all of the first 300); bounded by the parent's wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 300 || (word(run->Rounds).load() < 50 && std::chrono::steady_clock::now() < until);
         ++i) {
        const std::string key = "K" + std::to_string(i % 300);
        KOVATEST_CHILD_CHECK(RegDC_InsertRun(REGDC_CLASS_LI, key.c_str(), &e) == 0);
        KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_LI, key.c_str()) == 0);
    }
    word(run->Stop).store(1);
    word(run->Done).fetch_add(1);
    return 0;
}

// One bucket, so that every key shares the holder's.
class RegDCPinWake : public StoreTest {
    uint16_t buckets() const override { return 1; }
};

// A delta drops its pin without the bucket mutex; an insert or delete queued on the pinned bucket in another
// process must still be woken, also when the drop and the queueing meet.
TEST_F(RegDCPinWake, WaitersOnAPinnedBucketAreWokenByDeltasOfAnotherProcess) {
    ASSERT_EQ(insert("ALPHA"), 0u);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(PinRun), nullptr, 99, &block), 0u);
    PinRun *run = static_cast<PinRun *>(block);
    const pid_t holder = kovatest::spawnChild("regdc_pinHolder", {storetest::addressArg(run)});
    const pid_t waiter = kovatest::spawnChild("regdc_pinWaiter", {storetest::addressArg(run)});
    // A lost wake-up leaves the waiter asleep for good.
    ASSERT_TRUE(endChildren(run->Done, run->Stop, {holder, waiter}))
        << "a waiter on the pinned bucket was never woken";
    EXPECT_GE(run->InsertAt, run->DeltaAt) << "the insert waited for the hold's delta";
    EXPECT_GT(run->Rounds, 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(
        ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI]->Buckets[0].Stats[REGDC_STAT_DELTA].Value,
        run->Rounds + 1)
        << "every delta counted itself";
}

// Words of the contention test, in a region block the parent allocates.
struct ContendRun {
    uint32_t Stop;    // 1 once the changer has done its rounds
    uint32_t Done;    // children that finished
    uint32_t Holds;   // holds the holders took and ended
    uint32_t Changes; // changes the changer made
};

// A holder of ALPHA, taken again (args: the shared words, "again") or by key, with the changer's holds and
// the other holder's in the way, until the changer is done. Each hold checks the entry's text is whole.
KOVATEST_CHILD(regdc_contendHolder) {
    ContendRun *run = storetest::fromArg<ContendRun>(args.at(0));
    TCA *tca = joinStore(args.at(1) == "again" ? 2 : 4, SUPPR_PROCESSTYPE_APPSERV, false);
    if (tca == nullptr) return 10;
    RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
    KOVATEST_CHILD_CHECK(alpha != nullptr);
    const auto *own = reinterpret_cast<const RegDC_UseControl_t *>(tca->Task.RegDC_UseControl);
    while (word(run->Stop).load() == 0) {
        void *entry = alpha;
        const uint32_t rc = args.at(1) == "again"
                                ? RegDC_GetPtrRunAgain(REGDC_CLASS_LI, "ALPHA", alpha->HashEntry.get(), alpha)
                                : RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK);
        KOVATEST_CHILD_CHECK(rc == 0 && entry == alpha);
        KOVATEST_CHILD_CHECK(own->Type == REGDC_USETYPE_HOLD && own->IEntry.get() == alpha);
        const std::string text = textOf(entry);
        KOVATEST_CHILD_CHECK(text == "even" || text == "odd");
        KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK) == 0);
        KOVATEST_CHILD_CHECK(std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8) != 0);
        word(run->Holds).fetch_add(1);
    }
    word(run->Done).fetch_add(1);
    return 0;
}

// The changer: commit-mode changes of ALPHA, as a SET makes them, each written in two steps under its hold,
// and inserts and deletes of other keys of its bucket, until the holders have held often enough. args: the
// shared words.
KOVATEST_CHILD(regdc_contendChanger) {
    ContendRun *run = storetest::fromArg<ContendRun>(args.at(0));
    if (joinStore(3, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    TestEntry e = entryWith("");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 300 || (word(run->Holds).load() < 600 && std::chrono::steady_clock::now() < until);
         ++i) {
        void *entry = nullptr;
        KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_COMMIT) == 0);
        char *text = static_cast<char *>(entry) + TEXT_OFFSET;
        std::strcpy(text, "torn");
        std::this_thread::yield(); // a holder that did not wait for the lock would see it
        std::strcpy(text, i % 2 == 0 ? "even" : "odd");
        KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_COMMIT) == 0);
        word(run->Changes).fetch_add(1);
        const std::string key = "K" + std::to_string(i % 8);
        KOVATEST_CHILD_CHECK(RegDC_InsertRun(REGDC_CLASS_LI, key.c_str(), &e) == 0);
        KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_LI, key.c_str()) == 0);
    }
    word(run->Stop).store(1);
    word(run->Done).fetch_add(1);
    return 0;
}

// Two holders of one entry in two processes, one taking its hold again and one by key, wait for each other's
// lock and for a third process's commit-mode changes of the entry, while that process inserts and deletes in
// the same bucket: every hold sees a whole change, every insert and delete gets past the holds' pins (each
// hold's pin is noted in its own cell while it waits), and nothing stays pinned, noted or counted.
TEST_F(RegDCPinWake, HoldsWaitingForEachOtherMeetChangesAndInsertsOfTheirBucket) {
    ASSERT_EQ(insert("ALPHA", "even"), 0u);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(ContendRun), nullptr, 99, &block), 0u);
    ContendRun *run = static_cast<ContendRun *>(block);
    std::memset(static_cast<void *>(run), 0, sizeof *run);
    const pid_t again = kovatest::spawnChild("regdc_contendHolder", {storetest::addressArg(run), "again"});
    const pid_t byKey = kovatest::spawnChild("regdc_contendHolder", {storetest::addressArg(run), "key"});
    const pid_t changer = kovatest::spawnChild("regdc_contendChanger", {storetest::addressArg(run)});
    ASSERT_TRUE(endChildren(run->Done, run->Stop, {changer, again, byKey}))
        << "a hold, change, insert or delete of the shared bucket never ended";
    EXPECT_GE(run->Changes, 300u);
    EXPECT_GT(run->Holds, 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

// Words of the churn test, in a region block the parent allocates.
struct ChurnRun {
    uint32_t Stop;    // 1 once the churner has done its rounds
    uint32_t Done;    // children that finished
    uint32_t Found;   // lookups of churned keys that found their entry
    uint32_t Missing; // and those that did not
};

constexpr int CHURNED = 8;

std::string churned(int i) {
    return "K" + std::to_string(i % CHURNED);
}

// The looker: holds of ALPHA and uses of keys that come and go in the same bucket, until the churner is
// done. An entry found must be the one asked for. args: the shared words.
KOVATEST_CHILD(regdc_churnLooker) {
    ChurnRun *run = storetest::fromArg<ChurnRun>(args.at(0));
    if (joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    for (int i = 0; word(run->Stop).load() == 0; ++i) {
        void *entry = nullptr;
        KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK) == 0);
        KOVATEST_CHILD_CHECK(std::strcmp(static_cast<char *>(entry) + REGDC_KEY_OFFSET, "ALPHA") == 0);
        KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK) == 0);
        const std::string key = churned(i);
        RegDC_UseControl_t *use = nullptr;
        // Every other round a quick use: counted on the pin alone, without the entry lock.
        void *pinned = nullptr;
        const uint32_t rc = i % 2 == 0 ? RegDC_UseRun(REGDC_CLASS_LI, key.c_str(), &use)
                                       : RegDC_PinRun(REGDC_CLASS_LI, key.c_str(), &pinned);
        KOVATEST_CHILD_CHECK(rc == 0 || rc == REGDC_WENTRY_NOTFOUND);
        if (rc == 0 && pinned != nullptr) {
            KOVATEST_CHILD_CHECK(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, pinned, &use) == 0);
            KOVATEST_CHILD_CHECK(use->Own == 1);
        }
        if (rc != 0) {
            word(run->Missing).fetch_add(1);
            continue;
        }
        KOVATEST_CHILD_CHECK(std::strcmp(use->IEntry->Key, key.c_str()) == 0);
        KOVATEST_CHILD_CHECK(RegDC_EndUseRun(use) == 0);
        word(run->Found).fetch_add(1);
    }
    word(run->Done).fetch_add(1);
    return 0;
}

// The churner: inserts and deletes the churned keys, each delete freeing the entry it unlinks, until the
// looker has looked often enough. A delete that meets the looker's use is refused and tried again. args: the
// shared words.
KOVATEST_CHILD(regdc_churner) {
    ChurnRun *run = storetest::fromArg<ChurnRun>(args.at(0));
    if (joinStore(3, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    TestEntry e = entryWith("");
    // At least 400 rounds, and on until the looker has looked 200 times.
    for (int i = 0; i < 400 || word(run->Found).load() + word(run->Missing).load() < 200 || i % 2 != 0; ++i) {
        const std::string key = churned(i);
        KOVATEST_CHILD_CHECK(RegDC_InsertRun(REGDC_CLASS_LI, key.c_str(), &e) == 0);
        if (i % 2 == 0) continue; // an even round's key stays while the next round inserts its own
        const std::string old = churned(i - 1);
        uint32_t rc;
        while ((rc = RegDC_DeleteRun(REGDC_CLASS_LI, old.c_str())) == REGDC_WENTRY_IN_USE)
            std::this_thread::yield();
        KOVATEST_CHILD_CHECK(rc == 0);
        while ((rc = RegDC_DeleteRun(REGDC_CLASS_LI, key.c_str())) == REGDC_WENTRY_IN_USE)
            std::this_thread::yield();
        KOVATEST_CHILD_CHECK(rc == 0);
    }
    word(run->Stop).store(1);
    word(run->Done).fetch_add(1);
    return 0;
}

// Lookups walk the chain on a pin, without the bucket mutex, while another process inserts into it and
// deletes from it, and frees what it deletes: a lookup finds exactly the entry asked for or none, and
// nothing stays pinned, used or counted.
TEST_F(RegDCPinWake, LookupsWithoutTheBucketMutexMeetInsertsAndDeletesOfAnotherProcess) {
    ASSERT_EQ(insert("ALPHA"), 0u);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(ChurnRun), nullptr, 99, &block), 0u);
    ChurnRun *run = static_cast<ChurnRun *>(block);
    std::memset(static_cast<void *>(run), 0, sizeof *run);
    const pid_t looker = kovatest::spawnChild("regdc_churnLooker", {storetest::addressArg(run)});
    const pid_t churner = kovatest::spawnChild("regdc_churner", {storetest::addressArg(run)});
    ASSERT_TRUE(endChildren(run->Done, run->Stop, {churner, looker}))
        << "a lookup or a delete of the shared bucket never ended";
    EXPECT_GE(run->Found + run->Missing, 200u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    const RegDC_HashEntry &bucket = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI]->Buckets[0];
    EXPECT_EQ(bucket.PinWaiters, 0u) << "no delete left the bucket closed";
    EXPECT_EQ(bucket.Stats[REGDC_STAT_ENTRIES].Value, 1u);
    EXPECT_EQ(bucket.Chain->Next.get(), nullptr) << "only ALPHA is left";
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

} // namespace regdc_process_test
