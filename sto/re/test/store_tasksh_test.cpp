// Task-shared storage in a started region: blocks with their end tag and descriptors in the hash table, the
// figures and the threshold messages, refused frees and resizes, a full pool without waiting, resizing that
// rehashes, and the purge of unused program copies from the load-data table.
#include "sto/re/store.h"
#include "test/support/kovatest.h"

#include "sto/re/store_blockcache.h"
#include "sto/re/src/store_loadint.h"
#include "sto/re/src/store_taskshkeep.h"
#include "sto/re/test/store_region.h"

#include <cstring>
#include <string>
#include <vector>

using namespace storetest;

namespace store_tasksh_test {

// Returns a reference, so each use in a test reads the pool's present figures and not a copy taken
// earlier.
StoRE_TaskShPoolDesc &pool() {
    return taskShPool();
}
// Reads one statistics item at the moment of the call. The items are cumulative or current values,
// so a test that needs a change saves the figure before its step and compares afterwards.
uint32_t item(uint32_t index) {
    return pool().Stats[index].Value;
}
// Allocates without waiting (fourth argument 0) for owner 17. The failed expectation does not end
// the test: on an error the caller gets nullptr back, which is why a test that goes on to read the
// block asserts the pointer first.
void *take(uint32_t size, const char *tag = nullptr) {
    void *p = nullptr;
    EXPECT_EQ(StoRE_TaskSharedAllocate(size, tag, &p, 0, 17), QMV_OK) << size;
    return p;
}
// The bucket that holds the descriptors of freed blocks until an allocation uses them again. Its
// Count tells how many are waiting.
StoRE_HashBucket &kept() {
    return StoRE_TaskShKept(pool());
}
// Answers nullptr once the block has been freed, so the tests use it both to reach a live block's
// fields and to prove that a block is no longer in the table.
StoRE_TaskShDesc *descriptorOf(const void *block) {
    return taskShDescriptorOf(block);
}

// Gives each test a started region in the running state. The state matters to the allocator: while
// the region is starting, even a caller that asks to wait is answered at once, so the test that
// needs this sets the starting state itself.
class TaskSharedTest : public RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    }
};

} // namespace store_tasksh_test

using namespace store_tasksh_test;

TEST_F(TaskSharedTest, ABlockEndsWithItsTagAndIsFoundThroughItsBucket) {
    const uint32_t used = pool().Used;
    void *p = take(100, "QMV17LT");
    ASSERT_NE(p, nullptr);
    // The end tag is part of the block: 100 bytes asked for and 8 for the tag make 108, and the
    // figures and BlockSize below count it as well.
    EXPECT_EQ(pool().Used - used, 108u);
    const char *bytes = static_cast<const char *>(p);
    // Eight bytes are compared for a seven-character tag, so the terminating zero is checked too.
    // The caller's cleared bytes therefore begin at offset 8.
    EXPECT_EQ(std::memcmp(bytes, "QMV17LT", 8), 0);
    for (int i = 8; i < 100; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    // The end tag has eight characters and fills its place without a terminating zero. It starts
    // directly behind the caller's last byte, with no padding between them.
    EXPECT_EQ(std::memcmp(bytes + 100, "QMV48END", 8), 0);
    StoRE_TaskShDesc *d = descriptorOf(p);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Guard, STORE_GUARD);
    EXPECT_EQ(d->BlockSize, 108u);
    EXPECT_EQ(d->Owner, 17u);
    EXPECT_EQ(item(STORE_STAT_ALLOCS), 1u);
    EXPECT_EQ(item(STORE_STAT_ALLOCATED), 108u);
    EXPECT_EQ(item(STORE_STAT_CURRENT), pool().Used);
    EXPECT_EQ(item(STORE_STAT_PEAK), pool().Used);
    EXPECT_EQ(item(STORE_STAT_LONGEST), 1u);
    // Index BucketModulus is one past the largest remainder that modulus can give, so a block
    // counted here would have been hashed wrongly.
    EXPECT_EQ(pool().HashTable[pool().BucketModulus].Count, 0u) << "the last bucket stays empty";

    EXPECT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    EXPECT_EQ(pool().Used, used);
    EXPECT_EQ(descriptorOf(p), nullptr);
    EXPECT_EQ(item(STORE_STAT_FREES), 1u);
    EXPECT_EQ(item(STORE_STAT_FREED), 108u);
}

TEST_F(TaskSharedTest, BadRequestsAreRefusedAndCounted) {
    // Size 0 is refused, and so is 7 with a tag, which needs 8 bytes. The two large sizes overflow
    // 32 bits once the end tag is added: 0xFFFFFFF8 + 8 gives 0 and 0xFFFFFFFF + 8 gives 7, which
    // would pass for tiny requests if the sum were not checked.
    struct Case {
        uint32_t size;
        const char *tag;
    } cases[] = {{0, nullptr}, {7, "QMV17LT"}, {0xFFFFFFF8u, nullptr}, {0xFFFFFFFFu, nullptr}};
    for (const Case &c : cases) {
        // A marker that no allocation returns. It shows that a refused request leaves the caller's
        // pointer untouched instead of setting it to null.
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(StoRE_TaskSharedAllocate(c.size, c.tag, &p, 1, 17), STORE_EINVALIDREQ) << c.size;
        EXPECT_EQ(p, reinterpret_cast<void *>(1));
    }
    EXPECT_EQ(item(STORE_STAT_FAILED), 4u);
    EXPECT_EQ(item(STORE_STAT_ALLOCS), 0u);
    void *p = take(16);
    void *q = nullptr;
    // A resize tells two kinds of error apart: a zero or overflowing size or a missing pointer
    // argument is a bad request, while a pointer variable that holds null is a bad address.
    EXPECT_EQ(StoRE_TaskShReallocate(&p, 0), STORE_EINVALIDREQ);
    EXPECT_EQ(StoRE_TaskShReallocate(nullptr, 16), STORE_EINVALIDREQ);
    EXPECT_EQ(StoRE_TaskShReallocate(&p, 0xFFFFFFFFu), STORE_EINVALIDREQ);
    EXPECT_EQ(StoRE_TaskShReallocate(&q, 16), STORE_EINVALIDADDR);
    // The free succeeds only because the refused resizes changed neither p nor the block.
    EXPECT_EQ(StoRE_TaskSHFree(p), QMV_OK);
}

TEST_F(TaskSharedTest, TheThresholdIsPassedOnlyAboveIt) {
    const uint32_t threshold = pool().Threshold;
    // The exact figure is 58,982.4 and the fraction is dropped. The sizes below are computed from
    // the threshold, so they reach it to the byte.
    ASSERT_EQ(threshold, 58982u); // 90 percent of 65,536
    // Fill up to 100 bytes below the threshold, then exactly to it, then one byte beyond.
    void *bulk = take(threshold - pool().Used - 100 - 8);
    testing::internal::CaptureStderr();
    // 92 bytes and the end tag make the missing 100, so the pool stands exactly at its threshold,
    // which does not yet count as short.
    void *exact = take(100 - 8);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool().Used, threshold);
    EXPECT_EQ(kovatest::occurrences(log, "QMV048001"), 0u) << log;
    EXPECT_EQ(item(STORE_STAT_SOS), 0u);
    testing::internal::CaptureStderr();
    // Even a request for one byte brings its 8-byte end tag along, so the pool goes past the
    // threshold by more than the single byte.
    void *over = take(1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kovatest::occurrences(log, "QMV048001"), 1u) << log;
    EXPECT_EQ(item(STORE_STAT_SOS), 1u);
    // Frees: the one that brings the figure below the threshold says so, once.
    testing::internal::CaptureStderr();
    // Freeing over only brings the figure back to the threshold itself, freeing exact takes it 100
    // below, and bulk is freed from below it. One message is therefore due for all three.
    EXPECT_EQ(StoRE_TaskSHFree(over), QMV_OK);
    EXPECT_EQ(StoRE_TaskSHFree(exact), QMV_OK);
    EXPECT_EQ(StoRE_TaskSHFree(bulk), QMV_OK);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kovatest::occurrences(log, "QMV048005"), 1u) << log;
}

TEST_F(TaskSharedTest, RefusedFreesLeaveTheBlockAsItWas) {
    void *kept = take(40);
    void *freed = take(40);
    ASSERT_EQ(StoRE_TaskSHFree(freed), QMV_OK);
    int onStack = 0;
    // Four addresses that are no live block: one already freed, one inside a live block, one
    // outside the pool and null. Each must be refused by looking it up, without trusting the bytes
    // around it.
    for (void *bad : {freed, static_cast<void *>(static_cast<char *>(kept) + 8),
                      static_cast<void *>(&onStack), static_cast<void *>(nullptr)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(StoRE_TaskSHFree(bad), STORE_EINVALIDADDR);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("QMV048034"), std::string::npos) << log;
    }
    EXPECT_EQ(item(STORE_STAT_REFUSED), 4u);

    // One byte past the caller's size is the end tag: free and resize refuse, the block stays.
    const uint32_t used = pool().Used;
    // The block has 40 bytes for its caller, so offset 40 is the first byte of the end tag, its
    // 'Q'. Putting that letter back later makes the block whole again.
    char *tagByte = static_cast<char *>(kept) + 40;
    *tagByte = 'X';
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoRE_TaskSHFree(kept), STORE_EINVALIDADDR);
    // The resize gets a copy of the pointer, so that kept still holds the address to compare with
    // and to free.
    void *moving = kept;
    EXPECT_EQ(StoRE_TaskShReallocate(&moving, 400), STORE_EINVALIDADDR);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kovatest::occurrences(log, "QMV048047"), 2u) << log;
    EXPECT_EQ(moving, kept);
    EXPECT_EQ(pool().Used, used);
    EXPECT_NE(descriptorOf(kept), nullptr);
    *tagByte = 'Q';
    EXPECT_EQ(StoRE_TaskSHFree(kept), QMV_OK);
}

TEST_F(TaskSharedTest, AFullPoolAnswersNoStorageAfterOnePurgeWhenTheCallerDoesNotWait) {
    std::vector<void *> blocks;
    // p is set to null before each try and the loop ends with the first refusal. That refusal is
    // counted as a failed request, so the figure to compare with is read only after the loop.
    for (void *p = nullptr; StoRE_TaskSharedAllocate(4096, nullptr, &p, 0, 17) == QMV_OK; p = nullptr)
        blocks.push_back(p);
    ASSERT_FALSE(blocks.empty());
    void *untouched = reinterpret_cast<void *>(1);
    const uint32_t failed = item(STORE_STAT_FAILED);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoRE_TaskSharedAllocate(4096, nullptr, &untouched, 0, 17), STORE_ENOSTORAGE);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(untouched, reinterpret_cast<void *>(1));
    // One message means one purge: the allocator tries to win storage back once and then gives up,
    // without repeating it.
    EXPECT_EQ(kovatest::occurrences(log, "QMV048044"), 1u) << log;
    EXPECT_EQ(item(STORE_STAT_FAILED), failed + 1);
    // While the region starts, a caller that would wait does not.
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_STARTING;
    const uint32_t before = nowMs();
    testing::internal::CaptureStderr();
    // The fourth argument is now 1, which asks to wait. The result must be the same as without it,
    // and the time limit below catches an allocator that waits all the same.
    EXPECT_EQ(StoRE_TaskSharedAllocate(4096, nullptr, &untouched, 1, 17), STORE_ENOSTORAGE);
    log = testing::internal::GetCapturedStderr();
    EXPECT_LT(nowMs() - before, 2000u);
    for (void *p : blocks)
        EXPECT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    EXPECT_EQ(pool().Used, 0u);
}

TEST_F(TaskSharedTest, AResizeThatMovesRehashesTheBlock) {
    void *a = take(64, "QMV17RA");
    // Lies behind the first block, so that one cannot grow in place and the resize has to move it
    // to a new address and thus to a new place in the hash table.
    void *b = take(64);
    std::memset(static_cast<char *>(a) + 8, 0x33, 56);
    void *moved = a;
    ASSERT_EQ(StoRE_TaskShReallocate(&moved, 2000), QMV_OK);
    ASSERT_NE(moved, a) << "the block behind it was in the way";
    const char *bytes = static_cast<const char *>(moved);
    EXPECT_EQ(std::memcmp(bytes, "QMV17RA", 7), 0);
    // Offset 63 is the last byte of the old contents, so the whole 64 bytes were copied and not
    // just the tag.
    EXPECT_EQ(bytes[63], 0x33);
    EXPECT_EQ(std::memcmp(bytes + 2000, "QMV48END", 8), 0);
    EXPECT_EQ(descriptorOf(moved)->BlockSize, 2008u);
    // The old 72 bytes (64 and the end tag) are given back by the move. What remains is 2,000 + 8
    // for the moved block and 64 + 8 for its neighbour.
    EXPECT_EQ(pool().Used, 2008u + 72u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoRE_TaskSHFree(a), STORE_EINVALIDADDR);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(StoRE_TaskSHFree(moved), QMV_OK);
    EXPECT_EQ(StoRE_TaskSHFree(b), QMV_OK);
    EXPECT_EQ(pool().Used, 0u);
    EXPECT_EQ(item(STORE_STAT_FREED), item(STORE_STAT_ALLOCATED));
}

TEST_F(TaskSharedTest, APurgeRemovesTheCopiesNoTaskUsesOrHolds) {
    // Copies as loading leaves them: an LDB with its image, circular in its bucket.
    auto plant = [](const char *name, uint32_t kind, uint16_t uses, uint32_t hold, uint32_t bucket) {
        // The LDB itself is a block of the region pool and its image one of the task-shared pool,
        // so a purge has to give storage back to both. The bucket is chosen by the test and not
        // derived from the name.
        void *p = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(StoRE_LDB), nullptr, 48, &p), QMV_OK);
        auto *ldb = static_cast<StoRE_LDB *>(p);
        ldb->Guard = STORE_GUARD;
        ldb->Kind = kind;
        std::strcpy(ldb->Key, name);
        ldb->NameLength = uint16_t(std::strlen(name));
        ldb->Image = take(300);
        ldb->ImageSize = 300;
        ldb->UseCount = uses;
        ldb->Hold = hold;
        // Linked last, when guard, name, image and counts are filled in, so the table never holds
        // a half-built entry.
        StoRE_LinkLDB(bucket, ldb);
        return ldb;
    };
    // Bucket 3 gets a used copy together with two unused ones, so the purge has to unlink around
    // it. Bucket 7 has only a held copy, and bucket 9 only an unused one, which must leave the
    // bucket empty.
    plant("TABLE1", 1, 0, 0, 3);
    StoRE_LDB *used = plant("TABLE2", 1, 1, 0, 3);
    plant("TABLE3", 1, 0, 0, 3);
    StoRE_LDB *held = plant("TABLE4", 1, 0, 1, 7);
    plant("TABLE5", 1, 0, 0, 9);
    const uint32_t blocks = regionPool().BlockCount;

    testing::internal::CaptureStderr();
    StoRE_PurgeProgs(1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV048044"), std::string::npos) << log;
    EXPECT_NE(log.find("QMV048045"), std::string::npos) << log;
    // The number of copies removed: TABLE1, TABLE3 and TABLE5.
    EXPECT_NE(log.find(" 3 "), std::string::npos) << log;
    const StoRE_HashBucket *table = section().LoadDataHashTable;
    EXPECT_EQ(table[3].Count, 1u);
    EXPECT_EQ(table[3].First.get(), used);
    // In a circular chain the only entry left points to itself both ways. A link to a removed
    // neighbour would lead into freed storage.
    EXPECT_EQ(used->Next.get(), used);
    EXPECT_EQ(used->Prev.get(), used);
    EXPECT_EQ(table[7].First.get(), held);
    EXPECT_EQ(table[9].Count, 0u);
    EXPECT_EQ(table[9].First.get(), nullptr);
    EXPECT_EQ(regionPool().BlockCount, blocks - 3); // each LDB; its image's descriptor is kept
    EXPECT_EQ(kept().Count, 3u);
    // The images of the used and the held copy remain, each 300 bytes and an end tag.
    EXPECT_EQ(pool().Used, 2u * 308u);

    // A quiet purge says nothing; the rest go once nobody uses or holds them.
    used->UseCount = 0;
    held->Hold = 0;
    testing::internal::CaptureStderr();
    StoRE_PurgeProgs(0);
    // The shorter prefix covers both purge messages, the one at the start and the one with the
    // count.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("QMV0480"), std::string::npos);
    EXPECT_EQ(pool().Used, 0u);
    EXPECT_EQ(table[3].Count + table[7].Count, 0u);
}

TEST_F(TaskSharedTest, OnePurgeAtATime) {
    // Another process's purge holds the purge mutex: this one is skipped at once.
    ASSERT_NE(SupPR_MutexTryLockFP(&section().PurgeMutex), 0);
    testing::internal::CaptureStderr();
    StoRE_PurgeProgs(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("QMV048044"), std::string::npos);
    SupPR_MutexUnlockFP(&section().PurgeMutex);
}

TEST_F(TaskSharedTest, AFreedBlocksDescriptorIsKeptAndServesTheNextAllocationOfAnySize) {
    void *p = take(100, "QMV17KA");
    StoRE_TaskShDesc *d = descriptorOf(p);
    ASSERT_NE(d, nullptr);
    // The descriptor is itself a block of the region pool. Both figures must stay the same after
    // the free, because the descriptor is kept and not given back.
    const uint32_t blocks = regionPool().BlockCount, regionUsed = regionPool().Used;
    ASSERT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    EXPECT_EQ(kept().Count, 1u);
    EXPECT_EQ(kept().First.get(), d);
    EXPECT_EQ(d->Guard, 0u);
    EXPECT_EQ(headerOf(d)->Owner, STORE_OWNER_CACHED) << "a dump shows it kept";
    EXPECT_EQ(regionPool().BlockCount, blocks) << "a kept descriptor stays a block of the region pool";
    EXPECT_EQ(regionPool().Used, regionUsed);
    EXPECT_EQ(pool().Used, 0u);

    // The block is gone for its frees and resizes whatever became of its descriptor; the descriptor is no
    // region block anyone may free.
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoRE_TaskSHFree(p), STORE_EINVALIDADDR);
    void *stale = p;
    EXPECT_EQ(StoRE_TaskShReallocate(&stale, 200), STORE_EINVALIDADDR);
    EXPECT_EQ(StoRE_RegionDeallocate(d, 0), STORE_EINVALIDADDR);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV048034"), std::string::npos) << log;
    // Only the refused free counts here. The refused resize and the refused region free leave this
    // item alone, which is why the total at the end is 2.
    EXPECT_EQ(item(STORE_STAT_REFUSED), 1u);

    // Another size takes it, with the block's own figures, and its end tag is checked as before.
    void *q = take(300);
    // The same descriptor now serves a block of another size, so its guard, size and owner must
    // all be written anew and nothing may remain from the 108-byte block.
    EXPECT_EQ(descriptorOf(q), d);
    EXPECT_EQ(kept().Count, 0u);
    EXPECT_EQ(headerOf(d)->Owner, 48u);
    EXPECT_EQ(d->Guard, STORE_GUARD);
    EXPECT_EQ(d->BlockSize, 308u);
    EXPECT_EQ(d->Owner, 17u);
    EXPECT_EQ(regionPool().BlockCount, blocks);
    static_cast<char *>(q)[300] = 'X';
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoRE_TaskSHFree(q), STORE_EINVALIDADDR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMV048047"), std::string::npos);
    EXPECT_EQ(descriptorOf(q), d) << "a refused free keeps block and descriptor";
    static_cast<char *>(q)[300] = 'Q';
    EXPECT_EQ(StoRE_TaskSHFree(q), QMV_OK);

    EXPECT_EQ(item(STORE_STAT_ALLOCS), 2u);
    EXPECT_EQ(item(STORE_STAT_FREES), 2u);
    // 108 for the first block and 308 for the second. The refused frees add nothing.
    EXPECT_EQ(item(STORE_STAT_ALLOCATED), 416u);
    EXPECT_EQ(item(STORE_STAT_FREED), 416u);
    EXPECT_EQ(item(STORE_STAT_REFUSED), 2u);
    EXPECT_EQ(item(STORE_STAT_CURRENT), 0u);
}

TEST_F(TaskSharedTest, TheRegionPoolGetsTheKeptDescriptorsBackBeforeItRunsOut) {
    // Many blocks freed: their descriptors are kept, in the region pool's figures.
    std::vector<void *> blocks;
    // All 400 blocks must be live together, since freeing each one at once would use a single
    // descriptor over and over. Their sizes run from 8 to 72 bytes, about 19,200 bytes in all with
    // the end tags, which stays well below the threshold.
    for (int i = 0; i < 400; ++i)
        blocks.push_back(take(8 + i % 5 * 16));
    for (void *p : blocks)
        ASSERT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    ASSERT_EQ(kept().Count, 400u);

    // The region pool filling up takes them back before it is short on storage.
    std::vector<void *> region;
    void *p = nullptr;
    // Ends when the pool reaches its threshold or when no descriptor is kept any more. The two
    // checks after the loop show that it was the second.
    while (regionPool().Used < regionPool().Threshold && kept().Count != 0) {
        ASSERT_EQ(StoRE_RegionAllocate(256, nullptr, 17, &p), QMV_OK);
        region.push_back(p);
    }
    EXPECT_LT(regionPool().Used, regionPool().Threshold) << "given back before the pool was short";
    EXPECT_EQ(kept().Count, 0u);
    testing::internal::CaptureStderr();
    for (p = nullptr; StoRE_RegionAllocate(256, nullptr, 17, &p) == QMV_OK; p = nullptr)
        region.push_back(p);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kovatest::occurrences(log, "QMV048014"), 1u) << "only the last request failed: " << log;
    EXPECT_EQ(kept().Count, 0u);

    // While the region pool is short, a free gives its descriptor back.
    ASSERT_EQ(StoRE_RegionDeallocate(region.back(), 0), QMV_OK);
    // Taken off the list as well, or the loop at the end would free this block twice.
    region.pop_back();
    // One block given back is not enough to bring the pool below its threshold, so it still counts
    // as short for the next free.
    ASSERT_GE(regionPool().Used, regionPool().Threshold);
    const uint32_t regionBlocks = regionPool().BlockCount;
    testing::internal::CaptureStderr();
    // No descriptor is kept at this point, so this allocation needs a new one from the region
    // pool, and its free must return that one there.
    p = take(40);
    EXPECT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept().Count, 0u);
    EXPECT_LE(regionPool().BlockCount, regionBlocks);
    for (void *r : region)
        ASSERT_EQ(StoRE_RegionDeallocate(r, 0), QMV_OK);
    EXPECT_EQ(pool().Used, 0u);
    EXPECT_EQ(item(STORE_STAT_ALLOCS), item(STORE_STAT_FREES));
}
