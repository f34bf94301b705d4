// Records held for update and mass inserts: the handle states each release leaves and the misuse that
// ends the task, a non-recoverable file's hold released at once (another process then locks the record),
// and a recoverable file's hold ended by an empty update while the task runs and left to the unit of work
// at syncpoint.
#include "damfs_fixture.h"

#include <string>

namespace {

using damfstest::FileTest;

const char *kFields = R"([["K",10,4],["D",10,4]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

} // namespace

// Another process's descriptor of args[0] (the direct reads use it too) reads record "0001" under a write
// lock, waiting at most a second for it: 0 when it got the lock, 2 when the record stayed held.
KOVATEST_CHILD(damfs_lock_other) {
    jorvtest::connect();
    const jorv_openOptions_t opt = jorvtest::options(1, 3);
    jorv_ofd_t ofd = 0;
    KOVATEST_CHILD_CHECK(jorv_OpenFile(("srv1/" + args.at(0)).c_str(), &opt, 1, &ofd) == JORV_OK);
    std::string k = "0001";
    jorv_key_t key = jorvtest::key(k);
    KOVATEST_CHILD_CHECK(jorv_SelectPosition(ofd, "PRIMARY", 0, &key) == JORV_OK);
    char buf[8];
    jorv_record_t rec{JORV_FORM_WHOLE, buf, 8, 8, 0, nullptr};
    const jorv_status_t st = jorv_Read(ofd, JORV_NEXT, JORV_WRITELOCK, &rec);
    jorv_CloseOfd(ofd);
    return st == JORV_OK ? 0 : st == JORV_DEADLOCK ? 2 : 3;
}

struct DamFSLocks : FileTest {
    std::string f;
    MasterBlock *m = nullptr;
    DamFS_Handle *h = nullptr;
    // Opens the file with consistency 1 (not recoverable) or 0 and takes a handle.
    void make(int32_t consistency, int32_t isolation) {
        f = file("LK", 2, kFields, kPrimary);
        ASSERT_FALSE(f.empty());
        void *block = nullptr;
        DamFS_FileInfo info{};
        ASSERT_EQ(DamFS_GetHandleByName("srv1/", f.c_str(), "PRIMARY", consistency, isolation, 0, 0, 0, 0, 0,
                                        nullptr, &block, &info),
                  QMV_OK);
        m = static_cast<MasterBlock *>(block);
        DamFS_TaskInit(&r->tca()->Task);
        ASSERT_EQ(DamFS_DupHandle(m, nullptr, &h), QMV_OK);
        std::string rec = "0001dddd";
        jorv_record_t d{JORV_FORM_WHOLE, rec.data(), 8, 8, 0, nullptr};
        ASSERT_EQ(jorv_Insert(h->Ofd, &d), JORV_OK) << jorv_StatusText();
    }
    // Reads "0001" for update as a READ UPDATE does.
    void readForUpdate() {
        std::string k = "0001";
        jorv_key_t key = jorvtest::key(k);
        ASSERT_EQ(jorv_SelectPosition(h->Ofd, "PRIMARY", 0, &key), JORV_OK);
        char buf[8], got[4];
        ASSERT_EQ(DamFS_RecSelectKSDS(h, JORV_NEXT, JORV_WRITELOCK, 8, got, buf, nullptr), 0u);
        h->State = DAMFS_STATE_READUPDATE;
    }
};

TEST_F(DamFSLocks, EachReleaseLeavesItsStateAndMisuseEndsTheTask) {
    make(1, 3);
    const uint64_t sent = jorv_StatementsSent();
    for (const uint32_t s : {DAMFS_STATE_FREE, DAMFS_STATE_NOTUSED}) {
        h->State = s;
        EXPECT_EQ(DamFS_Unlock(h), 0u) << s;
        EXPECT_EQ(h->State, s);
    }
    EXPECT_EQ(DamFS_UnlockAtSyncpoint(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    h->State = DAMFS_STATE_MASSINSERT;
    EXPECT_EQ(DamFS_ReleaseMassInsert(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(DamFS_Unlock(h), 0u);
    EXPECT_EQ(jorv_StatementsSent(), sent) << "no hold, nothing sent";
    EXPECT_TRUE(kovatest::abends([&] { DamFS_ReleaseMassInsert(h); })) << "not in a mass insert";
    h->State = DAMFS_STATE_MASSINSERT;
    EXPECT_TRUE(kovatest::abends([&] { DamFS_Unlock(h); }));
    EXPECT_TRUE(kovatest::abends([&] { DamFS_UnlockAtSyncpoint(h); }));
    h->State = DAMFS_STATE_FREE;
    EXPECT_TRUE(kovatest::abends([&] { DamFS_UnlockAtSyncpoint(h); }));
}

TEST_F(DamFSLocks, ANonRecoverableFilesHoldEndsAtOnceAndAtSyncpoint) {
    make(1, 3);
    readForUpdate();
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 2) << "held";
    EXPECT_EQ(DamFS_Unlock(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0) << "released by the UNLOCK";
    readForUpdate();
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 2) << "held";
    EXPECT_EQ(DamFS_UnlockAtSyncpoint(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0) << "released at syncpoint";
}

TEST_F(DamFSLocks, ARecoverableFilesHoldIsLeftToItsUnitOfWorkAtSyncpoint) {
    make(0, 0);
    h->State = DAMFS_STATE_READUPDATE;
    const uint64_t sent = jorv_StatementsSent();
    EXPECT_EQ(DamFS_UnlockAtSyncpoint(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(jorv_StatementsSent(), sent);
    h->State = DAMFS_STATE_READUPDATE;
    EXPECT_EQ(DamFS_Unlock(h), 0u) << "an empty update with nothing held is a release";
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
}
