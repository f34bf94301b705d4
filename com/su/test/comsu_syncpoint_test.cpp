// A unit of work that tried a conversation over the peer-to-peer executive ends through the conversation
// hooks, as the unit-of-work syncpoint calls them: the executive's statuses (from its script) become the
// region's results and abends, an executive that left the transaction open is backed out, and a hook called
// on another thread than the task's abends the task.
#include "com/su/comsu.h"
#include "com/su/test/comsu_wexa_script.h"
#include "platform/wexa/wexa.h"
#include "tas/lu/test/taslu_fixture.h"
#include "tas/ta/tasta_inregion.h"
#include "test/support/kovatest.h"

#include <fstream>
#include <sstream>
#include <thread>

using namespace taslutest;

namespace {

class ExecutiveSyncpoint : public UnitOfWorkTest {
  protected:
    void SetUp() override {
        UnitOfWorkTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        wexa_ = std::make_unique<wexatest::Executive>(region_.dataPath());
        std::strcpy(tca_->Task.TranId, "ISCT");
    }
    void TearDown() override {
        dropTransaction();
        wexa_.reset();
        UnitOfWorkTest::TearDown();
    }
    void script(const std::string &lines) { wexa_->script(lines); }
    std::string logText() const { return wexa_->log(); }
    // The hooks as the unit-of-work syncpoint calls them for a unit of work that tried an allocate over the
    // executive, on a toolkit transaction bound to the task's thread, the task's own claim held (as while it
    // runs region code): the result, what was said.
    uint32_t end(uint32_t rollback, uint32_t newTran, std::string *said) {
        if (threadTid_Lookup() == 0) {
            tran_tid_t tid = 0;
            EXPECT_EQ(tran_Begin(0, &tid), 0u);
            EXPECT_EQ(threadTid_Begin(tid), 1);
        }
        char *name = tran_TidToString(threadTid_Lookup());
        unit_ = name != nullptr ? name : "";
        tran_StringDestroy(name);
        tca_->Perm.AbendInfo.LatestAbend = 0;
        task().SyncpointActive = 1; // an abort now is the syncpoint's own, not one behind the task's back
        TasTA_ClaimRegionCode(tca_);
        testing::internal::CaptureStderr();
        ComSU_PreSyncpoint(newTran, rollback);
        uint32_t rc = rollback != 0 ? ComSU_Backout(newTran) : ComSU_Syncpoint(newTran);
        if (const uint32_t post = ComSU_PostSyncpoint(newTran, rollback, rc); post != 0) rc = post;
        *said = testing::internal::GetCapturedStderr();
        TasTA_ReleaseRegionCode(tca_);
        task().SyncpointActive = 0;
        task().AbortedInSyncpoint = 0;
        return rc;
    }
    // The abend recorded for the task, or "" for none.
    std::string abend() {
        if (tca_->Perm.AbendInfo.LatestAbend == 0) return "";
        char code[6];
        return SupER_AbToStr(code, tca_->Perm.AbendInfo.LatestAbend);
    }
    void dropTransaction() {
        if (const tran_tid_t tid = threadTid_Lookup(); tid != 0) {
            threadTid_End();
            tran_Abort(tid);
        }
    }
    std::unique_ptr<wexatest::Executive> wexa_;
    std::string unit_; // the unit of work of the last end
};

} // namespace

TEST_F(ExecutiveSyncpoint, TheExecutivesStatusesBecomeResultsAndAbends) {
    struct Row {
        const char *line;
        uint32_t newTran, rc;
        const char *abend, *message;
    };
    const Row rows[] = {
        {"", 1, QMV_OK, "", nullptr}, // the executive commits and ends the transaction
        {"wexa_Syncpoint 0x7601A017\n", 1, QMV_ABEND, "A30A", "QMV030011W"},
        {"wexa_Syncpoint 0x7601A018\n", 1, QMV_ABEND, "A30A", "QMV030011W"},
        {"wexa_Syncpoint 0x7601A045\n", 1, 0x0F20000Fu, "", "QMV030013W"},
        {"wexa_Syncpoint 0x7601A00F\n", 1, 0x0F200001u, "", "QMV030010W"},
        {"wexa_Syncpoint 0x7601A032\n", 1, QMV_ABEND, "A30A", "QMV030013W"},
        {"wexa_Syncpoint 0x7601A017\n", 0, 0x0F200002u, "A30A", "QMV030011W"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        script(r.line);
        std::string said;
        EXPECT_EQ(end(0, r.newTran, &said), r.rc) << std::hex << r.rc;
        EXPECT_EQ(abend(), r.abend);
        if (r.message != nullptr) {
            EXPECT_NE(said.find(r.message), std::string::npos) << said;
            EXPECT_NE(said.find("ISCT"), std::string::npos) << said;
            EXPECT_NE(said.find(unit_), std::string::npos) << unit_ << said;
        } else {
            EXPECT_EQ(said.find("QMV0300"), std::string::npos) << said;
        }
        EXPECT_EQ(threadTid_Lookup(), 0u) << "the executive ended the unit of work";
        EXPECT_EQ(logText(), "wexa_Syncpoint " + std::to_string(r.newTran) + "\n");
    }
}

TEST_F(ExecutiveSyncpoint, AFinalSyncpointThatLeftTheTransactionOpenIsBackedOutAndAbends) {
    script("wexa_Syncpoint 0\n");
    std::string said;
    EXPECT_EQ(end(0, 0, &said), QMV_ABEND);
    EXPECT_EQ(abend(), "A30E");
    EXPECT_EQ(threadTid_Lookup(), 0u);
    const std::string log = logText();
    const size_t sync = log.find("wexa_Syncpoint 0\n");
    ASSERT_NE(sync, std::string::npos) << log;
    EXPECT_NE(log.find("wexa_Backout 0\n", sync), std::string::npos) << log;
}

TEST_F(ExecutiveSyncpoint, BackoutStatusesAndAForcedPurgesEnd) {
    struct Row {
        const char *line;
        uint32_t rc;
        const char *abend;
    };
    const Row rows[] = {
        {"", QMV_OK, ""},
        {"wexa_Backout 0x7601A017\n", QMV_ABEND, "A30A"},
        {"wexa_Backout 0x7601A032\n", QMV_ABEND, "A30A"},
        {"wexa_Backout 0x7601A045\n", 0x0F20000Fu, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        script(r.line);
        std::string said;
        EXPECT_EQ(end(1, 1, &said), r.rc);
        EXPECT_EQ(abend(), r.abend);
        EXPECT_EQ(threadTid_Lookup(), 0u);
    }
    // A status the table does not know abends the task, unless the task is being purged and ended.
    script("wexa_Backout 0x7601A001\n");
    task().SyncpointActive = 1;
    TasTA_ClaimRegionCode(tca_);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(kovatest::abends([] { ComSU_Backout(1); }));
    testing::internal::GetCapturedStderr();
    TasTA_ReleaseRegionCode(tca_);
    task().SyncpointActive = 0;
    EXPECT_EQ(abend(), "A57A");
    std::string said;
    dropTransaction();
    script("wexa_Backout 0x7601A001\n");
    tca_->Task.TCA_ForcePurge = 1;
    tca_->EndState = TASTA_ENDSTATE_ENDING_ABNORMALLY;
    EXPECT_EQ(end(1, 0, &said), QMV_OK);
    tca_->Task.TCA_ForcePurge = 0;
    tca_->EndState = TASTA_ENDSTATE_RUNNING;
}

TEST_F(ExecutiveSyncpoint, AHookOnAnotherThreadAbendsTheTaskBeforeCallingAnything) {
    script("");
    tran_tid_t tid = 0;
    ASSERT_EQ(tran_Begin(0, &tid), 0u);
    ASSERT_EQ(threadTid_Begin(tid), 1);
    std::string said;
    for (int hook = 0; hook < 4; ++hook) {
        SCOPED_TRACE(hook);
        bool abended = false;
        testing::internal::CaptureStderr();
        std::thread([&] {
            abended = kovatest::abends([&] {
                switch (hook) {
                case 0:
                    ComSU_PreSyncpoint(1, 0);
                    break;
                case 1:
                    ComSU_Syncpoint(1);
                    break;
                case 2:
                    ComSU_Backout(1);
                    break;
                default:
                    ComSU_PostSyncpoint(1, 0, 0);
                }
            });
        }).join();
        said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(abended);
    }
    EXPECT_EQ(abend(), "A57A");
    EXPECT_EQ(logText().find("wexa_"), std::string::npos) << "the executive is not called: " << logText();
    EXPECT_NE(threadTid_Lookup(), 0u);
}
