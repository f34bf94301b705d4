// Shared task storage across real processes: a block that task B obtained with the shared flag is released
// by task C of another process; B's PDB is then freed (off the shared list, still on B's chain), B's own
// release is refused and its task end discards the PDB without looking at the block.
#include "sto/ta/stota.h"

#include "sto/ta/test/stota_region.h"

#include <cstring>

using namespace stotatest;
using namespace storetest;

namespace stota_process_test {

struct Mailbox {
    RegionAddr Block; // B: its shared block
    RegionAddr PDB;   // B: the block's PDB
    uint32_t Obtained;
    uint32_t Released; // C: its release's return code + 1
    uint32_t Step;     // B: 1 its PDB checked
};

Mailbox *mailbox(const std::vector<std::string> &args) {
    return fromArg<Mailbox>(args.at(0));
}

// A region process's task with its task storage.
bool joinWithTaskStorage(int32_t id) {
    return joinRegion(id) && buildTask(id, SUPPR_PROCESSTYPE_APPSERV, false) != nullptr &&
           StoTA_Initialise() == QMV_OK;
}

} // namespace stota_process_test

using namespace stota_process_test;

// B: obtains a shared block; once C released it, checks its PDB and ends its task.
KOVATEST_CHILD(obtainShared) {
    if (!joinWithTaskStorage(2)) return 10;
    Mailbox *box = mailbox(args);
    void *p = nullptr;
    KOVATEST_CHILD_CHECK(StoTA_TaskPrivateAllocate("QMV17SH", 64, 1, 0x11, &p, 1, 17) == QMV_OK);
    box->Block = p;
    box->PDB = mine().Chain.get();
    setWord(&box->Obtained, 1);
    KOVATEST_CHILD_CHECK(awaitWord(&box->Released, 1));
    KOVATEST_CHILD_CHECK(box->Released == QMV_OK + 1);
    StoTA_PDB *pdb = mine().Chain;
    KOVATEST_CHILD_CHECK(pdb == box->PDB.get() && mine().ChainCount == 1);
    KOVATEST_CHILD_CHECK(pdb->State == STOTA_PDB_SHARED_FREED);
    KOVATEST_CHILD_CHECK(regionSection().Shared.get() == nullptr);
    testing::internal::CaptureStderr();
    KOVATEST_CHILD_CHECK(StoTA_Deallocate(p) == STOTA_EINVALIDADDR);
    testing::internal::GetCapturedStderr();
    StoTA_CollectGarbage(1, nullptr);
    KOVATEST_CHILD_CHECK(mine().ChainCount == 0);
    StoRE_QCCacheFlush(); // the PDB went back through this thread's cell cache
    KOVATEST_CHILD_CHECK(ConCO_RCAptr->StoRE.PDBPool->FreeList.get() == pdb);
    setWord(&box->Step, 1);
    StoTA_Terminate(1, &mine());
    leaveTask();
    return 0;
}

// C: releases B's shared block, which is no block of its own task.
KOVATEST_CHILD(releaseShared) {
    if (!joinWithTaskStorage(3)) return 10;
    Mailbox *box = mailbox(args);
    KOVATEST_CHILD_CHECK(awaitWord(&box->Obtained, 1));
    char *p = static_cast<char *>(box->Block.get());
    KOVATEST_CHILD_CHECK(std::memcmp(p, "QMV17SH", 7) == 0 && p[63] == 0x11);
    KOVATEST_CHILD_CHECK(std::memcmp(p + 64, "QMV47EST", 8) == 0);
    const uint32_t rc = StoTA_Deallocate(p);
    setWord(&box->Released, rc + 1);
    KOVATEST_CHILD_CHECK(mine().ChainCount == 0);
    StoTA_Terminate(1, &mine());
    leaveTask();
    return rc == QMV_OK ? 0 : 11;
}

TEST_F(TaskStorageTest, ASharedBlockObtainedInBAndReleasedInCLeavesBsPDBFreed) {
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Mailbox), nullptr, 99, &p), QMV_OK);
    Mailbox *box = static_cast<Mailbox *>(p);
    const uint32_t used = ConCO_RCAptr->StoRE.TaskShPool.Used;
    const pid_t b = kovatest::spawnChild("obtainShared", {addressArg(box)});
    const pid_t c = kovatest::spawnChild("releaseShared", {addressArg(box)});
    EXPECT_EQ(kovatest::waitChild(c), 0);
    EXPECT_EQ(kovatest::waitChild(b), 0);
    EXPECT_EQ(box->Step, 1u);
    EXPECT_EQ(ConCO_RCAptr->StoRE.TaskShPool.Used, used);
    EXPECT_EQ(regionSection().Stats[STOTA_STAT_FREES].Value, 1u);
    EXPECT_EQ(regionSection().Stats[STOTA_STAT_PROCESSES].Value, 1u) << "only this process is left";
}
