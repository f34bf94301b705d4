// Task storage of one task: blocks framed by their end tag and described by PDBs on the task's chain, the
// refused releases with their messages, the overwritten end tag kept until task end, enumeration by tag,
// the shortage and recovery messages, resizing, shared blocks and orphans, and the set-up and end of a
// process's task storage.
#include "sto/ta/stota.h"

#include "inf/st/infst.h"
#include "sto/ma/src/stoma_heap.h"
#include "sto/ta/src/stota_local.h"
#include "sto/ta/test/stota_region.h"
#include "sup/er/super.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace stotatest;

namespace stota_test {

// A refused request is reported but does not stop the test, and the caller then gets null. The
// owner is 17, which the tests look for in the PDB.
void *obtain(uint32_t length, const char *tag = nullptr, int32_t shared = 0) {
    void *p = nullptr;
    EXPECT_EQ(StoTA_TaskPrivateAllocate(tag, length, 0, 0, &p, shared, 17), QMV_OK) << length;
    return p;
}
// Searches the calling task's chain only. Null therefore means that the block was released or, for
// a shared one, that it is no longer this task's; an orphan has to be looked for in sharedList().
StoTA_PDB *pdbOf(const void *block) {
    for (StoTA_PDB *p = mine().Chain; p != nullptr; p = p->Next)
        if (p->Block.get() == block) return p;
    return nullptr;
}
// The region's shared blocks, those of living tasks and orphans alike. The limit of 100 ends the
// walk even if a damaged list runs in a circle.
std::vector<StoTA_PDB *> sharedList() {
    std::vector<StoTA_PDB *> list;
    for (StoTA_PDB *p = regionSection().Shared; p != nullptr && list.size() < 100; p = p->SharedNext)
        list.push_back(p);
    return list;
}
bool has(const std::string &log, const char *what) {
    return log.find(what) != std::string::npos;
}

} // namespace stota_test

using namespace stota_test;

TEST_F(TaskStorageTest, SetUpGivesTheProcessAPoolAndTheRegionItsSection) {
    const PoolHandle *pool = mine().GetmainPoolHandle;
    // Fatal, because the lines below read through the pointer.
    ASSERT_EQ(pool, &TasTA_TheTCA->Perm.PrivatePool);
    EXPECT_EQ(pool->Kind, uint32_t(STOMA_TYPE_TASK_PRIVATE));
    // The pool is 16 bytes larger than the region definition asks for: 65536 + 16 = 65552.
    EXPECT_EQ(pool->Size, GETMAIN_POOL_SIZE + 16);
    EXPECT_GE(pool->Base.word(), 0x80000000u);
    EXPECT_EQ(std::memcmp(mine().Tag, "QMV47TCA", 8), 0);
    EXPECT_EQ(std::memcmp(regionSection().Tag, "QMV47RCA", 8), 0);
    EXPECT_EQ(regionSection().Initialised, 1u);
    const uint32_t kinds[STOTA_STATS_ITEMS] = {0x90000, 0x90001, 0x90002, 0x90003, 0x90004, 0x90005};
    for (uint32_t i = 0; i < STOTA_STATS_ITEMS; ++i) {
        EXPECT_EQ(regionSection().Stats[i].Kind, kinds[i]);
        // The labels are 0x1000 apart, from 0x2CCA6000 for item 0 to 0x2CCAB000 for item 5.
        EXPECT_EQ(regionSection().Stats[i].Label, 0x2CCA6000u + (i << 12));
        EXPECT_EQ(regionSection().Stats[i].Keep, i == STOTA_STAT_PROCESSES ? 1u : 0u);
    }
    EXPECT_EQ(item(STOTA_STAT_PROCESSES), 1u);
    // A second process's set-up counts it; its end takes it off again.
    StoTA_Terminate(1, &mine());
    EXPECT_EQ(item(STOTA_STAT_PROCESSES), 0u);
    // The cleared handle is what tells endTaskStorage() that there is nothing left to end, so a
    // test may terminate task storage itself.
    EXPECT_FALSE(mine().GetmainPoolHandle);
    ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    EXPECT_EQ(item(STOTA_STAT_PROCESSES), 1u);
}

TEST_F(TaskStorageTest, ABlockIsTheLengthAskedForThenTheEndTag) {
    // A length of 0 is a valid request whose block is nothing but its end tag. The other rows
    // cover a single filled byte, a tag together with a fill, and neither of the two.
    struct Case {
        uint32_t length;
        const char *tag;
        int32_t initialise;
    } cases[] = {{0, nullptr, 0}, {1, nullptr, 1}, {100, "QMV17BL", 1}, {100, nullptr, 0}};
    const uint32_t heap = heapInUse();
    for (const Case &c : cases) {
        void *p = nullptr;
        ASSERT_EQ(StoTA_TaskPrivateAllocate(c.tag, c.length, c.initialise, 0x5A, &p, 0, 17), QMV_OK);
        const char *bytes = static_cast<const char *>(p);
        // The end tag follows the requested length without any alignment: for length 1 it lies in
        // bytes 1 to 8.
        EXPECT_EQ(std::memcmp(bytes + c.length, "QMV47EST", 8), 0) << c.length;
        const StoTA_PDB *pdb = pdbOf(p);
        ASSERT_NE(pdb, nullptr);
        EXPECT_EQ(mine().Chain.get(), pdb) << "newest first";
        EXPECT_EQ(std::memcmp(pdb->Tag, "QMV47GMP", 8), 0);
        EXPECT_EQ(pdb->State, STOTA_PDB_PRIVATE);
        // The PDB's size includes the 8 bytes of the end tag, so a request for 100 is recorded as
        // 108 and one for 0 as 8.
        EXPECT_EQ(pdb->Size, c.length + 8);
        EXPECT_EQ(pdb->Owner, 17u);
        EXPECT_TRUE(StoMA_ChkAddr(p, pdb->Size, mine().GetmainPoolHandle));
        // A tag takes the first 8 bytes of the block and the fill must not overwrite it, so the
        // fill is looked for from byte 8 on.
        const uint32_t from = c.tag ? 8 : 0;
        if (c.tag) {
            EXPECT_EQ(std::memcmp(bytes, c.tag, 7), 0);
        }
        // Without the initialise flag nothing is promised about the content, and the loop checks
        // no byte.
        for (uint32_t i = from; c.initialise && i < c.length; ++i)
            ASSERT_EQ(bytes[i], 0x5A) << c.length << " byte " << i;
    }
    EXPECT_EQ(mine().ChainCount, 4u);
    EXPECT_EQ(item(STOTA_STAT_ALLOCS), 4u);
    // Each release takes the newest PDB off the chain, which is what brings the loop to its end.
    while (mine().Chain) {
        void *block = mine().Chain->Block;
        EXPECT_EQ(StoTA_Deallocate(block), QMV_OK);
    }
    EXPECT_EQ(mine().ChainCount, 0u);
    EXPECT_EQ(item(STOTA_STAT_FREES), 4u);
    EXPECT_EQ(heapInUse(), heap);
}

// Servers count without the statistics mutex: counts from several threads, while interval collections
// reset the item, all arrive once, in a collection or in the item.
TEST_F(TaskStorageTest, CountsOfManyThreadsAreNeitherLostNorTwiceReportedAcrossIntervalResets) {
    StoRE_StatsItem &allocs = regionSection().Stats[STOTA_STAT_ALLOCS];
    // Whatever the item already holds is reported by the first collection too, so it belongs to
    // the expected sum.
    const uint32_t before = allocs.Value;
    constexpr uint32_t kThreads = 4, kCounts = 50000;
    std::atomic<uint32_t> done{0};
    std::vector<std::thread> counters;
    for (uint32_t t = 0; t < kThreads; ++t)
        counters.emplace_back([&] {
            for (uint32_t i = 0; i < kCounts; ++i)
                StoTA_Count(STOTA_STAT_ALLOCS, 1);
            // Raised only after the thread's last count, so once the loop below sees all the
            // threads done, no count is still to come.
            done.fetch_add(1);
        });
    uint64_t reported = 0;
    InfST_Item record{};
    // Collects without a pause, to make as many resets as possible fall between the counts of the
    // running threads.
    while (done.load() < kThreads) {
        StoTA_GetStat(&allocs, &record, INFST_OUTPUTTYPE_INTERVAL);
        reported += record.Value;
    }
    for (std::thread &t : counters)
        t.join();
    // Picks up what was counted after the loop's last collection, or everything if the threads
    // were done before the loop began.
    StoTA_GetStat(&allocs, &record, INFST_OUTPUTTYPE_INTERVAL);
    reported += record.Value;
    // 4 threads of 50000 counts make 200000. A count lost in a reset would leave the sum short,
    // and one both reported and kept in the item would make it too large.
    EXPECT_EQ(reported, uint64_t(before) + kThreads * kCounts);
    EXPECT_EQ(allocs.Value, 0u);
    // A requested collection reads without resetting.
    StoTA_Count(STOTA_STAT_ALLOCS, 3);
    StoTA_GetStat(&allocs, &record, INFST_OUTPUTTYPE_REQUESTED);
    EXPECT_EQ(record.Value, 3u);
    EXPECT_EQ(allocs.Value, 3u);
}

TEST_F(TaskStorageTest, RefusedRequestsLeaveEverythingAsItWas) {
    // Not null at first, so the check below shows that a refused request clears the caller's
    // pointer. With its 8-byte end tag a length of 0xFFFFFFF8 comes to exactly 2^32, which 32 bits
    // would hold as 0, a request any pool could meet.
    void *p = reinterpret_cast<void *>(1);
    // A length whose block passes 32 bits, and one larger than the pool.
    EXPECT_EQ(StoTA_TaskPrivateAllocate(nullptr, 0xFFFFFFF8u, 0, 0, &p, 0, 17), STOTA_ENOSTORAGE);
    EXPECT_EQ(p, nullptr);
    testing::internal::CaptureStderr();
    // 200000 bytes fit in 32 bits but not in the pool of 65536, so this request is refused by the
    // pool itself and marks the task short on storage.
    EXPECT_EQ(StoTA_TaskPrivateAllocate(nullptr, 200000, 0, 0, &p, 0, 17), STOTA_ENOSTORAGE);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "QMV047020")) << log;
    EXPECT_EQ(mine().ShortOnStorage, 1u);
    // Both refusals are counted, including the one for the length alone.
    EXPECT_EQ(item(STOTA_STAT_FAILED), 2u);
    EXPECT_EQ(mine().ChainCount, 0u);

    // The next successful release says that storage is available again, once.
    void *a = obtain(10), *b = obtain(10);
    testing::internal::CaptureStderr();
    // The first release finds the shortage flag set, reports and clears it; the second finds it
    // clear and reports nothing.
    EXPECT_EQ(StoTA_Deallocate(a), QMV_OK);
    EXPECT_EQ(StoTA_Deallocate(b), QMV_OK);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "QMV047022")) << log;
    // The first and the last occurrence are at the same place, so the message was written once.
    EXPECT_EQ(log.find("QMV047022"), log.rfind("QMV047022")) << log;
    EXPECT_EQ(mine().ShortOnStorage, 0u);

    // Released twice, never obtained, null: unknown addresses.
    int onStack = 0;
    // Three kinds of address that no PDB describes: one already released, one on the stack and
    // null. Each is reported, counted as refused and changes nothing else.
    for (void *bad : {a, static_cast<void *>(&onStack), static_cast<void *>(nullptr)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(StoTA_Deallocate(bad), STOTA_EINVALIDADDR);
        log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(log, "QMV047021")) << log;
    }
    EXPECT_EQ(item(STOTA_STAT_REFUSED), 3u);
}

TEST_F(TaskStorageTest, AnOverwrittenEndTagKeepsTheBlockUntilTaskEnd) {
    const uint32_t heap = heapInUse();
    char *p = static_cast<char *>(obtain(40));
    // The end tag lies in bytes 40 to 47, so this damages its first byte. The recorded size of 40
    // + 8 = 48 is the one both messages show.
    p[40] = 'X'; // one byte past the length
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoTA_Deallocate(p), STOTA_EOVERWRITE);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "QMV047010")) << log;
    EXPECT_TRUE(has(log, "Current PDB Size 48")) << log;
    EXPECT_EQ(pdbOf(p)->Block.get(), p);
    EXPECT_EQ(mine().ChainCount, 1u);
    EXPECT_EQ(item(STOTA_STAT_REFUSED), 1u);

    testing::internal::CaptureStderr();
    // Task end does not leave the damaged block behind: it reports it, frees it and takes its PDB
    // off the chain.
    StoTA_CollectGarbage(1, nullptr);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "QMV047016")) << log;
    EXPECT_TRUE(has(log, "Garbage Size 48")) << log;
    EXPECT_EQ(mine().ChainCount, 0u);
    EXPECT_FALSE(mine().Chain);
    EXPECT_EQ(heapInUse(), heap);
    // The damaged tag is counted as refused a second time by the collection, while the block
    // counts as freed just once.
    EXPECT_EQ(item(STOTA_STAT_REFUSED), 2u);
    EXPECT_EQ(item(STOTA_STAT_FREES), 1u);
}

// The two tags share their first six characters, so a search that compared only the shorter tag's
// length would also return the QMV17AB block.
TEST_F(TaskStorageTest, EnumerationFindsTheTasksBlocksOfATagNewestFirst) {
    void *a = obtain(16, "QMV17A");
    obtain(16, "QMV17AB");
    void *c = obtain(16, "QMV17A");
    obtain(16);
    StoTA_EnumCursor cursor{};
    // Starts the search at the newest block. It is set once: the calls in the loop go on from the
    // block found last, and null ends the loop.
    cursor.Restart = 1;
    std::vector<void *> found;
    while (void *p = StoTA_DoEnumSearch("QMV17A", &cursor))
        found.push_back(p);
    EXPECT_EQ(found, std::vector<void *>({c, a}));
    // A cursor that has reached the end stays there until Restart is set again.
    EXPECT_EQ(StoTA_DoEnumSearch("QMV17A", &cursor), nullptr);
    cursor.Restart = 1;
    EXPECT_NE(StoTA_DoEnumSearch("QMV17AB", &cursor), nullptr);
    EXPECT_EQ(StoTA_DoEnumSearch("QMV17AB", &cursor), nullptr);
}

TEST_F(TaskStorageTest, AResizeKeepsTheContentAndMovesTheEndTag) {
    char *p = static_cast<char *>(obtain(32, "QMV17RS"));
    // Fills everything between the 8-byte tag and the end tag, bytes 8 to 31, so that a copy cut
    // short would show.
    std::memset(p + 8, 0x42, 24);
    obtain(32); // in the way
    void *moved = p;
    ASSERT_EQ(StoTA_Reallocate(&moved, 3000), QMV_OK);
    const char *bytes = static_cast<const char *>(moved);
    EXPECT_EQ(std::memcmp(bytes, "QMV17RS", 7), 0);
    // The last byte of the old content. What follows it up to the new end tag is not checked, as
    // the caller has not yet written there.
    EXPECT_EQ(bytes[31], 0x42);
    EXPECT_EQ(std::memcmp(bytes + 3000, "QMV47EST", 8), 0);
    EXPECT_EQ(pdbOf(moved)->Size, 3008u);
    void *none = nullptr;
    void *shared = obtain(32, nullptr, 1);
    // A length of 0 is refused by a code of its own and does not act as a release: the block is
    // used again below.
    EXPECT_EQ(StoTA_Reallocate(&moved, 0), STOTA_EINVALIDLEN);
    EXPECT_EQ(StoTA_Reallocate(nullptr, 10), STOTA_EINVALIDADDR);
    EXPECT_EQ(StoTA_Reallocate(&none, 10), STOTA_EINVALIDADDR);
    EXPECT_EQ(StoTA_Reallocate(&shared, 10), STOTA_EINVALIDADDR) << "shared blocks are not the pool's";
    void *big = moved;
    // 1 << 20 is 1048576 bytes, far more than the pool. A failed resize leaves both the caller's
    // pointer and the old block as they were, so the block can still be released.
    EXPECT_EQ(StoTA_Reallocate(&big, 1u << 20), STOTA_ENOSTORAGE);
    EXPECT_EQ(big, moved);
    EXPECT_EQ(StoTA_Deallocate(moved), QMV_OK);
    EXPECT_EQ(StoTA_Deallocate(shared), QMV_OK);
}

TEST_F(TaskStorageTest, ASharedBlockOutlivesItsTaskAsAnOrphan) {
    StoRE_TaskShPoolDesc &taskShared = ConCO_RCAptr->StoRE.TaskShPool;
    const uint32_t used = taskShared.Used;
    // Released by its owner: gone from both chains.
    void *p = obtain(100, "QMV17SH", 1);
    StoTA_PDB *pdb = pdbOf(p);
    ASSERT_NE(pdb, nullptr);
    EXPECT_EQ(pdb->State, STOTA_PDB_SHARED);
    // 100 bytes and the end tag make 108, and the task-shared pool counts 8 more for the block,
    // 116 in all.
    EXPECT_EQ(taskShared.Used - used, 108u + 8u) << "a task-shared block of length + 8";
    // A living task's shared block is on two lists at once: pdbOf() found this PDB on the task's
    // chain, and here the same PDB is on the region's.
    EXPECT_EQ(sharedList(), std::vector<StoTA_PDB *>({pdb}));
    EXPECT_EQ(StoTA_Deallocate(p), QMV_OK);
    EXPECT_TRUE(sharedList().empty());
    EXPECT_EQ(taskShared.Used, used);

    // Left at task end: an orphan on the shared list, released later by any task.
    void *q = obtain(100, nullptr, 1);
    // Taken before the collection, since pdbOf() no longer finds the PDB once the task's chain is
    // emptied. The PDB itself stays in use for as long as the orphan does.
    StoTA_PDB *orphan = pdbOf(q);
    StoTA_CollectGarbage(1, nullptr);
    EXPECT_EQ(mine().ChainCount, 0u);
    EXPECT_EQ(orphan->State, STOTA_PDB_SHARED_ORPHAN);
    EXPECT_EQ(sharedList(), std::vector<StoTA_PDB *>({orphan}));
    EXPECT_EQ(std::memcmp(static_cast<char *>(q) + 100, "QMV47EST", 8), 0) << "still allocated";
    // The task's chain is empty by now, so the release can find the block only through the shared
    // list.
    EXPECT_EQ(StoTA_Deallocate(q), QMV_OK);
    EXPECT_TRUE(sharedList().empty());
    EXPECT_EQ(taskShared.Used, used);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoTA_Deallocate(q), STOTA_EINVALIDADDR);
    testing::internal::GetCapturedStderr();
}

// Stands in for a process that died: its chain is left in the task control area, and the next
// set-up there has to deal with one private and one shared block.
TEST_F(TaskStorageTest, ALeftoverChainIsDroppedAtSetUpAndThePDBsGoBack) {
    obtain(10);
    obtain(20, nullptr, 1);
    StoRE_QCPool *pdbs = ConCO_RCAptr->StoRE.PDBPool;
    // A process that ended without its task storage's end: the next occupant finds its chain.
    StoTA_PDB *left = mine().Chain;
    // The chain is newest first, so left is the PDB of the shared block. Both are noted before the
    // set-up empties the chain.
    const uint16_t count = mine().ChainCount;
    // Only the pool's mutex is ended, because the set-up builds the pool again in the same task
    // control area. The chain is left as it is, which a call of StoTA_Terminate would not do.
    SupPR_MutexTerminate(&mine().GetmainPoolHandle->Mutex);
    ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    EXPECT_EQ(mine().ChainCount, 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::memcmp(left, "QMV47GMP", 8), 0) << "the shared one stays as an orphan";
    EXPECT_EQ(sharedList().size(), 1u);
    StoRE_QCCacheFlush(); // PDBs go back through this thread's cell cache
    EXPECT_NE(pdbs->FreeList.get(), nullptr);
    // The orphan belongs to no task any more, yet the new occupant can release it like any other.
    EXPECT_EQ(StoTA_Deallocate(left->Block), QMV_OK);
}

// With no task control area the calls answer with a return code. An area that is there but has no
// pool makes them abend, as the next test shows.
TEST_F(TaskStorageTest, AProcessWithoutATaskControlAreaHasNoTaskStorage) {
    TCA *task = TasTA_TheTCA;
    TasTA_TheTCA = nullptr;
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(StoTA_TaskPrivateAllocate(nullptr, 10, 0, 0, &p, 0, 17), STOTA_ENOSTORAGE);
    EXPECT_EQ(p, nullptr);
    // Any address that is not null will do, as there is no chain to look it up on.
    void *q = task;
    EXPECT_EQ(StoTA_Reallocate(&q, 10), STOTA_EINVALIDADDR);
    EXPECT_EQ(StoTA_Deallocate(q), STOTA_EINVALIDADDR);
    // Put back before the test ends, since the tear-down reaches the task's storage through this
    // pointer. The checks above are not fatal, so this line is reached even when one fails.
    TasTA_TheTCA = task;
}

TEST_F(TaskStorageTest, WithoutAGetmainPoolTheTaskAbends) {
    StoTA_Terminate(1, &mine());
    void *p = nullptr;
    EXPECT_TRUE(kovatest::abends([&] { StoTA_TaskPrivateAllocate(nullptr, 10, 0, 0, &p, 0, 17); }));
    // With a pool a stack address would be refused as unknown. Here the task abends, so the
    // missing pool is noticed before the address is judged.
    EXPECT_TRUE(kovatest::abends([&] { StoTA_Deallocate(&p); }));
    EXPECT_TRUE(kovatest::abends([&] { StoTA_Reallocate(&p, 10); }));
    EXPECT_TRUE(kovatest::abends([&] { StoTA_Terminate(1, &mine()); }));
    // Task storage can be set up again after the abends.
    ASSERT_EQ(StoTA_Initialise(), QMV_OK);
}

// A command's block for its scope: released at the scope's end and by an abend's unwinding, once when freed
// early, not at all when handed on.
TEST_F(TaskStorageTest, AScopedBlockIsReleasedOnceWhenItsScopeEnds) {
    const uint32_t heap = heapInUse();
    void *seen = nullptr;
    {
        // Not QMV_OK at first, so the check below passes only if the constructor stored its
        // answer.
        uint32_t rc = 1;
        StoTA_Block block(64, 17, &rc);
        ASSERT_EQ(rc, QMV_OK);
        // Kept as an address to search the chain for; the block is not read after its scope has
        // ended.
        seen = block.get();
        EXPECT_NE(pdbOf(seen), nullptr);
    }
    EXPECT_EQ(pdbOf(seen), nullptr);
    EXPECT_TRUE(kovatest::abends([&] {
        uint32_t rc = 1;
        StoTA_Block block(64, 17, &rc);
        seen = block.get();
        SUPER_ABEND_TASK("block.get() == nullptr", 17, 1, "An abend with the block taken");
    }));
    EXPECT_EQ(pdbOf(seen), nullptr);
    {
        uint32_t rc = 1;
        StoTA_Block block(64, 17, &rc);
        EXPECT_EQ(block.free(), QMV_OK);
        // A second StoTA_Deallocate of the same address would be refused as unknown. The holder
        // forgets the block at its first free, so this call and the destructor have nothing to
        // release.
        EXPECT_EQ(block.free(), QMV_OK); // nothing held any more
    }
    void *kept = nullptr;
    {
        uint32_t rc = 1;
        StoTA_Block block(64, 17, &rc);
        // After release() the block is the caller's: the destructor leaves it on the chain, and
        // the test has to free it itself.
        kept = block.release();
    }
    EXPECT_NE(pdbOf(kept), nullptr);
    EXPECT_EQ(StoTA_Deallocate(kept), QMV_OK);
    // The heap is back where it began, so none of the four blocks was left behind, whether its
    // scope ended, abended, freed it early or handed it on.
    EXPECT_EQ(heapInUse(), heap);
}
