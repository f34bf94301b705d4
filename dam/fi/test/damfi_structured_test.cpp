// SET FILE CLOSED through file control of a file of the structured file server, whose close fails for real:
// a handle still in use makes the backend refuse it (IOERR, the file stays open with its master block and
// the change is put back), and a close with no storage to hand another server its block abends A25M with
// the file closed, nothing of it left to reach through the entry and the change put back from the
// commit's copy.
#include "dam/fi/test/damfi_region.h"
#include "dam/fs/test/damfs_fixture.h"
#include "dam/fs/src/damfs_int.h"
#include "sto/re/store_faults.h"

#include <cstdlib>

namespace damfi_structured_test {

using damfstest::blocksTagged;

const TasLU_SwitchTable *structuredSwitch() {
    static const TasLU_SwitchTable table = {
#define DAMFI_STRUCTURED_ENTRY(name, slot, params) DamFS_##name,
        TASLU_SWITCH_OPERATIONS(DAMFI_STRUCTURED_ENTRY)
#undef DAMFI_STRUCTURED_ENTRY
    };
    return &table;
}

// FILS, a key file of srv1 under a name of this process, installed closed and not recoverable.
class StructuredSetFile : public fctest::FileControl {
  protected:
    std::string file_ = jorvtest::name("SF");
    static constexpr uint32_t NOTUPDATABLE = 719, UPDATABLE = 822;

    std::vector<fctest::Def> fileDefinitions() const override {
        return {{"FD",
                 "FILS",
                 {{"ActivateOnStartup", "yes"},
                  {"OpenStatus", "closed"},
                  {"RecoverStatus", "notrecoverable"},
                  {"FileServer", "\"srv1\""},
                  {"BaseName", "\"" + file_ + "\""},
                  {"IndexName", "\"PRIMARY\""}}}};
    }
    void SetUp() override {
        jorvtest::drop("srv1", file_);
        ASSERT_FALSE(jorvtest::define("srv1", file_, 2, R"([["K",10,4],["D",10,4]])",
                                      R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])", -1)
                         .empty());
        FileControl::SetUp();
    }
    void installSwitch() override {
        jorvtest::connect();
        DamFS_Initialise();
        DamFS_TaskInit(&task());
        FSSwitchTable = structuredSwitch();
    }
    void endSwitch() override {
        if (FSSwitchTable == structuredSwitch()) DamFS_Shutdown();
    }
    void TearDown() override {
        FileControl::TearDown();
        jorvtest::drop("srv1", file_);
    }

    // The option that changes FILS's update rule, which needs a closed file: with CLOSED it is the close's.
    uint32_t otherUpdateRule() {
        return file("FILS")->UpdateOpt == REGFI_UPDATEOPT_UPDATABLE ? NOTUPDATABLE : UPDATABLE;
    }
    MasterBlock *master() { return static_cast<MasterBlock *>(file("FILS")->MasterHandle.get()); }
};

// args: the file's MasterBlock, server id, sign directory, "0": damfstest::endingServer in a server of the
// file control region, its block on the file's chain until a sign "end".
KOVATEST_CHILD(damfi_structured_server) {
    KOVATEST_CHILD_CHECK(dctest::joinStore(std::atoi(args.at(1).c_str()), SUPPR_PROCESSTYPE_APPSERV, false) !=
                         nullptr);
    return damfstest::endingServer(args);
}

TEST_F(StructuredSetFile, ACloseRefusedForAHandleInUseKeepsTheFileOpenAndTheChangeUndone) {
    ASSERT_EQ(setFile("FILS", {SETFILE_OPEN}), QMV_OK);
    RegFI_IEntry *e = file("FILS");
    MasterBlock *m = master();
    ASSERT_NE(m, nullptr);
    const uint32_t updateRule = e->UpdateOpt;
    DamFS_Handle *held = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &held), QMV_OK);

    testing::internal::CaptureStderr();
    EXPECT_EQ(setFile("FILS", {SETFILE_CLOSED, otherUpdateRule()}), QMV_CONDITION);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(resp(), 17u) << "IOERR";
    EXPECT_NE(console.find("QMV021002E"), std::string::npos) << console;
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_OPEN));
    EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_ENABLED));
    EXPECT_EQ(e->UpdateOpt, updateRule) << "the refused change is put back";
    EXPECT_EQ(e->OpenInRegion, 1u);
    EXPECT_EQ(e->OpeningAppSrv, 0u);
    EXPECT_EQ(master(), m) << "the master block is kept";
    EXPECT_EQ(DamFS_TheSection()->FirstMaster.get(), m) << "and stays on the chain";

    DamFS_FreeHandle(held);
    EXPECT_EQ(setFile("FILS", {SETFILE_CLOSED}), QMV_OK);
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_EQ(DamFS_TheSection()->FirstMaster.get(), nullptr);
    EXPECT_EQ(blocksTagged("QMV25MAS"), 0u);
}

// Every allocation of the SET fails in turn until the close's own, the event that hands server 102 its
// block: each earlier one leaves the file open as it was; the close's abends with the file closed.
TEST_F(StructuredSetFile, ACloseWithNoStorageToHandAServerItsBlockAbendsWithTheFileClosedAndTheChangeUndone) {
    ASSERT_EQ(setFile("FILS", {SETFILE_OPEN}), QMV_OK);
    RegFI_IEntry *e = file("FILS");
    MasterBlock *m = master();
    ASSERT_NE(m, nullptr);
    jorvtest::SignDir signs;
    const std::vector<pid_t> children =
        damfstest::startServers("damfi_structured_server", m, signs.path(), {{"102", "0"}});
    ASSERT_EQ(children.size(), 1u);
    ASFBlock *theirs = damfstest::blockOf(m, 102);
    ASSERT_NE(theirs, nullptr);
    const uint32_t updateRule = e->UpdateOpt;
    const size_t entryBlocks = blocksTagged("QMV34FIR");

    uint32_t rc = QMV_OK;
    std::string console;
    uint32_t nth = 1;
    for (; nth <= 40; ++nth) {
        testing::internal::CaptureStderr();
        StoRE_FaultArm(nth);
        rc = setFile("FILS", {SETFILE_CLOSED, otherUpdateRule()});
        const bool fired = StoRE_FaultFired() != 0;
        StoRE_FaultArm(0);
        console = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(fired) << "the SET closed the file without meeting the event's allocation, " << nth;
        if (rc == QMV_ABEND && std::string(abendCode()) == "A25M") break;
        ASSERT_EQ(e->OpenInRegion, 1u) << nth;
        ASSERT_EQ(master(), m) << nth;
        ASSERT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_OPEN)) << nth;
        ASSERT_EQ(e->UpdateOpt, updateRule) << nth;
    }
    ASSERT_EQ(rc, QMV_ABEND) << console;
    EXPECT_EQ(std::string(abendCode()), "A25M");
    EXPECT_EQ(kovatest::occurrences(console, "QMV025009E"), 1u) << console;
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));
    EXPECT_EQ(e->UpdateOpt, updateRule) << "the rejected change is put back from the commit's copy";
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_EQ(e->MasterHandle.get(), nullptr);
    EXPECT_EQ(e->OpeningAppSrv, 0u);
    EXPECT_EQ(DamFS_TheSection()->FirstMaster.get(), nullptr);
    EXPECT_EQ(blocksTagged("QMV25MAS"), 0u) << "the master block is freed once";
    EXPECT_EQ(blocksTagged("QMV34FIR"), entryBlocks) << "the copy is freed";
    EXPECT_EQ(DamFS_TheSection()->SentChain.get(), theirs) << "server 102's block waits for its end";

    jorvtest::touch(signs.path() + "/end");
    EXPECT_EQ(kovatest::waitChild(children[0]), 0) << "the server's end closed its descriptor";
    EXPECT_EQ(DamFS_TheSection()->SentChain.get(), nullptr);
    EXPECT_EQ(blocksTagged("QMV25ASF"), 0u);

    EXPECT_EQ(setFile("FILS", {SETFILE_OPEN}), QMV_OK) << "opened anew";
    EXPECT_EQ(e->OpenInRegion, 1u);
    EXPECT_EQ(setFile("FILS", {SETFILE_CLOSED}), QMV_OK);
}

} // namespace damfi_structured_test
