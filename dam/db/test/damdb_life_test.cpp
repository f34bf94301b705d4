// The backend's lifecycle on the private cluster: a task's end frees its allocated handles and completes a
// close that waited for it, a close releases this server's block and hands other servers theirs by event
// 13 (whose handler frees the descriptors), a server's end frees its blocks and cache, and a server killed
// while it held handles is cleaned up by another process without touching anything else.
#include "damdb_fixture.h"
#include "inf/du/test/dumpfile.h"
#include "sto/re/test/store_region.h"
#include "test/support/realregion.h"

#include <csignal>
#include <cstdlib>
#include <vector>
#include <sys/wait.h>

using namespace damdbtest;

namespace {

int blocks(const char *tag) {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    int n = 0;
    while (StoRE_DoEnumSearch(tag, &cursor) != nullptr)
        ++n;
    return n;
}

int masters() {
    int n = 0;
    for (DamDB_MasterBlock *m = DamDB_TheAnchor()->MasterChainHead; m != nullptr; m = m->NextMasterPtr)
        ++n;
    return n;
}

struct DamDBLife : FileTest {
    // Opens t and gives its MasterBlock and the embedded handle of this server.
    DamDB_MasterBlock *opened(const std::string &t, DamFS_Handle **embedded) {
        *embedded = handle(t);
        return *embedded != nullptr ? (*embedded)->ASFPtr->MasterPtr.get() : nullptr;
    }
};

} // namespace

TEST_F(DamDBLife, ATaskEndFreesItsAllocatedHandlesAndCompletesTheCloseThatWaitedForIt) {
    const std::string t = table("LT", {"K RAW 4", "D RAW 2"}, {"K"});
    sql("INSERT INTO kova." + t + " VALUES (int4send(1), '\\x6161')");
    DamFS_Handle *first = nullptr;
    DamDB_MasterBlock *m = opened(t, &first);
    ASSERT_NE(m, nullptr);
    TasTA_DamFSWords &words = r->tca()->Perm.DamFS;
    EXPECT_EQ(DamDB_TaskExit(1), 0u) << "only the embedded handle: nothing to free";
    EXPECT_EQ(blocks("QMV82ASF"), 1);
    DamFS_Handle *second = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &second), 0u);
    ASSERT_NE(second, first);
    EXPECT_EQ(words.TaskASFList.get(), first->ASFPtr.get());
    EXPECT_EQ(DamDB_SetBrowseFirst(second, DAMFS_NOLOCK), 0u) << "a browse makes the read-ahead buffer";
    EXPECT_EQ(blocks("QMV82HB"), 1);
    EXPECT_EQ(DamDB_TaskExit(0), 0u);
    EXPECT_EQ(blocks("QMV82HB"), 0) << "the allocated handle is gone";
    EXPECT_EQ(words.TaskASFList.get(), nullptr);
    EXPECT_EQ(first->ASFPtr->OnTaskList, 0);
    EXPECT_EQ(first->NextHandlePtr.get(), nullptr);
    EXPECT_EQ(first->State, DAMFS_STATE_NOTUSED) << "the embedded handle stays";

    // A close while a task holds an allocated handle waits for that task's end.
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &second), 0u);
    ASSERT_EQ(DamDB_FreeHandle(second), 0u);
    ASSERT_EQ(DamDB_FreeHandle(first), 0u);
    char buffer[8];
    uint32_t length = 0;
    DamFS_Handle *reader = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &reader), 0u);
    ASSERT_EQ(DamDB_ReadByKey(reader, 4, "\0\0\0\1", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(DamDB_CloseMasterHandle(m), DAMFS_EINUSE) << "a record held";
    EXPECT_EQ(masters(), 1);
    ASSERT_EQ(DamDB_Unlock(reader), 0u);
    const size_t descriptors = damdb::descCount();
    EXPECT_EQ(DamDB_CloseMasterHandle(m), 0u);
    EXPECT_EQ(m->PendingCloseCount, 1);
    EXPECT_EQ(masters(), 1) << "kept for the task";
    EXPECT_EQ(DamDB_TaskExit(0), 0u);
    EXPECT_EQ(masters(), 0) << "the task's end completes the close";
    EXPECT_EQ(blocks("QMV82ASF"), 0);
    EXPECT_EQ(blocks("QMV82HB"), 0);
    EXPECT_EQ(damdb::descCount(), descriptors - 7);
}

TEST_F(DamDBLife, ACloseReleasesThisServersBlockAndHandsAnotherServerItsDescriptors) {
    const std::string t = table("LC", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    DamFS_Handle *first = nullptr;
    DamDB_MasterBlock *m = opened(t, &first);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(DamDB_FreeHandle(first), 0u);
    // Another server's block whose server has already ended: the event cannot be posted, its data goes.
    DamDB_ASFBlock *own = first->ASFPtr.get();
    own->ServerId = 107;
    r->tca()->AppSrvId = 102;
    DamFS_Handle *other = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &other), 0u);
    ASSERT_EQ(DamDB_FreeHandle(other), 0u);
    EXPECT_EQ(blocks("QMV82ASF"), 2);
    const size_t descriptors = damdb::descCount();
    EXPECT_EQ(DamDB_CloseMasterHandle(m), 0u);
    EXPECT_EQ(masters(), 0) << "no server keeps the file";
    EXPECT_EQ(blocks("QMV82ASF"), 0);
    EXPECT_EQ(damdb::descCount(), descriptors - 7) << "only this server's own descriptors are freed here";

    // What event 13 brings a server: its seven descriptor tokens, freed where they were made.
    const std::string t2 = table("LD", {"K RAW 4", "D RAW 2"}, {"K"});
    DamFS_Handle *h = handle(t2);
    ASSERT_NE(h, nullptr);
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(28, nullptr, 82, &block), QMV_OK);
    const uint32_t tokens[7] = {asf->SelectSqlda,     asf->KeySelectSqlda,  asf->EqualBindSqlda,
                                asf->InsertBindSqlda, asf->UpdateBindSqlda, asf->RangeBindSqlda,
                                asf->RowidBindSqlda};
    std::memcpy(block, tokens, sizeof tokens);
    EXPECT_TRUE(kovatest::abends([&] { DamDB_EventHandler(block, 0); })) << "not an application server";
    const size_t before = damdb::descCount();
    EXPECT_EQ(DamDB_EventHandler(block, SUPPR_PROCESSTYPE_APPSERV), 0u);
    EXPECT_EQ(damdb::descCount(), before - 7);
    // The block's descriptors are gone: the fixture's close of it must not free them again.
    asf->SelectSqlda = asf->KeySelectSqlda = asf->EqualBindSqlda = asf->InsertBindSqlda = 0;
    asf->UpdateBindSqlda = asf->RangeBindSqlda = asf->RowidBindSqlda = 0;
    EXPECT_EQ(DamDB_SSTCommit(), 1u);
}

// args: MasterBlock, ready file, server number. A server with its event responder and the file backend
// loaded: it takes a block of the file, says it is ready and waits until event 13 frees its seven
// descriptors, then ends.
KOVATEST_CHILD(damdb_listening_server) {
    const int server = std::atoi(args.at(2).c_str());
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(server));
    static TasLU_SwitchTable backend{};
    backend.EventHandler = DamDB_EventHandler;
    FSSwitchTable = &backend;
    KOVATEST_CHILD_CHECK(storetest::buildTask(server, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr);
    KOVATEST_CHILD_CHECK(sqlrttest::open(sqlrttest::openString(std::getenv("KOVAREGION"))) == XA_OK);
    auto *master = reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master, nullptr, &h) == 0);
    KOVATEST_CHILD_CHECK(DamDB_FreeHandle(h) == 0);
    KOVATEST_CHILD_CHECK(DamDB_TaskExit(0) == 0);
    const size_t before = damdb::descCount();
    kovatest::writeFile(args.at(1), "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (damdb::descCount() != before - 7 && std::chrono::steady_clock::now() < until)
        usleep(1000);
    KOVATEST_CHILD_CHECK(damdb::descCount() == before - 7);
    KOVATEST_CHILD_CHECK(DamDB_AppServExit() == 0);
    storetest::leaveTask();
    return 0;
}

TEST_F(DamDBLife, TheOtherServersDescriptorsAreFreedByTheirOwnRespondersWhenTheFileCloses) {
    const std::string t = table("LE", {"K RAW 4", "D RAW 2"}, {"K"});
    DamFS_Handle *first = nullptr;
    DamDB_MasterBlock *m = opened(t, &first);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(DamDB_FreeHandle(first), 0u);
    char ma[16];
    std::snprintf(ma, sizeof ma, "%x", RegionWord(m));
    std::vector<pid_t> children;
    std::vector<std::string> ready;
    for (int server : {109, 110}) {
        ready.push_back(r->region().regionDir() + "/listening" + std::to_string(server) + ".ready");
        children.push_back(
            kovatest::spawnChild("damdb_listening_server", {ma, ready.back(), std::to_string(server)}));
    }
    bool started = true;
    for (const std::string &file : ready) {
        bool here = false;
        for (int i = 0; i < 20000 && !(here = access(file.c_str(), F_OK) == 0); ++i)
            usleep(1000);
        std::remove(file.c_str());
        started = started && here;
    }
    if (!started)
        for (pid_t child : children)
            kill(child, SIGKILL);
    ASSERT_TRUE(started);
    EXPECT_EQ(blocks("QMV82ASF"), 3);
    const size_t descriptors = damdb::descCount();
    EXPECT_EQ(DamDB_CloseMasterHandle(m), 0u);
    EXPECT_EQ(masters(), 0);
    EXPECT_EQ(blocks("QMV82ASF"), 0);
    EXPECT_EQ(damdb::descCount(), descriptors - 7) << "this server's own";
    for (pid_t child : children)
        EXPECT_EQ(kovatest::waitChild(child), 0) << "each other server's responder freed its seven";
}

TEST_F(DamDBLife, AServersEndFreesItsBlocksOfEveryFileAndItsCache) {
    const std::string a = table("LA", {"K RAW 4", "D RAW 2"}, {"K"});
    const std::string b = table("LB", {"K RAW 4", "D RAW 2"}, {"K"});
    DamFS_Handle *ha = handle(a);
    DamFS_Handle *hb = handle(b);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    ASSERT_EQ(DamDB_SetBrowseFirst(hb, DAMFS_NOLOCK), DAMFS_ENOTFND);
    EXPECT_EQ(blocks("QMV82ASF"), 2);
    const size_t descriptors = damdb::descCount();
    EXPECT_EQ(DamDB_AppServExit(), 0u);
    EXPECT_EQ(blocks("QMV82ASF"), 0);
    EXPECT_EQ(masters(), 2) << "the files stay open for the other servers";
    EXPECT_EQ(damdb::descCount(), descriptors - 14);
    EXPECT_EQ(damdb::cache, nullptr);
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the region pool is sound";
}

// A server that takes an embedded and an allocated handle of the file, reads through the second, says it
// is ready and waits to be killed. Its task control area is the region block the test made.
KOVATEST_CHILD(damdb_killed_server) {
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(103));
    auto *tca = reinterpret_cast<TCA *>(std::strtoul(args.at(1).c_str(), nullptr, 16));
    TasTA_TheTCA = tca;
    KOVATEST_CHILD_CHECK(sqlrttest::open(sqlrttest::openString(std::getenv("KOVAREGION"))) == XA_OK);
    XID x = sqlrttest::xid(3, "damdbK" + std::to_string(getpid()), "1");
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    auto *master = reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *first = nullptr, *second = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master, nullptr, &first) == 0);
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master, nullptr, &second) == 0);
    char buffer[8];
    uint32_t length = 0;
    KOVATEST_CHILD_CHECK(DamDB_SetBrowseFirst(second, DAMFS_NOLOCK) == 0);
    KOVATEST_CHILD_CHECK(DamDB_ReadNext(second, sizeof buffer, DAMFS_NOLOCK, buffer, &length, buffer) == 0);
    kovatest::writeFile(args.at(2), "");
    for (int i = 0; i < 60000; ++i)
        usleep(1000);
    return 1;
}

TEST_F(DamDBLife, AServerKilledWhileItHeldHandlesIsCleanedUpByAnotherProcess) {
    const std::string t = table("LK", {"K RAW 4", "D RAW 2"}, {"K"});
    sql("INSERT INTO kova." + t + " VALUES (int4send(1), '\\x6161'), (int4send(2), '\\x6262')");
    DamFS_Handle *mine = handle(t);
    ASSERT_NE(mine, nullptr);
    DamDB_MasterBlock *m = mine->ASFPtr->MasterPtr.get();
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block), QMV_OK);
    auto *dead = static_cast<TCA *>(block);
    dead->SizeOfTCA = sizeof(TCA);
    dead->AppSrvId = 103;
    char ma[16], ta[16];
    std::snprintf(ma, sizeof ma, "%x", RegionWord(m));
    std::snprintf(ta, sizeof ta, "%x", RegionWord(dead));
    const std::string ready = r->region().regionDir() + "/killed.ready";
    const pid_t child = kovatest::spawnChild("damdb_killed_server", {ma, ta, ready});
    bool started = false;
    for (int i = 0; i < 10000 && !(started = access(ready.c_str(), F_OK) == 0); ++i)
        usleep(1000);
    ASSERT_TRUE(started);
    EXPECT_EQ(blocks("QMV82ASF"), 2);
    EXPECT_EQ(blocks("QMV82HB"), 1);
    EXPECT_NE(dead->Perm.DamFS.TaskASFList.get(), nullptr);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::remove(ready.c_str());
    EXPECT_EQ(DamDB_CleanUpProcess(dead), 0u);
    EXPECT_EQ(blocks("QMV82HB"), 0) << "its allocated handle";
    EXPECT_EQ(blocks("QMV82ASF"), 1) << "its block";
    EXPECT_EQ(m->FirstASFPtr.get(), mine->ASFPtr.get()) << "this server's block is untouched";
    EXPECT_EQ(mine->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(dead->Perm.DamFS.TaskASFList.get(), nullptr);
    EXPECT_NE(damdb::cache, nullptr) << "this process's cache stays";
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the dead server's cache went back to a sound pool";
    char buffer[8];
    uint32_t length = 0;
    EXPECT_EQ(DamDB_ReadByKey(mine, 4, "\0\0\0\2", 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u)
        << "and this server reads on";
    StoRE_RegionDeallocate(dead, 0);
}

TEST_F(DamDBLife, ShutdownEndsEveryFile) {
    const std::string k = table("LS", {"K RAW 4", "D RAW 2"}, {"K"});
    const std::string e = table("LE", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    sql("INSERT INTO kova." + k + " VALUES (int4send(1), '\\x6161')");
    DamFS_Handle *hk = handle(k);
    DamFS_Handle *he = handle(e);
    ASSERT_NE(hk, nullptr);
    ASSERT_NE(he, nullptr);
    ASSERT_EQ(DamDB_SetBrowseFirst(hk, DAMFS_NOLOCK), 0u);
    const size_t descriptors = damdb::descCount();
    EXPECT_EQ(DamDB_Shutdown(), 0u);
    EXPECT_EQ(masters(), 0);
    EXPECT_EQ(blocks("QMV82ASF"), 0);
    EXPECT_EQ(damdb::descCount(), descriptors - 14);
    EXPECT_EQ(StoRE_Introspect(0), 0u);
}

TEST_F(DamDBLife, DumpWritesTheBlocksWithTheirLengthsAndIntrospectFindsADamagedBlock) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(DamDB_Dump(1), 0u) << "nothing for that scope";
    EXPECT_EQ(DamDB_Dump(0), 0u);
    auto lengths = [](const std::vector<dumptest::Record> &records) {
        std::vector<std::pair<uint16_t, size_t>> out;
        for (const auto &rec : records)
            out.emplace_back(rec.Id, rec.Data.size());
        return out;
    };
    using Rows = std::vector<std::pair<uint16_t, size_t>>;
    EXPECT_EQ(lengths(dir.records()), (Rows{{0xF81, 0}, {0xF82, 64}})) << "no open file";
    EXPECT_EQ(DamDB_Introspect(0), 0u);

    const std::string t = table("LU", {"K RAW 4", "D RAW 2"}, {"K"});
    DamFS_Handle *first = handle(t);
    ASSERT_NE(first, nullptr);
    DamDB_MasterBlock *m = first->ASFPtr->MasterPtr.get();
    DamFS_Handle *second = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &second), 0u);
    char buffer[2];
    uint32_t length = 0;
    EXPECT_EQ(DamDB_ReadByKey(second, 4, "\0\0\0\1", 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length),
              DAMFS_WENDFILE)
        << "no such record; the short buffer has made the spanning buffer";
    dumptest::DumpDir again;
    ASSERT_EQ(again.open(2), 0u);
    EXPECT_EQ(DamDB_Dump(0), 0u);
    const size_t names = m->BlockLength - sizeof(DamDB_MasterBlock);
    EXPECT_EQ(
        lengths(again.records()),
        (Rows{{0xF81, 0}, {0xF82, 64}, {0xF83, 304}, {0xF84, names}, {0xF88, 202}, {0xF87, 82}, {0xF84, 4}}))
        << "the embedded handle has no record buffer, the allocated one its spanning buffer of the key's "
           "span";

    // A chain that leads out of region storage: what came before stays, the dump is marked damaged.
    DamDB_MasterBlock *next = m->NextMasterPtr.get();
    m->NextMasterPtr = reinterpret_cast<DamDB_MasterBlock *>(uintptr_t(0x10));
    dumptest::DumpDir third;
    ASSERT_EQ(third.open(3), 0u);
    EXPECT_EQ(DamDB_Dump(0), INFDU_EDAMAGED);
    m->NextMasterPtr = next;
    EXPECT_EQ(lengths(third.records()).size(), 7u);

    // A damaged block: its first handle points elsewhere.
    DamDB_ASFBlock *asf = first->ASFPtr.get();
    first->ASFPtr = reinterpret_cast<DamDB_ASFBlock *>(m);
    EXPECT_EQ(DamDB_Introspect(1), 0u) << "level 1 checks nothing";
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamDB_Introspect(0), SUPER_RC_SIGNATURE);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(kovatest::messageName(0x148140A5u)), std::string::npos) << logged;
    first->ASFPtr = asf;
    EXPECT_EQ(SupPR_MutexTryLockFP(&DamDB_TheAnchor()->MasterChainMutex), 1) << "both mutexes are free";
    SupPR_MutexUnlockFP(&DamDB_TheAnchor()->MasterChainMutex);
    EXPECT_EQ(SupPR_MutexTryLockFP(&m->MasterMutex), 1);
    SupPR_MutexUnlockFP(&m->MasterMutex);
    EXPECT_EQ(DamDB_Introspect(0), 0u);
}
