// Two-phase commit through the XA switch on the private cluster, with real processes: a prepared branch
// survives the SIGKILL of its process and another process recovers and commits it byte for byte; a doomed
// branch votes rollback and a read-only one votes read-only; phase 2 of an unknown id is XAER_NOTA.
#include "sqlrt_support.h"
#include "test/support/kovatest.h"
#include "test/support/pgrelay.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace sqlrttest;

namespace {

const std::string kKeys[3] = {std::string("\x00\x00\x00\x01", 4), std::string("\x00\x00\x00\x02", 4),
                              std::string("\xff\x00\x00\x00", 4)};
const std::string kData[3] = {std::string("a\0b\0c\0", 6), std::string("\0\0\0\0\0\0", 6),
                              std::string("\x01\x80\x00\xff\x00\x7f", 6)};

XID branchX1() {
    return xid(0x4B4F5641, std::string("gtrid\0one", 9), std::string("\x01\x02", 2));
}

void defineTable(const std::string &table) {
    ASSERT_EQ(
        kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + table +
                                                      "; SELECT kova_dict.define_table('" + table +
                                                      "', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[4,6]);"
                                                      "SELECT kova_dict.define_index('" +
                                                      table + "_I', '" + table + "', ARRAY['K'], true)"),
        "\n");
}

std::string prepared(const std::string &region) {
    return kovatest::pgQuery(kovatest::pgConnInfo(),
                             "SELECT gid FROM pg_prepared_xacts WHERE gid LIKE 'kova:" + region + ":%'");
}

} // namespace

// Process A: inserts three rows in branch X1, prepares it and dies without a word.
KOVATEST_CHILD(sqlrt_prepare_and_die) {
    KOVATEST_CHILD_CHECK(open(openString(args[0])) == XA_OK);
    XID x = branchX1();
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    std::string insert = "INSERT INTO kova." + args[1] + " (k, d) VALUES (:k, :d)";
    for (int i = 0; i < 3; ++i) {
        Sql s;
        KOVATEST_CHILD_CHECK(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[i]), raw(kData[i])}) ==
                             0);
        KOVATEST_CHILD_CHECK(s.ca.RowsProcessed == 1);
    }
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_prepare_entry(&x, 0, TMNOFLAGS) == XA_OK);
    kill(getpid(), SIGKILL);
    return 1;
}

// Process B: finds exactly X1 among the region's prepared branches and commits it.
KOVATEST_CHILD(sqlrt_recover_and_commit) {
    KOVATEST_CHILD_CHECK(open(openString(args[0])) == XA_OK);
    XID found[4];
    int n = xa().xa_recover_entry(found, 4, 0, TMSTARTRSCAN | TMENDRSCAN);
    KOVATEST_CHILD_CHECK(n == 1);
    XID x = branchX1();
    KOVATEST_CHILD_CHECK(found[0].formatID == x.formatID && found[0].gtrid_length == x.gtrid_length &&
                         found[0].bqual_length == x.bqual_length &&
                         std::memcmp(found[0].data, x.data, 11) == 0);
    KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&found[0], 0, TMNOFLAGS) == XA_OK);
    // Committed once: a second phase 2 finds no such branch.
    KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&found[0], 0, TMNOFLAGS) == XAER_NOTA);
    return xa().xa_close_entry(nullptr, 0, TMNOFLAGS) == XA_OK ? 0 : 1;
}

TEST(SqlRtXa, PreparedBranchSurvivesKillAndAnotherProcessCommitsItByteForByte) {
    const std::string r = region("X"), table = "x41_" + std::to_string(getpid());
    defineTable(table);
    EXPECT_EQ(kovatest::runChild("sqlrt_prepare_and_die", {r, table}), 128 + SIGKILL);
    std::string gids = prepared(r);
    EXPECT_EQ(std::count(gids.begin(), gids.end(), '\n'), 1) << gids;
    EXPECT_EQ(gids.rfind("kova:" + r + ":4B4F5641:", 0), 0u) << gids;
    // Nothing is visible before phase 2.
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
    EXPECT_EQ(kovatest::runChild("sqlrt_recover_and_commit", {r}), 0);
    EXPECT_EQ(prepared(r), "");
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "SELECT encode(k, 'hex') || ' ' || encode(d, 'hex') FROM kova." + table +
                                    " ORDER BY k"),
              "00000001 610062006300\n00000002 000000000000\nff000000 018000ff007f\n");
    kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE kova." + table);
}

TEST(SqlRtXa, ErrorsOfABranchDuplicateGoesOnOtherErrorsDoomItWithoutReachingTheServer) {
    const std::string r = region("E"), table = "e41_" + std::to_string(getpid());
    defineTable(table);
    ASSERT_EQ(open(openString(r, "options=-clog_statement=all")), XA_OK);
    XID x = xid(1, "doomed", "b");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    std::string insert = "INSERT INTO kova." + table + " (k, d) VALUES (:k, :d)";
    Sql s;
    ASSERT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[0]), raw(kData[0])}), 0);
    // A duplicate is an answer: -1, and the branch goes on.
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[0]), raw(kData[1])}), -1);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[1]), raw(kData[1])}), 0);
    // Any other error dooms it.
    std::string missing = "SELECT nosuch FROM kova." + table;
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, missing.c_str()), -904);
    EXPECT_NE(s.message().find("SQLSTATE 42703"), std::string::npos) << s.message();
    EXPECT_EQ(s.message().rfind("ORA-00904: ", 0), 0u) << s.message();
    const uint64_t sent = SqlRt_StatementsSent();
    std::string marker = "SELECT 'marker-" + r + "'";
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, marker.c_str()), -25402);
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
    EXPECT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_prepare_entry(&x, 0, TMNOFLAGS), XA_RBROLLBACK);
    EXPECT_EQ(prepared(r), "");
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
    // The server logged the statements it got; the doomed one never reached it.
    std::string log;
    {
        std::FILE *f = std::fopen(kovatest::pgServerLog().c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            log.append(buf, n);
        std::fclose(f);
    }
    EXPECT_NE(log.find("SELECT nosuch FROM kova." + table), std::string::npos);
    EXPECT_EQ(log.find("marker-" + r), std::string::npos);

    // A read-only branch sends no PREPARE and votes read-only.
    XID ro = xid(1, "readonly", "b");
    ASSERT_EQ(xa().xa_start_entry(&ro, 0, TMNOFLAGS), XA_OK);
    int32_t count = -1;
    std::vector<SqlRt_HostVar> out{{&count, 4, SQLRT_TYPE_INTEGER, nullptr}};
    std::string select = "SELECT count(*)::int4 FROM kova." + table;
    EXPECT_EQ(s.run(SQLRT_SELECT_INTO, select.c_str(), {}, &out), 0);
    EXPECT_EQ(count, 0);
    const uint64_t before = SqlRt_StatementsSent();
    EXPECT_EQ(xa().xa_prepare_entry(&ro, 0, TMNOFLAGS), XA_RDONLY);
    EXPECT_EQ(SqlRt_StatementsSent(), before + 1); // the COMMIT alone
    EXPECT_EQ(prepared(r), "");

    // Phase 2 of a branch nobody prepared, and a one-phase commit that works.
    XID unknown = xid(1, "never", "b");
    EXPECT_EQ(xa().xa_commit_entry(&unknown, 0, TMNOFLAGS), XAER_NOTA);
    EXPECT_EQ(xa().xa_rollback_entry(&unknown, 0, TMNOFLAGS), XAER_NOTA);
    XID one = xid(1, "onephase", "b");
    ASSERT_EQ(xa().xa_start_entry(&one, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[2]), raw(kData[2])}), 0);
    EXPECT_EQ(xa().xa_commit_entry(&one, 0, TMONEPHASE), XA_OK);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "1\n");
    EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
    kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE kova." + table);
}

// The longest branch id whose global id the server takes starts and prepares under that id; one byte more is
// refused at the start, before the branch runs anything.
// PREPARE TRANSACTION and COMMIT PREPARED sent apart (TMASYNC) answer at xa_complete, once, as they do
// in place; any other call on the connection takes the running one's answer first; what needs no
// statement is answered at once the same way; and a one-phase commit is not run apart.
TEST(SqlRtXa, APrepareAndACommitSentApartAreAnsweredAtCompleteAndAnyOtherCallTakesTheirAnswerFirst) {
    const std::string r = region("A"), table = "a41_" + std::to_string(getpid());
    defineTable(table);
    ASSERT_EQ(open(openString(r)), XA_OK);
    EXPECT_NE(xa().flags & TMUSEASYNC, 0);
    const std::string insert = "INSERT INTO kova." + table + " (k, d) VALUES (:k, :d)";
    const auto write = [&](XID x, const std::string &key) {
        Sql s;
        return xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK &&
               s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(key), raw(kData[0])}) == 0 &&
               xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK;
    };
    const auto complete = [](int handle) {
        int answer = 12345;
        const int rc = xa().xa_complete_entry(&handle, &answer, 0, TMNOFLAGS);
        return rc == XA_OK ? answer : 1000 + rc;
    };
    const auto rows = [&] {
        return kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table);
    };

    XID a = xid(0x4B4F5641, "apart1", "b");
    ASSERT_TRUE(write(a, kKeys[0]));
    int handle = xa().xa_prepare_entry(&a, 0, TMASYNC);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(complete(handle), XA_OK);
    EXPECT_EQ(complete(handle), 1000 + XAER_INVAL) << "answered once";
    const std::string held = prepared(r);
    EXPECT_EQ(std::count(held.begin(), held.end(), '\n'), 1) << held;
    handle = xa().xa_commit_entry(&a, 0, TMASYNC);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(complete(handle), XA_OK);
    EXPECT_EQ(prepared(r), "");
    EXPECT_EQ(rows(), "1\n");

    // A call between the send and the answer: the recovery scan finds the branch committed already.
    XID b = xid(0x4B4F5641, "apart2", "b");
    ASSERT_TRUE(write(b, kKeys[1]));
    ASSERT_EQ(xa().xa_prepare_entry(&b, 0, TMNOFLAGS), XA_OK);
    handle = xa().xa_commit_entry(&b, 0, TMASYNC);
    XID found[4];
    EXPECT_EQ(xa().xa_recover_entry(found, 4, 0, TMSTARTRSCAN | TMENDRSCAN), 0);
    EXPECT_EQ(complete(handle), XA_OK);
    EXPECT_EQ(rows(), "2\n");

    // The server's refusals come at the answer: an id prepared already, a branch it does not have.
    XID d = xid(0x4B4F5641, "apartdup", "b");
    ASSERT_TRUE(write(d, kKeys[2]));
    ASSERT_EQ(xa().xa_prepare_entry(&d, 0, TMNOFLAGS), XA_OK);
    ASSERT_TRUE(write(d, std::string("\x00\x00\x00\x09", 4)));
    EXPECT_EQ(complete(xa().xa_prepare_entry(&d, 0, TMASYNC)), XA_RBROLLBACK);
    EXPECT_EQ(xa().xa_rollback_entry(&d, 0, TMNOFLAGS), XA_OK) << "the first one prepared stays";
    XID none = xid(0x4B4F5641, "apartnone", "b");
    EXPECT_EQ(complete(xa().xa_commit_entry(&none, 0, TMASYNC)), XAER_NOTA);

    // Answered without a statement: read-only, doomed; and one-phase is refused apart.
    XID ro = xid(0x4B4F5641, "apartro", "b");
    ASSERT_EQ(xa().xa_start_entry(&ro, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa().xa_end_entry(&ro, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(complete(xa().xa_prepare_entry(&ro, 0, TMASYNC)), XA_RDONLY);
    XID doomed = xid(0x4B4F5641, "apartdoom", "b");
    ASSERT_TRUE(write(doomed, kKeys[2]));
    ASSERT_EQ(xa().xa_end_entry(&doomed, 0, TMFAIL), XA_RBROLLBACK);
    EXPECT_EQ(complete(xa().xa_prepare_entry(&doomed, 0, TMASYNC)), XA_RBROLLBACK);
    XID one = xid(0x4B4F5641, "apartone", "b");
    ASSERT_TRUE(write(one, kKeys[2]));
    EXPECT_EQ(xa().xa_commit_entry(&one, 0, TMONEPHASE | TMASYNC), XAER_INVAL);
    EXPECT_EQ(xa().xa_commit_entry(&one, 0, TMONEPHASE), XA_OK);
    EXPECT_EQ(rows(), "3\n");
    EXPECT_EQ(prepared(r), "");
    EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
    kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE kova." + table);
}

TEST(SqlRtXa, TheLongestBranchIdTheServerTakesStartsAndPreparesOneByteMoreIsRefusedAtTheStart) {
    const std::string r = region("L"), table = "l41_" + std::to_string(getpid());
    defineTable(table);
    ASSERT_EQ(open(openString(r)), XA_OK);
    const size_t prefix = std::string("kova:" + r + ":").size();
    const long bytes = long(199 - prefix - 10) / 2; // 8 digits and a colon of the format id, one more colon
    const XID longest = xid(7, std::string(64, 'g'), std::string(size_t(bytes - 64), 'b'));
    XID tooLong = longest;
    tooLong.bqual_length += 1;
    EXPECT_EQ(xa().xa_start_entry(&tooLong, 0, TMNOFLAGS), XAER_INVAL);
    XID x = longest;
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    Sql s;
    std::string insert = "INSERT INTO kova." + table + " (k, d) VALUES (:k, :d)";
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[0]), raw(kData[0])}), 0) << s.message();
    EXPECT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_prepare_entry(&x, 0, TMNOFLAGS), XA_OK);
    const std::string gid = prepared(r);
    EXPECT_EQ(gid.size(), prefix + 10 + 2 * size_t(bytes) + 1) << gid; // with the line end
    EXPECT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(prepared(r), "");
    EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
    kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE kova." + table);
}

namespace {

// Statement 1 of the test's context (an insert of key and data) in a branch of its own, committed one-phase.
int insertInBranch(const XID &branch, const std::string &key) {
    XID x = branch;
    if (int rc = xa().xa_start_entry(&x, 0, TMNOFLAGS); rc != XA_OK) return rc;
    Sql s;
    if (s.run(SQLRT_EXECUTE, nullptr, {raw(key), raw(kData[0])}, nullptr, 1) != 0 || s.ca.RowsProcessed != 1)
        return -1;
    if (int rc = xa().xa_end_entry(&x, 0, TMSUCCESS); rc != XA_OK) return rc;
    return xa().xa_commit_entry(&x, 0, TMONEPHASE);
}

} // namespace

// A session the server ended between two units of work: the next branch begins on a new one, the statement
// prepared on the old one runs without being prepared again, and the watcher hears of the loss and the new
// session once each. A COMMIT whose session ends before its answer is answered by the outcome found on a new
// session: here the server rolled it back (a deferred trigger ends the session inside the commit).
KOVATEST_CHILD(sqlrt_session_ended) {
    KOVATEST_CHILD_CHECK(open(openString(args[0])) == XA_OK);
    SqlRt_WatchSessions(countSessions);
    const std::string insert = "INSERT INTO kova." + args[1] + " (k, d) VALUES (:k, :d)";
    Sql prepare;
    KOVATEST_CHILD_CHECK(prepare.run(SQLRT_PREPARE, insert.c_str(), {}, nullptr, 1) == 0);
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "lost1", "b"), kKeys[0]) == XA_OK);
    KOVATEST_CHILD_CHECK(endSessions(args[0]));
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "lost2", "b"), kKeys[1]) == XA_OK);
    KOVATEST_CHILD_CHECK(gLost == 1 && gMade == 1);
    KOVATEST_CHILD_CHECK(kovatest::pgQuery(kovatest::pgConnInfo(), args[2]).find("ERROR") ==
                         std::string::npos);
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "lost3", "b"), kKeys[2]) == XA_RBROLLBACK);
    KOVATEST_CHILD_CHECK(gLost == 2 && gMade == 2);
    return xa().xa_close_entry(nullptr, 0, TMNOFLAGS) == XA_OK ? 0 : 1;
}

TEST(SqlRtXa, ABranchAfterTheSessionEndedRunsOnANewOneAndALostCommitIsAnsweredByItsOutcome) {
    const std::string r = region("S"), table = "s41_" + std::to_string(getpid());
    defineTable(table);
    const std::string trigger =
        "CREATE FUNCTION public.sqlrt_end_" + table +
        "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF NEW.k = '\\xff000000'::bytea THEN PERFORM "
        "pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); END IF; RETURN NULL; END$$; "
        "CREATE CONSTRAINT TRIGGER sqlrt_end AFTER INSERT ON kova." +
        table + " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION public.sqlrt_end_" + table +
        "()";
    EXPECT_EQ(kovatest::runChild("sqlrt_session_ended", {r, table, trigger}), 0);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "SELECT string_agg(encode(k, 'hex'), ',' ORDER BY k) FROM kova." + table),
              "00000001,00000002\n");
    kovatest::pgQuery(kovatest::pgConnInfo(),
                      "DROP TABLE kova." + table + "; DROP FUNCTION public.sqlrt_end_" + table + "()");
}

// A server cursor opened again on a new session, after the server ended the one its DECLARE and FETCH were
// made on: they are made again there, and the cursor reads as before.
KOVATEST_CHILD(sqlrt_cursor_session) {
    KOVATEST_CHILD_CHECK(open(openString(args[0])) == XA_OK);
    const std::string insert = "INSERT INTO kova." + args[1] + " (k, d) VALUES (:k, :d)";
    const std::string select = "SELECT k FROM kova." + args[1] + " WHERE k >= :k ORDER BY k";
    Sql s;
    KOVATEST_CHILD_CHECK(s.run(SQLRT_PREPARE, insert.c_str(), {}, nullptr, 1) == 0);
    KOVATEST_CHILD_CHECK(s.run(SQLRT_PREPARE, select.c_str(), {}, nullptr, 2) == 0);
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "cur1", "b"), kKeys[0]) == XA_OK);
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "cur2", "b"), kKeys[1]) == XA_OK);
    // The keys' last bytes through cursor 3, one row a FETCH, in a branch of its own.
    auto read = [&](const char *name) {
        XID x = xid(0x4B4F5641, name, "b");
        std::string seen;
        if (xa().xa_start_entry(&x, 0, TMNOFLAGS) != XA_OK) return seen;
        SqlRt_HostVar in = raw(kKeys[0]);
        char k[4];
        SqlRt_HostVar out{k, 4, SQLRT_TYPE_RAW, nullptr};
        s.st = SqlRt_Statement{SQLRT_OPEN,          3, 2, nullptr, 1, &in, 0, nullptr, nullptr, &s.ca,
                               SQLRT_CURSOR_SERVER, 1};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        for (int i = 0; i < 4 && s.ca.SqlCode == 0; ++i) {
            s.st = SqlRt_Statement{SQLRT_FETCH, 3, 0, nullptr, 0, nullptr, 1, &out, nullptr, &s.ca, 0, 0};
            sqlcxt(nullptr, &s.context, &s.st, nullptr);
            seen += s.ca.SqlCode == 0 ? char('0' + k[3]) : s.ca.SqlCode == 1403 ? '.' : '!';
        }
        xa().xa_end_entry(&x, 0, TMSUCCESS);
        xa().xa_commit_entry(&x, 0, TMONEPHASE);
        return seen;
    };
    KOVATEST_CHILD_CHECK(read("cur3") == "12.");
    KOVATEST_CHILD_CHECK(endSessions(args[0]));
    // The cursor the last fetch named went with the old session: on the new one it is unknown until opened.
    XID gone = xid(0x4B4F5641, "cur5", "b");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&gone, 0, TMNOFLAGS) == XA_OK);
    char k[4];
    SqlRt_HostVar out{k, 4, SQLRT_TYPE_RAW, nullptr};
    s.st = SqlRt_Statement{SQLRT_FETCH, 3, 0, nullptr, 0, nullptr, 1, &out, nullptr, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    KOVATEST_CHILD_CHECK(s.ca.SqlCode == -1001);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&gone, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&gone, 0, TMONEPHASE) == XA_OK);
    KOVATEST_CHILD_CHECK(read("cur4") == "12.");
    return xa().xa_close_entry(nullptr, 0, TMNOFLAGS) == XA_OK ? 0 : 1;
}

TEST(SqlRtXa, AServerCursorOpenedOnANewSessionMakesItsStatementsThereAgain) {
    const std::string r = region("C"), table = "c41_" + std::to_string(getpid());
    defineTable(table);
    EXPECT_EQ(kovatest::runChild("sqlrt_cursor_session", {r, table}), 0);
    kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE kova." + table);
}

// A session the server ended while the database takes no new ones: the next branch begins all the same, one
// that ran nothing commits or rolls back, and a statement is told there is no session; once the database
// takes sessions again the next branch runs on a new one.
KOVATEST_CHILD(sqlrt_session_away) {
    KOVATEST_CHILD_CHECK(open(openString(args[0])) == XA_OK);
    const std::string insert = "INSERT INTO kova." + args[1] + " (k, d) VALUES (:k, :d)";
    Sql prepare;
    KOVATEST_CHILD_CHECK(prepare.run(SQLRT_PREPARE, insert.c_str(), {}, nullptr, 1) == 0);
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "away1", "b"), kKeys[0]) == XA_OK);
    const std::string other = kovatest::pgConnInfo() + " dbname=postgres";
    KOVATEST_CHILD_CHECK(kovatest::pgQuery(other, "ALTER DATABASE kova ALLOW_CONNECTIONS false") == "");
    KOVATEST_CHILD_CHECK(endSessions(args[0], other));
    XID empty = xid(0x4B4F5641, "away2", "b");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&empty, 0, TMNOFLAGS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&empty, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&empty, 0, TMONEPHASE) == XA_OK);
    XID failed = xid(0x4B4F5641, "away3", "b");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&failed, 0, TMNOFLAGS) == XA_OK);
    Sql s;
    KOVATEST_CHILD_CHECK(s.run(SQLRT_EXECUTE, nullptr, {raw(kKeys[2]), raw(kData[0])}, nullptr, 1) == -3114);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&failed, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(xa().xa_rollback_entry(&failed, 0, TMNOFLAGS) == XA_OK);
    KOVATEST_CHILD_CHECK(kovatest::pgQuery(other, "ALTER DATABASE kova ALLOW_CONNECTIONS true") == "");
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "away4", "b"), kKeys[1]) == XA_OK);
    return xa().xa_close_entry(nullptr, 0, TMNOFLAGS) == XA_OK ? 0 : 1;
}

TEST(SqlRtXa, ABranchBegunWhileTheDatabaseTakesNoSessionsFailsAtItsFirstStatementNotAtItsStart) {
    kovatest::PgPrivateCluster cluster; // the database is closed to new sessions
    const std::string r = region("A"), table = "a41_" + std::to_string(getpid());
    defineTable(table);
    EXPECT_EQ(kovatest::runChild("sqlrt_session_away", {r, table}), 0);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "SELECT string_agg(encode(k, 'hex'), ',' ORDER BY k) FROM kova." + table),
              "00000001,00000002\n");
}

// The same end of a session with its socket held open after the server closed it (a relay in front of the
// server), as a server process slow to end leaves it: the server's last message alone tells the next branch's
// start that the session is gone, and the branch runs on a new one.
KOVATEST_CHILD(sqlrt_session_ended_held) {
    kovatest::PgHoldingRelay relay;
    KOVATEST_CHILD_CHECK(relay.ok());
    KOVATEST_CHILD_CHECK(open(relay.connInfo() + " kova_region=" + args[0] + " kova_server=7") == XA_OK);
    SqlRt_WatchSessions(countSessions);
    const std::string insert = "INSERT INTO kova." + args[1] + " (k, d) VALUES (:k, :d)";
    Sql prepare;
    KOVATEST_CHILD_CHECK(prepare.run(SQLRT_PREPARE, insert.c_str(), {}, nullptr, 1) == 0);
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "held1", "b"), kKeys[0]) == XA_OK);
    KOVATEST_CHILD_CHECK(endSessions(args[0]));
    for (int i = 0; i < 2000 && relay.held() != 1; ++i)
        usleep(10000);
    KOVATEST_CHILD_CHECK(relay.held() == 1);
    KOVATEST_CHILD_CHECK(insertInBranch(xid(0x4B4F5641, "held2", "b"), kKeys[1]) == XA_OK);
    KOVATEST_CHILD_CHECK(gLost == 1 && gMade == 1);
    return xa().xa_close_entry(nullptr, 0, TMNOFLAGS) == XA_OK ? 0 : 1;
}

TEST(SqlRtXa, ABranchAfterTheServerEndedTheSessionRunsOnANewOneWhileTheOldSocketIsStillOpen) {
    const std::string r = region("H"), table = "h41_" + std::to_string(getpid());
    defineTable(table);
    EXPECT_EQ(kovatest::runChild("sqlrt_session_ended_held", {r, table}), 0);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "SELECT string_agg(encode(k, 'hex'), ',' ORDER BY k) FROM kova." + table),
              "00000001,00000002\n");
    kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE kova." + table);
}

// A COMMIT lost in the crash of the server (args[2] "crash"), with the transaction's id handed out again and
// committed by another before the look-up asks for it: the id's status is the other's, and the branch is
// answered rolled back, as the server kept nothing of it. The same when the primary is lost ("failover") and
// a standby that never had the transaction's records is promoted, the id handed out again there: on the new
// timeline the id's commit may be another's, so the outcome is not answered done.
KOVATEST_CHILD(sqlrt_commit_lost) {
    KOVATEST_CHILD_CHECK(open(openString(args[0])) == XA_OK);
    KOVATEST_CHILD_CHECK(kovatest::pgCloseForCrash());
    const bool failover = args[2] == "failover";
    std::string reused;
    std::thread loss([&] {
        const std::string app = "kova " + args[0] + " 7";
        reused = failover ? kovatest::pgFailOverAndReuseId(app) : kovatest::pgCrashAndReuseId(app);
    });
    XID x = xid(0x4B4F5641, args[2], "b");
    KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    const std::string insert = "INSERT INTO kova." + args[1] + " (k, d) VALUES (:k, :d)";
    Sql s;
    KOVATEST_CHILD_CHECK(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[2]), raw(kData[0])}) == 0);
    KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    const int rc = xa().xa_commit_entry(&x, 0, TMONEPHASE);
    loss.join();
    KOVATEST_CHILD_CHECK(!reused.empty());
    KOVATEST_CHILD_CHECK(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT pg_catalog.pg_xact_status('" +
                                                                       reused + "')") == "committed\n");
    KOVATEST_CHILD_CHECK(rc == (failover ? XA_HEURHAZ : XA_RBROLLBACK));
    return xa().xa_close_entry(nullptr, 0, TMNOFLAGS) == XA_OK ? 0 : 1;
}

namespace {

// The table of region letter's test whose COMMIT sleeps in a deferred trigger, and the child run with loss.
void expectCommitLost(const char *letter, const char *loss) {
    const std::string r = region(letter), table = std::string(loss, 1) + "41_" + std::to_string(getpid());
    defineTable(table);
    ASSERT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "CREATE FUNCTION public.sqlrt_sleep() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$BEGIN PERFORM pg_sleep(60); RETURN NULL; END$$; "
                                "CREATE CONSTRAINT TRIGGER sqlrt_sleep AFTER INSERT ON kova." +
                                    table +
                                    " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
                                    "public.sqlrt_sleep()"),
              "");
    EXPECT_EQ(kovatest::runChild("sqlrt_commit_lost", {r, table, loss}), 0);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
}

} // namespace

TEST(SqlRtXa, ACommitLostInACrashIsNotAnsweredByTheTransactionThatGotItsIdAfterTheRestart) {
    kovatest::PgPrivateCluster cluster; // the server crashes
    expectCommitLost("C", "crash");
}

TEST(SqlRtXa, ACommitLostInAFailoverIsNotAnsweredDoneByTheTransactionThatGotItsIdOnTheNewPrimary) {
    kovatest::PgPrivateCluster cluster(
        kovatest::PgStandby::Pair); // the primary is lost and the standby promoted
    expectCommitLost("F", "failover");
}

namespace {

std::vector<std::string> gNotices;
void keepNotice(const char *severity, const char *sqlState, const char *text) {
    gNotices.push_back(std::string(severity) + " " + sqlState + " " + text);
}

} // namespace

// Inserts a row into table args[1] and commits it after an immediate stop of the server (it comes while the
// child waits in awaitInterruption), as args[2] says: "xa" a branch of region args[0] committed one-phase,
// "admin" an administration tool's transaction by its COMMIT statement. The commit is answered with the
// session's loss, the session is forgotten at once (the watcher hears of it before any other call), and the
// server's warning that it ends the session goes to the layer's notice sink.
KOVATEST_CHILD(sqlrt_commit_after_the_stop) {
    const bool admin = args[2] == "admin";
    SqlRt_WatchSessions(countSessions);
    SqlRt_TellNotices(keepNotice);
    Sql s;
    XID x = xid(0x4B4F5641, "stopped", "b");
    if (admin) {
        for (const auto &[name, value] : kovatest::pgEnvironment()) {
            setenv(name.c_str(), value.c_str(), 1);
            if (name == "PGDATABASE") setenv("ORACLE_SID", value.c_str(), 1);
        }
        char empty[1] = "";
        const SqlRt_HostVar none{empty, 1, SQLRT_TYPE_STRING, nullptr};
        KOVATEST_CHILD_CHECK(s.run(SQLRT_CONNECT, nullptr, {none, none}) == 0);
    } else {
        KOVATEST_CHILD_CHECK(open(openString(args[0])) == XA_OK);
        KOVATEST_CHILD_CHECK(xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    }
    const std::string insert = "INSERT INTO kova." + args[1] + " (k, d) VALUES (:k, :d)";
    KOVATEST_CHILD_CHECK(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(kKeys[0]), raw(kData[0])}) == 0);
    if (!admin) KOVATEST_CHILD_CHECK(xa().xa_end_entry(&x, 0, TMSUCCESS) == XA_OK);
    KOVATEST_CHILD_CHECK(gMade == 1 && kovatest::awaitInterruption(args[3]));
    if (admin) {
        KOVATEST_CHILD_CHECK(s.run(SQLRT_COMMIT, nullptr) == -3113);
        KOVATEST_CHILD_CHECK(std::string(s.ca.SqlState, 5) == "08006");
    } else {
        KOVATEST_CHILD_CHECK(xa().xa_commit_entry(&x, 0, TMONEPHASE) == XA_RBROLLBACK);
    }
    KOVATEST_CHILD_CHECK(gLost == 1);
    const auto warned = [](const std::string &n) { return n.rfind("WARNING 57P01 ", 0) == 0; };
    KOVATEST_CHILD_CHECK(std::any_of(gNotices.begin(), gNotices.end(), warned));
    return 0;
}

TEST(SqlRtXa, ACommitAfterAnImmediateStopOfTheServerIsAnsweredWithTheLossOfTheSessionForgottenAtOnce) {
    kovatest::PgPrivateCluster cluster; // stopped at once and started again
    const std::string r = region("T"), table = "t41_" + std::to_string(getpid());
    defineTable(table);
    for (const char *how : {"xa", "admin"}) {
        SCOPED_TRACE(how);
        const kovatest::Interrupted run = kovatest::runChildInterrupted(
            "sqlrt_commit_after_the_stop", {r, table, how}, [&] { return cluster.halt(); });
        EXPECT_TRUE(run.ready && run.interrupted);
        EXPECT_TRUE(run.ended) << "the commit did not return";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "") << "nothing of the server's shows on standard error";
        ASSERT_TRUE(cluster.resume());
        EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
    }
}
