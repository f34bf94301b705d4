// The ends of tasks and servers on files of the private cluster: a task's further descriptors close at its
// end while its server's first handles stay open for the next task; a server's orderly end closes its own
// and leaves the others'; a killed server's blocks are freed by the clean-up with no server call.
#include "damfs_fixture.h"
#include "sto/re/test/store_region.h"
#include "tas/ta/tasta_event.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using damfstest::descriptorRow;
using damfstest::FileTest;
using damfstest::occurrences;
using damfstest::serverIds;

const char *kFields = R"([["K",10,4],["D",10,4]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

TCA *areaOf(int32_t server) {
    TCA *found = nullptr;
    for (TCA *cursor = nullptr; TasTA_NextTCA(&cursor) != nullptr;)
        if (cursor->AppSrvId == server) found = cursor;
    return found;
}

} // namespace

struct DamFSEnds : FileTest {
    MasterBlock *a = nullptr, *b = nullptr;
    void SetUp() override {
        FileTest::SetUp();
        DamFS_FileInfo info{};
        for (MasterBlock **m : {&a, &b}) {
            const std::string f = file(m == &a ? "FA" : "FB", 2, kFields, kPrimary);
            ASSERT_FALSE(f.empty());
            ASSERT_EQ(open(f, "PRIMARY", m, &info), QMV_OK);
        }
    }
    DamFS_Handle *take(MasterBlock *m) {
        DamFS_Handle *h = nullptr;
        EXPECT_EQ(DamFS_DupHandle(m, nullptr, &h), QMV_OK);
        return h;
    }
};

TEST_F(DamFSEnds, ATasksFurtherDescriptorsCloseAtItsEndAndItsServersFirstHandlesStayOpen) {
    DamFS_TaskInit(&r->tca()->Task);
    DamFS_Handle *firstA = take(a), *firstB = take(b);
    std::vector<DamFS_Handle *> further = {take(a), take(a), take(b)};
    ASSERT_EQ(DamFS_SpanBuffer(further[0], 10), QMV_OK);
    std::vector<jorv_ofd_t> closing;
    for (DamFS_Handle *h : further) {
        closing.push_back(h->Ofd);
        ASSERT_TRUE(descriptorRow(h->Ofd));
    }
    for (DamFS_Handle *h : {firstA, firstB, further[0], further[1], further[2]})
        DamFS_FreeHandle(h);
    DamFS_TheTaskWords()->BatchActive = 1;
    EXPECT_EQ(damfstest::blocksTagged("QMV25HB"), 3u);

    EXPECT_EQ(DamFS_TaskExit(1), 0u);
    for (const jorv_ofd_t ofd : closing)
        EXPECT_FALSE(descriptorRow(ofd)) << ofd;
    EXPECT_EQ(damfstest::blocksTagged("QMV25HB"), 0u) << "the further handles are freed";
    EXPECT_EQ(DamFS_TheTaskWords()->TaskASFChain.get(), nullptr);
    EXPECT_EQ(DamFS_TheTaskWords()->BatchActive, 0);
    for (MasterBlock *m : {a, b}) {
        ASFBlock *block = m->ASFChain;
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->OnTaskChain, 0);
        EXPECT_EQ(DamFS_FirstHandle(block)->NextHandlePtr.get(), nullptr);
        EXPECT_TRUE(descriptorRow(DamFS_FirstHandle(block)->Ofd)) << "the server's own descriptor stays open";
    }

    // The next task takes the first handles again and ends without a server call.
    const uint64_t sent = jorv_StatementsSent();
    DamFS_TaskInit(&r->tca()->Task);
    EXPECT_EQ(take(a), firstA);
    DamFS_FreeHandle(firstA);
    DamFS_TaskExit(1);
    EXPECT_EQ(jorv_StatementsSent(), sent);
}

TEST_F(DamFSEnds, ARefusedCloseAtTaskEndIsLoggedAndOneInsideAServerTransactionAbends) {
    DamFS_Handle *first = take(a), *further = take(a);
    DamFS_FreeHandle(first);
    DamFS_FreeHandle(further);
    // Closed already by someone else: the task's end says so and frees the handle all the same.
    ASSERT_EQ(jorv_CloseOfd(further->Ofd), JORV_OK);
    testing::internal::CaptureStderr();
    DamFS_TaskExit(0);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(console, "QMV025106W"), 1u) << console;
    EXPECT_EQ(damfstest::blocksTagged("QMV25HB"), 0u);

    // A recoverable file's further descriptor that a server transaction still holds.
    const std::string f = file("FT", 2, kFields, kPrimary);
    ASSERT_FALSE(f.empty());
    DamFS_FileInfo info{};
    void *block = nullptr;
    ASSERT_EQ(
        DamFS_GetHandleByName("srv1/", f.c_str(), "PRIMARY", 0, 3, 0, 0, 0, 0, 0, nullptr, &block, &info),
        QMV_OK);
    auto *m = static_cast<MasterBlock *>(block);
    DamFS_Handle *own = take(m), *held = take(m);
    DamFS_SSTStart();
    std::string rec = "0001aaaa";
    ASSERT_EQ(DamFS_WriteByKey(held, uint32_t(rec.size()), rec.data(), 0, 0), QMV_OK);
    DamFS_FreeHandle(own);
    DamFS_FreeHandle(held);
    EXPECT_TRUE(kovatest::abends([] { DamFS_TaskExit(1); }));
    DamFS_SSTAbort();
    // What the abend left is this test's to tidy.
    EXPECT_EQ(jorv_CloseOfd(held->Ofd), JORV_OK);
    StoRE_RegionDeallocate(held, 0);
}

TEST_F(DamFSEnds, AServersEndClosesItsFirstDescriptorsAndAFurtherHandleLeftAbendsIt) {
    DamFS_Handle *first = take(a);
    const jorv_ofd_t ofd = first->Ofd;
    DamFS_FreeHandle(first);
    EXPECT_EQ(DamFS_AppServExit(), 0u);
    EXPECT_FALSE(descriptorRow(ofd));
    EXPECT_EQ(a->ASFChain.get(), nullptr);
    EXPECT_EQ(b->ASFChain.get(), nullptr) << "a file the server never used";
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 0u);

    // A further handle that its task's end did not give back.
    first = take(b);
    DamFS_Handle *further = take(b);
    const jorv_ofd_t firstOfd = first->Ofd, furtherOfd = further->Ofd;
    EXPECT_TRUE(kovatest::abends([] { DamFS_AppServExit(); }));
    EXPECT_EQ(b->ASFChain.get(), nullptr);
    EXPECT_TRUE(descriptorRow(firstOfd)) << "nothing is closed after the check";
    // The block is this test's to tidy now: its task end still closes the further handle.
    ASFBlock *gone = first->ASFPtr.get();
    DamFS_TaskExit(1);
    EXPECT_FALSE(descriptorRow(furtherOfd));
    jorv_CloseOfd(firstOfd);
    StoRE_RegionDeallocate(gone, 0);
}

// args: MasterBlock, server id, sign directory, further: damfstest::endingServer in a server of the region.
KOVATEST_CHILD(damfs_ending_server) {
    const int32_t id = std::atoi(args.at(1).c_str());
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(id));
    KOVATEST_CHILD_CHECK(storetest::buildTask(id, SUPPR_PROCESSTYPE_APPSERV, false) != nullptr);
    return damfstest::endingServer(args);
}

TEST_F(DamFSEnds, AKilledServersBlocksAreFreedWithNoServerCallAndTheOthersAreLeftToTheirOwnEnds) {
    DamFS_Handle *mine = take(a);
    DamFS_FreeHandle(mine);
    jorvtest::SignDir signs;
    const std::vector<pid_t> children =
        damfstest::startServers("damfs_ending_server", a, signs.path(), {{"102", "0"}, {"103", "1"}});
    ASSERT_EQ(children.size(), 2u);
    ASSERT_EQ(serverIds(a), (std::vector<int32_t>{103, 102, 101}));
    const jorv_ofd_t killedOfd = DamFS_FirstHandle(damfstest::blockOf(a, 103))->Ofd;
    ASSERT_NE(DamFS_FirstHandle(damfstest::blockOf(a, 103))->NextHandlePtr.get(), nullptr);
    const int killedSession = std::atoi(
        jorvtest::sql("SELECT backend FROM kova_jorv.ofds WHERE id = " + std::to_string(killedOfd)).c_str());
    ASSERT_GT(killedSession, 0);

    kill(children[1], SIGKILL);
    kovatest::waitChild(children[1]);
    TCA *dead = areaOf(103);
    ASSERT_NE(dead, nullptr);
    const uint64_t sent = jorv_StatementsSent();
    EXPECT_EQ(DamFS_CleanUpProcess(dead), 0u);
    EXPECT_EQ(jorv_StatementsSent(), sent) << "no server call";
    EXPECT_EQ(serverIds(a), (std::vector<int32_t>{102, 101}));
    EXPECT_EQ(damfstest::blocksTagged("QMV25HB"), 0u) << "its further handle is freed";
    EXPECT_EQ(dead->Perm.DamFS.TaskASFList.get(), nullptr);
    // Any program's listing of descriptors on the shared cluster reclaims the rows of a session gone; only a
    // row gone while its session lives would have been closed.
    EXPECT_TRUE(descriptorRow(killedOfd) ||
                jorvtest::sql("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE pid = " +
                              std::to_string(killedSession)) == "0\n")
        << "its descriptor is the layer's to reclaim";
    jorv_CloseServerOfd("srv1", killedOfd);

    jorvtest::touch(signs.path() + "/end");
    EXPECT_EQ(kovatest::waitChild(children[0]), 0) << "server 102's own end closed its descriptor";
    EXPECT_EQ(serverIds(a), (std::vector<int32_t>{101}));
    EXPECT_TRUE(descriptorRow(mine->Ofd));
}
