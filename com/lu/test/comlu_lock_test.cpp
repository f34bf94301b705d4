// Record locks of the table engine between real processes: the caller's own lock, time-outs, waiters served
// in queue order, a deletion that ends every wait, stores that must not change a record, and the locks and
// waits of a process that exits or is killed.
#include "com/lu/test/comlu_fixture.h"

#include <chrono>
#include <thread>

using namespace comlutest;
using namespace std::chrono_literals;

namespace {

// Tests record locking by letting the test process and spawned comlu_actor processes contend for
// the records of table 1. An actor joins the engine, runs its steps in the order given and leaves
// the codes of its operations in shared words, which the test reads with result() or probes with
// done(). The test steers the actors by setting words they await, and calls queued() to be sure a
// wait has begun before it unlocks or kills. Owner pids, wait chains and process slots are read
// straight from the shared anchor.
class ComLULocks : public TableEngineTest {
  protected:
    void SetUp() override {
        TableEngineTest::SetUp();
        makeTable();
        // Key 1 is "a" plus key 0 (R1 has aR1), so a test can provoke a clash in index 1 alone.
        for (const char *k : {"R1", "R2", "R3"})
            ASSERT_EQ(put(rec(k, std::string("a") + k)), FAATMN_OK);
    }
    // Looks the record up in index 0 without taking its lock. The tests count on nullptr for a
    // deleted key even while records with higher keys remain.
    ComLU_RecordHeader *header(const std::string &key) {
        const std::string k = name8(key);
        uint8_t *entry = nullptr;
        if (SearchIndex(anchor_->Tables[1], 0, reinterpret_cast<const uint8_t *>(k.data()), FAATMN_GT_EQUAL,
                        &entry) != FAATMN_OK)
            return nullptr;
        return ComLU_EntryRecord(&anchor_->Tables[1]->Index[0], entry);
    }
    // Gives 0 for a record that does not exist as well as for one nobody waits for.
    uint32_t waiters(const std::string &key) {
        ComLU_RecordHeader *r = header(key);
        uint32_t n = 0;
        for (ComLU_LockWait *w = r != nullptr ? r->Waiters.get() : nullptr; w != nullptr; w = w->Next)
            ++n;
        return n;
    }
    // A spawned actor queues itself at a time of its own, so the chain is polled until it has the
    // expected length.
    bool queued(const std::string &key, uint32_t count) {
        return kovatest::eventually([&] { return waiters(key) == count; }, 30s);
    }
    static uint32_t lock(const std::string &key, int32_t timeOut = 0) {
        return ComLU_FaaTmnLockRecord(1, 0, name8(key).data(), timeOut);
    }
    static uint32_t unlock(const std::string &key) {
        return ComLU_FaaTmnUnlockRecord(1, 0, name8(key).data());
    }
    // The result an actor left in word w (its code), once it is there.
    uint32_t result(int w) {
        EXPECT_TRUE(storetest::awaitWord(word(w), 1, 30s)) << "no result in word " << w;
        // Undoes the + 1 of the actor, which keeps a code of 0 apart from a word not yet set. If
        // the wait above failed, the 0 in the word wraps to 4294967295 here, so the caller's
        // comparison fails too.
        return *word(w) - 1;
    }
    // Looks once and does not wait, for checks that an operation is still pending.
    bool done(int w) { return __atomic_load_n(word(w), __ATOMIC_ACQUIRE) != 0; }
};

// "lock:R1:-1:30" gives lock, R1, -1 and 30; a step without a colon, such as "hang", gives one
// part.
std::vector<std::string> split(const std::string &op) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = op.find(':', from)) != std::string::npos; from = at + 1)
        parts.push_back(op.substr(from, at - from));
    parts.push_back(op.substr(from));
    return parts;
}

// One record operation of an actor; its code + 1 goes to word w, its time in ms to w + 1.
void act(uint32_t *words, const std::vector<std::string> &p) {
    const std::string key = name8(p.at(1));
    // The word number is taken from the end because "unlock" has no time-out before it.
    const int w = std::stoi(p.back());
    const auto start = std::chrono::steady_clock::now();
    uint32_t rc = 0;
    if (p[0] == "lock") rc = ComLU_FaaTmnLockRecord(1, 0, key.data(), std::stoi(p.at(2)));
    if (p[0] == "delete") rc = ComLU_FaaTmnDeleteRecord(1, 0, key.data(), std::stoi(p.at(2)));
    if (p[0] == "unlock") rc = ComLU_FaaTmnUnlockRecord(1, 0, key.data());
    if (p[0] == "get") {
        Rec r{};
        uint32_t len = sizeof r;
        // The call needs a key buffer it may write to, and key is const.
        std::string k = key;
        rc = ComLU_FaaTmnGetRecord(1, 0, k.data(), &r, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL,
                                   std::stoi(p.at(2)));
    }
    // The time is stored before the word at w is set, so that a test which has seen the result can
    // read w + 1 at once. An operation therefore takes up two words, and the word numbers in the
    // tests are spaced for that.
    words[w + 1] = uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    storetest::setWord(&words[w], rc + 1);
}

} // namespace

// args: words, application-server id, then steps: "lock:KEY:TIMEOUT:W", "get:KEY:TIMEOUT:W",
// "delete:KEY:TIMEOUT:W", "unlock:KEY:W", "table:W" (takes the table's lock; the result in word W),
// "thread:" and one of those (on a thread of its own, left running), "await:W" (until word W is set),
// "hang" (until killed).
KOVATEST_CHILD(comlu_actor) {
    uint32_t *words = wordsAt(args.at(0));
    // Exit code 10 tells a failed join from a failed step; the tests expect 0 from an actor that
    // ends by itself.
    if (!joinAsTask(std::stoi(args.at(1)))) return 10;
    for (size_t i = 2; i < args.size(); ++i) {
        std::vector<std::string> p = split(args[i]);
        if (p[0] == "await") {
            KOVATEST_CHILD_CHECK(
                storetest::awaitWord(&words[std::stoi(p.at(1))], 1, std::chrono::seconds(60)));
        } else if (p[0] == "hang") {
            // The sleep is bounded so that an actor nobody kills does not stay for good; it then
            // ends with 3, not with the 128 + SIGKILL the test expects.
            std::this_thread::sleep_for(std::chrono::seconds(60));
            return 3;
        } else if (p[0] == "table") {
            storetest::setWord(&words[std::stoi(p.at(1))], ComLU_FaaTmnRequestTable(1) + 1);
        } else if (p[0] == "thread") {
            // Without its first part the step reads like a plain operation. The thread gets its
            // own copy of p, which ends with this turn of the loop, and is detached so that the
            // process can exit while the thread still waits.
            p.erase(p.begin());
            std::thread([words, p] { act(words, p); }).detach();
        } else {
            act(words, p);
        }
    }
    // Locks still held are not released by a step here; several tests rely on the process exit to
    // give them back.
    return 0;
}

TEST_F(ComLULocks, TheCallersOwnLockIsNotTakenTwiceAndItsDeleteIsAtOnce) {
    std::string key = name8("R1");
    Rec r{};
    uint32_t len = sizeof r;
    ASSERT_EQ(ComLU_FaaTmnGetRecord(1, 0, key.data(), &r, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, 0),
              FAATMN_OK);
    EXPECT_EQ(header("R1")->OwnerPid, uint32_t(getpid()));
    // Zeroed, so that a key byte of 0 after the refused call proves the buffer was left alone.
    Rec untouched{};
    len = sizeof untouched;
    EXPECT_EQ(
        ComLU_FaaTmnGetRecord(1, 0, key.data(), &untouched, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, 0),
        FAATMN_ALREADY_LOCKED);
    EXPECT_EQ(untouched.Key0[0], 0) << "nothing copied";
    EXPECT_EQ(lock("R1"), FAATMN_ALREADY_LOCKED);
    // Time-out 0 is enough, because the lock on the record is the caller's own.
    EXPECT_EQ(ComLU_FaaTmnDeleteRecord(1, 0, key.data(), 0), FAATMN_OK);
    EXPECT_EQ(header("R1"), nullptr);
    EXPECT_EQ(lock("R1"), FAATMN_NOT_FOUND);
    // An existing record without a lock and a missing record are told apart by their codes.
    EXPECT_EQ(unlock("R2"), FAATMN_NOT_LOCKED);
    EXPECT_EQ(unlock("R9"), FAATMN_NOT_FOUND);
}

TEST_F(ComLULocks, AStoreThatMayNotChangeTheRecordLeavesItAndItsLockAsTheyWere) {
    EXPECT_EQ(put(rec("R2", "new")), FAATMN_NOT_LOCKED) << "a replacement without the lock";
    ASSERT_EQ(lock("R2"), FAATMN_OK);
    EXPECT_EQ(put(rec("R2", "aR3")), FAATMN_DUPLICATE_KEY) << "key 1 of R3";
    ComLU_RecordHeader *h = header("R2");
    // Key 1 lies at offset 8, behind the 8 bytes of key 0.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ComLU_RecordData(h)) + 8, 8), name8("aR2"));
    EXPECT_EQ(h->OwnerPid, uint32_t(getpid())) << "still locked";
    std::string k1 = name8("aR2");
    Rec r{};
    uint32_t len = sizeof r;
    // Read through index 1: the refused replacement must not have removed the old entry aR2 there.
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 1, k1.data(), &r, &len, FAATMN_MODE_COPY, FAATMN_GT_EQUAL, 0),
              FAATMN_OK);
    EXPECT_EQ(put(rec("R4", "aR1")), FAATMN_DUPLICATE_KEY) << "an insertion whose key 1 exists";
    // R4 was new in index 0 and clashed only in index 1, so equal counts of 3 show that no
    // half-made insertion stayed behind.
    EXPECT_EQ(anchor_->Tables[1]->Index[0].Count, 3u);
    EXPECT_EQ(anchor_->Tables[1]->Index[1].Count, 3u);
    // A replacement that moves key 1 releases the lock.
    ASSERT_EQ(put(rec("R2", "bR2", "data")), FAATMN_OK);
    // h was taken before the replacement, so this also expects the record header to have stayed
    // where it was.
    EXPECT_EQ(h->OwnerPid, 0u);
    k1 = name8("bR2");
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 1, k1.data(), &r, &len, FAATMN_MODE_COPY, FAATMN_GT_EQUAL, 0),
              FAATMN_OK);
    EXPECT_EQ(std::string(r.Data, 4), "data");
    k1 = name8("aR2");
    EXPECT_EQ(ComLU_FaaTmnGetRecord(1, 1, k1.data(), &r, &len, FAATMN_MODE_COPY, FAATMN_GT_EQUAL, 0),
              FAATMN_NOT_FOUND);

    // Lengths: MRL is 16, the record length 32.
    const Rec five = rec("R5", "aR5");
    // 15 and 33 are one outside the permitted range, 16 and 32 its two ends.
    EXPECT_EQ(ComLU_FaaTmnPutRecord(1, &five, 15), FAATMN_RECORD_LEN_RANGE);
    EXPECT_EQ(ComLU_FaaTmnPutRecord(1, &five, 33), FAATMN_RECORD_LEN_RANGE);
    EXPECT_EQ(ComLU_FaaTmnPutRecord(1, &five, 16), FAATMN_OK);
    const Rec six = rec("R6", "aR6");
    EXPECT_EQ(ComLU_FaaTmnPutRecord(1, &six, 32), FAATMN_OK);
    EXPECT_EQ(header("R5")->DataLen, 16u);
}

TEST_F(ComLULocks, AWaitForAnotherProcessesLockEndsWithItsTimeOutOrTheGrant) {
    ASSERT_EQ(lock("R1"), FAATMN_OK);
    // The actor runs the four locks one after the other while the test holds R1, so each time-out
    // is measured by itself: code in word 10, time in word 11, and so on.
    const pid_t a =
        spawn("comlu_actor", {"2", "lock:R1:0:10", "lock:R1:500:12", "lock:R1:2999:14", "lock:R1:-1:16"});
    EXPECT_EQ(result(10), FAATMN_RECORD_LOCKED);
    EXPECT_LT(*word(11), 500u) << "time-out 0 does not wait";
    EXPECT_EQ(result(12), FAATMN_RECORD_LOCKED);
    // The bounds do not follow the time-out to the millisecond: 500 is expected to last about a
    // second, and 2999 may end from about two seconds on.
    EXPECT_GE(*word(13), 950u);
    EXPECT_LT(*word(13), 4000u);
    EXPECT_EQ(result(14), FAATMN_RECORD_LOCKED);
    EXPECT_GE(*word(15), 1950u);
    EXPECT_LT(*word(15), 5000u);
    // Only the wait without limit can still be in the queue here, as the results of the other
    // three are in.
    ASSERT_TRUE(queued("R1", 1));
    EXPECT_EQ(unlock("R1"), FAATMN_OK);
    EXPECT_EQ(result(16), FAATMN_OK) << "no limit: until granted";
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(waiters("R1"), 0u);
    EXPECT_EQ(header("R1")->OwnerPid, 0u) << "its exit gave the lock back";
}

TEST_F(ComLULocks, WaitersAreServedInQueueOrderAndADeletionEndsEveryWait) {
    ASSERT_EQ(lock("R1"), FAATMN_OK);
    std::vector<pid_t> actors;
    for (int i = 0; i < 3; ++i) {
        // Actor 0 uses word 20 for its get, 22 for its unlock and 100 as its signal; actor 1 uses
        // 24, 26 and 101.
        const std::string w = std::to_string(20 + 4 * i), go = std::to_string(100 + i);
        actors.push_back(spawn("comlu_actor", {std::to_string(2 + i), "get:R1:-1:" + w, "await:" + go,
                                               "unlock:R1:" + std::to_string(22 + 4 * i)}));
        // The next actor starts only once this one is queued, which makes the queue order the
        // order of the loop.
        ASSERT_TRUE(queued("R1", uint32_t(i + 1)));
    }
    EXPECT_EQ(unlock("R1"), FAATMN_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(result(20 + 4 * i), FAATMN_OK) << "W" << i + 1;
        // Actor i still holds R1, since it unlocks only after its signal below. A later result at
        // this point would mean two holders at once.
        for (int later = i + 1; later < 3; ++later)
            EXPECT_FALSE(done(20 + 4 * later)) << "W" << later + 1 << " before W" << i + 1 << " let go";
        storetest::setWord(word(100 + i), 1);
        EXPECT_EQ(result(22 + 4 * i), FAATMN_OK);
    }
    for (pid_t p : actors)
        EXPECT_EQ(finish(p), 0);

    ASSERT_EQ(lock("R2"), FAATMN_OK);
    actors.clear();
    for (int i = 0; i < 3; ++i) {
        actors.push_back(
            spawn("comlu_actor", {std::to_string(2 + i), "lock:R2:-1:" + std::to_string(40 + 2 * i)}));
        ASSERT_TRUE(queued("R2", uint32_t(i + 1)));
    }
    // The holder deletes the record, so there is nothing left to grant and all three waits must
    // end with not found.
    EXPECT_EQ(ComLU_FaaTmnDeleteRecord(1, 0, name8("R2").data(), -1), FAATMN_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(result(40 + 2 * i), FAATMN_NOT_FOUND) << "W" << i + 1;
    for (pid_t p : actors)
        EXPECT_EQ(finish(p), 0);
    EXPECT_EQ(anchor_->LockWaitChain->InUse.get(), nullptr) << "every wait element given back";
}

TEST_F(ComLULocks, AProcessThatExitsGivesBackTheLockItHeldAndTheWaitItHad) {
    ASSERT_EQ(lock("R2"), FAATMN_OK);
    // The main thread holds R1 and waits for word 34 while a second thread waits for R2, which the
    // test holds. Setting word 34 thus ends the process with one lock held and one wait open.
    const pid_t a = spawn("comlu_actor", {"2", "lock:R1:-1:30", "thread:lock:R2:-1:32", "await:34"});
    EXPECT_EQ(result(30), FAATMN_OK);
    ASSERT_TRUE(queued("R2", 1));
    const pid_t b = spawn("comlu_actor", {"3", "lock:R1:-1:36", "await:38"});
    ASSERT_TRUE(queued("R1", 1));
    storetest::setWord(word(34), 1);
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(result(36), FAATMN_OK) << "its first waiter from another process has the lock";
    EXPECT_EQ(header("R1")->OwnerPid, uint32_t(b));
    EXPECT_EQ(waiters("R2"), 0u) << "its waiting thread's element left the record";
    // The thread ended with its process inside the call, so it never wrote a result.
    EXPECT_FALSE(done(32));
    EXPECT_EQ(unlock("R2"), FAATMN_OK);
    EXPECT_EQ(header("R2")->OwnerPid, 0u) << "nobody is handed a lock for the process that ended";
    storetest::setWord(word(38), 1);
    EXPECT_EQ(finish(b), 0);
    // Starts at 1 because slot 0 belongs to the test process, which is still registered.
    for (int i = 1; i < COMLU_PROCESS_SLOTS; ++i)
        EXPECT_EQ(anchor_->Slots[i].Pid, 0u);
}

TEST_F(ComLULocks, AProcessKilledWhileItHoldsALockLosesItToItsWaiter) {
    // SIGKILL leaves the actor no chance to clean up, so whatever it held has to be recovered by
    // another process.
    const pid_t a = spawn("comlu_actor", {"2", "lock:R1:-1:50", "lock:R2:-1:52", "hang"});
    EXPECT_EQ(result(50), FAATMN_OK);
    EXPECT_EQ(result(52), FAATMN_OK);
    const pid_t b = spawn("comlu_actor", {"3", "get:R1:-1:54", "await:58"});
    ASSERT_TRUE(queued("R1", 1));
    kill(a, SIGKILL);
    EXPECT_EQ(finish(a), 128 + SIGKILL);
    EXPECT_EQ(result(54), FAATMN_OK) << "the waiter found the holder gone and took the lock";
    EXPECT_LT(*word(55), 30000u);
    EXPECT_EQ(header("R1")->OwnerPid, uint32_t(b));
    // Nobody waited for R2, so its release shows that the recovery covers all locks of the dead
    // process and not just the contended one.
    EXPECT_EQ(header("R2")->OwnerPid, 0u) << "everything the dead process held was given back";
    uint32_t slots = 0;
    for (const ComLU_ProcessSlot &s : anchor_->Slots)
        slots += s.Pid == uint32_t(a) ? 1 : 0;
    EXPECT_EQ(slots, 0u) << "and its slot";
    EXPECT_EQ(lock("R2"), FAATMN_OK);
    storetest::setWord(word(58), 1);
    EXPECT_EQ(finish(b), 0);
}

TEST_F(ComLULocks, AWaiterKilledInItsWaitIsTakenOffTheRecordByTheNextWaiter) {
    ASSERT_EQ(lock("R1"), FAATMN_OK);
    // Registered before the other dies, so that it is its wait, not its registration, that finds it gone.
    const pid_t d = spawn("comlu_actor", {"3", "unlock:R9:78", "await:76", "lock:R1:-1:72", "await:74"});
    EXPECT_EQ(result(78), FAATMN_NOT_FOUND);
    const pid_t c = spawn("comlu_actor", {"2", "lock:R1:-1:70"});
    ASSERT_TRUE(queued("R1", 1));
    kill(c, SIGKILL);
    EXPECT_EQ(finish(c), 128 + SIGKILL);
    // The engine hands the lock to the head of the queue without noticing that this process is
    // dead.
    EXPECT_EQ(unlock("R1"), FAATMN_OK);
    EXPECT_EQ(header("R1")->OwnerPid, uint32_t(c)) << "handed to the first waiter, which is gone";
    storetest::setWord(word(76), 1);
    EXPECT_EQ(result(72), FAATMN_OK);
    // The lower bound shows that the dead owner was found during the wait and not on entry.
    EXPECT_GE(*word(73), 500u) << "it waited";
    EXPECT_EQ(header("R1")->OwnerPid, uint32_t(d));
    EXPECT_EQ(waiters("R1"), 0u) << "the dead waiter's element was given back";
    storetest::setWord(word(74), 1);
    EXPECT_EQ(finish(d), 0);
    EXPECT_EQ(anchor_->LockWaitChain->InUse.get(), nullptr);
}

TEST_F(ComLULocks, ATableLockWhoseHolderWasKilledPassesToTheNextCaller) {
    const pid_t a = spawn("comlu_actor", {"2", "table:80", "hang"});
    EXPECT_EQ(result(80), FAATMN_OK);
    EXPECT_EQ(anchor_->Tables[1]->Lock.OwnerPid, uint32_t(a));
    kill(a, SIGKILL);
    EXPECT_EQ(finish(a), 128 + SIGKILL);
    // A record lock needs the table's lock for a moment, so this call meets the one the dead actor
    // left.
    EXPECT_EQ(lock("R1"), FAATMN_OK);
    EXPECT_EQ(anchor_->Tables[1]->Lock.OwnerPid, 0u) << "taken over, then given back";
    EXPECT_EQ(unlock("R1"), FAATMN_OK);
}

TEST_F(ComLULocks, AThreadThatHoldsTheTableIsRefusedInsteadOfSleepingWithIt) {
    const pid_t a = spawn("comlu_actor", {"2", "lock:R1:-1:60", "await:62"});
    EXPECT_EQ(result(60), FAATMN_OK);
    ASSERT_EQ(ComLU_FaaTmnRequestTable(1), FAATMN_OK);
    // Even with no time limit the call must return: a thread asleep with the table's lock would
    // keep others from the table, the holder of R1 included.
    EXPECT_EQ(lock("R1", -1), FAATMN_RECORD_LOCKED);
    EXPECT_EQ(ComLU_FaaTmnReleaseTable(1), FAATMN_OK);
    storetest::setWord(word(62), 1);
    EXPECT_EQ(finish(a), 0);
    // The actor's exit has freed R1, and the refusal above left nothing behind that would block
    // the same thread now.
    EXPECT_EQ(lock("R1"), FAATMN_OK);
}
