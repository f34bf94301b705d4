// Server-side transactions: a unit of work's records on a recoverable file go with its commit or abort;
// the server's refusals are logged, a refused commit answers "not committed" and a refused begin abends.
#include "damfs_fixture.h"

#include "sup/er/super.h"

#include <string>

namespace {

using damfstest::occurrences;

const char *kFields = R"([["K",10,4],["D",10,4]])";
const char *kIndexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

struct DamFSServerTran : damfstest::RecordTest {
    void SetUp() override {
        RecordTest::SetUp();
        // The file starts empty, and the final 0 makes it recoverable. Both tests depend on that,
        // because their writes must stay pending until DamFS_SSTCommit or DamFS_SSTAbort.
        make("SS", 2, kFields, kIndexes, "PRIMARY", {}, 3, -1, 0);
    }
    // This is a reference into the task's own area, so it shows the current id at each call. A
    // test that wants to compare ids must copy the value first.
    uint32_t &tid() { return r->tca()->Task.TCA_TasLU.ServerTid; }
    void write(std::string rec) {
        // A fatal assertion leaves only this helper. The calling test runs on after a failed write
        // and then also fails at its check of the records.
        ASSERT_EQ(DamFS_WriteByKey(h, uint32_t(rec.size()), rec.data(), 0, 0), QMV_OK);
    }
};

TEST_F(DamFSServerTran, ACommitKeepsTheUnitOfWorksRecordsAndAnAbortOrALostSessionBacksThemOut) {
    DamFS_SSTStart();
    const uint32_t first = tid();
    write("0001aaaa");
    // records() looks from outside the unit of work, so a pending record does not appear in it.
    EXPECT_EQ(damfstest::records(f), "") << "not committed yet";
    EXPECT_EQ(DamFS_SSTCommit(), 1u);
    EXPECT_EQ(damfstest::records(f), "0001aaaa\n");

    DamFS_SSTStart();
    // A successful begin replaces the id. Commits, whether accepted or refused, leave it as it
    // was, which the check against third relies on.
    EXPECT_NE(tid(), first);
    write("0002bbbb");
    DamFS_SSTAbort();
    EXPECT_EQ(damfstest::records(f), "0001aaaa\n");

    // The server's session of the unit of work ends under it: its commit is refused and nothing is kept.
    DamFS_SSTStart();
    const uint32_t third = tid();
    write("0003cccc");
    // The filter keeps to this process's sessions whose name ends in " rec". The count of 1
    // confirms that exactly one session was ended.
    const std::string rec = jorvtest::sessionsOf(getpid()) + " AND application_name LIKE '% rec'";
    ASSERT_EQ(jorvtest::sql("SELECT count(pg_terminate_backend(pid)) FROM (" + rec + ") s"), "1\n");
    // pg_terminate_backend only signals the session and does not wait for it to go. Without this
    // wait the commit could still reach a live session and succeed.
    ASSERT_TRUE(
        jorvtest::waitUntil([&] { return jorvtest::sql("SELECT count(*) FROM (" + rec + ") s") == "0\n"; }));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_SSTCommit(), 0u);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(console, "QMV025054E"), 1u) << console;
    EXPECT_EQ(tid(), third);
    EXPECT_EQ(damfstest::records(f), "0001aaaa\n");
}

TEST_F(DamFSServerTran, RefusalsAreLoggedAndARefusedBeginAbendsTheTaskWithU2501) {
    DamFS_SSTStart();
    const uint32_t id = tid();
    // One capture spans the rest of the test, so each count covers all calls below. Two begins,
    // two commits and one abort succeed or are refused without adding a second line of any
    // message.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(kovatest::abends([] { DamFS_SSTStart(); })) << "a transaction is open";
    EXPECT_EQ(r->tca()->Perm.AbendInfo.LatestAbend, SupER_StrToAb("U2501", 0x00800000u));
    EXPECT_EQ(tid(), id);
    // The refused begin has left the open transaction and its id alone, so this commit still finds
    // something to commit and answers 1.
    EXPECT_EQ(DamFS_SSTCommit(), 1u);
    EXPECT_EQ(DamFS_SSTCommit(), 0u) << "committed already";
    EXPECT_EQ(tid(), id);
    DamFS_SSTStart();
    DamFS_SSTAbort();
    DamFS_SSTAbort();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(console, "QMV025053E"), 1u) << console;
    EXPECT_EQ(occurrences(console, "QMV025054E"), 1u) << console;
    EXPECT_EQ(occurrences(console, "QMV025055E"), 1u) << "the second abort only" << console;
}

} // namespace
