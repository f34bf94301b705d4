// The lock table's records in real region storage: the bucket of a name or address, lock resources of
// either type and kind kept apart (whole 64-bit addresses), deletion from the wrong bucket, wait tokens in
// arrival order, the self-check of their tags; and the wait pair's bounded wait and its wake-up.
#include "kon/ti/src/conti_lock.h"
#include "kon/ti/test/conti_queue_fixture.h"

#include "inf/tr/test/inftr_fixture.h"
#include "sto/re/store.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared helpers for the tests on real lock records. They call the lock table's own functions, so
// a test sees the same chains and queues as the code it checks.
class LockTable : public ElementQueue {
  protected:
    // Creates the record, then looks it up again, because ConTI_NewLR returns only a code. A
    // non-null result therefore also shows that the record can be found in its bucket. With length
    // 0 the pointer's value is the resource, not what it points to.
    ConTI_LR *make(const void *resource, uint16_t length, uint32_t type) {
        const uint32_t bucket = ConTI_HashLR(resource, length);
        EXPECT_EQ(ConTI_NewLR(resource, length, type, bucket), QMV_OK);
        return ConTI_GetLR(resource, length, bucket, type);
    }
    // Follows Next from the head of the queue, so the order of the result is the order of the
    // queue and can be compared with the order of creation.
    std::vector<ConTI_WT *> waiters(const ConTI_LR *lr) const {
        std::vector<ConTI_WT *> all;
        for (ConTI_WT *t = lr->Waiters; t != nullptr; t = t->Next)
            all.push_back(t);
        return all;
    }
    // Makes a pointer from a bare number. It may only be used with length 0, where the address is
    // a value and is not read through.
    const void *at(uint64_t address) const { return reinterpret_cast<const void *>(uintptr_t(address)); }
};

} // namespace

TEST(ConTIHashLR, NamesCountSignedBytesAndAddressesTheirWholeValue) {
    struct Case {
        std::string name;
        uint32_t bucket;
    };
    // The high bytes tell signed from unsigned: 0xFF counts as -1, that is 0xFFFFFFFF, and leaves
    // 5 modulo 19, while 255 would leave 8. Likewise 0x80 leaves 11 instead of the 14 that 128
    // would give.
    for (const Case &c : {Case{"AB", 2}, Case{"\xFF", 5}, Case{"\x80", 0xFFFFFF80u % 19}, Case{"\x01", 1}}) {
        EXPECT_EQ(ConTI_HashLR(c.name.data(), uint16_t(c.name.size())), c.bucket) << c.name;
    }
    EXPECT_EQ(ConTI_HashLR(reinterpret_cast<const void *>(uintptr_t(5)), 0), 5u);
    // 2^32 leaves 6 modulo 19, so this address belongs in bucket 6 + 5 = 11. A hash of the low
    // word alone would give 5, the bucket of the address above.
    const uint64_t high = (uint64_t(1) << 32) + 5;
    EXPECT_EQ(ConTI_HashLR(reinterpret_cast<const void *>(uintptr_t(high)), 0), uint32_t(high % 19));
}

TEST_F(LockTable, EachTypeNameAndWholeAddressIsALockOfItsOwn) {
    const char name[] = "QUEUEKEY";
    // The hash takes no lock type, so both records share one bucket and only the type in the
    // lookup keeps them apart.
    ConTI_LR *enq = make(name, 8, CONTI_LOCKTYPE_ENQ), *lock = make(name, 8, CONTI_LOCKTYPE_LOCK);
    ASSERT_NE(enq, nullptr);
    ASSERT_NE(lock, nullptr);
    EXPECT_NE(enq, lock);
    EXPECT_EQ(std::string(enq->Tag), "QMV07LR");
    EXPECT_EQ(enq->NumLocks, 1u);
    EXPECT_EQ(enq->Owner, uint32_t(TasTA_MyTCA()->AppSrvId));
    EXPECT_NE(enq->Resource.get(), static_cast<const void *>(name)) << "a copy of the name";
    // The same bytes elsewhere are the same named lock; a prefix is not.
    const std::string again = "QUEUEKEY";
    // The bucket is kept for the lookups and deletions below. The shorter name has to be hashed
    // again with its own length, as a caller asking for it would do.
    const uint32_t bucket = ConTI_HashLR(name, 8);
    EXPECT_EQ(ConTI_GetLR(again.data(), 8, bucket, CONTI_LOCKTYPE_ENQ), enq);
    EXPECT_EQ(ConTI_GetLR(again.data(), 7, ConTI_HashLR(name, 7), CONTI_LOCKTYPE_ENQ), nullptr);

    // Addresses that share their low word are different locks; a named lock is never found by address.
    const uint64_t low = 0x12345678, high = (uint64_t(7) << 32) | low;
    // The whole address goes into the hash: the low one falls in bucket 7 and the high one in
    // bucket 11, since 7 * 2^32 adds 4 modulo 19.
    ConTI_LR *a = make(at(low), 0, CONTI_LOCKTYPE_ENQ), *b = make(at(high), 0, CONTI_LOCKTYPE_ENQ);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Length, 0u);
    // Asks for the address at which the named lock keeps its copy of the name. Length 0 makes it
    // an address lookup, so the record that owns this storage must not match.
    EXPECT_EQ(ConTI_GetLR(enq->Resource.get(), 0, ConTI_HashLR(enq->Resource.get(), 0), CONTI_LOCKTYPE_ENQ),
              nullptr);

    // Deleting from another bucket changes nothing.
    const uint32_t other = (bucket + 1) % CONTI_LOCK_BUCKETS;
    // The modulo keeps the neighbour in range when the name hashes to the last bucket. The refused
    // deletion has to leave the record in its chain, which the next lookup confirms.
    EXPECT_EQ(ConTI_DelLR(enq, other), CONTI_ELOCK_NOT_IN_BUCKET);
    EXPECT_EQ(ConTI_GetLR(name, 8, bucket, CONTI_LOCKTYPE_ENQ), enq);
    EXPECT_EQ(ConTI_DelLR(enq, bucket), QMV_OK);
    EXPECT_EQ(ConTI_GetLR(name, 8, bucket, CONTI_LOCKTYPE_ENQ), nullptr);
    EXPECT_EQ(ConTI_GetLR(name, 8, bucket, CONTI_LOCKTYPE_LOCK), lock) << "the other type's stays";
    EXPECT_EQ(ConTI_DelLR(lock, bucket), QMV_OK);
    EXPECT_EQ(ConTI_DelLR(a, ConTI_HashLR(at(low), 0)), QMV_OK);
    EXPECT_EQ(ConTI_DelLR(b, ConTI_HashLR(at(high), 0)), QMV_OK);
    // All four records have been deleted by now, so a head that is still set would mean a deletion
    // left a record in its chain.
    for (const ConTI_LockBucket &each : a_->LockHashTable)
        EXPECT_FALSE(each.Head);
}

TEST_F(LockTable, WaitTokensQueueInArrivalOrderAndTheSelfCheckStopsAtTheFirstBadTag) {
    ConTI_LR *lr = make("Q4", 2, CONTI_LOCKTYPE_LOCK);
    ASSERT_NE(lr, nullptr);
    ConTI_WT *t[3] = {};
    // The loop variable is a reference to the array's pointer, so each call stores its new token
    // in t itself.
    for (ConTI_WT *&token : t)
        ASSERT_EQ(ConTI_NewWT(lr, CONTI_LOCKTYPE_LOCK, &token), QMV_OK);
    EXPECT_EQ(waiters(lr), (std::vector<ConTI_WT *>{t[0], t[1], t[2]}));
    EXPECT_EQ(std::string(t[0]->Tag), "QMV07WT");
    // Taking out the middle token tests the relinking: the first has to lead to the third
    // afterwards.
    EXPECT_EQ(ConTI_DelWT(t[1], lr), QMV_OK);
    EXPECT_EQ(waiters(lr), (std::vector<ConTI_WT *>{t[0], t[2]}));
    // A token of another queue is left alone.
    ConTI_LR *elsewhere = make("Q5", 2, CONTI_LOCKTYPE_LOCK);
    ConTI_WT *stranger = nullptr;
    ASSERT_EQ(ConTI_NewWT(elsewhere, CONTI_LOCKTYPE_LOCK, &stranger), QMV_OK);
    // The return code is QMV_OK even though the token is not in this queue, so only the look at
    // the other queue shows that nothing was removed.
    EXPECT_EQ(ConTI_DelWT(stranger, lr), QMV_OK);
    EXPECT_EQ(waiters(elsewhere), (std::vector<ConTI_WT *>{stranger}));
    EXPECT_EQ(ConTI_IntrospectHTE(0), QMV_OK);

    // A bad token: reported once, the check ends there; another level does not look.
    std::memcpy(t[2]->Tag, "QMV07XX", 8);
    // Eight bytes are seven characters and the terminating zero, so the tag stays a valid string.
    // This time the lock record itself is damaged, while above it was a wait token.
    std::memcpy(elsewhere->Tag, "QMV07YY", 8);
    // The check goes through the buckets in ascending order, so the hashes of the two names decide
    // which damaged tag it meets first. The log must hold that one and not the other.
    const bool firstIsLr = ConTI_HashLR("Q5", 2) < ConTI_HashLR("Q4", 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConTI_IntrospectHTE(0), CONTI_ELOCK_CORRUPT);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(firstIsLr ? "QMV07YY" : "QMV07XX"), std::string::npos) << log;
    EXPECT_EQ(log.find(firstIsLr ? "QMV07XX" : "QMV07YY"), std::string::npos) << log;
    EXPECT_EQ(ConTI_IntrospectHTE(1), QMV_OK);
    // Both tags are put back, so whatever uses these records later finds valid ones.
    std::memcpy(t[2]->Tag, "QMV07WT", 8);
    std::memcpy(elsewhere->Tag, "QMV07LR", 8);
}

TEST_F(LockTable, AWaitEndsAtItsTimeOrWhenWoken) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(ConTI_WaitPair), nullptr, KOVA_COMP_IC, &block), QMV_OK);
    auto *pair = static_cast<ConTI_WaitPair *>(block);
    SupPR_MutexInit(&pair->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV0702M");
    SupPR_CondInit(&pair->Cond);
    ConTI_InterruptWait(pair); // nobody waits: nothing happens
    // Running out of time is no error: the return code is QMV_OK either way, and only TimedOut
    // tells an expired wait from one that was woken.
    EXPECT_EQ(ConTI_Wait(pair, 0, 1), QMV_OK);
    EXPECT_EQ(pair->TimedOut, 1u);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(ConTI_Wait(pair, 1, 1), QMV_OK);
    // The bound is 900 milliseconds for a wait of one second, which leaves some room for
    // differences between clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    EXPECT_EQ(pair->TimedOut, 1u);
    EXPECT_EQ(pair->Mutex.OwnerProcess, 0u) << "the mutex is given up";

    std::atomic<bool> done{false};
    // An interrupt with nobody waiting has no effect, so a single call made before the wait begins
    // would be lost. The thread therefore repeats it every 10 milliseconds until told to stop.
    std::thread waker([&] {
        while (!done) {
            ConTI_InterruptWait(pair);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The 60 seconds are only an upper limit. TimedOut at 0 afterwards shows that the waker ended
    // the wait.
    EXPECT_EQ(ConTI_Wait(pair, 60, 1), QMV_OK);
    done = true;
    // The waker uses the pair until it ends, so it must be joined before the condition and the
    // mutex are terminated.
    waker.join();
    EXPECT_EQ(pair->TimedOut, 0u);
    SupPR_CondTerminate(&pair->Cond);
    SupPR_MutexTerminate(&pair->Mutex);
}

namespace {

// Adds the task's own side of the locks: its counts, its registration flags and the lock it waits
// for, which have to agree with the records in the table.
class InternalLocks : public LockTable {
  protected:
    void TearDown() override {
        // The lock area belongs to the task and outlives a single test. Without clearing it,
        // counts and flags set here would carry over into the next test.
        std::memset(TasTA_MyTCA()->Task.ConTI_TaskLocks, 0, sizeof TasTA_MyTCA()->Task.ConTI_TaskLocks);
        LockTable::TearDown();
    }
    static ConTI_TaskLocks &mine() { return ConTI_LocksOf(TasTA_MyTCA()->Task); }
    // Takes the length from strlen, so it suits zero-terminated names only, not address locks. The
    // caller has to check for null.
    ConTI_LR *find(const char *name, uint32_t type = CONTI_LOCKTYPE_LOCK) const {
        const uint16_t length = uint16_t(std::strlen(name));
        return ConTI_GetLR(name, length, ConTI_HashLR(name, length), type);
    }
};

} // namespace

TEST_F(InternalLocks, LockNestsLockOnceDoesNotAndEachUnlockTakesOneLevel) {
    EXPECT_EQ(ConTI_LockOnce("TSQ1", 4, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    EXPECT_EQ(ConTI_LockOnce("TSQ1", 4, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    ASSERT_NE(find("TSQ1"), nullptr);
    EXPECT_EQ(find("TSQ1")->NumLocks, 1u);
    EXPECT_EQ(mine().LockCount, 1u);
    EXPECT_EQ(mine().ExitRegistered, 1u);
    EXPECT_EQ(ConTI_Unlock("TSQ1", 4), QMV_OK);
    EXPECT_EQ(find("TSQ1"), nullptr) << "free after one unlock";
    EXPECT_EQ(mine().LockCount, 0u);

    EXPECT_EQ(ConTI_Lock("TSQ1", 4, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    EXPECT_EQ(ConTI_Lock("TSQ1", 4, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    // LockCount counts levels, not resources: two locks of one name make 2, and each unlock takes
    // one away.
    EXPECT_EQ(mine().LockCount, 2u);
    EXPECT_EQ(ConTI_Unlock("TSQ1", 4), QMV_OK);
    EXPECT_NE(find("TSQ1"), nullptr) << "still held once";
    EXPECT_EQ(ConTI_Unlock("TSQ1", 4), QMV_OK);
    EXPECT_EQ(find("TSQ1"), nullptr);
    EXPECT_EQ(ConTI_Unlock("TSQ1", 4), QMV_OK) << "nothing held: no error";

    const std::string longName(256, 'x');
    // 255 bytes is the longest name accepted. Lock and unlock both refuse 256 with the same code,
    // and the refusal adds nothing to the task's count.
    EXPECT_EQ(ConTI_Lock(longName.data(), 256, CONTI_LOCKOPT_WAIT, 0), CONTI_ELOCK_LENGTH);
    EXPECT_EQ(ConTI_Unlock(longName.data(), 256), CONTI_ELOCK_LENGTH);
    EXPECT_EQ(ConTI_Lock(longName.data(), 255, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    // Length 0 locks the address itself.
    int area = 0;
    EXPECT_EQ(ConTI_Lock(&area, 0, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    EXPECT_NE(ConTI_GetLR(&area, 0, ConTI_HashLR(&area, 0), CONTI_LOCKTYPE_LOCK), nullptr);
    // One level for the 255-byte name and one for the address; everything locked earlier has been
    // unlocked again.
    EXPECT_EQ(mine().LockCount, 2u);
    EXPECT_EQ(ConTI_ReleaseAllOf(CONTI_LOCKTYPE_LOCK, &mine()), QMV_OK);
    for (const ConTI_LockBucket &each : a_->LockHashTable)
        EXPECT_FALSE(each.Head) << "the task's end releases every lock";
}

TEST_F(InternalLocks, ALockOfAnotherTaskIsBusyAtOnceOrAfterTheTimeOutAndLeavesNoWaitBehind) {
    ASSERT_EQ(ConTI_Lock("TSQ2", 4, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    ConTI_LR *lr = find("TSQ2");
    // Changing the owner in the record makes the lock foreign without a second process. The task's
    // own LockCount still includes it.
    lr->Owner += 100; // now another server's
    EXPECT_EQ(ConTI_Lock("TSQ2", 4, CONTI_LOCKOPT_TIMEOUT, 0), CONTI_ELOCK_BUSY);
    EXPECT_FALSE(lr->Waiters);
    const auto before = std::chrono::steady_clock::now();
    // An expired wait is reported as CONTI_ELOCK_BUSY here too, whereas ConTI_GenLock itself
    // returns CONTI_ELOCK_TIMEDOUT for it.
    EXPECT_EQ(ConTI_LockOnce("TSQ2", 4, CONTI_LOCKOPT_TIMEOUT, 1), CONTI_ELOCK_BUSY);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    EXPECT_FALSE(lr->Waiters) << "the timed-out wait's token is gone";
    EXPECT_FALSE(mine().WaitLR);
    EXPECT_EQ(lr->NumLocks, 1u);
    // The other server's lock is not this task's to release; an ENQ of the same name is another lock.
    EXPECT_EQ(ConTI_Unlock("TSQ2", 4), QMV_OK);
    EXPECT_EQ(lr->NumLocks, 1u);
    // Set by hand, because a new ENQ lock otherwise needs a unit of work in which to register its
    // release.
    mine().SyncRegistered = 1; // the unit of work's release is registered
    EXPECT_EQ(ConTI_GenLock(CONTI_LOCKTYPE_ENQ, "TSQ2", 4, CONTI_LOCKOPT_TIMEOUT, 0, false), QMV_OK);
    EXPECT_EQ(mine().EnqCount, 1u);
    // Releases one type only: the ENQ record goes, while the internal lock of the same name stays
    // in the table.
    EXPECT_EQ(ConTI_ReleaseAllOf(CONTI_LOCKTYPE_ENQ, &mine()), QMV_OK);
    EXPECT_EQ(find("TSQ2", CONTI_LOCKTYPE_ENQ), nullptr);
    EXPECT_EQ(find("TSQ2"), lr);
    lr->Owner -= 100;
}

// The clean-up of a task whose process died while it waited: its token leaves the queue, with event 20 in
// the event trace naming the holder and the dead waiter.
TEST_F(LockTable, ADeadWaitersTokenIsRemovedWithEventTwenty) {
    if (InfTR_TracePtr == nullptr) tracetest::startTrace(); // the test process's own trace
    ASSERT_NE(InfTR_TracePtr, nullptr);
    ASSERT_NE(InfTR_CachePtr, nullptr);
    InfTR_MasterTraceArea *m = InfTR_TracePtr;
    // There are two level tables and Selector names the one in use, so the level has to be changed
    // in that one to have any effect.
    int8_t *table = m->Selector == 1 ? m->LevelTable1 : m->LevelTable2;
    // The table has one row per component and one column per process type. The reference lets the
    // assignments below change the entry in place and put it back at the end.
    int8_t &level = table[uint32_t(KOVA_COMP_IC) * INFTR_PROCESS_TYPES + InfTR_CachePtr->ProcessTypeIndex];
    const int8_t before = level;
    const uint32_t flags[3] = {m->TraceFlagMaster, m->TraceFlagSystem, m->TraceFlagBuffer};
    level = 3; // events
    m->TraceFlagMaster = m->TraceFlagSystem = m->TraceFlagBuffer = 1;
    // Has to follow the changes to level and flags, so that the trace takes them up. It is called
    // again once the old values are back.
    InfTR_SelectionChanged(m);
    InfTR_RingBuffer &ring = InfTR_CachePtr->Ring;
    // Marks where the ring stands now, so that the search below sees only events written from here
    // on.
    const uint32_t from = ring.WriteOffset;

    ConTI_LR *lr = make("DEADWAIT", 8, CONTI_LOCKTYPE_ENQ);
    ASSERT_NE(lr, nullptr);
    ConTI_WT *token = nullptr;
    ASSERT_EQ(ConTI_NewWT(lr, CONTI_LOCKTYPE_ENQ, &token), QMV_OK);
    constexpr int32_t kDead = 77;
    token->Owner = kDead;
    void *area = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), nullptr, KOVA_COMP_IC, &area), QMV_OK);
    // The dead task is built by hand. Zeroed storage leaves everything empty except its server
    // number and the lock it waited for; 77 in both the token's Owner and AppSrvId ties the two
    // together.
    std::memset(area, 0, sizeof(TCA));
    auto *dead = static_cast<TCA *>(area);
    dead->AppSrvId = kDead;
    ConTI_LocksOf(dead->Task).WaitLR = lr;
    ConTI_ReleaseLockWait(dead);
    EXPECT_TRUE(waiters(lr).empty());
    EXPECT_FALSE(ConTI_LocksOf(dead->Task).WaitLR);
    EXPECT_EQ(lr->NumLocks, 1u) << "the holder keeps it";

    bool found = false;
    for (const auto &[event, data] : tracetest::eventsSince(from, KOVA_COMP_IC)) {
        // The last field read is two bytes at offset 262, so 264 bytes is the least that holds
        // them all. Shorter data is skipped and the copies stay within bounds.
        if (event != 20 || data.size() < 264) continue;
        uint16_t holder = 0, waiter = 0;
        std::memcpy(&holder, data.data() + 260, 2);
        std::memcpy(&waiter, data.data() + 262, 2);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(data.data() + 4), 8), "DEADWAIT");
        EXPECT_EQ(holder, uint16_t(TasTA_MyTCA()->AppSrvId));
        EXPECT_EQ(waiter, kDead);
        found = true;
        break;
    }
    EXPECT_TRUE(found) << "event 20 in the trace";
    level = before;
    m->TraceFlagMaster = flags[0];
    m->TraceFlagSystem = flags[1];
    m->TraceFlagBuffer = flags[2];
    InfTR_SelectionChanged(m);
    StoRE_RegionDeallocate(area, 1);
    const uint32_t bucket = ConTI_HashLR("DEADWAIT", 8);
    // The bucket's mutex is held while the record is taken out of the chain.
    SupPR_MutexLockFP(&ConTI_Area()->LockHashTable[bucket].Mutex);
    EXPECT_EQ(ConTI_DelLR(lr, bucket), QMV_OK);
    SupPR_MutexUnlockFP(&ConTI_Area()->LockHashTable[bucket].Mutex);
}
