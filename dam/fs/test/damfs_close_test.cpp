// Closing a file for the whole region on the private cluster: this server's descriptors are closed here,
// each other server's is handed to it on event 7 and closed by its own responder (real processes), and a
// file still in use is left open.
#include "damfs_fixture.h"
#include "sto/re/test/store_region.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using damfstest::FileTest;
using damfstest::occurrences;

const char *kFields = R"([["K",10,4],["D",10,4]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

bool descriptorRow(jorv_ofd_t ofd) {
    return jorvtest::sql("SELECT count(*) FROM kova_jorv.ofds WHERE id = " + std::to_string(ofd)) == "1\n";
}

bool chained(const MasterBlock *m) {
    for (const MasterBlock *c = DamFS_TheSection()->FirstMaster; c != nullptr; c = c->NextMasterPtr)
        if (c == m) return true;
    return false;
}

ASFBlock *blockOfServer(const MasterBlock *m, int32_t server) {
    for (ASFBlock *a = m->ASFChain; a != nullptr; a = a->NextASFPtr)
        if (a->ServerId == server) return a;
    return nullptr;
}

} // namespace

struct DamFSClose : FileTest {
    MasterBlock *m = nullptr, *other = nullptr;
    void SetUp() override {
        FileTest::SetUp();
        DamFS_FileInfo info{};
        for (MasterBlock **to : {&other, &m}) {
            const std::string f = file(to == &m ? "CM" : "CO", 2, kFields, kPrimary);
            ASSERT_FALSE(f.empty());
            ASSERT_EQ(open(f, "PRIMARY", to, &info), QMV_OK);
        }
    }
};

TEST_F(DamFSClose, AFileOfThisServerOnlyClosesItsDescriptorsAndLeavesNothingOfIt) {
    DamFS_Handle *first = nullptr, *further = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &first), QMV_OK);
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &further), QMV_OK);
    const jorv_ofd_t ofds[] = {first->Ofd, further->Ofd};
    EXPECT_EQ(DamFS_CloseMasterHandle(m), DAMFS_WINUSE) << "both handles are in use";
    EXPECT_TRUE(chained(m));
    DamFS_FreeHandle(first);
    DamFS_FreeHandle(further);
    // A MasterMutex held elsewhere: the file is in use, nothing is done.
    SupPR_MutexLockFP(&m->MasterMutex);
    EXPECT_EQ(DamFS_CloseMasterHandle(m), DAMFS_WINUSE);
    SupPR_MutexUnlockFP(&m->MasterMutex);
    EXPECT_TRUE(chained(m));

    // The first descriptor was closed behind the backend's back: that is not worth a message.
    ASSERT_EQ(jorv_CloseServerOfd("srv1", ofds[0]), JORV_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_CloseMasterHandle(m), 0u);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(console, "QMV025002E"), 0u) << console;
    EXPECT_FALSE(chained(m));
    EXPECT_TRUE(chained(other)) << "the other file stays open";
    EXPECT_EQ(DamFS_TheSection()->FirstMaster.get(), other);
    EXPECT_EQ(other->PrevMasterPtr.get(), nullptr);
    EXPECT_FALSE(descriptorRow(ofds[1]));
    EXPECT_EQ(DamFS_TheTaskWords()->TaskASFChain.get(), nullptr) << "its block left the task's chain";
    EXPECT_EQ(damfstest::blocksTagged("QMV25MAS"), 1u);
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 1u) << "the other file's";
    EXPECT_EQ(damfstest::blocksTagged("QMV25HB"), 0u);
}

// args: MasterBlock, server id, sign directory, hold. A live application server with its event responder
// and this backend loaded: it takes the first handle of the file, keeps it in use until a sign "free" when
// hold is 1, frees it, says so, and waits until its own responder has closed the descriptor (its row
// gone), then ends.
KOVATEST_CHILD(damfs_closing_server) {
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

TEST_F(DamFSClose, AFileOfThreeServersIsClosedByEachServerOnItsOwnEventAndWaitsForAHandleInUse) {
    jorvtest::SignDir signs;
    char address[16];
    std::snprintf(address, sizeof address, "%x", RegionWord(m));
    std::vector<pid_t> children;
    bool ready = true;
    for (const char *server : {"102", "103"}) {
        const char *hold = std::strcmp(server, "102") == 0 ? "1" : "0";
        children.push_back(
            kovatest::spawnChild("damfs_closing_server", {address, server, signs.path(), hold}));
        ready = ready &&
                jorvtest::waitUntil([&] { return jorvtest::exists(signs.path() + "/" + server + ".ready"); });
    }
    ready = ready && jorvtest::waitUntil([&] { return jorvtest::exists(signs.path() + "/103.free"); });
    if (!ready)
        for (const pid_t c : children)
            kill(c, SIGKILL);
    ASSERT_TRUE(ready);
    const jorv_ofd_t mine = DamFS_FirstHandle(m->ASFChain->NextASFPtr->NextASFPtr)->Ofd;
    const jorv_ofd_t theirs[] = {DamFS_FirstHandle(blockOfServer(m, 102))->Ofd,
                                 DamFS_FirstHandle(blockOfServer(m, 103))->Ofd};

    EXPECT_EQ(DamFS_CloseMasterHandle(m), DAMFS_WINUSE) << "server 102's handle is in use";
    EXPECT_TRUE(chained(m));
    for (const jorv_ofd_t ofd : theirs)
        EXPECT_TRUE(descriptorRow(ofd));

    jorvtest::touch(signs.path() + "/free");
    ASSERT_TRUE(jorvtest::waitUntil([&] { return jorvtest::exists(signs.path() + "/102.free"); }));
    EXPECT_EQ(DamFS_CloseMasterHandle(m), 0u);
    EXPECT_FALSE(descriptorRow(mine));
    EXPECT_FALSE(chained(m));
    for (const pid_t c : children)
        EXPECT_EQ(kovatest::waitChild(c), 0) << "each server's responder closed its own descriptor";
    for (const jorv_ofd_t ofd : theirs)
        EXPECT_FALSE(descriptorRow(ofd));
    EXPECT_EQ(damfstest::blocksTagged("QMV25MAS"), 1u);
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 1u) << "only the other file's";
}

TEST_F(DamFSClose, AServerThatHasEndedIsPassedByAndItsBlockFreed) {
    char address[16];
    std::snprintf(address, sizeof address, "%x", RegionWord(m));
    ASSERT_EQ(kovatest::runChild("damfs_other_server", {address, "104"}), 0);
    ASSERT_NE(blockOfServer(m, 104), nullptr);
    EXPECT_EQ(DamFS_CloseMasterHandle(m), DAMFS_WINUSE) << "it ended with its handle in use";
    DamFS_FreeHandle(DamFS_FirstHandle(blockOfServer(m, 104)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_CloseMasterHandle(m), 0u);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("QMV0250"), std::string::npos) << console;
    EXPECT_FALSE(chained(m));
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 1u) << "only the other file's";
}
