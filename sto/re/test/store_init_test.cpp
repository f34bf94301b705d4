// Storage manager start-up and shutdown: bad parameters, unmappable pools and a stale pool name another user
// holds halt the region without leaving pools behind, other processes open the pools through the section,
// shutdown removes both pools, and a full start-up builds the region control area, the hash tables and the
// pool-descriptor quickcells from fresh objects.
#include "sto/re/store.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/test/store_region.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/test/other_user.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace storetest;

namespace {

// Shared memory objects appear as files under /dev/shm on Linux. The test asks for existence
// alone, so it also sees an object that another user owns and this one may not open.
bool poolExists(int32_t pool) {
    const std::string path = "/dev/shm/KOVA_" + std::string(SupPR_GetNames(SUPPR_NAME_REGION)) + "_" +
                             std::to_string(pool) + "_POOL";
    return access(path.c_str(), F_OK) == 0;
}

// A child process sets up its own region names before it can build pool names. On failure it
// leaves at once with 120, a code the child tests do not use for their own steps.
void joinNames() {
    if (SupPR_InitNames(nullptr) != 0) _exit(120);
}

class StartupTest : public RegionStorageTest {
  protected:
    // Both pools as start-up leaves them for other processes: the handles in the section.
    void makePools() {
        // The result is compared with two special handles, because a pool can fail to be made or
        // be made and then not mapped. Neither may reach the section.
        PoolHandle *region = StoMA_Init(STOMA_TYPE_KOVA_RUNTIME, 1, 262144, ConCO_RegionPoolBase, nullptr);
        ASSERT_NE(region, STOMA_NULLPOOL);
        ASSERT_NE(region, STOMA_POOL_UNMAPPED);
        PoolHandle *taskShared =
            StoMA_Init(STOMA_TYPE_TASK_SHARED, 1, 65536, ConCO_TaskSharedPoolBase, nullptr);
        ASSERT_NE(taskShared, STOMA_NULLPOOL);
        ASSERT_NE(taskShared, STOMA_POOL_UNMAPPED);
        StoRE_RCA &s = ConCO_RCAptr->StoRE;
        // Signature and handles are what another process needs to find here: the child that opens
        // the pools checks the first and reaches the task-shared pool through the second.
        std::memcpy(s.Signature, "QMV48RCA", 8);
        s.RegionPool.PoolHandle = region;
        s.TaskShPool.PoolHandle = taskShared;
    }
};

} // namespace

TEST_F(StartupTest, BadParametersHaltTheRegionBeforeAnyPoolExists) {
    // Each case spoils one field of an otherwise good definition, so the halt text names the check
    // that caught it. For 32769 buckets the next power of two would be 65536, which no longer fits
    // in 16 bits.
    struct Case {
        std::function<void(RegRE_IEntry &)> change;
        const char *text;
    } cases[] = {
        {[](RegRE_IEntry &d) { d.RegionPoolThreshold = 0; }, "Bad Region Pool startup parameters"},
        {[](RegRE_IEntry &d) { d.RegionPoolThreshold = 100; }, "Bad Region Pool startup parameters"},
        {[](RegRE_IEntry &d) { d.MaxRegionPool = 0; }, "Bad Region Pool startup parameters"},
        {[](RegRE_IEntry &d) { d.TaskShPoolThreshold = 0; }, "Bad Task Shared Pool startup parameters"},
        {[](RegRE_IEntry &d) { d.TaskShPoolThreshold = 100; }, "Bad Task Shared Pool startup parameters"},
        {[](RegRE_IEntry &d) { d.MaxTSHPool = 0; }, "Bad Task Shared Pool startup parameters"},
        // Bucket counts are 16-bit fields: doubling stops at 32,768.
        {[](RegRE_IEntry &d) { d.TaskSHNumBuckets = 32769; }, "Bad Task Shared Pool startup parameters"},
        {[](RegRE_IEntry &d) { d.LoadDataNumBuckets = 0xFFFFFFFFu; }, "Bad Region Pool startup parameters"},
        {[](RegRE_IEntry &d) { d.MaxRegionPool = 0xFFFFF000u; }, "Unable to acquire Region Pool memory"},
    };
    for (const Case &c : cases) {
        RegRE_IEntry def = smallDefinition();
        c.change(def);
        int32_t id = -1;
        // The id starts at -1 and each start-up halts, so no pool with the number 31 may exist
        // afterwards, whichever check stopped it.
        expectHalt([&] { StoRE_Initialise(&def, &id); }, c.text);
        EXPECT_FALSE(poolExists(31));
    }
    RegRE_IEntry def = smallDefinition();
    expectHalt([&] { StoRE_Initialise(&def, nullptr); }, "No pointer ref for shared id");
}

TEST_F(StartupTest, PoolThatCannotBeMappedHaltsTheRegionAndLeavesNoPool) {
    struct Case {
        uint32_t occupied;
        const char *text;
    } cases[] = {
        {ConCO_RegionPoolBase, "Unable to attach Region Pool shared memory"},
        {ConCO_TaskSharedPoolBase, "Unable to attach Task Shared Pool memory"},
    };
    for (const Case &c : cases) {
        void *at = reinterpret_cast<void *>(uintptr_t(c.occupied));
        // One page at the pool's fixed address is enough to block the mapping. MAP_FIXED_NOREPLACE
        // makes mmap fail where something is mapped already, so the test cannot overwrite a
        // mapping of its own process.
        void *other = mmap(at, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(other, at);
        RegRE_IEntry def = smallDefinition();
        int32_t id = -1;
        expectHalt([&] { StoRE_Initialise(&def, &id); }, c.text);
        // The page is released before the next case, because the task-shared case must get past
        // the region pool to reach its own failure.
        munmap(other, 4096);
        EXPECT_FALSE(poolExists(31)) << c.text;
        // In the second case the region pool was already made when the other mapping failed, so
        // the halt has to take back both.
        EXPECT_FALSE(poolExists(32)) << c.text;
    }
}

TEST_F(StartupTest, StalePoolNameOfAnotherUserHaltsTheStart) {
    // Root is needed to create the object as one user and start the region as another. The halt
    // code 666 reaches the parent as 666 % 256 = 154, since an exit status keeps eight bits.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as other users";
    const std::string name = "/KOVA_" + std::string(SupPR_GetNames(SUPPR_NAME_REGION)) + "_31_POOL";
    ASSERT_TRUE(
        otheruser::asNobody([&] { return shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) >= 0; }));
    // The region runs as a user who is not root (root could remove the name); its halt says whose the name
    // is.
    EXPECT_EXIT(
        {
            if (setresgid(0, 0, 0) != 0 || setresuid(65533, 65533, 65533) != 0) _exit(120);
            RegRE_IEntry def = smallDefinition();
            int32_t id = -1;
            StoRE_Initialise(&def, &id);
        },
        ::testing::ExitedWithCode(666 % 256), "KOVA_.*_31_POOL cannot be removed.*nobody \\(65534\\)");
    EXPECT_TRUE(poolExists(31)); // still the other user's, never used
    // The test itself still runs as root and can remove the other user's object, which would
    // otherwise disturb later starts under the same name.
    shm_unlink(name.c_str());
}

KOVATEST_CHILD(openPools) {
    joinNames();
    int32_t error = 0;
    const uint32_t rc = StoRE_OpenPools(RCA_ADDRESS, 31, TASKSH_ADDRESS, &error);
    // When the second pool cannot be opened, the first must not stay attached: slot 31 has to be
    // back at -1 along with the error code.
    if (args.at(0) == "missing") return rc == STORE_EATTACH && SupOS_ShMemArray[31].MapHandle == -1 ? 0 : 10;
    if (rc != 0) return 11;
    if (ConCO_RCAptr != RCA_ADDRESS || std::memcmp(ConCO_RCAptr->StoRE.Signature, "QMV48RCA", 8) != 0)
        return 12;
    // The text was written by the parent through its own mapping, so reading it here shows that
    // both processes share the same memory and not just the same address.
    if (args.at(0) == "marked" && std::strcmp(static_cast<char *>(TASKSH_ADDRESS) + 5000, "task-shared") != 0)
        return 13;
    return 0;
}

TEST_F(StartupTest, OtherProcessesOpenBothPoolsThroughTheSection) {
    makePools();
    std::strcpy(static_cast<char *>(TASKSH_ADDRESS) + 5000, "task-shared");
    EXPECT_EQ(kovatest::runChild("openPools", {"marked"}), 0);
    // The handle is kept aside because the section is about to lose it, and the pool can be ended
    // only through it.
    PoolHandle *taskShared = ConCO_RCAptr->StoRE.TaskShPool.PoolHandle;
    ConCO_RCAptr->StoRE.TaskShPool.PoolHandle = nullptr;
    EXPECT_EQ(kovatest::runChild("openPools", {"missing"}), 0);
    StoMA_Term(taskShared);
    // The region pool goes last: the section that holds its handle lies inside it and is gone once
    // the pool is ended.
    StoMA_Term(ConCO_RCAptr->StoRE.RegionPool.PoolHandle);
}

TEST_F(StartupTest, ShutdownEndsBothPoolsAndRemovesThem) {
    makePools();
    // The helper makes bare pools without locks, so the test sets up the mutexes and the condition
    // that a full start-up would have left for shutdown.
    for (SupPR_Mutex *m :
         {&ConCO_RCAptr->StoRE.RegionPool.Mutex, &ConCO_RCAptr->StoRE.TaskShPool.Mutex,
          &ConCO_RCAptr->StoRE.TaskShPool.WaitMutex, &ConCO_RCAptr->StoRE.TaskShPool.FirstWaiterMutex,
          &ConCO_RCAptr->StoRE.LoadDataMutex, &ConCO_RCAptr->StoRE.PurgeMutex})
        SupPR_MutexInit(m, SUPPR_MUTEXTYPE_CRUCIAL, "QMV4800M");
    SupPR_CondInit(&ConCO_RCAptr->StoRE.TaskShPool.WaitCond);
    StoRE_Terminate();
    // The section pointer has to be cleared as well, since the memory it pointed to is no longer
    // mapped.
    EXPECT_EQ(ConCO_RCAptr, nullptr);
    EXPECT_FALSE(poolExists(31));
    EXPECT_FALSE(poolExists(32));
    EXPECT_EQ(SupOS_ShMemArray[31].MapHandle, -1);
    EXPECT_EQ(SupOS_ShMemArray[32].MapHandle, -1);
}

TEST_F(StartupTest, ShutdownWithoutPoolsHaltsTheRegion) {
    expectHalt([] { StoRE_Terminate(); }, "No Region Pool set up");
    makePools();
    PoolHandle *taskShared = ConCO_RCAptr->StoRE.TaskShPool.PoolHandle;
    // With the region pool present and the other handle cleared, shutdown passes its first check
    // and stops at the second. The pools stay and are ended by hand below.
    ConCO_RCAptr->StoRE.TaskShPool.PoolHandle = nullptr;
    expectHalt([] { StoRE_Terminate(); }, "No Task Shared Pool set up");
    StoMA_Term(taskShared);
    StoMA_Term(ConCO_RCAptr->StoRE.RegionPool.PoolHandle);
}

// The whole start-up and shutdown of a region in one process, its standard error in args[0]; a second
// process opens the pools in between.
KOVATEST_CHILD(startAndStop) {
    joinNames();
    // Standard error goes to a file so that the parent can print the child's messages when the
    // return code is not 0.
    if (std::freopen(args.at(0).c_str(), "w", stderr) == nullptr) return 10;
    RegRE_IEntry def = smallDefinition();
    // The number of buckets is doubled up to a power of two: 513 becomes 1024, and the modulus is
    // one less, 1023.
    def.TaskSHNumBuckets = 513;
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
    const RCA *rca = ConCO_RCAptr;
    if (memKey != 31 || rca != RCA_ADDRESS) return 11;
    if (std::memcmp(rca->Perm.Signature, "QMV10RCA", 8) != 0 || rca->Perm.SizeofRCA != 21620) return 12;
    const StoRE_RCA &s = rca->StoRE;
    if (std::memcmp(s.Signature, "QMV48RCA", 8) != 0) return 13;
    if (s.TaskShPool.NumBuckets != 1024 || s.TaskShPool.BucketModulus != 1023 || s.LoadDataNumBuckets != 512)
        return 14;
    // The threshold is 90 percent of the pool, rounded down: 262144 * 0.9 = 235929.6 gives 235929.
    // The statistics must carry the same two numbers as the pool.
    if (s.RegionPool.Threshold != 235929 || s.RegionPool.Stats[0].Value != 262144 ||
        s.RegionPool.Stats[1].Value != 235929 || s.TaskShPool.Stats[1].Kind != 0x0008000A)
        return 15;
    // The stale objects planted before were removed: the task-shared pool's head is zero behind its size.
    const char *head = static_cast<const char *>(TASKSH_ADDRESS);
    for (int i = 4; i < 4380; ++i)
        if (head[i] != 0) return 16;
    // The hash tables lie in the region pool, zeroed.
    PoolHandle *region = s.RegionPool.PoolHandle;
    const StoRE_HashBucket *taskShTable = s.TaskShPool.HashTable, *loadTable = s.LoadDataHashTable;
    // A bucket takes 8 bytes, so the tables span 8192 and 4096 bytes. The whole span is checked,
    // not just the first address.
    if (!StoMA_ChkAddr(taskShTable, 1024 * 8, region) || !StoMA_ChkAddr(loadTable, 512 * 8, region))
        return 19;
    // One loop serves both tables; the test for i < 512 keeps it from reading past the end of the
    // shorter one.
    for (int i = 0; i < 1024; ++i)
        if (taskShTable[i].First || taskShTable[i].Count != 0 || (i < 512 && loadTable[i].Count != 0))
            return 20;
    // The pool-descriptor quickcells: two servers give 12 cells of 36 bytes, growing by 6.
    const StoRE_QCPool *pdb = s.PDBPool;
    // The stride is 8 bytes more than the cell, 44 against 36, so stepping from cell to cell must
    // use the stride.
    if (pdb == nullptr || std::memcmp(pdb->Tag, "QMV48PDB", 8) != 0 || pdb->Initial != 12 ||
        pdb->Growth != 6 || pdb->CellSize != 36 || pdb->Stride != 44 || pdb->Segments != 1 ||
        pdb->Newest->Cells != 12)
        return 21;
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    int tagged = 0;
    // The cursor is kept between calls, so each search goes on after the last match and the loop
    // ends when no further block has the tag.
    while (StoRE_DoEnumSearch("QMV48PDB", &cursor) != nullptr)
        ++tagged;
    // A block count of two also shows that the hash tables, though they lie in the region pool,
    // are not counted as blocks of it.
    if (tagged != 2 || s.RegionPool.BlockCount != 2) return 22; // the pool's header and its segment
    void *cell = nullptr;
    if (StoRE_QCGetCell(s.PDBPool, nullptr, nullptr, &cell) != 0 || cell == nullptr) return 23;
    StoRE_QCFreeCell(s.PDBPool, nullptr, nullptr, cell);
    // The second process must open the pools while this one still runs, as the shutdown that
    // follows removes them.
    if (kovatest::runChild("openPools", {"unmarked"}) != 0) return 17;
    StoRE_Terminate();
    return ConCO_RCAptr == nullptr ? 0 : 18;
}

TEST_F(StartupTest, StartupBuildsTheControlAreaFromFreshPoolsAndShutdownRemovesThem) {
    // Stale objects of a crashed region, larger than the new pools and full of old data.
    for (int32_t pool : {31, 32}) {
        void *userArea = nullptr;
        // One megabyte is more than either new pool, 262144 and 65536 bytes, so an object that was
        // reused would show by its size and its old bytes.
        ASSERT_EQ(SupOS_SharedMemCreate(1 << 20, nullptr, &userArea, pool, nullptr, nullptr), 0u);
        std::memset(userArea, 0x5A, 1 << 20);
        SupOS_SharedMemDestroy(pool, nullptr);
    }
    const std::string log = region_.dataPath() + "/startup.err";
    const int rc = kovatest::runChild("startAndStop", {log});
    EXPECT_FALSE(poolExists(31));
    EXPECT_FALSE(poolExists(32));
    // The result is checked after the pools, and the child's log is added so that a failing step
    // can be found by its code and its messages.
    EXPECT_EQ(rc, 0) << kovatest::readFile(log);
}
