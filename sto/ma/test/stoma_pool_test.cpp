// Storage pools: the region pool creates the region control area and the handle section, shared pools take
// the section's slots and give them back, addresses are checked against the whole pool, private pools live
// in the task control area, each pool's heap holds the space asked for; ending a pool removes its object.
#include "sto/ma/stoma.h"
#include "sto/ma/stoma_window.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "kon/co/conco_rca.h"
#include "sto/ma/src/stoma_heap.h"
#include "sup/os/supos_mutex.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"
#include "test/support/regionpool.h"

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t REGION_BASE = 0x70000000;
constexpr uint32_t TASKSH_BASE = 0x79c00000;

bool poolExists(int32_t pool) {
    const std::string path = "/dev/shm/KOVA_" + std::string(SupPR_GetNames(SUPPR_NAME_REGION)) + "_" +
                             std::to_string(pool) + "_POOL";
    return access(path.c_str(), F_OK) == 0;
}

class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u); }
    void TearDown() override {
        kovatest::removeRegionPools(region_.regionName().c_str());
        ConCO_RCAptr = nullptr;
    }
    PoolHandle *regionPool() { return StoMA_Init(STOMA_TYPE_KOVA_RUNTIME, 1, 1000, REGION_BASE, nullptr); }
    kovatest::TempRegion region_;
};

} // namespace

TEST_F(PoolTest, RegionPoolCarriesTheControlAreaAndTheHandleSection) {
    PoolHandle *region = regionPool();
    ASSERT_NE(region, STOMA_NULLPOOL);
    ASSERT_NE(region, STOMA_POOL_UNMAPPED);
    RCA *rca = reinterpret_cast<RCA *>(uintptr_t(REGION_BASE + 4));
    EXPECT_EQ(ConCO_RCAptr, rca);
    EXPECT_EQ(rca->Perm.SizeofRCA, 21620);
    EXPECT_EQ(std::memcmp(rca->StoMA.Signature, "QMV60MBP", 8), 0);
    EXPECT_EQ(region, &rca->StoMA.Slots[0]);
    EXPECT_EQ(region->InUse, 1u);
    EXPECT_EQ(region->Kind, STOMA_TYPE_KOVA_RUNTIME);
    EXPECT_EQ(region->Size, 1008u + 16 + 21632 + 64);
    EXPECT_EQ(region->Base.word(), REGION_BASE + 4);
    EXPECT_EQ(region->ShMemId, 31);
    EXPECT_EQ(SupOS_ShMemArray[31].Size, region->Size + 4);
    EXPECT_TRUE(poolExists(31));

    PoolHandle *taskShared = StoMA_Init(STOMA_TYPE_TASK_SHARED, 1, 100, TASKSH_BASE, nullptr);
    ASSERT_EQ(taskShared, &rca->StoMA.Slots[1]);
    EXPECT_EQ(taskShared->Size, 112u + 16 + 4380);
    EXPECT_EQ(taskShared->Base.word(), TASKSH_BASE);
    EXPECT_EQ(taskShared->ShMemId, 32);
    EXPECT_TRUE(StoMA_HandleValid(region));
    EXPECT_TRUE(StoMA_HandleValid(taskShared));

    StoMA_Term(taskShared);
    EXPECT_EQ(rca->StoMA.Slots[1].InUse, 0u);
    EXPECT_FALSE(StoMA_HandleValid(taskShared));
    EXPECT_FALSE(poolExists(32));
    StoMA_Term(region);
    EXPECT_EQ(ConCO_RCAptr, nullptr);
    EXPECT_FALSE(poolExists(31));
}

TEST_F(PoolTest, AddressCheckCoversTheWholePoolAndNothingMore) {
    PoolHandle *region = regionPool();
    ASSERT_NE(region, STOMA_NULLPOOL);
    char *base = static_cast<char *>(region->Base.get());
    const uint32_t size = region->Size;
    struct Case {
        const void *address;
        uint32_t length;
        int32_t inside;
    } cases[] = {
        {base, size, 1},
        {base + 2, 0, 0},
        {base, size + 1, 0},
        {base - 4, 4, 0},
        {base + size - 4, 4, 1},
        {base + size, 0, 1},
        {base + size, 4, 0},
        {base, 0xFFFFFFFFu, 0},
        // A native address beyond 4 GiB whose low word falls inside the pool is not in it.
        {base + (uintptr_t(1) << 32), 4, 0},
        {base + size - 4, 0xFFFFFFFFu, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StoMA_ChkAddr(c.address, c.length, region), c.inside)
            << static_cast<const char *>(c.address) - base << " + " << c.length;
    EXPECT_EQ(StoMA_ChkAddr(base, 4, STOMA_NULLPOOL), 0);
    StoMA_Term(region);
}

TEST_F(PoolTest, NoFreeSlotFailsAndRemovesThePoolItMade) {
    PoolHandle *region = regionPool();
    ASSERT_NE(region, STOMA_NULLPOOL);
    StoMA_RCA &section = ConCO_RCAptr->StoMA;
    section.Slots[1].InUse = section.Slots[2].InUse = 1;
    EXPECT_EQ(StoMA_Init(STOMA_TYPE_TASK_SHARED, 1, 100, TASKSH_BASE, nullptr), STOMA_NULLPOOL);
    EXPECT_FALSE(poolExists(32));
    EXPECT_EQ(SupOS_ShMemArray[32].MapHandle, -1);
    section.Slots[1].InUse = section.Slots[2].InUse = 0;
    StoMA_Term(region);
}

TEST_F(PoolTest, SharedPoolThatCannotBeMappedIsNotAHandle) {
    void *other = mmap(reinterpret_cast<void *>(uintptr_t(REGION_BASE)), 4096, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_NE(other, MAP_FAILED);
    EXPECT_EQ(regionPool(), STOMA_POOL_UNMAPPED);
    EXPECT_EQ(ConCO_RCAptr, nullptr);
    EXPECT_FALSE(poolExists(31));
    munmap(other, 4096);
    EXPECT_EQ(StoMA_Init(7, 1, 100, REGION_BASE, nullptr), STOMA_NULLPOOL); // no such kind
}

TEST_F(PoolTest, EndingASharedPoolTwiceAbendsTheTask) {
    PoolHandle *region = regionPool();
    ASSERT_NE(region, STOMA_NULLPOOL);
    PoolHandle *taskShared = StoMA_Init(STOMA_TYPE_TASK_SHARED, 1, 100, TASKSH_BASE, nullptr);
    ASSERT_NE(taskShared, STOMA_NULLPOOL);
    StoMA_Term(taskShared);
    volatile bool abended = false;
    TRY {
        StoMA_Term(taskShared);
    }
    CATCH(suppr_e_process_error) {
        abended = true;
    }
    ENDTRY
    EXPECT_TRUE(abended);
    StoMA_Term(region);
}

TEST_F(PoolTest, PrivatePoolLivesInTheTaskControlAreaInItsWindowBelow4GiB) {
    PoolHandle *region = regionPool(); // every region process has the region control area
    ASSERT_NE(region, STOMA_NULLPOOL);
    // Without a task control area there is no place for the handle.
    EXPECT_EQ(StoMA_Init(STOMA_TYPE_TASK_PRIVATE, 1, 100, 0, nullptr), STOMA_NULLPOOL);

    void *area =
        mmap(nullptr, sizeof(TCA), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    TasTA_TheTCA = static_cast<TCA *>(area);
    // Something else of the process at the window's start: the pool goes past it, never over it.
    void *const windowStart = reinterpret_cast<void *>(STOMA_PRIVATE_WINDOW_LOW);
    void *squatter = mmap(windowStart, 4096, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    struct Case {
        const char *process;
        uint32_t size;
        uint32_t poolSize;
    } cases[] = {{"kovaas", 100, 128}, {"kova", 307200, 1048576 + 16}};
    for (const Case &c : cases) {
        std::strcpy(ConCO_ProcessName, c.process);
        PoolHandle *pool = StoMA_Init(STOMA_TYPE_TASK_PRIVATE, 1, c.size, 0, nullptr);
        ASSERT_EQ(pool, &TasTA_TheTCA->Perm.PrivatePool) << c.process;
        EXPECT_EQ(pool->Size, c.poolSize) << c.process;
        EXPECT_EQ(pool->ShMemId, -1);
        EXPECT_GE(pool->Base.word(), STOMA_PRIVATE_WINDOW_LOW);
        EXPECT_LE(uint64_t(pool->Base.word()) + pool->Size, STOMA_PRIVATE_WINDOW_HIGH);
        if (squatter == windowStart) {
            EXPECT_NE(pool->Base.get(), windowStart);
        }
        EXPECT_TRUE(StoMA_HandleValid(pool));
        EXPECT_EQ(StoMA_ChkAddr(pool->Base.get(), pool->Size, pool), 1);
        static_cast<char *>(pool->Base.get())[pool->Size - 1] = 1; // the storage is there
        StoMA_Term(pool);
    }
    ConCO_ProcessName[0] = 0;
    TasTA_TheTCA = nullptr;
    munmap(area, sizeof(TCA));
    if (squatter != MAP_FAILED) munmap(squatter, 4096);
    StoMA_Term(region);
}

// The window holds about a hundred pools: a process that starts region after region in itself (a test
// program repeated) must not use it up, and what an ended pool held is still readable until the next one.
TEST_F(PoolTest, AnEndedPrivatePoolKeepsItsStorageUntilTheProcessMakesItsNext) {
    PoolHandle *region = regionPool();
    ASSERT_NE(region, STOMA_NULLPOOL);
    void *area =
        mmap(nullptr, sizeof(TCA), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    TasTA_TheTCA = static_cast<TCA *>(area);
    std::strcpy(ConCO_ProcessName, "kovaas");
    for (int i = 0; i < 300; ++i) {
        PoolHandle *pool = StoMA_Init(STOMA_TYPE_TASK_PRIVATE, 1, 4 << 20, 0, nullptr);
        ASSERT_EQ(pool, &TasTA_TheTCA->Perm.PrivatePool) << "pool " << i;
        volatile char *last = static_cast<char *>(pool->Base.get()) + pool->Size - 1;
        EXPECT_EQ(*last, 0) << "a new pool's storage is zeroed";
        *last = 1;
        StoMA_Term(pool);
        ASSERT_EQ(*last, 1);
    }
    ConCO_ProcessName[0] = 0;
    TasTA_TheTCA = nullptr;
    munmap(area, sizeof(TCA));
    StoMA_Term(region);
}

// A process that frees the task control areas of other processes after they ended ends their private pools
// (their handles' mutexes are chained and go with the area), and only theirs: another process's pool lies
// at the window addresses where this process's own pool lies too, in that process.
TEST_F(PoolTest, AReapingProcessEndsTheEndedProcesssPrivatePoolAndKeepsItsOwnStorage) {
    PoolHandle *region = regionPool();
    ASSERT_NE(region, STOMA_NULLPOOL);
    auto *areas = static_cast<TCA *>(mmap(nullptr, 2 * sizeof(TCA), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(static_cast<void *>(areas), MAP_FAILED);
    TCA *const own = &areas[0], *const ended = &areas[1];
    TasTA_TheTCA = own;
    std::strcpy(ConCO_ProcessName, "kovaam");
    PoolHandle *pool = StoMA_Init(STOMA_TYPE_TASK_PRIVATE, 1, 4096, 0, nullptr);
    ASSERT_EQ(pool, &own->Perm.PrivatePool);
    PoolHandle *theirs = &ended->Perm.PrivatePool;
    struct Case {
        int32_t type;
        bool endsIt;
    } cases[] = {{SUPPR_PROCESSTYPE_APPSERV, false}, {SUPPR_PROCESSTYPE_APPMAN, true},
                 {SUPPR_PROCESSTYPE_LOGDMN, true},   {SUPPR_PROCESSTYPE_RECMAN, true},
                 {SUPPR_PROCESSTYPE_LM, true},       {SUPPR_PROCESSTYPE_MAIN, false}};
    for (const Case &c : cases) {
        // As the ended process made it: a copy of the same window, its mutex chained.
        std::memcpy(static_cast<void *>(theirs), pool, sizeof *pool);
        std::memset(static_cast<void *>(&theirs->Mutex), 0, sizeof theirs->Mutex);
        SupPR_MutexInit(&theirs->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV6002M");
        own->ProcessType = c.type;
        EXPECT_EQ(StoMA_HandleValid(theirs), c.endsIt ? 1 : 0) << c.type;
        if (c.endsIt) {
            StoMA_Term(theirs);
            EXPECT_EQ(SUPPR_MUTEX_TYPE_VALUE(&theirs->Mutex), 0u) << c.type << ": its mutex left the chain";
        } else {
            SupPR_MutexTerminate(&theirs->Mutex);
        }
        EXPECT_EQ(msync(pool->Base.get(), pool->Size, MS_ASYNC), 0)
            << c.type << ": this process's pool is mapped";
    }
    own->ProcessType = 0;
    StoMA_Term(pool);
    ConCO_ProcessName[0] = 0;
    TasTA_TheTCA = nullptr;
    munmap(areas, 2 * sizeof(TCA));
    StoMA_Term(region);
}

TEST_F(PoolTest, EachPoolsHeapHoldsTheSpaceAskedFor) {
    // The region pool's heap holds the size asked for (rounded up to 16); the task-shared pool's 64 bytes
    // less.
    PoolHandle *region = StoMA_Init(STOMA_TYPE_KOVA_RUNTIME, 1, 1000, REGION_BASE, nullptr);
    ASSERT_NE(region, STOMA_NULLPOOL);
    PoolHandle *taskShared = StoMA_Init(STOMA_TYPE_TASK_SHARED, 1, 1000, TASKSH_BASE, nullptr);
    ASSERT_NE(taskShared, STOMA_NULLPOOL);
    struct Case {
        PoolHandle *pool;
        uint32_t space;
    } cases[] = {{region, 1008}, {taskShared, 1008 - 64}};
    for (const Case &c : cases) {
        const StoMA_HeapHeader *heap = c.pool->Heap;
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(heap->Root.Size, c.space);
        EXPECT_EQ(heap->Kind, c.pool->Kind);
        EXPECT_EQ(StoMA_ChkAddr(reinterpret_cast<void *>(uintptr_t(heap->UpperBound) - 4), 4, c.pool), 1);
        // The space is there to be had in one block, and comes back.
        uint32_t n = c.space - 8;
        void *p = StoMA_Alloc(c.pool, &n);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x33, n);
        uint32_t one = 1;
        EXPECT_EQ(StoMA_Alloc(c.pool, &one), nullptr);
        StoMA_Free(c.pool, p, n);
        EXPECT_EQ(heap->Root.Size, c.space);
    }
    StoMA_Term(taskShared);
    StoMA_Term(region);
}

namespace stoma_pool_test {

struct DumpRecord {
    uint16_t id;
    const void *data;
    uint32_t length;
};
std::vector<DumpRecord> dumped;
uint32_t failAfter = 0; // the write of this many records fails; 0 none
uint32_t recordWrite(uint16_t id, const void *data, uint32_t length) {
    dumped.push_back({id, data, length});
    return failAfter != 0 && dumped.size() >= failAfter ? 0x1A200001u : 0;
}

} // namespace stoma_pool_test

TEST_F(PoolTest, TheDumpWritesTheSectionHeadAndEverySlot) {
    using namespace stoma_pool_test;
    PoolHandle *region = regionPool();
    ASSERT_NE(region, STOMA_NULLPOOL);
    StoMA_DumpWrite = recordWrite;
    StoMA_RCA &section = ConCO_RCAptr->StoMA;
    struct Case {
        int32_t part;
        uint32_t failAt;
        uint32_t rc;
        std::vector<uint16_t> ids;
    } cases[] = {
        {0, 0, 0, {3440, 3441, 3441, 3441}},
        {0, 2, 0x1A200001u, {3440, 3441}},
        {1, 0, 0, {3441}},
        {2, 0, 0x1A200003u, {}},
    };
    for (const Case &c : cases) {
        dumped.clear();
        failAfter = c.failAt;
        EXPECT_EQ(StoMA_Dump(c.part), c.rc) << c.part;
        std::vector<uint16_t> ids;
        for (const DumpRecord &r : dumped)
            ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids) << c.part;
    }
    dumped.clear();
    failAfter = 0;
    StoMA_Dump(0);
    ASSERT_EQ(dumped.size(), 4u);
    EXPECT_EQ(dumped[0].data, &section);
    EXPECT_EQ(dumped[0].length, 68u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dumped[1 + i].data, &section.Slots[i]);
        EXPECT_EQ(dumped[1 + i].length, 88u);
    }
    StoMA_DumpWrite = InfDU_Write;
    StoMA_Term(region);
}
