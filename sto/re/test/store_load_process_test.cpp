// One table loaded by two application servers at once: A reads the image (and waits inside the read for
// task-shared storage the test holds), B finds the copy being read, retries and gets the same load point;
// each server's task end gives its use back.
#include "sto/re/test/store_load.h"

#include <atomic>

using namespace loadtest;

namespace store_load_process_test {

struct Words {
    uint32_t ALoaded, BBusy, BLoaded, Go, ADone, BDone;
    uint32_t APoint, BPoint, ASize, BSize, ARc, BRc;
};
std::atomic_ref<uint32_t> at(uint32_t &w) {
    return std::atomic_ref<uint32_t>(w);
}

// Loads TABLE1 as server appSrvId, retrying while it is busy (counted), then gives it back at task end once
// the parent says so.
int loadAndEnd(Words *w, int32_t appSrvId, bool first) {
    if (dctest::joinStore(appSrvId, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    void *point = nullptr;
    uint32_t size = 0, rc;
    while ((rc = StoRE_LoadProg("TABLE1", 2, 0, &point, nullptr, &size)) == STORE_EBUSY) {
        if (!first) at(w->BBusy).fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    at(first ? w->ARc : w->BRc).store(rc);
    at(first ? w->APoint : w->BPoint).store(uint32_t(reinterpret_cast<uintptr_t>(point)));
    at(first ? w->ASize : w->BSize).store(size);
    at(first ? w->ALoaded : w->BLoaded).store(1);
    if (!dctest::awaitStep(w->Go, 1)) return 11;
    KOVATEST_CHILD_CHECK(StoRE_CollectGarbage() == QMV_OK);
    KOVATEST_CHILD_CHECK(!TasTA_TheTCA->Perm.StoRE.ProgUseHead && TasTA_TheTCA->Perm.StoRE.ProgUseCount == 0);
    at(first ? w->ADone : w->BDone).store(1);
    return 0;
}

KOVATEST_CHILD(store_loadA) {
    return loadAndEnd(storetest::fromArg<Words>(args.at(0)), 2, true);
}
KOVATEST_CHILD(store_loadB) {
    return loadAndEnd(storetest::fromArg<Words>(args.at(0)), 3, false);
}

class LoadProcesses : public dctest::StoreTest {};

TEST_F(LoadProcesses, TwoServersShareOneCopyAndTaskEndGivesBothUsesBack) {
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING; // task-shared allocations may wait
    const std::string path = writeImage(region_.regionDir(), "table1.tbl", 3000);
    ASSERT_EQ(installProgram("TABLE1", TABLE, path), QMV_OK);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Words), nullptr, 99, &block), QMV_OK);
    Words *w = static_cast<Words *>(block);

    // Fill the task-shared pool so that A's read has to wait for room.
    std::vector<void *> filler;
    for (void *p = nullptr; StoRE_TaskSharedAllocate(1024, nullptr, &p, 0, 99) == QMV_OK; p = nullptr)
        filler.push_back(p);
    ASSERT_GE(filler.size(), 8u);

    const pid_t a = kovatest::spawnChild("store_loadA", {storetest::addressArg(w)});
    const bool aWaits = storetest::awaitWord(&section().TaskShPool.FirstWaiter, 1);
    StoRE_LDB *ldb = copyOf("TABLE1");
    const pid_t b = aWaits ? kovatest::spawnChild("store_loadB", {storetest::addressArg(w)}) : -1;
    const bool bBusy = aWaits && storetest::awaitWord(&w->BBusy, 1);
    for (size_t i = 0; i < 6; ++i)
        StoRE_TaskSHFree(filler[i]);
    const bool loaded = storetest::awaitWord(&w->ALoaded, 1) && storetest::awaitWord(&w->BLoaded, 1);
    EXPECT_TRUE(aWaits);
    ASSERT_NE(ldb, nullptr);
    EXPECT_TRUE(bBusy) << "B found the copy being read";
    EXPECT_TRUE(loaded);

    EXPECT_EQ(w->ARc, QMV_OK);
    EXPECT_EQ(w->BRc, QMV_OK);
    EXPECT_NE(w->APoint, 0u);
    EXPECT_EQ(w->APoint, w->BPoint);
    EXPECT_EQ(w->ASize, 3000u);
    EXPECT_EQ(w->BSize, 3000u);
    const uint8_t *image = reinterpret_cast<const uint8_t *>(uintptr_t(w->APoint));
    EXPECT_EQ(image[2999], 2999 % 251);
    EXPECT_EQ(ldb->Loading, 0u);
    EXPECT_EQ(ldb->UseCount, 2u);
    EXPECT_EQ(program("TABLE1")->LoadCount, 2u);
    EXPECT_EQ(program("TABLE1")->UseStats.Value, 2u);

    storetest::setWord(&w->Go, 1);
    EXPECT_EQ(kovatest::waitChild(a), 0);
    if (b > 0) {
        EXPECT_EQ(kovatest::waitChild(b), 0);
    }
    EXPECT_EQ(ldb->UseCount, 0u);
    EXPECT_EQ(program("TABLE1")->LoadCount, 0u);
    EXPECT_EQ(copyOf("TABLE1"), ldb) << "the copy stays cached for the purge";
    for (size_t i = 6; i < filler.size(); ++i)
        StoRE_TaskSHFree(filler[i]);
    StoRE_PurgeProgs(0);
    EXPECT_EQ(copyOf("TABLE1"), nullptr);
}

} // namespace store_load_process_test
