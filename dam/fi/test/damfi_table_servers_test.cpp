// Two application servers on a real table of the private cluster: a server killed after the backend
// opened the file for it, before file control finished the open, loses the open to the next server within
// a slice; the application manager's clean-ups then take the dead server's FRTEs off the chains and give
// back its blocks of the backend, and the successor's handle goes on reading.
#include "dam/fi/test/damfi_table_region.h"

#include <chrono>
#include <csignal>

using namespace fctest;

namespace damfi_table_servers_test {

enum : uint32_t { STEP_OPENED = 1 };

struct Words {
    uint32_t Step;
    RegionPtr<TCA> Server;
};

Words *words = nullptr;

// The backend's open, then the server stays inside the switch until it is killed.
uint32_t openAndStay(const char *fileServer, const char *baseName, const char *indexName, int32_t consistency,
                     int32_t isolation, int32_t empty, int32_t prePages, int32_t protection,
                     int32_t errorIsolation, int32_t opForce, void *ientry, void **master,
                     DamFS_FileInfo *info) {
    const uint32_t rc =
        DamDB_GetHandleByName(fileServer, baseName, indexName, consistency, isolation, empty, prePages,
                              protection, errorIsolation, opForce, ientry, master, info);
    if (rc == 0 && std::strncmp(static_cast<RegFI_IEntry *>(ientry)->Key, "FILT", 4) == 0) {
        storetest::setWord(&words->Step, STEP_OPENED);
        for (int i = 0; i < 60000; ++i)
            usleep(1000);
    }
    return rc;
}

// Server 102 over the relational backend: reads FILU (an FRTE and a backend block of its own stay), then
// reads FILT, whose open never returns.
KOVATEST_CHILD(tableOpener) {
    words = storetest::fromArg<Words>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer(102));
    static TasLU_SwitchTable staying = *relationalSwitch();
    staying.GetHandleByName = openAndStay;
    FSSwitchTable = &staying;
    words->Server = TasTA_TheTCA;
    char area[64];
    KOVATEST_CHILD_CHECK(readInto("FILU", key(1), area) == QMV_OK);
    readInto("FILT", key(2), area);
    return 1;
}

class DamFITableServers : public TableFileControl {
  protected:
    // The backend blocks of server appSrvId on every file's chain.
    static int blocksOf(int32_t appSrvId) {
        int n = 0;
        for (DamDB_MasterBlock *m = DamDB_TheAnchor()->MasterChainHead; m != nullptr; m = m->NextMasterPtr)
            for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr; a = a->NextASFPtr)
                n += a->ServerId == appSrvId ? 1 : 0;
        return n;
    }
};

TEST_F(DamFITableServers, AServerKilledInsideItsOpenLosesItToTheNextAndTheCleanUpsFreeOnlyItsOwn) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Words), "QMV21TST", 21, &block), QMV_OK);
    std::memset(block, 0, sizeof(Words));
    Words *w = static_cast<Words *>(block);
    const pid_t child = kovatest::spawnChild("tableOpener", {storetest::addressArg(w)});
    if (!storetest::awaitWord(&w->Step, STEP_OPENED, std::chrono::seconds(60))) kill(child, SIGKILL);
    ASSERT_EQ(w->Step, STEP_OPENED) << "the other server is inside its open";
    RegFI_IEntry *e = file("FILT");
    EXPECT_EQ(e->OpeningAppSrv, 102u);
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_GE(blocksOf(102), 2) << "the backend opened both names for the other server";
    kill(child, SIGKILL);
    EXPECT_EQ(kovatest::waitChild(child), 128 + SIGKILL);

    const auto start = std::chrono::steady_clock::now();
    std::string got;
    EXPECT_EQ(readKey("FILT", key(1), &got), QMV_OK) << resp();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << "within one slice";
    EXPECT_EQ(got, record(1));
    EXPECT_EQ(e->OpeningAppSrv, 0u);
    EXPECT_EQ(e->OpenInRegion, 1u);

    RegFI_IEntry *u = file("FILU");
    EXPECT_EQ(u->FRTECount, 1u) << "the dead server's FRTE";
    DamFI_CleanUpServer(102);
    EXPECT_EQ(u->FRTECount, 0u);
    EXPECT_EQ(e->FRTECount, 1u) << "this server's own FRTE stays";
    const int mine = blocksOf(101);
    EXPECT_EQ(DamDB_CleanUpProcess(w->Server.get()), 0u);
    EXPECT_EQ(blocksOf(102), 0) << "the dead server's blocks are given back";
    EXPECT_EQ(blocksOf(101), mine);
    EXPECT_EQ(readKey("FILT", key(3), &got), QMV_OK) << "the successor's handle goes on";
    EXPECT_EQ(got, record(3));
    ASSERT_EQ(syncpoint(), QMV_OK);
}

} // namespace damfi_table_servers_test
