// Record locks, transactions and lost sessions between two real processes: a WRITELOCK read waits for the
// holder and times out as a deadlock, a prepared branch outlives its killed process and another commits it,
// a terminated session answers a communication error and dooms its recoverable branch, a branch begun after
// the sessions ended runs on new ones, a commit sent after an immediate stop of the server is answered rolled
// back, a descriptor closed by another process is invalid for its owner, and a commit lost in a crash of the
// server is not answered by the transaction that got its id afterwards.
#include "jorv_support.h"
#include "test/support/kovatest.h"
#include "test/support/pgrelay.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <sys/wait.h>

using namespace jorvtest;

namespace {

const char *kFields = R"([["K",10,4],["D",10,8]])";
const char *kIndexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

std::string record(const std::string &k4, const std::string &d8) {
    return k4 + d8;
}

jorv_status_t readKey(jorv_ofd_t ofd, const std::string &k4, uint32_t lock, std::string *out = nullptr) {
    std::string k = k4;
    jorv_key_t key = jorvtest::key(k);
    if (jorv_status_t st = jorv_SelectSingleKeyRange(ofd, "PRIMARY", &key, 0)) return st;
    jorv_status_t st;
    std::string r = readNext(ofd, &st, JORV_NEXT, lock);
    if (out != nullptr) *out = r;
    return st;
}

std::string makeFile(const char *tag) {
    connect();
    std::string file = name(tag);
    define("srv1", file, 2, kFields, kIndexes);
    jorv_ofd_t ofd = openFile(file, 1);
    std::string r = record("KEY1", "original");
    jorv_record_t d = whole(r);
    jorv_Insert(ofd, &d);
    jorv_CloseOfd(ofd);
    return file;
}

// How many advisory locks the sessions of this process's descriptors hold.
std::string advisoryLocksHere() {
    return sql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid IN (SELECT backend FROM "
               "kova_jorv.ofds WHERE owner_pid = " +
               std::to_string(getpid()) + ")");
}

// Starts jorv_hold_record on KEY1 of a non-recoverable file (*holder), and once it holds the record opens
// the file here with a lock wait of a minute: 0 when something failed.
jorv_ofd_t openBehindHolder(const std::string &file, SignDir &dir, pid_t *holder) {
    *holder = kovatest::spawnChild("jorv_hold_record", {file, "-", dir.path()});
    if (!waitUntil([&] { return exists(dir.path() + "/held"); })) return 0;
    jorv_ofd_t ofd = openFile(file, 1);
    return ofd != 0 && jorv_SetDefaultOperationTimeout(ofd, 60) == JORV_OK ? ofd : 0;
}

} // namespace

// P: holds record KEY1 of file args[0] with WRITELOCK (recoverable: in branch args[1]) until args[2]/go
// appears, then commits the branch or unlocks the record.
KOVATEST_CHILD(jorv_hold_record) {
    connect();
    bool recoverable = args[1] != "-";
    if (recoverable) KOVATEST_CHILD_CHECK(xaOpen(args[1]) == XA_OK);
    jorv_ofd_t ofd = openFile(args[0], recoverable ? 0 : 1);
    KOVATEST_CHILD_CHECK(ofd != 0);
    XID x = xid("hold");
    if (recoverable) KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    KOVATEST_CHILD_CHECK(readKey(ofd, "KEY1", JORV_WRITELOCK) == JORV_OK);
    touch(args[2] + "/held");
    if (recoverable) {
        KOVATEST_CHILD_CHECK(waitUntil([&] { return exists(args[2] + "/go"); }));
        KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
        KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&x, 0, TMONEPHASE) == XA_OK);
    } else {
        // Released the moment another session waits for the record held here (other tests may share the
        // cluster and hold or wait for locks of their own).
        std::string waiting =
            "SELECT count(*) FROM pg_locks w JOIN pg_locks g USING (locktype, classid, objid, "
            "objsubid) WHERE w.locktype = 'advisory' AND NOT w.granted AND g.granted AND "
            "g.pid IN (SELECT backend FROM kova_jorv.ofds WHERE id = " +
            std::to_string(ofd) + ")";
        KOVATEST_CHILD_CHECK(waitUntil([&] { return sql(waiting) != "0\n"; }));
        KOVATEST_CHILD_CHECK(jorv_UnlockCurrent(ofd) == JORV_OK);
        KOVATEST_CHILD_CHECK(jorv_UnlockCurrent(ofd) == JORV_NOTHING_HELD);
    }
    touch(args[2] + "/done");
    return jorv_CloseOfd(ofd) == JORV_OK ? 0 : 1;
}

TEST(JorvLocks, AWriteLockedRecordTimesOutAsDeadlockAndIsReadAfterTheHoldersCommit) {
    const std::string file = makeFile("LR"), region = "JQ" + std::to_string(getpid());
    SignDir dir;
    pid_t p = kovatest::spawnChild("jorv_hold_record", {file, "JP" + std::to_string(getpid()), dir.path()});
    ASSERT_TRUE(waitUntil([&] { return exists(dir.path() + "/held"); }));
    ASSERT_EQ(xaOpen(region), XA_OK);
    jorv_ofd_t ofd = openFile(file, 0);
    ASSERT_NE(ofd, 0u);
    ASSERT_EQ(jorv_SetDefaultOperationTimeout(ofd, 2), JORV_OK);
    XID x = xid("wait");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readKey(ofd, "KEY1", JORV_WRITELOCK), JORV_DEADLOCK) << jorv_StatusText();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 1.9);
    EXPECT_LE(waited, 2.5 + 3.0); // the bound of a loaded machine
    // The timed-out branch is doomed: it backs out, a new one reads once the holder committed.
    EXPECT_EQ(readKey(ofd, "KEY1", JORV_NOLOCK), JORV_TRANSACTION_ABORTED);
    EXPECT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_prepare_entry(&x, 0, TMNOFLAGS), XA_RBROLLBACK);
    touch(dir.path() + "/go");
    EXPECT_EQ(kovatest::waitChild(p), 0);
    XID y = xid("again");
    ASSERT_EQ(xa().xa_start_entry(&y, 0, TMNOFLAGS), XA_OK);
    std::string got;
    EXPECT_EQ(readKey(ofd, "KEY1", JORV_WRITELOCK, &got), JORV_OK) << jorv_StatusText();
    EXPECT_EQ(got, record("KEY1", "original"));
    EXPECT_EQ(xa().xa_end_entry(&y, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_prepare_entry(&y, 0, TMNOFLAGS), XA_RDONLY); // a locking read wrote nothing
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

TEST(JorvLocks, ANonRecoverableRecordIsReleasedAtOnceByUnlock) {
    const std::string file = makeFile("LN");
    SignDir dir;
    pid_t p = -1;
    jorv_ofd_t ofd = openBehindHolder(file, dir, &p);
    ASSERT_NE(ofd, 0u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readKey(ofd, "KEY1", JORV_WRITELOCK), JORV_OK) << jorv_StatusText();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0);
    EXPECT_EQ(kovatest::waitChild(p), 0);
    // Held now by this process: an update releases it.
    std::string r = record("KEY1", "changed!");
    jorv_record_t d = whole(r);
    EXPECT_EQ(jorv_UpdateCurrent(ofd, &d), JORV_OK) << jorv_StatusText();
    EXPECT_EQ(jorv_UnlockCurrent(ofd), JORV_NOTHING_HELD);
    EXPECT_EQ(advisoryLocksHere(), "0\n");
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

// A range delete of more records than the server's lock table holds locks: it waits for the one another
// process holds with WRITELOCK and keeps no lock afterwards.
TEST(JorvLocks, ANonRecoverableRangeDeleteOfManyRecordsWaitsForAHeldOneAndKeepsNoLocks) {
    connect();
    const std::string file = name("LD");
    const std::string table = define("srv1", file, 2, kFields, kIndexes);
    ASSERT_NE(table, "");
    // 40,000 records with binary keys below "KEY1", and KEY1 itself.
    ASSERT_EQ(sql("INSERT INTO " + table +
                  " (fixed, k0) SELECT int4send(i) || '\\x6464646464646464'::bytea, int4send(i) FROM "
                  "generate_series(1, 40000) i"),
              "");
    {
        jorv_ofd_t ofd = openFile(file, 1);
        std::string r = record("KEY1", "original");
        jorv_record_t d = whole(r);
        ASSERT_EQ(jorv_Insert(ofd, &d), JORV_OK) << jorv_StatusText();
        ASSERT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    }
    SignDir dir;
    pid_t p = -1;
    jorv_ofd_t ofd = openBehindHolder(file, dir, &p);
    ASSERT_NE(ofd, 0u);
    std::string lowBytes(4, '\0'), highBytes = "KEY1";
    jorv_key_t low = key(lowBytes), high = key(highBytes);
    uint32_t count[2] = {9, 9};
    EXPECT_EQ(jorv_DeleteKeyRange(ofd, "PRIMARY", JORV_GE, &low, JORV_LE, &high, count), JORV_OK)
        << jorv_StatusText();
    EXPECT_EQ(count[0], 0u);
    EXPECT_EQ(count[1], 40001u);
    EXPECT_EQ(kovatest::waitChild(p), 0) << "the holder lets go only once the delete waits for it";
    EXPECT_EQ(sql("SELECT count(*) FROM " + table), "0\n");
    EXPECT_EQ(advisoryLocksHere(), "0\n");
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

// P: inserts into file args[0] in branch "killed" of region args[1], prepares it and dies without a word.
KOVATEST_CHILD(jorv_prepare_and_die) {
    connect();
    KOVATEST_CHILD_CHECK(xaOpen(args[1]) == XA_OK);
    jorv_ofd_t ofd = openFile(args[0], 0);
    KOVATEST_CHILD_CHECK(ofd != 0);
    XID x = xid("killed");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    std::string r = record("KEY2", "prepared"), dup = record("KEY1", "dupl.key");
    jorv_record_t d = whole(r), e = whole(dup);
    // A duplicate is an answer: the branch goes on.
    KOVATEST_CHILD_CHECK(jorv_Insert(ofd, &e) == JORV_DUPLICATE);
    KOVATEST_CHILD_CHECK(jorv_Insert(ofd, &d) == JORV_OK);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_prepare_entry(&x, 0, TMNOFLAGS) == XA_OK);
    raise(SIGKILL);
    return 1;
}

TEST(JorvLocks, APreparedBranchOutlivesItsKilledProcessAndAnotherCommitsIt) {
    const std::string file = makeFile("LP"), region = "JK" + std::to_string(getpid());
    EXPECT_EQ(kovatest::runChild("jorv_prepare_and_die", {file, region}), 128 + SIGKILL);
    ASSERT_EQ(xaOpen(region), XA_OK);
    XID found[4];
    ASSERT_EQ(xa().xa_recover_entry(found, 4, 0, TMSTARTRSCAN | TMENDRSCAN), 1);
    XID x = xid("killed");
    EXPECT_EQ(std::memcmp(found[0].data, x.data, size_t(x.gtrid_length + x.bqual_length)), 0);
    jorv_ofd_t ofd = openFile(file, 1);
    EXPECT_EQ(readKey(ofd, "KEY2", JORV_NOLOCK), JORV_END_OF_FILE); // nothing shows before phase 2
    EXPECT_EQ(xa().xa_commit_entry(&found[0], 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(xa().xa_commit_entry(&found[0], 0, TMNOFLAGS), XAER_NOTA);
    std::string got;
    EXPECT_EQ(readKey(ofd, "KEY2", JORV_NOLOCK, &got), JORV_OK);
    EXPECT_EQ(got, record("KEY2", "prepared"));
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

TEST(JorvLocks, ATerminatedSessionIsACommunicationErrorAndDoomsItsRecoverableBranch) {
    const std::string file = makeFile("LT"), region = "JT" + std::to_string(getpid());
    ASSERT_EQ(xaOpen(region), XA_OK);
    jorv_ofd_t rec = openFile(file, 0), non = openFile(file, 1);
    XID x = xid("lost");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    std::string r = record("KEY3", "lostwork");
    jorv_record_t d = whole(r);
    ASSERT_EQ(jorv_Insert(rec, &d), JORV_OK);
    ASSERT_EQ(readKey(non, "KEY1", JORV_NOLOCK), JORV_OK);
    sql("SELECT pg_terminate_backend(pid) FROM (" + sessionsOf(getpid()) + ") s");
    ASSERT_TRUE(waitUntil([] { return sql(sessionsOf(getpid())) == ""; }));
    EXPECT_EQ(readKey(non, "KEY1", JORV_NOLOCK), JORV_COMMUNICATION_ERROR);
    EXPECT_EQ(readKey(non, "KEY1", JORV_NOLOCK), JORV_OFD_INVALID);
    // A new open works; the old branch answers that it was aborted, whatever descriptor it uses.
    jorv_ofd_t non2 = openFile(file, 1), rec2 = openFile(file, 0);
    ASSERT_NE(non2, 0u) << jorv_StatusText();
    EXPECT_EQ(readKey(non2, "KEY1", JORV_NOLOCK), JORV_OK);
    EXPECT_EQ(readKey(rec, "KEY1", JORV_NOLOCK), JORV_TRANSACTION_ABORTED);
    EXPECT_EQ(readKey(rec2, "KEY1", JORV_NOLOCK), JORV_TRANSACTION_ABORTED);
    EXPECT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_prepare_entry(&x, 0, TMNOFLAGS), XA_RBROLLBACK);
    EXPECT_EQ(readKey(non2, "KEY3", JORV_NOLOCK), JORV_END_OF_FILE);
    EXPECT_EQ(readKey(rec2, "KEY1", JORV_NOLOCK), JORV_OK);
    for (jorv_ofd_t o : {rec, non, non2, rec2})
        jorv_CloseOfd(o);
    drop("srv1", file);
}

int gSessionsLost = 0, gSessionsMade = 0;
void countSessions(int lost, uint32_t *) {
    ++(lost != 0 ? gSessionsLost : gSessionsMade);
}

// A process whose sessions the server ended between two branches (it restarted): the next branch's start
// makes new ones, a descriptor of the old session is known to be lost before any call is made on it, and the
// watcher hears of each loss and each new session. With args[2] "held" the sessions run through a relay that
// keeps their sockets open after the server closed them, as a server process slow to end does: the server's
// last message alone tells the loss.
KOVATEST_CHILD(jorv_sessions_ended) {
    std::optional<kovatest::PgHoldingRelay> relay;
    if (args.size() > 2 && args[2] == "held") relay.emplace();
    KOVATEST_CHILD_CHECK(!relay || relay->ok());
    const std::string conninfo = relay ? relay->connInfo() : kovatest::pgConnInfo();
    jorv_SetConnectionInfo(conninfo.c_str());
    jorv_WatchSessions(countSessions);
    KOVATEST_CHILD_CHECK(xaOpen(args[1], conninfo) == XA_OK);
    jorv_ofd_t ofd = openFile(args[0], 0);
    KOVATEST_CHILD_CHECK(ofd != 0 && jorv_OfdLost(ofd) == 0 && gSessionsMade == 2);
    sql("SELECT pg_terminate_backend(pid) FROM (" + sessionsOf(getpid()) + ") s");
    KOVATEST_CHILD_CHECK(waitUntil([] { return sql(sessionsOf(getpid())) == ""; }));
    if (relay) KOVATEST_CHILD_CHECK(waitUntil([&] { return relay->held() == 2; }));
    XID x = xid("again");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    KOVATEST_CHILD_CHECK(gSessionsLost == 2 && gSessionsMade == 4);
    KOVATEST_CHILD_CHECK(jorv_OfdLost(ofd) == 1);
    KOVATEST_CHILD_CHECK(jorv_CloseOfd(ofd) == JORV_OK);
    ofd = openFile(args[0], 0);
    std::string r = record("KEY2", "newsessn");
    jorv_record_t d = whole(r);
    KOVATEST_CHILD_CHECK(jorv_Insert(ofd, &d) == JORV_OK);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&x, 0, TMONEPHASE) == XA_OK);
    return jorv_CloseOfd(ofd) == JORV_OK ? 0 : 1;
}

// Runs child on a file of its own once with its sessions' sockets closed by the server and once held open by
// a relay, then expects the record of key with data afterwards.
void onEndedSessions(const char *child, const char *tag, const std::string &key, const std::string &data) {
    for (const char *how : {"closed", "held"}) {
        const std::string file = makeFile(tag);
        EXPECT_EQ(
            kovatest::runChild(child, {file, std::string("J") + tag[1] + std::to_string(getpid()), how}), 0)
            << how;
        jorv_ofd_t ofd = openFile(file, 1);
        std::string got;
        EXPECT_EQ(readKey(ofd, key, JORV_NOLOCK, &got), JORV_OK) << how;
        EXPECT_EQ(got, record(key, data)) << how;
        jorv_CloseOfd(ofd);
        drop("srv1", file);
    }
}

TEST(JorvLocks, ABranchAfterTheServerEndedTheSessionsRunsOnNewOnesAndTheLostDescriptorIsKnownAtOnce) {
    onEndedSessions("jorv_sessions_ended", "LN", "KEY2", "newsessn");
}

// A recoverable branch whose sessions the server ended between two of its statements: the next call finds
// the loss on the socket before it sends anything (with "held", from the server's last message alone) and
// answers a communication error; the branch is doomed.
KOVATEST_CHILD(jorv_lost_inside_a_branch) {
    std::optional<kovatest::PgHoldingRelay> relay;
    if (args[2] == "held") relay.emplace();
    KOVATEST_CHILD_CHECK(!relay || relay->ok());
    const std::string conninfo = relay ? relay->connInfo() : kovatest::pgConnInfo();
    jorv_SetConnectionInfo(conninfo.c_str());
    KOVATEST_CHILD_CHECK(xaOpen(args[1], conninfo) == XA_OK);
    jorv_ofd_t ofd = openFile(args[0], 0);
    XID x = xid("inside");
    KOVATEST_CHILD_CHECK(ofd != 0 && xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    KOVATEST_CHILD_CHECK(readKey(ofd, "KEY1", JORV_WRITELOCK) == JORV_OK);
    sql("SELECT pg_terminate_backend(pid) FROM (" + sessionsOf(getpid()) + ") s");
    KOVATEST_CHILD_CHECK(waitUntil([] { return sql(sessionsOf(getpid())) == ""; }));
    if (relay) KOVATEST_CHILD_CHECK(waitUntil([&] { return relay->held() == 2; }));
    const uint64_t sent = jorv_StatementsSent();
    std::string r = record("KEY1", "changed1");
    jorv_record_t d = whole(r);
    KOVATEST_CHILD_CHECK(jorv_UpdateCurrent(ofd, &d) == JORV_COMMUNICATION_ERROR);
    KOVATEST_CHILD_CHECK(jorv_StatementsSent() == sent);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_prepare_entry(&x, 0, TMNOFLAGS) == XA_RBROLLBACK);
    return jorv_CloseOfd(ofd) == JORV_OK ? 0 : 1;
}

TEST(JorvLocks, ASessionEndedInsideABranchIsFoundBeforeTheNextStatementIsSent) {
    onEndedSessions("jorv_lost_inside_a_branch", "LI", "KEY1", "original");
}

std::vector<std::string> gNotices;
void keepNotice(const char *severity, const char *sqlState, const char *text) {
    gNotices.push_back(std::string(severity) + " " + sqlState + " " + text);
}

// A recoverable branch whose sessions the server ended by an immediate stop after its last statement and
// before its commit (the stop comes while the child waits in awaitInterruption): the commit, sent on a
// session that libpq may still call open, is answered rolled back and tells the loss of the branch's session
// at once (its descriptors lost with it); the next branch's start tells the loss of the other. The server's
// warning that it ends them goes to the layer's notice sink.
KOVATEST_CHILD(jorv_commit_after_the_stop) {
    connect();
    jorv_WatchSessions(countSessions);
    jorv_TellNotices(keepNotice);
    KOVATEST_CHILD_CHECK(xaOpen(args[1]) == XA_OK);
    jorv_ofd_t ofd = openFile(args[0], 0);
    KOVATEST_CHILD_CHECK(ofd != 0);
    // The first branch commits, which also makes the commit's statements known to the session.
    int lostBefore = 0;
    for (const char *k : {"KEY2", "KEY3"}) {
        XID x = xid(k);
        KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
        std::string r = record(k, "stopped.");
        jorv_record_t d = whole(r);
        KOVATEST_CHILD_CHECK(jorv_Insert(ofd, &d) == JORV_OK);
        KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
        if (std::strcmp(k, "KEY3") == 0) {
            KOVATEST_CHILD_CHECK(kovatest::awaitInterruption(args[2]));
            lostBefore = gSessionsLost;
        }
        KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&x, 0, TMONEPHASE) ==
                             (std::strcmp(k, "KEY2") == 0 ? XA_OK : XA_RBROLLBACK));
    }
    KOVATEST_CHILD_CHECK(gSessionsLost == lostBefore + 1);
    KOVATEST_CHILD_CHECK(jorv_OfdLost(ofd) == 1);
    XID next = xid("next");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&next, 0, TMNOFLAGS) == XA_OK);
    KOVATEST_CHILD_CHECK(gSessionsLost == lostBefore + 2);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&next, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_rollback_entry(&next, 0, TMNOFLAGS) == XA_OK);
    const auto warned = [](const std::string &n) { return n.rfind("WARNING 57P01 ", 0) == 0; };
    KOVATEST_CHILD_CHECK(std::any_of(gNotices.begin(), gNotices.end(), warned));
    return 0;
}

TEST(JorvLocks, ACommitAfterAnImmediateStopOfTheServerIsAnsweredRolledBackAndTheLossIsTold) {
    kovatest::PgPrivateCluster cluster; // stopped at once and started again
    const std::string file = makeFile("LS");
    const kovatest::Interrupted run =
        kovatest::runChildInterrupted("jorv_commit_after_the_stop", {file, "JS" + std::to_string(getpid())},
                                      [&] { return cluster.halt(); });
    EXPECT_TRUE(run.ready && run.interrupted);
    EXPECT_TRUE(run.ended) << "the commit did not return";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "") << "nothing of the server's shows on standard error";
    ASSERT_TRUE(cluster.resume());
    jorv_ofd_t ofd = openFile(file, 1);
    EXPECT_EQ(readKey(ofd, "KEY2", JORV_NOLOCK), JORV_OK);
    EXPECT_EQ(readKey(ofd, "KEY3", JORV_NOLOCK), JORV_END_OF_FILE);
    jorv_CloseOfd(ofd);
    drop("srv1", file);
}

// Q: closes descriptor args[0] of another process on server srv1.
KOVATEST_CHILD(jorv_close_foreign) {
    connect();
    uint32_t n = 0;
    jorv_ofd_t *list = nullptr;
    KOVATEST_CHILD_CHECK(jorv_ListServerOfds("srv1/", &n, &list) == JORV_OK);
    jorv_ofd_t target = jorv_ofd_t(std::strtoul(args[0].c_str(), nullptr, 10));
    bool listed = false;
    for (uint32_t i = 0; i < n; ++i)
        listed = listed || list[i] == target;
    jorv_Free(list);
    KOVATEST_CHILD_CHECK(listed);
    jorv_serverOfdInfo_t *info = nullptr;
    KOVATEST_CHILD_CHECK(jorv_GetServerOfdInfo("srv1", target, &info) == JORV_OK);
    KOVATEST_CHILD_CHECK(std::string(info->label) == "REGIONA181218014500");
    jorv_Free(info);
    KOVATEST_CHILD_CHECK(jorv_CloseServerOfd("srv1", target) == JORV_OK);
    KOVATEST_CHILD_CHECK(jorv_CloseServerOfd("srv1", target) == JORV_OFD_INVALID);
    return 0;
}

TEST(JorvLocks, ADescriptorClosedByAnotherProcessIsInvalidForItsOwner) {
    const std::string file = makeFile("LC");
    jorv_ofd_t ofd = openFile(file, 1);
    ASSERT_EQ(jorv_SetOfdLabel(ofd, "REGIONA181218014500"), JORV_OK);
    ASSERT_EQ(readKey(ofd, "KEY1", JORV_NOLOCK), JORV_OK);
    EXPECT_EQ(kovatest::runChild("jorv_close_foreign", {std::to_string(ofd)}), 0);
    EXPECT_TRUE(waitUntil([&] { return readKey(ofd, "KEY1", JORV_NOLOCK) == JORV_OFD_INVALID; }));
    EXPECT_EQ(jorv_OfdLost(ofd), 1) << "file control learns it before its next call";
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OFD_INVALID);
    drop("srv1", file);
}

// A branch whose COMMIT sleeps in a deferred trigger while the server crashes, and whose id the restarted
// server hands out again to a transaction that commits: the branch is answered rolled back.
KOVATEST_CHILD(jorv_commit_lost_in_a_crash) {
    connect();
    KOVATEST_CHILD_CHECK(xaOpen(args[1]) == XA_OK);
    jorv_ofd_t ofd = openFile(args[0], 0);
    KOVATEST_CHILD_CHECK(ofd != 0);
    KOVATEST_CHILD_CHECK(kovatest::pgCloseForCrash());
    std::string reused;
    std::thread crash(
        [&] { reused = kovatest::pgCrashAndReuseId("kova jorv " + std::to_string(getpid()) + " rec"); });
    XID x = xid("crash");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    std::string r = record("KEY2", "crashed.");
    jorv_record_t d = whole(r);
    KOVATEST_CHILD_CHECK(jorv_Insert(ofd, &d) == JORV_OK);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    const int rc = xa().xa_commit_entry(&x, 0, TMONEPHASE);
    crash.join();
    KOVATEST_CHILD_CHECK(!reused.empty());
    KOVATEST_CHILD_CHECK(rc == XA_RBROLLBACK);
    return 0;
}

TEST(JorvLocks, ACommitLostInACrashIsNotAnsweredByTheTransactionThatGotItsIdAfterTheRestart) {
    kovatest::PgPrivateCluster cluster; // the server crashes
    connect();
    const std::string file = name("LC"), table = define("srv1", file, 2, kFields, kIndexes);
    ASSERT_NE(table, "");
    ASSERT_EQ(sql("CREATE FUNCTION public.jorv_sleep() RETURNS trigger LANGUAGE plpgsql AS "
                  "$$BEGIN PERFORM pg_sleep(60); RETURN NULL; END$$; "
                  "CREATE CONSTRAINT TRIGGER jorv_sleep AFTER INSERT ON " +
                  table + " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION public.jorv_sleep()"),
              "");
    EXPECT_EQ(kovatest::runChild("jorv_commit_lost_in_a_crash", {file, "JC" + std::to_string(getpid())}), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM " + table), "0\n");
}

// A branch starts only under an id its prepare can name on the server (at most 199 characters with the
// region's prefix): the longest that fits is prepared and committed, one byte more is refused at the start.
TEST(JorvLocks, ABranchStartsOnlyUnderAnIdItsPrepareCanName) {
    const std::string file = makeFile("GL");
    std::string region = "JT" + std::to_string(getpid());
    region.resize(16, 'R');
    ASSERT_EQ(xaOpen(region), XA_OK);
    jorv_ofd_t rec = openFile(file, 0);
    ASSERT_NE(rec, 0u) << jorv_StatusText();
    // "kova:" + region + "/jorv:" is 27 characters, the format id and colons 10, each byte two.
    XID over = xid(std::string(64, 'g'), std::string(18, 'b'));
    EXPECT_EQ(xa().xa_start_entry(&over, 0, TMNOFLAGS), XAER_INVAL);
    XID bad = xid("g");
    bad.bqual_length = -1;
    EXPECT_EQ(xa().xa_start_entry(&bad, 0, TMNOFLAGS), XAER_INVAL);
    XID longest = xid(std::string(64, 'g'), std::string(17, 'b'));
    ASSERT_EQ(xa().xa_start_entry(&longest, 0, TMNOFLAGS), XA_OK);
    std::string r = record("KEY7", "longestx");
    jorv_record_t d = whole(r);
    ASSERT_EQ(jorv_Insert(rec, &d), JORV_OK) << jorv_StatusText();
    EXPECT_EQ(xa().xa_end_entry(&longest, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_prepare_entry(&longest, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(xa().xa_commit_entry(&longest, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(readKey(rec, "KEY7", JORV_NOLOCK), JORV_OK);
    jorv_CloseOfd(rec);
    drop("srv1", file);
}

// A branch's end forgets the session's lock timeout, so a branch's first statement sets it again: the BEGIN
// takes the SET with it, one round trip more than the same read inside the branch, after a commit as after a
// rollback; the timeout set with it is in force (the read waits for a held record and times out).
TEST(JorvLocks, ABranchBeginsWithItsLockTimeoutInOneRoundTrip) {
    const std::string file = makeFile("LB"), region = "JB" + std::to_string(getpid());
    ASSERT_EQ(xaOpen(region), XA_OK);
    jorv_ofd_t ofd = openFile(file, 0);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    ASSERT_EQ(jorv_SetDefaultOperationTimeout(ofd, 1), JORV_OK);
    auto readCost = [&] {
        uint64_t sent = jorv_StatementsSent();
        EXPECT_EQ(readKey(ofd, "KEY1", JORV_NOLOCK), JORV_OK) << jorv_StatusText();
        return jorv_StatementsSent() - sent;
    };
    for (const char *end : {"warm", "commit", "rollback"}) {
        SCOPED_TRACE(end);
        XID x = xid(std::string("lb") + end);
        ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
        const uint64_t first = readCost(), again = readCost();
        if (std::string(end) != "warm") {
            EXPECT_EQ(first, again + 1);
        }
        ASSERT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
        const int ended = std::string(end) == "rollback" ? xa().xa_rollback_entry(&x, 0, TMNOFLAGS)
                                                         : xa().xa_commit_entry(&x, 0, TMONEPHASE);
        EXPECT_EQ(ended, XA_OK);
    }
    SignDir dir;
    pid_t p = kovatest::spawnChild("jorv_hold_record", {file, "JH" + std::to_string(getpid()), dir.path()});
    ASSERT_TRUE(waitUntil([&] { return exists(dir.path() + "/held"); }));
    XID y = xid("lbwait");
    ASSERT_EQ(xa().xa_start_entry(&y, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(readKey(ofd, "KEY1", JORV_WRITELOCK), JORV_DEADLOCK) << jorv_StatusText();
    EXPECT_EQ(xa().xa_end_entry(&y, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_rollback_entry(&y, 0, TMNOFLAGS), XA_OK);
    touch(dir.path() + "/go");
    EXPECT_EQ(kovatest::waitChild(p), 0);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}

// The session keeps a committed branch's lock timeout, so the next branch sends none; one set inside a branch
// that rolls back is undone by the server, so the next branch must send it again. Were it taken as kept, the
// wait below would have no limit: the holder lets go after a bound, and the read then answers OK.
TEST(JorvLocks, ALockTimeoutSetInABranchThatRolledBackIsSentAgain) {
    const std::string file = makeFile("LU"), region = "JU" + std::to_string(getpid());
    ASSERT_EQ(xaOpen(region), XA_OK);
    jorv_ofd_t ofd = openFile(file, 0);
    ASSERT_NE(ofd, 0u) << jorv_StatusText();
    SignDir dir;
    pid_t p = kovatest::spawnChild("jorv_hold_record", {file, "JV" + std::to_string(getpid()), dir.path()});
    ASSERT_TRUE(waitUntil([&] { return exists(dir.path() + "/held"); }));
    std::thread bound([&] {
        waitUntil([&] { return exists(dir.path() + "/go"); }, 20);
        touch(dir.path() + "/go");
    });
    int n = 0;
    auto branch = [&](const std::function<void()> &work, bool commit) {
        XID x = xid("lu" + std::to_string(++n));
        ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
        work();
        ASSERT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
        EXPECT_EQ(commit ? xa().xa_commit_entry(&x, 0, TMONEPHASE) : xa().xa_rollback_entry(&x, 0, TMNOFLAGS),
                  XA_OK);
    };
    auto read = [&] { EXPECT_EQ(readKey(ofd, "KEY1", JORV_NOLOCK), JORV_OK) << jorv_StatusText(); };
    for (const char *where : {"with the BEGIN", "within the branch"}) {
        SCOPED_TRACE(where);
        // No limit, committed: the session has none, and the client knows it.
        ASSERT_EQ(jorv_SetDefaultOperationTimeout(ofd, -1), JORV_OK);
        branch(read, true);
        if (std::string(where) == "with the BEGIN") {
            ASSERT_EQ(jorv_SetDefaultOperationTimeout(ofd, 1), JORV_OK);
            branch(read, false);
        } else {
            branch(
                [&] {
                    read();
                    ASSERT_EQ(jorv_SetDefaultOperationTimeout(ofd, 1), JORV_OK);
                    read();
                },
                false);
        }
        branch([&] { EXPECT_EQ(readKey(ofd, "KEY1", JORV_WRITELOCK), JORV_DEADLOCK) << jorv_StatusText(); },
               false);
    }
    // After a commit that set it, a branch sends no SET: its first read costs the BEGIN alone.
    branch(read, true);
    branch(
        [&] {
            const uint64_t sent = jorv_StatementsSent();
            read();
            const uint64_t first = jorv_StatementsSent() - sent;
            read();
            EXPECT_EQ(first, jorv_StatementsSent() - sent - first + 1);
        },
        true);
    branch([&] { EXPECT_EQ(readKey(ofd, "KEY1", JORV_WRITELOCK), JORV_DEADLOCK) << jorv_StatusText(); },
           false);
    touch(dir.path() + "/go");
    bound.join();
    EXPECT_EQ(kovatest::waitChild(p), 0);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}
