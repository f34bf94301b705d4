// Two application servers on a real table of the private cluster: a READ UPDATE of one holds the record
// against the other's until its syncpoint; a server killed after the backend opened the file for it,
// before file control finished the open, loses the open to the next server within a slice, and the
// application manager's clean-ups then take the dead server's FRTEs off the chains and give back its
// blocks of the backend while the successor's handle goes on reading.
#include "dam/fi/test/damfi_table_region.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace fctest;

namespace damfi_table_servers_test {

enum : uint32_t { STEP_OPENED = 1, STEP_HELD = 2, STEP_RELEASE = 3, STEP_SYNCED = 4, STEP_END = 5 };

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

// Server 102 over the relational backend: READ UPDATE of FILT's record 1, held until the parent says
// release, then its syncpoint.
KOVATEST_CHILD(tableHolder) {
    words = storetest::fromArg<Words>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer(102));
    FSSwitchTable = relationalSwitch();
    std::unique_ptr<PincaOptions> o(new PincaOptions{});
    o->Function = KOVA_FN_READ;
    o->OutputConversion = PinCA_StrOut;
    std::strncpy(o->Values.FILE.Str, "FILT", 8);
    char area[64];
    std::string rid = key(1);
    o->Values.INTO.Ptr = area;
    o->Values.RIDFLD.Ptr = rid.data();
    o->OpMask = 1u | 1u << DAMFI_OPT_INTO | 1u << DAMFI_OPT_RIDFLD | 1u << DAMFI_OPT_UPDATE;
    KOVATEST_CHILD_CHECK(DamFI_Read(o.get()) == QMV_OK);
    storetest::setWord(&words->Step, STEP_HELD);
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&words->Step, STEP_RELEASE, std::chrono::seconds(60)));
    PincaOptions syncpoint = {};
    KOVATEST_CHILD_CHECK(TasLU_Syncpoint(&syncpoint) == QMV_OK);
    storetest::setWord(&words->Step, STEP_SYNCED);
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&words->Step, STEP_END, std::chrono::seconds(60)));
    return 0;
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
    // Starts child as the other server with words of its own in region storage (*w) and waits up to 60 s
    // for it to reach step; a child that does not is killed.
    static void spawnUntil(const char *child, uint32_t step, Words **w, pid_t *pid) {
        void *block = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(Words), "QMV21TST", 21, &block), QMV_OK);
        std::memset(block, 0, sizeof(Words));
        *w = static_cast<Words *>(block);
        *pid = kovatest::spawnChild(child, {storetest::addressArg(*w)});
        if (!storetest::awaitWord(&(*w)->Step, step, std::chrono::seconds(60))) kill(*pid, SIGKILL);
    }
};

TEST_F(DamFITableServers, AReadUpdateOfAnotherServerWaitsForTheHoldersSyncpoint) {
    Words *w = nullptr;
    pid_t child = 0;
    spawnUntil("tableHolder", STEP_HELD, &w, &child);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Step, STEP_HELD) << "the other server holds record 1";
    EXPECT_EQ(file("FILT")->FRTECount, 1u) << "its FRTE";
    std::atomic<bool> released{false};
    std::thread release([w, &released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // while this server waits
        released = true;
        storetest::setWord(&w->Step, STEP_RELEASE);
    });
    std::string got;
    const uint32_t rc = readKey("FILT", key(1), &got, true);
    const bool afterRelease = released.load();
    release.join();
    EXPECT_EQ(rc, QMV_OK) << resp();
    EXPECT_TRUE(afterRelease) << "the read waited for the other server's unit of work";
    EXPECT_EQ(got, record(1));
    ASSERT_TRUE(storetest::awaitWord(&w->Step, STEP_SYNCED));
    EXPECT_EQ(file("FILT")->FRTECount, 1u) << "only this server's FRTE is left";
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(file("FILT")->FRTECount, 0u);
    storetest::setWord(&w->Step, STEP_END);
    EXPECT_EQ(kovatest::waitChild(child), 0);
}

TEST_F(DamFITableServers, AServerKilledInsideItsOpenLosesItToTheNextAndTheCleanUpsFreeOnlyItsOwn) {
    Words *w = nullptr;
    pid_t child = 0;
    spawnUntil("tableOpener", STEP_OPENED, &w, &child);
    ASSERT_NE(w, nullptr);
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
