// The backend's lifecycle on the private cluster: a task's end frees its allocated handles and completes a
// close that waited for it, a close releases this server's block and hands other servers theirs by event
// 13 (whose handler frees the descriptors), a server's end frees its blocks and cache, and a server killed
// while it held handles is cleaned up by another process without touching anything else.
#include "damdb_fixture.h"
#include "inf/du/test/dumpfile.h"
#include "sto/re/test/store_region.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_event.h"
#include "test/support/realregion.h"

#include <sched.h>

#include <csignal>
#include <cstdlib>
#include <vector>
#include <sys/wait.h>

using namespace damdbtest;
using namespace std::chrono_literals;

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

// In a child: this process made application server server with its event responder and the backend's
// event handler, its task built and its connection opened.
bool startServer(int server) {
    static TasLU_SwitchTable backend{};
    backend.EventHandler = DamDB_EventHandler;
    FSSwitchTable = &backend;
    return kovatest::RegionPool::attachChild(server) &&
           storetest::buildTask(server, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr &&
           sqlrttest::open(sqlrttest::openString(std::getenv("KOVAREGION"))) == XA_OK;
}

// In a child: waits until until for event 13 to free its block's seven descriptors (of before), then ends
// the server.
bool endAfterCloseEvent(size_t before, std::chrono::steady_clock::time_point until) {
    while (damdb::descCount() != before - 7 && std::chrono::steady_clock::now() < until)
        usleep(1000);
    const bool freed = damdb::descCount() == before - 7;
    const bool ended = DamDB_AppServExit() == 0;
    storetest::leaveTask();
    return freed && ended;
}

struct DamDBLife : FileTest {
    // Opens t and gives its MasterBlock and the embedded handle of this server.
    DamDB_MasterBlock *opened(const std::string &t, DamFS_Handle **embedded) {
        *embedded = handle(t);
        return *embedded != nullptr ? (*embedded)->ASFPtr->MasterPtr.get() : nullptr;
    }
    // Opens t with this server's handle given back: its MasterBlock, whose region word *word gets in hex
    // for a child's arguments.
    DamDB_MasterBlock *openedIdle(const std::string &t, std::string *word) {
        DamFS_Handle *first = nullptr;
        DamDB_MasterBlock *m = opened(t, &first);
        if (m == nullptr || DamDB_FreeHandle(first) != 0) return nullptr;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", RegionWord(m));
        *word = hex;
        return m;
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

    // What event 13 brings a server: its block, marked and left on the file's chain by the close, taken
    // off and freed there with its seven descriptors where they were made; the close still waits for
    // another block.
    const std::string t2 = table("LD", {"K RAW 4", "D RAW 2"}, {"K"});
    DamFS_Handle *h = handle(t2);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DamDB_FreeHandle(h), 0u);
    DamDB_MasterBlock *m2 = h->ASFPtr->MasterPtr.get();
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    asf->CloseEventPosted = DAMDB_SENT_ON_CHAIN;
    m2->PendingCloseCount = 2;
    EXPECT_TRUE(kovatest::abends([&] { DamDB_EventHandler(asf, 0); })) << "not an application server";
    const size_t before = damdb::descCount();
    const int asfs = blocks("QMV82ASF");
    EXPECT_EQ(DamDB_EventHandler(asf, SUPPR_PROCESSTYPE_APPSERV), 0u);
    EXPECT_EQ(damdb::descCount(), before - 7);
    EXPECT_EQ(blocks("QMV82ASF"), asfs - 1);
    EXPECT_EQ(m2->FirstASFPtr.get(), nullptr);
    EXPECT_EQ(m2->PendingCloseCount, 1);
    m2->PendingCloseCount = 0;
    DamFS_Handle *again = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m2, nullptr, &again), 0u) << "a block of its own again, not the freed one";
    EXPECT_NE(again->ASFPtr.get(), nullptr);
    EXPECT_EQ(again->ASFPtr->MasterPtr.get(), m2);
    EXPECT_EQ(blocks("QMV82ASF"), asfs);
    EXPECT_EQ(DamDB_SSTCommit(), 1u);
}

// args: MasterBlock, ready file, server number, and "killed" or nothing. A server with its event responder
// and the file backend loaded: it takes a block of the file, says it is ready and waits until event 13 frees
// its seven descriptors, then ends; or, killed, waits to be killed.
KOVATEST_CHILD(damdb_listening_server) {
    KOVATEST_CHILD_CHECK(startServer(std::atoi(args.at(2).c_str())));
    auto *master = reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master, nullptr, &h) == 0);
    KOVATEST_CHILD_CHECK(DamDB_FreeHandle(h) == 0);
    KOVATEST_CHILD_CHECK(DamDB_TaskExit(0) == 0);
    const size_t before = damdb::descCount();
    kovatest::writeFile(args.at(1), "");
    if (args.size() > 3 && args[3] == "killed") {
        for (int i = 0; i < 60000; ++i)
            usleep(1000);
        return 1;
    }
    KOVATEST_CHILD_CHECK(
        endAfterCloseEvent(before, std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    return 0;
}

TEST_F(DamDBLife, TheOtherServersDescriptorsAreFreedByTheirOwnRespondersWhenTheFileCloses) {
    std::string ma;
    DamDB_MasterBlock *m = openedIdle(table("LE", {"K RAW 4", "D RAW 2"}, {"K"}), &ma);
    ASSERT_NE(m, nullptr);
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
    EXPECT_EQ(damdb::descCount(), descriptors - 7) << "this server's own";
    for (pid_t child : children)
        EXPECT_EQ(kovatest::waitChild(child), 0) << "each other server's responder freed its seven";
    EXPECT_EQ(blocks("QMV82ASF"), 0) << "and its block";
    EXPECT_EQ(masters(), 0) << "the last one ended the file";
    EXPECT_EQ(StoRE_Introspect(0), 0u);
}

// args: MasterBlock, two words, ready file, go file, server number. A server with its event responder that
// holds its embedded handle of the file until told to go on, then takes it without the master's mutex,
// reads record 1 through it and gives it back, the first word 1 while it has it and the second counting
// its uses, until a close has marked it; then it waits for event 13 to free its block and ends.
KOVATEST_CHILD(damdb_taking_server) {
    KOVATEST_CHILD_CHECK(startServer(std::atoi(args.at(4).c_str())));
    XID x = sqlrttest::xid(3, "damdbT" + std::to_string(getpid()), "1");
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    auto *master = reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    auto *hold = reinterpret_cast<uint32_t *>(std::strtoul(args.at(1).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(master, nullptr, &h) == 0);
    __atomic_store_n(hold, 1u, __ATOMIC_SEQ_CST);
    const size_t before = damdb::descCount();
    kovatest::writeFile(args.at(2), "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(args.at(3).c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        usleep(1000);
    int uses = 0;
    while (h != nullptr && std::chrono::steady_clock::now() < until) {
        char buffer[8] = {};
        uint32_t length = 0;
        KOVATEST_CHILD_CHECK(
            DamDB_ReadByKey(h, 4, "\0\0\0\1", 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length) == 0);
        KOVATEST_CHILD_CHECK(length == 6 && std::memcmp(buffer + 4, "aa", 2) == 0);
        KOVATEST_CHILD_CHECK(h->State != DAMDB_STATE_CLOSING);
        ++uses;
        __atomic_store_n(hold + 1, uint32_t(uses), __ATOMIC_RELAXED);
        __atomic_store_n(hold, 0u, __ATOMIC_SEQ_CST);
        KOVATEST_CHILD_CHECK(DamDB_FreeHandle(h) == 0);
        // Now and then a gap a close can find on a loaded machine, where the free and the take are a few
        // instructions apart.
        if (uses % 16 == 0) usleep(200);
        if ((h = damdb::takeOwnFirst(master)) != nullptr) __atomic_store_n(hold, 1u, __ATOMIC_SEQ_CST);
    }
    KOVATEST_CHILD_CHECK(h == nullptr && uses > 1);
    KOVATEST_CHILD_CHECK(endAfterCloseEvent(before, until));
    return 0;
}

TEST_F(DamDBLife, ACloseInAnotherServerNeverTakesAHandleInUseFromAServerThatTakesItWithoutTheMutex) {
    const std::string t = table("LH", {"K RAW 4", "D RAW 2"}, {"K"});
    sql("INSERT INTO kova." + t + " VALUES (int4send(1), '\\x6161')");
    DamFS_Handle *first = nullptr;
    DamDB_MasterBlock *m = opened(t, &first);
    ASSERT_NE(m, nullptr);
    // An allocated handle on this task's list keeps the block, and so the file's master, to the task's end.
    DamFS_Handle *second = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &second), 0u);
    ASSERT_EQ(DamDB_FreeHandle(second), 0u);
    ASSERT_EQ(DamDB_FreeHandle(first), 0u);
    void *word = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(8, nullptr, 82, &word), QMV_OK);
    auto *hold = static_cast<uint32_t *>(word);
    hold[0] = hold[1] = 0;
    char ma[16], ha[16];
    std::snprintf(ma, sizeof ma, "%x", RegionWord(m));
    std::snprintf(ha, sizeof ha, "%x", RegionWord(hold));
    const std::string ready = r->region().regionDir() + "/taking.ready";
    const std::string go = r->region().regionDir() + "/taking.go";
    const pid_t child = kovatest::spawnChild("damdb_taking_server", {ma, ha, ready, go, "111"});
    bool started = false;
    for (int i = 0; i < 20000 && !(started = access(ready.c_str(), F_OK) == 0); ++i)
        usleep(1000);
    if (!started) kill(child, SIGKILL);
    ASSERT_TRUE(started);
    EXPECT_EQ(DamDB_CloseMasterHandle(m), DAMFS_EINUSE) << "the other server holds its handle";
    kovatest::writeFile(go, "");
    // The closes begin once the server is well into its round of takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (__atomic_load_n(hold + 1, __ATOMIC_RELAXED) < 50 && std::chrono::steady_clock::now() < until)
        sched_yield();
    EXPECT_GE(__atomic_load_n(hold + 1, __ATOMIC_RELAXED), 50u);
    int refused = 0;
    uint32_t rc = DAMFS_EINUSE;
    while (rc == DAMFS_EINUSE && std::chrono::steady_clock::now() < until) {
        rc = DamDB_CloseMasterHandle(m);
        if (rc == 0) {
            EXPECT_EQ(__atomic_load_n(hold, __ATOMIC_SEQ_CST), 0u) << "closed under a use";
        }
        refused += rc == DAMFS_EINUSE;
    }
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(kovatest::waitChild(child), 0) << "every use read its record, and its block came by event 13";
    std::remove(ready.c_str());
    std::remove(go.c_str());
    EXPECT_EQ(m->PendingCloseCount, 1);
    EXPECT_EQ(DamDB_TaskExit(0), 0u);
    EXPECT_EQ(masters(), 0) << "the task's end completes the close";
    EXPECT_EQ(blocks("QMV82ASF"), 0);
    StoRE_RegionDeallocate(word, 0);
    EXPECT_EQ(StoRE_Introspect(0), 0u);
    RecordProperty("refused", refused);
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

// A server that dies after a close sent it its block and before its handler freed it, stopped in the
// handler at the hold point or with its event still queued: the block stays on the file's chain, counted
// by the close, and the dead server's clean-up frees it and ends the file.
TEST_F(DamDBLife, AServerDeadBeforeItsCloseEventFreedItsBlockHasItFreedByItsCleanUp) {
    struct Case {
        const char *name;
        bool inHandler;
        int server;
    };
    for (const Case &c : {Case{"in its handler", true, 111}, Case{"its event queued", false, 112}}) {
        SCOPED_TRACE(c.name);
        std::string ma;
        DamDB_MasterBlock *m =
            openedIdle(table(c.inHandler ? "LXH" : "LXQ", {"K RAW 4", "D RAW 2"}, {"K"}), &ma);
        ASSERT_NE(m, nullptr);
        const std::string ready = r->region().regionDir() + "/closed.ready";
        const std::string hold = r->region().regionDir() + "/closed.hold";
        if (c.inHandler) setenv("KOVA_DAMDB_HOLD", hold.c_str(), 1);
        const pid_t child =
            kovatest::spawnChild("damdb_listening_server", {ma, ready, std::to_string(c.server), "killed"});
        unsetenv("KOVA_DAMDB_HOLD");
        const bool started = kovatest::eventually([&] { return access(ready.c_str(), F_OK) == 0; }, 20s);
        TCA *dead = TasTA_FindTCA(uint32_t(c.server), TASTA_KEY_APPSRVID);
        int status = 0;
        if (!c.inHandler) kill(child, SIGSTOP);
        const bool stopped =
            c.inHandler || (waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status));
        if (!started || dead == nullptr || !stopped) kill(child, SIGKILL);
        ASSERT_TRUE(started && dead != nullptr && stopped);
        DamDB_ASFBlock *sent = m->FirstASFPtr.get();
        ASSERT_NE(sent, nullptr);
        ASSERT_EQ(sent->ServerId, c.server);

        EXPECT_EQ(DamDB_CloseMasterHandle(m), 0u);
        if (c.inHandler) {
            EXPECT_TRUE(kovatest::eventually(
                [&] { return kovatest::readFile(hold) == std::to_string(child) + "\n"; }, 20s))
                << "the server stopped in its handler";
            EXPECT_EQ(dead->Perm.EventQueue.First.get(), nullptr) << "its event taken off its queue";
        } else {
            const SupPR_EventElement *e = dead->Perm.EventQueue.First.get();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->EventNumber, 13u);
            EXPECT_EQ(e->Data2, RegionWord(sent)) << "the block's event waits in its queue";
        }
        EXPECT_EQ(masters(), 1) << "the close waits for the block it sent";
        EXPECT_EQ(m->PendingCloseCount, 1);
        kill(child, SIGKILL);
        kovatest::waitChild(child);
        std::remove(ready.c_str());
        std::remove(hold.c_str());
        EXPECT_EQ(blocks("QMV82ASF"), 1) << "still on the file's chain";
        EXPECT_EQ(DamDB_CleanUpProcess(dead), 0u);
        EXPECT_EQ(blocks("QMV82ASF"), 0) << "the clean-up freed it";
        EXPECT_EQ(masters(), 0) << "and ended the file";
        SupPR_TerminateEventQueue(dead);
        EXPECT_EQ(StoRE_Introspect(0), 0u);
    }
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

    // A block a close sent before and its server has not freed yet stays for that server's handler, which
    // then ends the file.
    DamFS_Handle *hs = handle(table("LW", {"K RAW 4", "D RAW 2"}, {"K"}));
    ASSERT_NE(hs, nullptr);
    ASSERT_EQ(DamDB_FreeHandle(hs), 0u);
    DamDB_ASFBlock *sent = hs->ASFPtr.get();
    sent->CloseEventPosted = DAMDB_SENT_ON_CHAIN;
    EXPECT_EQ(DamDB_Shutdown(), 0u);
    EXPECT_EQ(masters(), 0) << "off the region's chain";
    EXPECT_EQ(blocks("QMV82ASF"), 1);
    EXPECT_EQ(blocks("QMV82MAS"), 1) << "kept for the block's handler";
    EXPECT_EQ(DamDB_EventHandler(sent, SUPPR_PROCESSTYPE_APPSERV), 0u);
    EXPECT_EQ(blocks("QMV82ASF"), 0);
    EXPECT_EQ(blocks("QMV82MAS"), 0);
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
