// Closing a file for the whole region on the private cluster: this server's descriptors are closed here,
// each other server's block is handed to it on event 7 and freed, its descriptor closed, by its own
// responder (real processes), and a file still in use is left open, also against a server that takes its
// handle without the mutex. A close with no storage for an event leaves that block to its server's end.
#include "damfs_fixture.h"
#include "dam/fs/src/damfs_int.h"
#include "sto/re/store_faults.h"
#include "sto/re/test/store_region.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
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

// args: MasterBlock, server id, sign directory, two words. A live application server with its event
// responder that takes the file's embedded handle, says "<id>.ready" and keeps it until a sign "go"; then
// it reads record KEY1 through it and gives it back, the first word 1 while it has it and the second
// counting its uses, taking it again without the mutex until a close has marked it. It ends once its own
// responder has freed its block and closed the descriptor.
KOVATEST_CHILD(damfs_taking_server) {
    const int32_t id = std::atoi(args.at(1).c_str());
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(id));
    static TasLU_SwitchTable backend{};
    backend.EventHandler = DamFS_EventHandler;
    FSSwitchTable = &backend;
    TCA *tca = storetest::buildTask(id, SUPPR_PROCESSTYPE_APPSERV, true);
    KOVATEST_CHILD_CHECK(tca != nullptr);
    jorvtest::connect();
    DamFS_TaskInit(&tca->Task);
    auto *m = reinterpret_cast<MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    auto *hold = reinterpret_cast<uint32_t *>(std::strtoul(args.at(3).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamFS_DupHandle(m, nullptr, &h) == QMV_OK);
    __atomic_store_n(hold, 1u, __ATOMIC_SEQ_CST);
    const jorv_ofd_t ofd = h->Ofd;
    const std::string signs = args.at(2);
    jorvtest::touch(signs + "/" + args.at(1) + ".ready");
    KOVATEST_CHILD_CHECK(jorvtest::waitUntil([&] { return jorvtest::exists(signs + "/go"); }, 60));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint32_t uses = 0;
    while (h != nullptr && std::chrono::steady_clock::now() < until) {
        char buffer[8] = {};
        uint32_t length = 0;
        KOVATEST_CHILD_CHECK(DamFS_ReadByKey(h, 4, "KEY1", 0, JORV_NOLOCK, sizeof buffer, buffer, &length) ==
                             0);
        KOVATEST_CHILD_CHECK(length == 8 && std::memcmp(buffer + 4, "aaaa", 4) == 0);
        KOVATEST_CHILD_CHECK(h->State != DAMFS_CLOSING);
        __atomic_store_n(hold + 1, ++uses, __ATOMIC_RELAXED);
        __atomic_store_n(hold, 0u, __ATOMIC_SEQ_CST);
        KOVATEST_CHILD_CHECK(DamFS_FreeHandle(h) == 0);
        // Now and then a gap a close can find on a loaded machine, where the free and the take are a few
        // instructions apart.
        if (uses % 16 == 0) usleep(200);
        if ((h = damfs::takeOwnFirst(m)) != nullptr) __atomic_store_n(hold, 1u, __ATOMIC_SEQ_CST);
    }
    KOVATEST_CHILD_CHECK(h == nullptr && uses > 1);
    KOVATEST_CHILD_CHECK(jorvtest::waitUntil([&] { return !descriptorRow(ofd); }, 60));
    storetest::leaveTask();
    return 0;
}

TEST_F(DamFSClose, ACloseNeverTakesAHandleInUseFromAServerThatTakesItWithoutTheMutex) {
    DamFS_Handle *mine = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &mine), QMV_OK);
    std::string rec = "KEY1aaaa";
    jorv_record_t d{JORV_FORM_WHOLE, rec.data(), uint32_t(rec.size()), uint32_t(rec.size()), 0, nullptr};
    ASSERT_EQ(jorv_Insert(mine->Ofd, &d), JORV_OK) << jorv_StatusText();
    DamFS_FreeHandle(mine);
    void *word = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(8, nullptr, DAMFS_COMPONENT, &word), QMV_OK);
    auto *hold = static_cast<uint32_t *>(word);
    hold[0] = hold[1] = 0;
    char ha[16];
    std::snprintf(ha, sizeof ha, "%x", RegionWord(hold));
    jorvtest::SignDir signs;
    const std::vector<pid_t> children =
        damfstest::startServers("damfs_taking_server", m, signs.path(), {{"105", ha}});
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(DamFS_CloseMasterHandle(m), DAMFS_WINUSE) << "the other server holds its handle";
    jorvtest::touch(signs.path() + "/go");
    // The closes begin once the server is well into its round of takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (__atomic_load_n(hold + 1, __ATOMIC_RELAXED) < 50 && std::chrono::steady_clock::now() < until)
        sched_yield();
    EXPECT_GE(__atomic_load_n(hold + 1, __ATOMIC_RELAXED), 50u);
    int refused = 0;
    uint32_t rc = DAMFS_WINUSE;
    while (rc == DAMFS_WINUSE && std::chrono::steady_clock::now() < until) {
        rc = DamFS_CloseMasterHandle(m);
        if (rc == 0) {
            EXPECT_EQ(__atomic_load_n(hold, __ATOMIC_SEQ_CST), 0u) << "closed under a use";
        }
        refused += rc == DAMFS_WINUSE;
    }
    EXPECT_EQ(rc, 0u);
    EXPECT_FALSE(chained(m));
    EXPECT_EQ(kovatest::waitChild(children[0]), 0)
        << "every use read its record, and its block came by event 7";
    EXPECT_EQ(DamFS_TheSection()->SentChain.get(), nullptr);
    EXPECT_EQ(damfstest::blocksTagged("QMV25MAS"), 1u);
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 1u) << "only the other file's";
    StoRE_RegionDeallocate(word, 0);
    RecordProperty("refused", refused);
}

TEST_F(DamFSClose, ACloseWithNoStorageForAnEventAbendsWithTheFileClosedAndLeavesTheBlockToItsServersEnd) {
    jorvtest::SignDir signs;
    const std::vector<pid_t> children =
        damfstest::startServers("damfs_ending_server", m, signs.path(), {{"106", "0"}});
    ASSERT_EQ(children.size(), 1u);
    ASFBlock *theirs = damfstest::blockOf(m, 106);
    ASSERT_NE(theirs, nullptr);
    const jorv_ofd_t mine = DamFS_FirstHandle(damfstest::blockOf(m, 101))->Ofd;
    // The only allocation of the close is the element of event 7.
    testing::internal::CaptureStderr();
    StoRE_FaultArm(1);
    const uint32_t rc = DamFS_CloseMasterHandle(m);
    const bool fired = StoRE_FaultFired() != 0;
    StoRE_FaultArm(0);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fired);
    EXPECT_EQ(rc, QMV_ABEND);
    EXPECT_EQ(occurrences(console, "QMV025009E"), 1u) << console;
    EXPECT_EQ(r->tca()->Perm.AbendInfo.LatestAbend, SupER_StrToAb("A25M", 0));
    EXPECT_FALSE(chained(m));
    EXPECT_FALSE(descriptorRow(mine));
    EXPECT_EQ(damfstest::blocksTagged("QMV25MAS"), 1u) << "the file's master block is freed";
    EXPECT_EQ(DamFS_TheSection()->SentChain.get(), theirs) << "server 106's block waits for its end";

    jorvtest::touch(signs.path() + "/end");
    EXPECT_EQ(kovatest::waitChild(children[0]), 0) << "the server's end closed its descriptor";
    EXPECT_EQ(DamFS_TheSection()->SentChain.get(), nullptr);
    EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), 1u) << "only the other file's";
}
