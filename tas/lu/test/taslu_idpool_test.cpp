// The id pools of region processes: each hands out its own ids from the lowest up, grows past its first
// size one id at a time, refuses a second reservation, ignores the release of an id never taken, and
// carries the application-server pool's header over a restart.
#include "tas/lu/taslu.h"

#include "base/procwords.h"
#include "sto/re/test/store_region.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

#include <gtest/gtest.h>

namespace taslu_idpool_test {

class TasLUIdPools : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        storetest::RegionStorageTest::SetUp();
        start();
        ASSERT_EQ(TasLU_InitIdPools(2), 0u);
    }
};

} // namespace taslu_idpool_test

using namespace taslu_idpool_test;

TEST_F(TasLUIdPools, EachPoolHandsOutItsOwnIdsFromTheLowestUp) {
    uint32_t id = 0;
    for (uint32_t want : {101u, 102u, 103u}) { // the third grows the pool beyond MaxServer
        ASSERT_EQ(TasLU_CreateUniqApplId(&id), 0u);
        EXPECT_EQ(id, want);
    }
    ASSERT_EQ(TasLU_ReserveUniqListenerId(10001), 0u); // the listener manager's
    ASSERT_EQ(TasLU_CreateUniqListenerId(&id), 0u);
    EXPECT_EQ(id, 10002u);
    for (uint32_t fixed : {1u, 2u, 4u, 5u, 6u})
        EXPECT_EQ(TasLU_ReserveUniqControlId(fixed), 0u) << fixed;
    EXPECT_EQ(TasLU_ReserveUniqControlId(2), TASLU_RC_NOT_RESERVED);
    ASSERT_EQ(TasLU_CreateUniqControlId(&id), 0u);
    EXPECT_EQ(id, 3u);
    TasLU_ReleaseUniqApplId(102);
    ASSERT_EQ(TasLU_CreateUniqApplId(&id), 0u);
    EXPECT_EQ(id, 102u);           // the freed id comes back first
    TasLU_ReleaseUniqApplId(5000); // never taken: nothing changes
    ASSERT_EQ(TasLU_CreateUniqApplId(&id), 0u);
    EXPECT_EQ(id, 104u);
    EXPECT_EQ(TasLU_ReserveUniqApplId(103), TASLU_RC_NOT_RESERVED);
}

TEST_F(TasLUIdPools, ThePoolOfControlIdsEndsAtItsLastId) {
    uint32_t id = 0;
    for (uint32_t i = 1; i <= 100; ++i)
        ASSERT_EQ(TasLU_CreateUniqControlId(&id), 0u) << i;
    EXPECT_EQ(id, 100u);
    EXPECT_EQ(TasLU_CreateUniqControlId(&id), TASLU_RC_NO_ID);
}

TEST_F(TasLUIdPools, ServerPoolHeaderIsSavedAndRestored) {
    uint32_t id = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(TasLU_CreateUniqApplId(&id), 0u);
    UniqIdPool saved = {};
    TasLU_GetApplIdPool(&saved);
    EXPECT_EQ(saved.PoolRangeStart, 101);
    EXPECT_EQ(saved.PoolRangeEnd, 20000);
    EXPECT_GE(saved.PoolSize, 3);
    TasLU_RecoverUniqIdPoolState(&saved);
    UniqIdPool again = {};
    TasLU_GetApplIdPool(&again);
    EXPECT_EQ(again.PoolRangeStart, saved.PoolRangeStart);
    EXPECT_EQ(again.PoolSize, saved.PoolSize);
    EXPECT_EQ(again.NextIndex, saved.NextIndex);
}

TEST_F(TasLUIdPools, TransactionApplicationIdIsTheRegionsIdAndTheServersId) {
    char saved[sizeof ConCO_RCAptr->Perm.RegionInstanceName];
    std::memcpy(saved, ConCO_RCAptr->Perm.RegionInstanceName, sizeof saved);
    const int32_t savedId = TasTA_MyTCA()->AppSrvId;
    std::strcpy(ConCO_RCAptr->Perm.RegionInstanceName, "REGIONA1261217053000");
    TasTA_MyTCA()->AppSrvId = 101;
    uint8_t id[TASLU_TRAN_APPLID_SIZE];
    std::memset(id, 0xFF, sizeof id);
    TasLU_BuildTranApplId(id);
    uint8_t want[TASLU_TRAN_APPLID_SIZE] = {'R', 'E', 'G', 'I', 'O', 'N', 'A', '1'};
    want[19] = 0x65;
    EXPECT_EQ(std::memcmp(id, want, sizeof id), 0);
    tran_applId_t handle = nullptr;
    TasLU_CreateTranApplId(&handle);
    EXPECT_NE(handle, nullptr);
    TasTA_MyTCA()->AppSrvId = savedId;
    std::memcpy(ConCO_RCAptr->Perm.RegionInstanceName, saved, sizeof saved);
}
