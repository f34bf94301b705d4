// Closing a file for the whole region on the private cluster: this server's descriptors are closed here,
// each other server's is handed to it on event 7 and closed by its own responder (real processes), and a
// file still in use is left open.
#include "damfs_fixture.h"
#include "sto/re/test/store_region.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace {

using damfstest::descriptorRow;
using damfstest::FileTest;
using damfstest::occurrences;

const char *kFields = R"([["K",10,4],["D",10,4]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

bool chained(const MasterBlock *m) {
    for (const MasterBlock *c = DamFS_TheSection()->FirstMaster; c != nullptr; c = c->NextMasterPtr)
        if (c == m) return true;
    return false;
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
    // A MasterMutex held elsewhere (by another thread, as a hand-out holds it): the file is in use, nothing
    // is done.
    {
        std::promise<void> held, done;
        std::thread holder([&] {
            SupPR_MutexLockFP(&m->MasterMutex);
            held.set_value();
            done.get_future().wait();
            SupPR_MutexUnlockFP(&m->MasterMutex);
        });
        held.get_future().wait();
        EXPECT_EQ(DamFS_CloseMasterHandle(m), DAMFS_WINUSE);
        done.set_value();
        holder.join();
    }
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

TEST_F(DamFSClose, AFileOfThreeServersIsClosedByEachServerOnItsOwnEventAndWaitsForAHandleInUse) {
    jorvtest::SignDir signs;
    const std::vector<pid_t> children =
        damfstest::startServers("damfs_listening_server", m, signs.path(), {{"102", "1"}, {"103", "0"}});
    ASSERT_EQ(children.size(), 2u);
    ASSERT_TRUE(jorvtest::waitUntil([&] { return jorvtest::exists(signs.path() + "/103.free"); }));
    const jorv_ofd_t mine = DamFS_FirstHandle(m->ASFChain->NextASFPtr->NextASFPtr)->Ofd;
    const jorv_ofd_t theirs[] = {DamFS_FirstHandle(damfstest::blockOf(m, 102))->Ofd,
                                 DamFS_FirstHandle(damfstest::blockOf(m, 103))->Ofd};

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
    ASSERT_NE(damfstest::blockOf(m, 104), nullptr);
    EXPECT_EQ(DamFS_CloseMasterHandle(m), DAMFS_WINUSE) << "it ended with its handle in use";
    DamFS_FreeHandle(DamFS_FirstHandle(damfstest::blockOf(m, 104)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_CloseMasterHandle(m), 0u);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("QMV0250"), std::string::npos) << console;
    EXPECT_FALSE(chained(m));
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 1u) << "only the other file's";
}
