// Blocks kept from one task for the next: released as a release would (counted, checked, off the chain),
// taken back cleared by the next task's request of the same length, freed when a task leaves them untaken,
// given up to a request that needs their room, and gone with the process or with a dead occupant's area.
#include "sto/ta/stota.h"

#include "sto/ta/src/stota_local.h"
#include "sto/ta/test/stota_region.h"

#include <cstring>
#include <string>

using namespace stotatest;

namespace stota_kept_test {

StoTA_KeptList &kept() {
    return TasTA_TheTCA->Perm.StoTAKept;
}
void *take(uint32_t length, const char *tag = nullptr) {
    void *p = nullptr;
    EXPECT_EQ(StoTA_TakeKept(tag, length, &p, 14), QMV_OK) << length;
    return p;
}
bool onChain(const void *block) {
    for (const StoTA_PDB *p = mine().Chain; p != nullptr; p = p->Next)
        if (p->Block.get() == block) return true;
    return false;
}
// The free cells of the PDB pool, this thread's cached ones given back first.
uint32_t freePDBs() {
    StoRE_QCCacheFlush();
    uint32_t n = 0;
    for (void *cell = ConCO_RCAptr->StoRE.PDBPool->FreeList.get(); cell != nullptr && n < 100000; ++n)
        cell = reinterpret_cast<void *>(uintptr_t(*static_cast<uint32_t *>(cell)));
    return n;
}
std::string capturedFrom(void (*what)(void *), void *arg) {
    testing::internal::CaptureStderr();
    what(arg);
    return testing::internal::GetCapturedStderr();
}

} // namespace stota_kept_test

using namespace stota_kept_test;

TEST_F(TaskStorageTest, AKeptBlockIsTheNextTasksOfItsLengthClearedAndCountedAsAReleaseAndAnAllocation) {
    const uint32_t heap = heapInUse();
    char *eib = static_cast<char *>(take(100, "QMV14EIB"));
    ASSERT_NE(eib, nullptr);
    std::memset(eib + 8, 0x5A, 92);
    const uint32_t allocs = item(STOTA_STAT_ALLOCS), frees = item(STOTA_STAT_FREES);
    ASSERT_EQ(StoTA_KeepForNextTask(eib), QMV_OK);
    EXPECT_EQ(item(STOTA_STAT_FREES), frees + 1);
    EXPECT_EQ(mine().ChainCount, 0u) << "the task no longer has it";
    EXPECT_FALSE(onChain(eib));
    EXPECT_EQ(kept().Count, 1u);
    EXPECT_EQ(kept().First->State, STOTA_PDB_KEPT_NOW);
    StoTA_EnumCursor cursor{};
    cursor.Restart = 1;
    EXPECT_EQ(StoTA_DoEnumSearch("QMV14EIB", &cursor), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoTA_Deallocate(eib), STOTA_EINVALIDADDR) << "a kept block is nobody's to release";
    testing::internal::GetCapturedStderr();

    // The task's end leaves it kept; another length is a block of its own.
    StoTA_CollectGarbage(1, nullptr);
    EXPECT_EQ(kept().Count, 1u);
    EXPECT_EQ(kept().First->State, STOTA_PDB_KEPT);
    void *other = take(50);
    EXPECT_NE(other, static_cast<void *>(eib));
    EXPECT_EQ(kept().Count, 1u);

    char *again = static_cast<char *>(take(100, "QMV14EIB"));
    EXPECT_EQ(again, eib);
    EXPECT_EQ(kept().Count, 0u);
    EXPECT_TRUE(onChain(again));
    EXPECT_EQ(mine().Chain->State, STOTA_PDB_PRIVATE);
    EXPECT_EQ(mine().Chain->Owner, 14u);
    EXPECT_EQ(item(STOTA_STAT_ALLOCS), allocs + 2);
    EXPECT_EQ(std::memcmp(again, "QMV14EIB", 8), 0);
    for (int i = 8; i < 100; ++i)
        ASSERT_EQ(again[i], 0) << "byte " << i << " of the last task's";
    EXPECT_EQ(std::memcmp(again + 100, "QMV47EST", 8), 0);

    // Kept and left untaken by the next task: freed at that task's end.
    ASSERT_EQ(StoTA_KeepForNextTask(again), QMV_OK);
    ASSERT_EQ(StoTA_KeepForNextTask(other), QMV_OK);
    StoTA_CollectGarbage(1, nullptr);
    EXPECT_EQ(kept().Count, 2u);
    StoTA_CollectGarbage(1, nullptr);
    EXPECT_EQ(kept().Count, 0u);
    EXPECT_EQ(heapInUse(), heap);
    EXPECT_EQ(item(STOTA_STAT_FREES), frees + 3) << "counted once, when kept";
}

TEST_F(TaskStorageTest, WhatAReleaseWouldReportOrGiveBackIsNotKept) {
    const uint32_t heap = heapInUse();
    // An overwritten end tag: reported and left on the chain as by a release, then the collection's.
    char *p = static_cast<char *>(take(40));
    p[40] = 'X';
    std::string log = capturedFrom([](void *b) { EXPECT_EQ(StoTA_KeepForNextTask(b), STOTA_EOVERWRITE); }, p);
    EXPECT_NE(log.find("QMV047010"), std::string::npos) << log;
    EXPECT_TRUE(onChain(p));
    EXPECT_EQ(kept().Count, 0u);
    log = capturedFrom([](void *) { StoTA_CollectGarbage(1, nullptr); }, nullptr);
    EXPECT_NE(log.find("Garbage Size 48"), std::string::npos) << log;

    // While storage is short the block goes back, and storage is said to be available again.
    mine().ShortOnStorage = 1;
    log = capturedFrom([](void *b) { EXPECT_EQ(StoTA_KeepForNextTask(b), QMV_OK); }, take(40));
    EXPECT_NE(log.find("QMV047022"), std::string::npos) << log;
    EXPECT_EQ(mine().ShortOnStorage, 0u);
    EXPECT_EQ(kept().Count, 0u);

    // A shared block is released, an unknown address refused.
    void *shared = nullptr;
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 40, 0, 0, &shared, 1, 14), QMV_OK);
    EXPECT_EQ(StoTA_KeepForNextTask(shared), QMV_OK);
    EXPECT_EQ(kept().Count, 0u);
    int onStack = 0;
    log = capturedFrom([](void *b) { EXPECT_EQ(StoTA_KeepForNextTask(b), STOTA_EINVALIDADDR); }, &onStack);
    EXPECT_NE(log.find("QMV047021"), std::string::npos) << log;
    EXPECT_EQ(mine().ChainCount, 0u);
    EXPECT_EQ(heapInUse(), heap);
}

TEST_F(TaskStorageTest, KeptBlocksGiveWayToARequestForTheirRoomAndGoWithTheProcessOrItsArea) {
    const uint32_t heap = heapInUse();
    // Cells carved and free before the count.
    for (void *p : {take(8), take(16), take(24)})
        ASSERT_EQ(StoTA_Deallocate(p), QMV_OK);
    const uint32_t cells = freePDBs();
    // Half the pool kept: a request for more than the other half still gets its room.
    ASSERT_EQ(StoTA_KeepForNextTask(take(GETMAIN_POOL_SIZE / 2)), QMV_OK);
    void *big = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoTA_TaskPrivateAllocate(nullptr, GETMAIN_POOL_SIZE * 3 / 4, 0, 0, &big, 0, 14), QMV_OK);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "") << "no failed attempt reported";
    EXPECT_EQ(kept().Count, 0u);
    EXPECT_EQ(mine().ShortOnStorage, 0u);
    EXPECT_EQ(StoTA_Deallocate(big), QMV_OK);
    EXPECT_EQ(heapInUse(), heap);

    // The process's end gives back what it kept.
    ASSERT_EQ(StoTA_KeepForNextTask(take(64)), QMV_OK);
    StoTA_Terminate(1, &mine());
    EXPECT_EQ(kept().Count, 0u);
    EXPECT_FALSE(kept().First);
    EXPECT_EQ(freePDBs(), cells);

    // A process that died with blocks kept: the next occupant of its area gives their PDBs back.
    ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    ASSERT_EQ(StoTA_KeepForNextTask(take(64)), QMV_OK);
    ASSERT_EQ(StoTA_KeepForNextTask(take(32)), QMV_OK);
    SupPR_MutexTerminate(&mine().GetmainPoolHandle->Mutex);
    ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    EXPECT_EQ(kept().Count, 0u);
    EXPECT_EQ(freePDBs(), cells);
}
