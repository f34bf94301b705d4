// Task storage tests' task: a started region (its storage as in region storage's tests) with a region
// definition record, this process's task control area and its task storage set up; the tear-down ends the
// task storage before the region goes.
#pragma once

#include "sto/ma/src/stoma_heap.h"
#include "sto/re/test/store_region.h"
#include "sto/ta/stota.h"

namespace stotatest {

constexpr uint32_t GETMAIN_POOL_SIZE = 65536;

// Puts a region definition record in region storage for the processes of the region to read.
inline void publishDefinition() {
    void *p = nullptr;
    if (StoRE_RegionAllocate(sizeof(RegRE_IEntry), nullptr, 9, &p) != 0) return;
    RegRE_IEntry *def = static_cast<RegRE_IEntry *>(p);
    *def = storetest::smallDefinition();
    def->MaxTaskPrivatePool = GETMAIN_POOL_SIZE;
    ConCO_RCAptr->Perm.RegionRecord = def;
}

inline StoTA_TCA &mine() {
    return TasTA_TheTCA->Perm.StoTA;
}
inline StoTA_RCA &regionSection() {
    return ConCO_RCAptr->StoTA;
}
// A task storage statistics item's value.
inline uint32_t item(uint32_t index) {
    return regionSection().Stats[index].Value;
}
// The bytes of this process's GETMAIN heap in use.
inline uint32_t heapInUse() {
    return mine().GetmainPoolHandle->Heap->BytesInUse;
}

// Ends this process's task storage and the region section's mutexes, before the region goes.
inline void endTaskStorage() {
    if (TasTA_TheTCA != nullptr && mine().GetmainPoolHandle) StoTA_Terminate(1, &mine());
    if (ConCO_RCAptr != nullptr) {
        StoTA_RCA &r = regionSection();
        if (r.StatsMutex.Type != 0) SupPR_MutexTerminate(&r.StatsMutex);
        if (r.SharedMutex.Type != 0) SupPR_MutexTerminate(&r.SharedMutex);
    }
}

class TaskStorageTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        publishDefinition();
        ASSERT_NE(storetest::buildTask(1, SUPPR_PROCESSTYPE_MAIN, false), nullptr);
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    }
    void TearDown() override {
        endTaskStorage();
        RegionStorageTest::TearDown();
    }
};

} // namespace stotatest
