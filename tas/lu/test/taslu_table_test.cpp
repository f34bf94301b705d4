// The transaction table and the text form of a Tid: chains ordered by owning process, highest first and
// the newest first among one process's units of work; creation that finds an existing structure; deletion
// of what is not there; the spare structure parked beside a bucket; the text form and its parse.
#include "tas/lu/test/taslu_fixture.h"

using namespace taslutest;

TEST(TasLUTidText, FormatsAndParsesTheTextForm) {
    struct Case {
        Tid tid;
        const char *text;
    };
    for (const Case &c :
         {Case{{101, 42}, "0000000101!0000002a"}, Case{{20000, 0xFFFFFFFF}, "0000020000!ffffffff"},
          Case{{0, 0}, "0000000000!00000000"}, Case{{2147483647, 0x10}, "2147483647!00000010"},
          Case{{0xFFFFFFFF, 0x89ABCDEF}, "-0000000001!89abcdef"},
          Case{{0x80000000, 1}, "-2147483648!00000001"}}) {
        EXPECT_STREQ(TasLU_TidToString(&c.tid), c.text);
        Tid back = {1, 1};
        EXPECT_EQ(TasLU_StringToTid(c.text, &back), 0u) << c.text;
        EXPECT_EQ(back.ProcessId, c.tid.ProcessId);
        EXPECT_EQ(back.TranTid, c.tid.TranTid);
    }
    Tid tid = {};
    EXPECT_EQ(TasLU_StringToTid("0000000101!0000002A", &tid), 0u);
    EXPECT_EQ(tid.TranTid, 42u);
    for (const char *bad : {"0000000101-0000002a", "0000000101!", "x"})
        EXPECT_EQ(TasLU_StringToTid(bad, &tid), TASLU_RC_BAD_TID_TEXT) << bad;
}

TEST_F(UnitOfWorkTest, ChainsOrderByProcessNewestFirstAndCreationFindsTheExisting) {
    // Processes 101 and 105 share a bucket of the table's 4.
    const Tid a = {101, 0x1000}, b = {101, 0x1001}, c = {105, 0x2000};
    TasLU_Transaction *ta = nullptr, *tb = nullptr, *tc = nullptr, *again = nullptr;
    ASSERT_EQ(TasLU_CreateTransaction(&a, &ta), QMV_OK);
    ASSERT_EQ(TasLU_CreateTransaction(&b, &tb), QMV_OK);
    ASSERT_EQ(TasLU_CreateTransaction(&c, &tc), QMV_OK);
    TasLU_HTE *hte = TasLU_FindAndLockHTE(101);
    const uint32_t count = hte->TransactionCount;
    std::vector<TasLU_Transaction *> chain;
    for (TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; t = t->Next)
        chain.push_back(t);
    SupPR_MutexUnlockFP(&hte->Mutex);
    EXPECT_EQ(chain, (std::vector<TasLU_Transaction *>{tc, tb, ta}));
    ASSERT_EQ(TasLU_CreateTransaction(&a, &again), QMV_OK);
    EXPECT_EQ(again, ta);
    hte = TasLU_FindAndLockHTE(101);
    EXPECT_EQ(hte->TransactionCount, count);
    SupPR_MutexUnlockFP(&hte->Mutex);
    EXPECT_EQ(TasLU_FindTransaction(&b), tb);
    EXPECT_EQ(ta->State[0], TASLU_STATE_ACTIVE);
    EXPECT_EQ(std::memcmp(ta->StorageTag, "QMV16TRN", 8), 0);
    const Tid none = {101, 0x1FFF};
    TasLU_DeleteTransaction(&none); // nothing there: nothing changes
    for (const Tid *t : {&a, &b, &c})
        TasLU_DeleteTransaction(t);
    EXPECT_EQ(TasLU_FindTransaction(&a), nullptr);
    hte = TasLU_FindAndLockHTE(101);
    EXPECT_EQ(hte->TransactionCount, count - 3);
    SupPR_MutexUnlockFP(&hte->Mutex);
}

// The structure a syncpoint retired is the next unit of work's, in its own place, when it stands first of its
// process's in the chain; behind a newer one of the process, or when the next unit of work has a structure
// already, it leaves the chain. Either way the chain keeps its order (newest first) and its count.
TEST_F(UnitOfWorkTest, ARetiredStructureFirstOfItsProcessIsTheNextOnesAndElseLeavesTheChain) {
    const uint32_t me = uint32_t(tca_->AppSrvId);
    const auto mine = [me] {
        TasLU_HTE *hte = TasLU_FindAndLockHTE(me);
        std::vector<TasLU_Transaction *> chain;
        uint32_t length = 0;
        for (TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; t = t->Next, ++length)
            if (t->HashKey == me) chain.push_back(t);
        EXPECT_EQ(hte->TransactionCount, length);
        SupPR_MutexUnlockFP(&hte->Mutex);
        return chain;
    };
    struct Case {
        const char *name;
        bool newerBefore, nextExists;
    };
    for (const Case &c : {Case{"first of its process", false, false}, Case{"behind a newer one", true, false},
                          Case{"the next one exists", false, true}}) {
        SCOPED_TRACE(c.name);
        const Tid old{me, 0x8100}, newer{me, 0x8101}, next{me, 0x8102};
        TasLU_Transaction *retired = nullptr, *other = nullptr, *existing = nullptr, *made = nullptr;
        const std::vector<TasLU_Transaction *> base = mine();
        if (c.nextExists) {
            ASSERT_EQ(TasLU_CreateTransaction(&next, &existing), QMV_OK);
        }
        ASSERT_EQ(TasLU_CreateTransaction(&old, &retired), QMV_OK);
        if (c.newerBefore) {
            ASSERT_EQ(TasLU_CreateTransaction(&newer, &other), QMV_OK);
        }
        retired->State[0] = TASLU_STATE_FINISHED;
        task().RetiredTransaction = retired;
        ASSERT_EQ(TasLU_CreateTransaction(&next, &made), QMV_OK);
        EXPECT_FALSE(task().RetiredTransaction);
        EXPECT_EQ(TasLU_FindTransaction(&old), nullptr);
        EXPECT_EQ(TasLU_FindTransaction(&next), made);
        EXPECT_EQ(made->Tid.TranTid, next.TranTid);
        EXPECT_EQ(made->State[0], TASLU_STATE_ACTIVE);
        std::vector<TasLU_Transaction *> expected =
            c.newerBefore ? std::vector{made, other} : std::vector{made};
        expected.insert(expected.end(), base.begin(), base.end());
        EXPECT_EQ(mine(), expected);
        if (c.nextExists) {
            EXPECT_EQ(made, existing);
        }
        if (!c.newerBefore && !c.nextExists) {
            EXPECT_EQ(made, retired) << "taken in its own place";
        }
        TasLU_DeleteTransaction(&next);
        if (c.newerBefore) TasLU_DeleteTransaction(&newer);
        EXPECT_EQ(mine(), base);
    }
}

TEST_F(UnitOfWorkTest, CachedCurrentPointerOfAnotherTidFindsNothing) {
    TasLU_Start(0);
    const Tid current = task().CurrentTid;
    const Tid other = {101, 0x3000};
    TasLU_Transaction *t = nullptr;
    ASSERT_EQ(TasLU_CreateTransaction(&other, &t), QMV_OK);
    const RegionPtr<TasLU_Transaction> saved = task().CurrentTransaction;
    task().CurrentTransaction = t; // the cache names another unit of work
    EXPECT_EQ(TasLU_FindTransaction(&current), nullptr);
    task().CurrentTransaction = saved;
    TasLU_DeleteTransaction(&other);
}

TEST_F(UnitOfWorkTest, TheStructureMadeLastIsFoundWithoutItsBucketUntilItLeavesTheTable) {
    // Processes 101 and 105 share bucket 1 of the table's 4.
    const Tid a = {101, 0x5000}, b = {105, 0x5001}, c = {105, 0x5002};
    TasLU_Transaction *ta = nullptr, *tb = nullptr, *tc = nullptr;
    ASSERT_EQ(TasLU_CreateTransaction(&a, &ta), QMV_OK);
    EXPECT_EQ(task().MadeTransaction.get(), ta);
    ASSERT_EQ(TasLU_CreateTransaction(&b, &tb), QMV_OK);
    EXPECT_EQ(task().MadeTransaction.get(), tb);
    EXPECT_EQ(TasLU_FindTransaction(&b), tb);
    EXPECT_EQ(TasLU_FindTransaction(&a), ta); // through its bucket
    EXPECT_EQ(TasLU_FindTransaction(&c), nullptr);

    TasLU_DeleteTransaction(&b);
    EXPECT_EQ(task().MadeTransaction.get(), nullptr);
    EXPECT_EQ(TasLU_FindTransaction(&b), nullptr);
    // A pointer kept from before the end, to a parked structure and to a freed one, names no unit of work.
    ASSERT_EQ(TasLU_CreateTransaction(&c, &tc), QMV_OK);
    TasLU_DeleteTransaction(&a); // c took the spare slot: a is parked there, then c is freed
    TasLU_DeleteTransaction(&c);
    for (TasLU_Transaction *ended : {ta, tc}) {
        task().MadeTransaction = ended;
        EXPECT_EQ(TasLU_FindTransaction(&a), nullptr);
        EXPECT_EQ(TasLU_FindTransaction(&c), nullptr);
    }
    task().MadeTransaction = nullptr;
}

TEST_F(UnitOfWorkTest, AnEndedStructureIsParkedBesideItsBucketAndTheNextOfThatBucketTakesIt) {
    // Processes 101 and 105 share bucket 1 of the table's 4.
    const Tid a = {101, 0x4000}, b = {105, 0x4001}, c = {105, 0x4002};
    TasLU_Transaction *ta = nullptr, *tb = nullptr, *tc = nullptr;
    ASSERT_EQ(TasLU_CreateTransaction(&a, &ta), QMV_OK); // takes what the slot held before
    ASSERT_EQ(TasLU_CreateTransaction(&b, &tb), QMV_OK);
    const Tid tidOfB = tb->Tid;
    EXPECT_EQ(std::memcmp(&tidOfB, &b, sizeof b), 0);
    // A prepare function only: no outcome functions, so no toolkit transaction is needed.
    const TasLU_Upcalls upcalls = {TASLU_UC_TEST_PREPARE, TASLU_UC_TEST_PREPARE, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&a), &upcalls, 0), QMV_OK); // the parked one, if any
    TasLU_Registration *registration = ta->Registrations;
    TasLU_SpareTable *spares = TasLU_TheControl()->SpareTable;
    ASSERT_NE(spares, nullptr);
    EXPECT_EQ(spares->Spare[1].Transaction.get(), nullptr);
    EXPECT_EQ(spares->Spare[1].Registration.get(), nullptr);

    TasLU_DeleteTransaction(&a);
    EXPECT_EQ(spares->Spare[1].Transaction.get(), ta);
    EXPECT_EQ(spares->Spare[1].Registration.get(), registration);
    EXPECT_EQ(std::memcmp(ta->StorageTag, "QMV16SPR", 8), 0);
    EXPECT_EQ(ta->Registrations.get(), nullptr);
    EXPECT_EQ(TasLU_FindTransaction(&a), nullptr);
    EXPECT_EQ(TasLU_Introspect(0), 0u);
    // Walks that look for units of work by their tag never meet the parked structure.
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch("QMV16TRN", &cursor))
        EXPECT_NE(block, static_cast<void *>(ta));

    TasLU_DeleteTransaction(&b); // the slot is taken: this one is freed
    EXPECT_EQ(spares->Spare[1].Transaction.get(), ta);

    ASSERT_EQ(TasLU_CreateTransaction(&c, &tc), QMV_OK);
    EXPECT_EQ(tc, ta);
    EXPECT_EQ(spares->Spare[1].Transaction.get(), nullptr);
    EXPECT_EQ(std::memcmp(tc->StorageTag, "QMV16TRN", 8), 0);
    EXPECT_EQ(tc->Tid.ProcessId, 105u);
    EXPECT_EQ(tc->Tid.TranTid, 0x4002u);
    EXPECT_EQ(tc->State[0], TASLU_STATE_ACTIVE);
    EXPECT_EQ(tc->State[1], 1u);
    EXPECT_EQ(tc->RegistrationCount, 0u);
    EXPECT_EQ(tc->Registrations.get(), nullptr);
    EXPECT_EQ(SUPPR_MUTEX_TYPE_VALUE(&tc->Mutex), SUPPR_MUTEXTYPE_CRUCIAL);
    SupPR_MutexLockFP(&tc->Mutex); // the parked mutex works as a new one
    SupPR_MutexUnlockFP(&tc->Mutex);
    EXPECT_EQ(TasLU_FindTransaction(&c), tc);
    ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&c), &upcalls, 5), QMV_OK);
    EXPECT_EQ(tc->Registrations.get(), registration);
    EXPECT_EQ(registration->Arg, 5u);
    EXPECT_EQ(registration->Next.get(), nullptr);
    EXPECT_EQ(spares->Spare[1].Registration.get(), nullptr);
    TasLU_DeleteTransaction(&c);
}
