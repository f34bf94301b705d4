// Unique-id pools in real region storage: the order ids come out in (next-fit, growth one slot at a time,
// never past the range), reserve and release answers, growth and storage shortage, restart recovery, the
// checks and dumps, bad input, and two processes taking ids from one pool at once.
#include "sup/pr/suppr_idpool.h"

#include "inf/du/infdu.h"
#include "inf/tr/test/inftr_fixture.h"
#include "sto/re/test/store_region.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

using namespace storetest;

namespace {

// Drives id pools through their whole life, comparing return codes, ids and the pool's own fields.
// An id belongs to the table slot at id minus the range start, where 1 means taken and 0 free.
// Gets search from NextIndex through the slots up to HighIndex, wrap round, and move on to a new
// slot only when that stretch is full. The fixture lets its base class set up first and then calls
// start, and the tests end the pools they make with SupPR_TerminateUniqIdPool. The last test
// shares one pool between two child processes.
class SupPRIdPool : public RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
    }
    UniqIdPool *make(int32_t start, int32_t end, int32_t initial) {
        UniqIdPool *pool = nullptr;
        // A failed create is recorded but does not stop the test, since ASSERT_EQ cannot be used
        // in a function that returns a value. A caller that must stop checks the pointer itself.
        EXPECT_EQ(SupPR_CreateUniqIdPool(start, end, initial, &pool), QMV_OK);
        return pool;
    }
};

// Reads pool->Table at each call, so fetch the slots again after anything that may grow the pool
// instead of keeping an old pointer.
int32_t *slots(UniqIdPool *pool) {
    return SupPR_UniqIdSlots(pool->Table);
}

// One call and its answer: 'g' get (id: the id expected), 'r' reserve id, 'f' free (release) id.
struct Step {
    char op;
    int32_t id;
    uint32_t rc;
};
constexpr uint32_t OK = QMV_OK, BAD = SUPPR_IDPOOL_BAD_ID, OUT = SUPPR_IDPOOL_EXHAUSTED;

} // namespace

TEST_F(SupPRIdPool, IdsComeOutInNextFitOrderWithinTheRange) {
    struct Case {
        const char *name;
        int32_t start, end, initial;
        // The steps run in order on one pool. In the second case ids 1 to 5 are out and 1 and 3
        // come back: the search wraps and gives 1, and although 1 is released at once, the next
        // get moves on to 3 before 1 is given again. Only then, with 1 to 5 all taken, does 6 come
        // out.
        std::vector<Step> steps;
        // Reserve and release do not grow the table. With a start of 10 and 4 slots it covers 10
        // to 13, so 14 is refused although the range runs to 100, and the size stays 4.
        int32_t poolSize; // afterwards
    } cases[] = {
        {"fresh pool counts up and grows by one slot",
         1,
         100,
         7,
         {{'g', 1, OK},
          {'g', 2, OK},
          {'g', 3, OK},
          {'g', 4, OK},
          {'g', 5, OK},
          {'g', 6, OK},
          {'g', 7, OK},
          {'g', 8, OK}},
         8},
        {"released ids come back when the search reaches them",
         1,
         100,
         7,
         {{'g', 1, OK},
          {'g', 2, OK},
          {'g', 3, OK},
          {'g', 4, OK},
          {'g', 5, OK},
          {'f', 1, OK},
          {'f', 3, OK},
          {'g', 1, OK},
          {'f', 1, OK},
          {'g', 3, OK},
          {'g', 1, OK},
          {'g', 6, OK}},
         7},
        {"range used up",
         5,
         6,
         1,
         {{'g', 5, OK}, {'g', 6, OK}, {'g', 0, OUT}, {'f', 5, OK}, {'g', 5, OK}},
         2},
        {"a pool of one id made with no slots", 5, 5, 0, {{'g', 5, OK}, {'g', 0, OUT}}, 1},
        {"reserved ids are skipped",
         1,
         100,
         7,
         {{'g', 1, OK}, {'r', 5, OK}, {'g', 2, OK}, {'g', 3, OK}, {'g', 4, OK}, {'g', 6, OK}},
         7},
        {"reserve and release outside the table or twice",
         10,
         100,
         4,
         {{'r', 14, BAD},
          {'r', 9, BAD},
          {'r', 12, OK},
          {'r', 12, BAD},
          {'f', 14, BAD},
          {'f', 9, BAD},
          {'f', 11, OK},
          {'f', 12, OK},
          {'f', 12, OK},
          {'r', 12, OK}},
         4},
    };
    for (const Case &c : cases) {
        UniqIdPool *pool = make(c.start, c.end, c.initial);
        ASSERT_NE(pool, nullptr) << c.name;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            int32_t id = -1;
            const uint32_t rc = s.op == 'g'   ? SupPR_GetIdFromPool(pool, &id)
                                : s.op == 'r' ? SupPR_ReserveIdInPool(pool, s.id)
                                              : SupPR_ReleaseIdToPool(pool, s.id);
            EXPECT_EQ(rc, s.rc) << c.name << ", step " << i;
            // The id is compared only for a get that should succeed; the 0 in an exhausted step is
            // just a filler.
            if (s.op == 'g' && s.rc == OK) {
                EXPECT_EQ(id, s.id) << c.name << ", step " << i;
            }
        }
        EXPECT_EQ(pool->PoolSize, c.poolSize) << c.name;
        // Mode 0 runs the consistency check, so a sequence that gives the right ids but leaves the
        // indexes or slots in disorder still fails.
        EXPECT_EQ(SupPR_IntrospectUniqIdPool(0, pool), QMV_OK) << c.name;
        SupPR_TerminateUniqIdPool(pool);
    }
}

TEST_F(SupPRIdPool, ExhaustedGetLeavesThePoolAsItWas) {
    UniqIdPool *pool = make(5, 6, 1);
    int32_t id = 0;
    ASSERT_EQ(SupPR_GetIdFromPool(pool, &id), OK);
    ASSERT_EQ(SupPR_GetIdFromPool(pool, &id), OK);
    // The copy covers the whole control block, mutex included, so the failed get must also leave
    // the mutex as it found it. The slots lie in the separate table and are not part of this
    // comparison.
    uint8_t before[sizeof(UniqIdPool)];
    std::memcpy(before, pool, sizeof before);
    // The marker shows that an exhausted get does not write to the caller's id.
    id = -7;
    EXPECT_EQ(SupPR_GetIdFromPool(pool, &id), OUT);
    EXPECT_EQ(id, -7);
    EXPECT_EQ(std::memcmp(before, pool, sizeof before), 0);
    SupPR_TerminateUniqIdPool(pool);
}

TEST_F(SupPRIdPool, GrowthAddsFreeSlotsOnlyAndShortageChangesNothing) {
    UniqIdPool *pool = make(0, 1000000, 3);
    // The test holds the pool's mutex around its direct calls to grow and lets it go before ending
    // the pool.
    SupPR_MutexLockFP(&pool->Mutex);
    // The new size must be larger than the present 3; an equal or smaller one is refused.
    EXPECT_EQ(SupPR_GrowUniqIdPool(3, pool), BAD);
    EXPECT_EQ(SupPR_GrowUniqIdPool(2, pool), BAD);
    EXPECT_EQ(SupPR_GrowUniqIdPool(10, pool), OK);
    EXPECT_EQ(pool->PoolSize, 10);
    EXPECT_TRUE(std::all_of(slots(pool), slots(pool) + 10, [](int32_t s) { return s == 0; }));
    // Remembered to show that a failed growth keeps the old table and does not leave the pool
    // pointing at a new or missing one.
    SupPR_UniqIdTable *table = pool->Table;
    EXPECT_EQ(SupPR_GrowUniqIdPool(900000, pool), SUPPR_IDPOOL_NO_STORAGE);    // beyond the region pool
    // At 4 bytes a slot this asks for 8,589,934,588 bytes, which a 32-bit size cannot hold; a size
    // that wrapped round could pass for a small request and succeed.
    EXPECT_EQ(SupPR_GrowUniqIdPool(INT32_MAX, pool), SUPPR_IDPOOL_NO_STORAGE); // beyond 32 bits
    EXPECT_EQ(pool->PoolSize, 10);
    EXPECT_EQ(pool->Table.get(), table);
    SupPR_MutexUnlockFP(&pool->Mutex);
    SupPR_TerminateUniqIdPool(pool);
}

TEST_F(SupPRIdPool, WithoutRegionStorageCreateAndGrowingGetFail) {
    UniqIdPool *pool = make(1, 100, 1);
    int32_t id = 0;
    ASSERT_EQ(SupPR_GetIdFromPool(pool, &id), OK);
    // Take every byte of the region pool.
    std::vector<void *> taken;
    // Each size is requested until it fails and then halved, from 4096 down to 8, so that the
    // small gaps left by the larger blocks are used up too.
    for (uint32_t size = 4096; size >= 8; size /= 2) {
        void *p = nullptr;
        while (StoRE_RegionAllocate(size, nullptr, 99, &p) == QMV_OK)
            taken.push_back(p);
    }
    // Starts as a non-null value, so the null found afterwards must have been written by the
    // failed create.
    UniqIdPool *other = reinterpret_cast<UniqIdPool *>(uintptr_t(1));
    EXPECT_EQ(SupPR_CreateUniqIdPool(1, 100, 5, &other), SUPPR_IDPOOL_NO_STORAGE);
    EXPECT_EQ(other, nullptr);
    // Gets go on while the table grows in place; the first one that needs storage fails.
    int32_t last = id;
    while (SupPR_GetIdFromPool(pool, &id) == OK && last < 100)
        last = id;
    ASSERT_LT(last, 100);
    // The range starts at 1 and no id was released, so the last id equals the number of slots and
    // its index is one less: if 3 came out last, PoolSize is 3 and HighIndex 2.
    EXPECT_EQ(pool->PoolSize, last);
    EXPECT_EQ(pool->HighIndex, last - 1);
    for (void *p : taken)
        StoRE_RegionDeallocate(p, 1);
    // Once storage is back the same pool carries on with the very next id, so the failed get
    // neither used up an id nor left the mutex held.
    EXPECT_EQ(SupPR_GetIdFromPool(pool, &id), OK);
    EXPECT_EQ(id, last + 1);
    SupPR_TerminateUniqIdPool(pool);
}

TEST_F(SupPRIdPool, RecoveryTakesTheSavedWordsAndLeavesSlotsToBeReserved) {
    // Only the range, size and index words are filled in. The table pointer stays null, so
    // recovery has to work with the new pool's own table, enlarged from 7 slots to 20.
    UniqIdPool saved = {};
    saved.PoolRangeStart = 1;
    saved.PoolRangeEnd = 100;
    saved.PoolSize = 20;
    saved.HighIndex = 15;
    saved.NextIndex = 9;
    UniqIdPool *pool = make(1, 100, 7);
    SupPR_RecoverUniqIdPoolState(&saved, pool);
    EXPECT_EQ(pool->PoolSize, 20);
    EXPECT_EQ(pool->HighIndex, 15);
    EXPECT_EQ(pool->NextIndex, 9);
    EXPECT_EQ(pool->Table->RangeStart, 1);
    EXPECT_TRUE(std::all_of(slots(pool), slots(pool) + 20, [](int32_t s) { return s == 0; }));
    // Id 10 sits at index 9, exactly where NextIndex points. The get below therefore finds that
    // slot taken and gives index 10, which is id 11. Ids still in use must be reserved before the
    // first get, because recovery leaves their slots free.
    EXPECT_EQ(SupPR_ReserveIdInPool(pool, 10), OK); // still held by somebody
    int32_t id = 0;
    EXPECT_EQ(SupPR_GetIdFromPool(pool, &id), OK);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(SupPR_IntrospectUniqIdPool(0, pool), QMV_OK);
    SupPR_TerminateUniqIdPool(pool);
}

TEST_F(SupPRIdPool, IntrospectionReportsEveryFaultAndChangesNothing) {
    EXPECT_EQ(SupPR_IntrospectUniqIdPool(0, nullptr), QMV_OK);
    UniqIdPool garbage;
    std::memset(static_cast<void *>(&garbage), 0xEE, sizeof garbage);
    EXPECT_EQ(SupPR_IntrospectUniqIdPool(1, &garbage), QMV_OK); // mode 1 does not look

    UniqIdPool *pool = make(1, 100, 7);
    slots(pool)[5] = 1; // above HighIndex 0
    slots(pool)[6] = 1;
    // A second, independent fault: NextIndex lies beyond HighIndex. Both messages must appear from
    // one call, so the check may not stop at the first fault it finds.
    pool->NextIndex = 3;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SupPR_IntrospectUniqIdPool(0, pool), SUPPR_IDPOOL_INCONSISTENT);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tracetest::logged(err, 0x0E005019u)) << err;
    EXPECT_TRUE(tracetest::logged(err, 0x0E007021u)) << err;
    EXPECT_FALSE(tracetest::logged(err, 0x0E004015u)) << err;
    EXPECT_EQ(pool->NextIndex, 3);
    EXPECT_EQ(slots(pool)[5], 1);

    // Clears the earlier faults so that the signature is the only thing wrong in the next check.
    slots(pool)[5] = slots(pool)[6] = 0;
    pool->NextIndex = 0;
    std::memcpy(pool->Table->Signature, "QMV56XXX", 8);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SupPR_IntrospectUniqIdPool(0, pool), SUPPR_IDPOOL_INCONSISTENT);
    EXPECT_TRUE(tracetest::logged(::testing::internal::GetCapturedStderr(), 0x0E004015u));
    std::memcpy(pool->Table->Signature, "QMV56IPP", 8);
    EXPECT_EQ(SupPR_IntrospectUniqIdPool(0, pool), QMV_OK);
    SupPR_TerminateUniqIdPool(pool);
}

TEST_F(SupPRIdPool, DumpsWriteTrustedRecordsOrWalkTheTaggedBlocks) {
    EXPECT_EQ(SupPR_DumpUniqIdPool(nullptr), QMV_OK);
    EXPECT_EQ(SupPR_DumpPoolTable(nullptr), QMV_OK);
    UniqIdPool outside = {}; // not in region storage: only tagged blocks are written, and there are none
    EXPECT_EQ(SupPR_DumpUniqIdPool(&outside), QMV_OK);
    EXPECT_EQ(SupPR_DumpPoolTable(&outside), QMV_OK);
    // With a pool there, every path reaches the dump writer, whose first failure comes back.
    UniqIdPool *pool = make(1, 100, 7);
    // The expected code is whatever the dump writer itself answers for this pool, so the test does
    // not depend on whether dumps can be written where it runs.
    const uint32_t writer = InfDU_Write(3349, pool, sizeof *pool);
    EXPECT_EQ(SupPR_DumpUniqIdPool(pool), writer);
    // A pool outside region storage is not dumped itself; the tagged blocks are walked instead,
    // and they now include the pool made above.
    EXPECT_EQ(SupPR_DumpUniqIdPool(&outside), writer);
    EXPECT_EQ(SupPR_DumpPoolTable(pool), writer);
    EXPECT_EQ(SupPR_DumpPoolTable(&outside), writer);
    SupPR_TerminateUniqIdPool(pool);
}

TEST_F(SupPRIdPool, BadArgumentsHaltTheRegion) {
    UniqIdPool *pool = make(1, 100, 7);
    UniqIdPool *result = nullptr;
    int32_t id = 0;
    // The range and size are plausible, leaving the order of the two indexes as the reason for
    // recovery to refuse it.
    UniqIdPool bad = {};
    bad.PoolRangeEnd = 100;
    bad.PoolSize = 5;
    bad.HighIndex = 2;
    bad.NextIndex = 4; // beyond HighIndex
    struct Case {
        std::function<void()> call;
        const char *diagnostic;
    } cases[] = {
        {[&] { SupPR_CreateUniqIdPool(5, 4, 0, &result); }, "Invalid pool ranges specified"},
        {[&] { SupPR_CreateUniqIdPool(-1, 4, 0, &result); }, "Invalid pool ranges specified"},
        {[&] { SupPR_CreateUniqIdPool(1, 4, 4, &result); }, "Invalid initial pool size specified"},
        {[&] { SupPR_CreateUniqIdPool(1, 4, -1, &result); }, "Invalid initial pool size specified"},
        {[&] { SupPR_CreateUniqIdPool(1, 4, 1, nullptr); }, "UniqIdPool pointer not given"},
        {[&] { SupPR_GetIdFromPool(nullptr, &id); }, "UniqIdPool pointer not given"},
        {[&] { SupPR_GetIdFromPool(pool, nullptr); }, "Id pointer not given"},
        {[&] { SupPR_ReserveIdInPool(nullptr, 1); }, "UniqIdPool pointer not given"},
        {[&] { SupPR_ReleaseIdToPool(nullptr, 1); }, "UniqIdPool pointer not given"},
        {[&] { SupPR_GrowUniqIdPool(9, nullptr); }, "UniqIdPool pointer not given"},
        {[&] { SupPR_RecoverUniqIdPoolState(nullptr, pool); }, "OldUniqIdPoolState pointer not given"},
        {[&] { SupPR_RecoverUniqIdPoolState(&bad, pool); }, "Unable to recover UniqIdPool state"},
        {[&] { SupPR_TerminateUniqIdPool(nullptr); }, "UniqIdPool pointer not given"},
    };
    for (const Case &c : cases)
        expectHalt(c.call, c.diagnostic);
    SupPR_TerminateUniqIdPool(pool);
}

// args: pool, result array, count. Takes count ids and writes them to the array.
KOVATEST_CHILD(idpool_taker) {
    const int count = std::stoi(args.at(2));
    // The fourth argument, 0 or 1, gives the two children different numbers, 2 and 3. Joining
    // comes before the pool is touched, and the separate exit codes tell which step failed.
    if (!joinRegion(2 + std::stoi(args.at(3)))) return 10;
    UniqIdPool *pool = fromArg<UniqIdPool>(args.at(0));
    int32_t *out = fromArg<int32_t>(args.at(1));
    for (int i = 0; i < count; ++i) {
        if (SupPR_GetIdFromPool(pool, &out[i]) != QMV_OK) return 11;
        // Give every third one back and take another: releases interleave with the other process's gets.
        if (i % 3 == 2) {
            if (SupPR_ReleaseIdToPool(pool, out[i]) != QMV_OK) return 12;
            // Overwrites the released id, so the array ends up holding only ids this process still
            // has. Keeping the released one would look like a duplicate once the other process got
            // it.
            if (SupPR_GetIdFromPool(pool, &out[i]) != QMV_OK) return 13;
        }
    }
    return 0;
}

TEST_F(SupPRIdPool, TwoProcessesNeverHoldTheSameId) {
    constexpr int COUNT = 300;
    UniqIdPool *pool = make(100, 100000, 4);
    // Id 102 is index 2, inside the 4 slots the pool starts with; an id beyond them could not be
    // reserved yet.
    ASSERT_EQ(SupPR_ReserveIdInPool(pool, 102), OK); // held by this process
    void *results = nullptr;
    // The results lie in region storage so that both children can write them: 2400 bytes, the
    // first 300 ids for one child and the rest for the other.
    ASSERT_EQ(StoRE_RegionAllocate(2 * COUNT * 4, nullptr, 99, &results), QMV_OK);
    int32_t *ids = static_cast<int32_t *>(results);
    const pid_t a =
        kovatest::spawnChild("idpool_taker", {addressArg(pool), addressArg(ids), std::to_string(COUNT), "0"});
    const pid_t b = kovatest::spawnChild(
        "idpool_taker", {addressArg(pool), addressArg(ids + COUNT), std::to_string(COUNT), "1"});
    EXPECT_EQ(kovatest::waitChild(a), 0);
    EXPECT_EQ(kovatest::waitChild(b), 0);
    // The set drops duplicates, so fewer than 600 entries means that two gets returned the same id
    // while it was held.
    std::set<int32_t> distinct(ids, ids + 2 * COUNT);
    EXPECT_EQ(distinct.size(), size_t(2 * COUNT));
    EXPECT_EQ(distinct.count(102), 0u);
    EXPECT_GE(*distinct.begin(), 100);
    for (int32_t id : distinct)
        EXPECT_EQ(slots(pool)[id - 100], 1) << id;
    EXPECT_EQ(SupPR_IntrospectUniqIdPool(0, pool), QMV_OK);
    StoRE_RegionDeallocate(results, 1);
    SupPR_TerminateUniqIdPool(pool);
}
