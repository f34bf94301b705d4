// Handles of a file opened on the private cluster: reuse across tasks without a server call, further
// handles of a task with cloned descriptors, the blocks of other server processes (real ones), the refresh
// after a lost descriptor or server, and shutdown with the descriptors of this and other servers.
#include "damfs_fixture.h"
#include "sto/re/test/store_region.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using damfstest::descriptorRow;
using damfstest::FileTest;
using damfstest::serverIds;

const char *kFields = R"([["K",10,4],["D",10,4]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

} // namespace

struct DamFSHandles : FileTest {
    MasterBlock *m = nullptr;
    void SetUp() override {
        FileTest::SetUp();
        const std::string f = file("FH", 2, kFields, kPrimary);
        ASSERT_FALSE(f.empty());
        DamFS_FileInfo info{};
        ASSERT_EQ(open(f, "PRIMARY", &m, &info), QMV_OK);
    }
};

TEST_F(DamFSHandles, AFreedHandleGoesToTheNextTaskWithItsDescriptorAndNoServerCall) {
    DamFS_Handle *first = DamFS_FirstHandle(m->ASFChain);
    const uint64_t sent = jorv_StatementsSent();
    for (int task = 0; task < 2; ++task) {
        DamFS_TaskInit(&r->tca()->Task);
        DamFS_Handle *h = nullptr;
        ASSERT_EQ(DamFS_DupHandle(m, nullptr, &h), QMV_OK);
        EXPECT_EQ(h, first) << task;
        EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
        EXPECT_EQ(h->OperationTimeout, -1);
        EXPECT_EQ(DamFS_FreeHandle(h), 0u);
        EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    }
    EXPECT_EQ(jorv_StatementsSent(), sent);
    EXPECT_EQ(DamFS_TheTaskWords()->TaskASFChain.get(), nullptr) << "the first handle never chains its block";
}

TEST_F(DamFSHandles, FurtherHandlesOfATaskAreNewBlocksAfterTheFirstWithClonedDescriptors) {
    ASFBlock *a = m->ASFChain;
    DamFS_Handle *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &first), QMV_OK);
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &second), QMV_OK);
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &third), QMV_OK);
    EXPECT_EQ(first, DamFS_FirstHandle(a));
    EXPECT_STREQ(second->Tag, "QMV25HB");
    EXPECT_NE(second->Ofd, first->Ofd);
    EXPECT_NE(third->Ofd, second->Ofd);
    EXPECT_TRUE(descriptorRow(second->Ofd));
    // The newest comes second.
    EXPECT_EQ(first->NextHandlePtr.get(), third);
    EXPECT_EQ(third->NextHandlePtr.get(), second);
    EXPECT_EQ(second->PrevHandlePtr.get(), third);
    EXPECT_EQ(third->PrevHandlePtr.get(), first);
    EXPECT_EQ(second->ASFPtr.get(), a);
    // On the task's chain once.
    EXPECT_EQ(DamFS_TheTaskWords()->TaskASFChain.get(), a);
    EXPECT_EQ(a->OnTaskChain, 1);
    EXPECT_EQ(a->TaskNextASF.get(), nullptr);
    // A freed further handle is the next one handed out.
    DamFS_FreeHandle(second);
    DamFS_Handle *again = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &again), QMV_OK);
    EXPECT_EQ(again, second);
    EXPECT_EQ(DamFS_AnyActiveASFBlock(m), 1);
}

TEST_F(DamFSHandles, AFurtherHandleOfALostFirstDescriptorIsOpenedByName) {
    DamFS_Handle *first = nullptr, *second = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &first), QMV_OK);
    ASSERT_EQ(jorv_CloseServerOfd("srv1", first->Ofd), JORV_OK); // the clone's source is gone
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &second), QMV_OK);
    EXPECT_TRUE(descriptorRow(second->Ofd));
    EXPECT_EQ(jorvtest::sql("SELECT label FROM kova_jorv.ofds WHERE id = " + std::to_string(second->Ofd)),
              std::string(SupPR_GetNames(0)) + "261218050000\n");
}

// Application server args[1] takes a handle of the master block at args[0] and ends.
KOVATEST_CHILD(damfs_other_server) {
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(std::atoi(args.at(1).c_str())));
    jorvtest::connect();
    auto *m = reinterpret_cast<MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamFS_DupHandle(m, nullptr, &h) == QMV_OK);
    KOVATEST_CHILD_CHECK(h == DamFS_FirstHandle(h->ASFPtr.get()));
    KOVATEST_CHILD_CHECK(h->State == DAMFS_STATE_NOTUSED);
    KOVATEST_CHILD_CHECK(DamFS_TheTaskWords()->TaskASFChain.get() == nullptr);
    return 0;
}

TEST_F(DamFSHandles, OtherServersGetBlocksOfTheirOwnInDescendingOrderAndShutdownHandsThemTheirDescriptors) {
    char address[16];
    std::snprintf(address, sizeof address, "%x", RegionWord(m));
    for (const char *server : {"102", "103"})
        ASSERT_EQ(kovatest::runChild("damfs_other_server", {address, server}), 0) << server;
    EXPECT_EQ(serverIds(m), (std::vector<int32_t>{103, 102, 101}));
    DamFS_Handle *mine = DamFS_FirstHandle(m->ASFChain->NextASFPtr->NextASFPtr);
    const jorv_ofd_t ofd = mine->Ofd;
    ASSERT_TRUE(descriptorRow(ofd));
    // The two servers have ended: their events cannot be posted, which the console says.
    testing::internal::CaptureStderr();
    DamFS_Shutdown();
    const std::string console = testing::internal::GetCapturedStderr();
    size_t posts = 0;
    for (size_t at = console.find("QMV025047W"); at != std::string::npos;
         at = console.find("QMV025047W", at + 1))
        ++posts;
    EXPECT_EQ(posts, 2u) << console;
    EXPECT_FALSE(descriptorRow(ofd)) << "this server's own descriptor is closed";
    EXPECT_EQ(DamFS_TheSection()->FirstMaster.get(), nullptr);
    for (const char *tag : {"QMV25MAS", "QMV25ASF", "QMV25HB"})
        EXPECT_EQ(damfstest::blocksTagged(tag), 0u) << tag;
}

TEST_F(DamFSHandles, ABlockSentToThisServerIsFreedByItsEventOnceWithItsDescriptorsClosed) {
    DamFS_Handle *first = nullptr, *second = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &first), QMV_OK);
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &second), QMV_OK);
    const jorv_ofd_t ofds[] = {first->Ofd, second->Ofd};
    // As another server's close leaves it: off its file's chain and the task's, marked, on the chain of
    // blocks sent.
    ASFBlock *a = m->ASFChain;
    m->ASFChain = nullptr;
    DamFS_TheTaskWords()->TaskASFChain = nullptr;
    a->OnTaskChain = 0;
    first->State = DAMFS_CLOSING;
    a->NextASFPtr = nullptr;
    DamFS_TheSection()->SentChain = a;
    EXPECT_EQ(DamFS_EventHandler(a, 1), 0u);
    for (const jorv_ofd_t ofd : ofds)
        EXPECT_FALSE(descriptorRow(ofd));
    EXPECT_EQ(DamFS_TheSection()->SentChain.get(), nullptr);
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 0u);
    EXPECT_EQ(damfstest::blocksTagged("QMV25HB"), 0u);
    // The same event again, as after this server's end took the block: the block is no longer on the chain.
    EXPECT_EQ(DamFS_EventHandler(a, 1), 0u);
    EXPECT_TRUE(kovatest::abends([&] { DamFS_EventHandler(a, 0); })); // only application servers
}

TEST_F(DamFSHandles, LostServerIsReportedOncePerLossAndEachHandleIsRefreshedAtItsNextUse) {
    DamFS_Handle *h[3] = {};
    for (DamFS_Handle *&x : h)
        ASSERT_EQ(DamFS_DupHandle(m, nullptr, &x), QMV_OK);
    testing::internal::CaptureStderr();
    for (DamFS_Handle *x : h) {
        x->State = DAMFS_STATE_READUPDATE;
        DamFS_InvalidateHandle(x, JORV_COMMUNICATION_ERROR);
    }
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damfstest::occurrences(console, "QMV025050E"), 1u) << console;
    EXPECT_EQ(damfstest::occurrences(console, "QMV025052E"), 3u) << console;
    for (DamFS_Handle *x : h) {
        EXPECT_EQ(x->State, DAMFS_STATE_NOTUSED);
        EXPECT_EQ(x->RefreshReason, DAMFS_REFRESH_SERVER);
    }
    EXPECT_EQ(m->ServerLossArmed, 0);

    const jorv_ofd_t old = h[0]->Ofd;
    testing::internal::CaptureStderr();
    ASSERT_EQ(DamFS_RefreshHandle(h[0]), 0u);
    console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damfstest::occurrences(console, "QMV025051I"), 1u) << console;
    EXPECT_EQ(h[0]->RefreshReason, DAMFS_REFRESH_NONE);
    EXPECT_NE(h[0]->Ofd, old);
    EXPECT_TRUE(descriptorRow(h[0]->Ofd));
    EXPECT_EQ(m->ServerLossArmed, 1);

    // The next loss is reported again; a lost descriptor is refreshed with its own message.
    testing::internal::CaptureStderr();
    DamFS_InvalidateHandle(h[0], JORV_COMMUNICATION_ERROR);
    DamFS_InvalidateHandle(h[1], JORV_OFD_INVALID);
    console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damfstest::occurrences(console, "QMV025050E"), 1u) << console;
    EXPECT_EQ(damfstest::occurrences(console, "QMV025052E"), 1u) << console;
    EXPECT_EQ(h[1]->RefreshReason, DAMFS_REFRESH_OFD);
    testing::internal::CaptureStderr();
    ASSERT_EQ(DamFS_RefreshHandle(h[1]), 0u);
    console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damfstest::occurrences(console, "QMV025096I"), 1u) << console;
    EXPECT_TRUE(kovatest::abends([&] { DamFS_InvalidateHandle(h[2], JORV_NOT_FOUND); }));
}

TEST_F(DamFSHandles, ARefreshOfAFileThatChangedOnTheServerClosesTheNewDescriptorAndStaysMarked) {
    DamFS_Handle *h = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &h), QMV_OK);
    DamFS_InvalidateHandle(h, JORV_OFD_INVALID);
    // The file is made anew with another layout under the same name.
    const std::string f = m->BaseName.get();
    ASSERT_FALSE(jorvtest::define("srv1", f, 2, R"([["K",10,4],["D",10,6]])", kPrimary).empty());
    const std::string before = damfstest::ownRows();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_RefreshHandle(h), DAMFS_EILLOGIC);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("QMV025001E"), std::string::npos) << console;
    EXPECT_EQ(h->RefreshReason, DAMFS_REFRESH_OFD);
    EXPECT_EQ(damfstest::ownRows(), before) << "the new descriptor is closed again";
}

// args: MasterBlock, server id, sign directory, hold. A live application server with its event responder
// and this backend loaded: it takes the first handle of the file, keeps it in use until a sign "free" when
// hold is 1, frees it, says so ("<id>.free"), and waits until its own responder has closed the descriptor
// (its row gone), then ends.
KOVATEST_CHILD(damfs_listening_server) {
    const int32_t id = std::atoi(args.at(1).c_str());
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(id));
    static TasLU_SwitchTable backend{};
    backend.EventHandler = DamFS_EventHandler;
    FSSwitchTable = &backend;
    KOVATEST_CHILD_CHECK(storetest::buildTask(id, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr);
    jorvtest::connect();
    auto *m = reinterpret_cast<MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamFS_DupHandle(m, nullptr, &h) == QMV_OK);
    const jorv_ofd_t ofd = h->Ofd;
    KOVATEST_CHILD_CHECK(descriptorRow(ofd));
    const std::string signs = args.at(2);
    jorvtest::touch(signs + "/" + args.at(1) + ".ready");
    if (args.at(3) == "1")
        KOVATEST_CHILD_CHECK(jorvtest::waitUntil([&] { return jorvtest::exists(signs + "/free"); }, 60));
    DamFS_FreeHandle(h);
    jorvtest::touch(signs + "/" + args.at(1) + ".free");
    KOVATEST_CHILD_CHECK(jorvtest::waitUntil([&] { return !descriptorRow(ofd); }, 60));
    storetest::leaveTask();
    return 0;
}

TEST_F(DamFSHandles, ShutdownHandsEachLiveServerItsDescriptorAndItsOwnResponderClosesIt) {
    jorvtest::SignDir signs;
    const std::vector<pid_t> children =
        damfstest::startServers("damfs_listening_server", m, signs.path(), {{"102", "0"}, {"103", "0"}});
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(serverIds(m), (std::vector<int32_t>{103, 102, 101}));
    testing::internal::CaptureStderr();
    DamFS_Shutdown();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("QMV025047W"), std::string::npos) << "both events were posted: " << console;
    for (const pid_t c : children)
        EXPECT_EQ(kovatest::waitChild(c), 0) << "each server's responder closed its own descriptor";
    for (const char *tag : {"QMV25MAS", "QMV25ASF", "QMV25HB"})
        EXPECT_EQ(damfstest::blocksTagged(tag), 0u) << tag;
}
