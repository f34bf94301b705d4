// The runtime face on the private cluster: placeholders by position, described types from the dictionary,
// the rowid guard across transactions, server cursors, the SQLSTATE table, and what a missing or stopped
// database answers (a condition and a clear message, never a crash, a hang or a password on the screen).
#include "sqlrt_support.h"
#include "test/support/kovatest.h"

#include <libpq-fe.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace sqlrttest;

namespace {

struct SqlRtRuntime : ::testing::Test {
    std::string r = region("R");
    std::string table = "r41_" + std::to_string(getpid());
    XID x = xid(2, "runtime", "1");
    void SetUp() override {
        kovatest::pgQuery(kovatest::pgConnInfo(),
                          "DROP TABLE IF EXISTS kova." + table + "; SELECT kova_dict.define_table('" + table +
                              "', ARRAY['K','NAME','D'], ARRAY['RAW','CHAR','LONG RAW'], ARRAY[4,8,100])");
        ASSERT_EQ(open(openString(r)), XA_OK);
        ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    }
    void TearDown() override {
        xa().xa_rollback_entry(&x, 0, TMNOFLAGS);
        xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
        kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + table);
    }
    // Prepares statement 8, the keys of the table from key 1 on in order with more conditions, and opens
    // it as server cursor 2 fetching rows at a time: its SQLCODE; *before the statements sent before
    // the open.
    int32_t openFromKeyOne(Sql &s, const std::string &more, uint32_t rows, uint64_t *before) {
        const std::string select = "SELECT k FROM kova." + table + " WHERE k >= :k" + more + " ORDER BY k";
        EXPECT_EQ(s.run(SQLRT_PREPARE, select.c_str(), {}, nullptr, 8), 0) << s.message();
        static const std::string key("\0\0\0\1", 4);
        static SqlRt_HostVar in = raw(key);
        *before = SqlRt_StatementsSent();
        s.st = SqlRt_Statement{SQLRT_OPEN,          2,   8, nullptr, 1, &in, 0, nullptr, nullptr, &s.ca,
                               SQLRT_CURSOR_SERVER, rows};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        return s.ca.SqlCode;
    }
    void insertRows(int n) {
        std::string insert = "INSERT INTO kova." + table + " VALUES (:k, :n, :d)";
        for (int i = 0; i < n; ++i) {
            std::string k("\0\0\0", 3);
            k += char(i);
            Sql s;
            ASSERT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw(k), raw("NAME    "), raw("x")}), 0)
                << s.message();
        }
    }
};

} // namespace

TEST_F(SqlRtRuntime, RepeatedPlaceholderNamesAreDistinctValuesBoundByPosition) {
    int32_t a = 1, b = 2, sum = 0;
    std::vector<SqlRt_HostVar> out{{&sum, 4, SQLRT_TYPE_INTEGER, nullptr}};
    Sql s;
    EXPECT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT (:v::int4 + :v::int4 * 10)::int4 -- :not_a_variable\n",
                    {{&a, 4, SQLRT_TYPE_INTEGER, nullptr}, {&b, 4, SQLRT_TYPE_INTEGER, nullptr}}, &out),
              0)
        << s.message();
    EXPECT_EQ(sum, 21);
    // A quoted colon is text, not a variable.
    char text[8] = {};
    std::vector<SqlRt_HostVar> out2{{text, sizeof text, SQLRT_TYPE_STRING, nullptr}};
    EXPECT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT ':x'", {}, &out2), 0);
    EXPECT_STREQ(text, ":x");
}

// Each form a value takes reaches the server as the caller's value: integers of every width, a string up to
// its terminator or to the end of a full buffer (never the bytes after it), a bytea taking a string's bytes,
// the counted bytes of a LONG VARRAW and a NULL by its indicator; a fetched integer fills a text or CHAR
// variable in its text form, cut with the full length in the indicator when the room is short.
TEST_F(SqlRtRuntime, EachValueFormBindsAsTheCallersValueAndFetchedIntegersBecomeText) {
    int16_t i2 = -7, isNull = -1;
    int32_t i4 = 123456;
    int64_t i8 = -9000000000LL;
    char full[8] = "abcdzzz", ended[8] = "xy";
    char counted[7] = {3, 0, 0, 0, 1, 0, 2};
    uint32_t three = 3;
    std::memcpy(counted, &three, 4);
    const struct {
        const char *select;
        SqlRt_HostVar in;
        const char *expected;
    } binds[] = {
        {"SELECT (:v::int2)::text", {&i2, 2, SQLRT_TYPE_INTEGER, nullptr}, "-7"},
        {"SELECT (:v::int4)::text", {&i4, 4, SQLRT_TYPE_INTEGER, nullptr}, "123456"},
        {"SELECT (:v::int8)::text", {&i8, 8, SQLRT_TYPE_INTEGER, nullptr}, "-9000000000"},
        {"SELECT :v::text", {full, 4, SQLRT_TYPE_STRING, nullptr}, "abcd"},
        {"SELECT :v::text", {ended, 8, SQLRT_TYPE_STRING, nullptr}, "xy"},
        {"SELECT encode(:v::bytea, 'hex')", {full, 4, SQLRT_TYPE_STRING, nullptr}, "61626364"},
        {"SELECT encode(:v::bytea, 'hex')", {counted, 7, SQLRT_TYPE_LONGVARRAW, nullptr}, "010002"},
        {"SELECT coalesce(:v::text, 'none')", {ended, 8, SQLRT_TYPE_STRING, &isNull}, "none"},
    };
    Sql s;
    for (const auto &b : binds) {
        char out[32] = {};
        std::vector<SqlRt_HostVar> outs{{out, sizeof out, SQLRT_TYPE_STRING, nullptr}};
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, b.select, {b.in}, &outs), 0) << b.select << ": " << s.message();
        EXPECT_STREQ(out, b.expected) << b.select;
    }
    const struct {
        int16_t type;
        uint32_t room;
        std::string expected;
        int16_t indicator;
    } fetches[] = {
        {SQLRT_TYPE_STRING, 8, std::string("-42\0", 4), 0},
        {SQLRT_TYPE_CHAR, 5, "-42  ", 0},
        {SQLRT_TYPE_STRING, 3, std::string("-4\0", 3), 3},
    };
    for (const auto &f : fetches) {
        char out[8];
        std::memset(out, '#', sizeof out);
        int16_t indicator = -9;
        std::vector<SqlRt_HostVar> outs{{out, f.room, f.type, &indicator}};
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT (-42)::int8", {}, &outs), 0) << s.message();
        EXPECT_EQ(std::string(out, f.expected.size()), f.expected) << f.type << "/" << f.room;
        EXPECT_EQ(indicator, f.indicator) << f.type << "/" << f.room;
    }
}

TEST_F(SqlRtRuntime, DescribeGivesDeclaredTypesAndRowidAndFetchFillsADescriptor) {
    insertRows(1);
    Sql s;
    std::string select = "SELECT t.*, ctid FROM kova." + table + " t WHERE k = :k";
    ASSERT_EQ(s.run(SQLRT_PREPARE, select.c_str(), {}, nullptr, 5), 0) << s.message();
    SqlRt_Descriptor *d = sqlald(8, 0, 0);
    ASSERT_NE(d, nullptr);
    s.st = SqlRt_Statement{SQLRT_DESCRIBE_SELECT, 5, 0, nullptr, 0, nullptr, 0, nullptr, d, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    ASSERT_EQ(s.ca.SqlCode, 0) << s.message();
    ASSERT_EQ(d->F, 4);
    const int16_t types[4] = {SQLRT_TYPE_RAW, SQLRT_TYPE_CHAR, SQLRT_TYPE_LONGRAW, SQLRT_TYPE_ROWID};
    const uint32_t lengths[4] = {4, 8, 100, 18};
    for (int i = 0; i < 4; ++i) {
        int16_t plain;
        int nullOk;
        sqlnul(&d->T[i], &plain, &nullOk);
        EXPECT_EQ(plain, types[i]) << i;
        EXPECT_EQ(nullOk, 0) << i;
        EXPECT_EQ(d->L[i], lengths[i]) << i;
    }
    char k[4], name[8], rowid[18];
    char data[104];
    d->V[0] = k, d->V[1] = name, d->V[2] = data, d->V[3] = rowid;
    d->T[2] = SQLRT_TYPE_LONGVARRAW, d->L[2] = sizeof data;
    std::string key("\0\0\0\0", 4);
    SqlRt_HostVar in = raw(key);
    s.st = SqlRt_Statement{SQLRT_OPEN, 1, 5, nullptr, 1, &in, 0, nullptr, nullptr, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    ASSERT_EQ(s.ca.SqlCode, 0) << s.message();
    s.st = SqlRt_Statement{SQLRT_FETCH, 1, 0, nullptr, 0, nullptr, 0, nullptr, d, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    ASSERT_EQ(s.ca.SqlCode, 0) << s.message();
    EXPECT_EQ(std::string(name, 8), "NAME    ");
    uint32_t len = 0;
    std::memcpy(&len, data, 4);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(data[4], 'x');
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    EXPECT_EQ(s.ca.SqlCode, 1403);

    // The rowid names the row inside this transaction, and in no later one.
    std::string del = "DELETE FROM kova." + table + " WHERE ctid = :r";
    SqlRt_HostVar rid{rowid, 18, SQLRT_TYPE_ROWID, nullptr};
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, del.c_str(), {rid}), 0) << s.message();
    EXPECT_EQ(s.ca.RowsProcessed, 1u);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, del.c_str(), {rid}), 1403);
    ASSERT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    const uint64_t sent = SqlRt_StatementsSent();
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, del.c_str(), {rid}), -1410);
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
    sqlclu(d);
}

// A rowid bound back names the row it was made of, whether it is one of the last the runtime made or an
// older one; changed in its serial it is another transaction's, changed into a wrong digit no rowid.
TEST_F(SqlRtRuntime, ARowidBoundBackNamesItsRowOrIsRefusedAsItsTextSays) {
    insertRows(6);
    Sql s;
    const std::string select = "SELECT ctid FROM kova." + table + " WHERE k = :k";
    std::vector<std::string> made;
    for (int i = 0; i < 6; ++i) {
        std::string key("\0\0\0", 3);
        key += char(i);
        char rowid[18];
        std::vector<SqlRt_HostVar> out{{rowid, 18, SQLRT_TYPE_ROWID, nullptr}};
        ASSERT_EQ(s.run(SQLRT_SELECT_INTO, select.c_str(), {raw(key)}, &out), 0) << s.message();
        made.emplace_back(rowid, 18);
    }
    std::string otherSerial = made[5];
    otherSerial[17] = otherSerial[17] == '0' ? '1' : '0';
    std::string badDigit = made[5];
    badDigit[3] = 'g';
    struct Case {
        const char *name;
        std::string rowid;
        int32_t code;
        int key;
    };
    const std::string byRowid = "SELECT k FROM kova." + table + " WHERE ctid = :r";
    for (const Case &c : {Case{"one of the last made", made[5], 0, 5}, Case{"an older one", made[0], 0, 0},
                          Case{"another transaction's", otherSerial, -1410, -1},
                          Case{"a wrong digit", badDigit, -1008, -1}}) {
        SCOPED_TRACE(c.name);
        char k[4] = {};
        std::vector<SqlRt_HostVar> out{{k, 4, SQLRT_TYPE_RAW, nullptr}};
        const uint64_t sent = SqlRt_StatementsSent();
        SqlRt_HostVar rid{const_cast<char *>(c.rowid.data()), 18, SQLRT_TYPE_ROWID, nullptr};
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, byRowid.c_str(), {rid}, &out), c.code) << s.message();
        if (c.key >= 0)
            EXPECT_EQ(k[3], char(c.key));
        else
            EXPECT_EQ(SqlRt_StatementsSent(), sent) << "refused before anything is sent";
    }
}

// An OPEN that names a descriptor to fetch into answers for the cursor's first FETCH as well: its row, or
// no row; an open that fails answers for itself and fetches nothing. The cursor goes on from there, or, when
// the open asks to close it after that first FETCH, is closed: its next FETCH finds no cursor, and a server
// cursor is gone from the session too.
TEST_F(SqlRtRuntime, AnOpenWithItsFirstFetchAnswersForTheFetchOnceItHasOpened) {
    insertRows(3);
    Sql s;
    const std::string select = "SELECT k FROM kova." + table + " WHERE k >= :k ORDER BY k";
    ASSERT_EQ(s.run(SQLRT_PREPARE, select.c_str(), {}, nullptr, 6), 0) << s.message();
    SqlRt_Descriptor *d = sqlald(1, 0, 0);
    ASSERT_NE(d, nullptr);
    char k[4] = {};
    d->F = 1, d->V[0] = k, d->L[0] = 4, d->T[0] = SQLRT_TYPE_RAW;
    auto sessionCursors = [&] {
        char n[8] = {};
        std::vector<SqlRt_HostVar> out{{n, sizeof n, SQLRT_TYPE_STRING, nullptr}};
        // The look's own portal is unnamed.
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT count(*) FROM pg_cursors WHERE name <> ''", {}, &out), 0)
            << s.message();
        return std::string(n);
    };
    struct Case {
        const char *name;
        uint32_t statement;
        char from;
        uint32_t mode;
        int32_t code;
        uint32_t fetched;
        char first;
    };
    for (const uint32_t closeAfter : {0u, 1u})
        for (const Case &c : {Case{"a buffered cursor", 6, 1, SQLRT_CURSOR_BUFFERED, 0, 1, 1},
                              Case{"a server cursor", 6, 0, SQLRT_CURSOR_SERVER, 0, 1, 0},
                              Case{"no row", 6, 9, SQLRT_CURSOR_BUFFERED, 1403, 1, 0},
                              Case{"an open that fails", 7, 0, SQLRT_CURSOR_BUFFERED, -1003, 0, 0}}) {
            SCOPED_TRACE(std::string(c.name) + (closeAfter != 0 ? ", closed after" : ""));
            std::string key("\0\0\0", 3);
            key += c.from;
            SqlRt_HostVar in = raw(key);
            std::memset(k, 0x7F, sizeof k);
            s.st = SqlRt_Statement{SQLRT_OPEN, 3,       c.statement, nullptr, 1,      &in,
                                   0,          nullptr, nullptr,     &s.ca,   c.mode, 2};
            s.st.FetchInto = d;
            s.st.Fetched = 7;
            s.st.CloseAfter = closeAfter;
            sqlcxt(nullptr, &s.context, &s.st, nullptr);
            EXPECT_EQ(s.ca.SqlCode, c.code) << s.message();
            EXPECT_EQ(s.st.Fetched, c.fetched);
            if (c.code == 0) {
                EXPECT_EQ(s.ca.RowsProcessed, 1u);
                EXPECT_EQ(k[3], c.first);
            }
            if (c.code != 0 && closeAfter == 0) continue;
            s.st = SqlRt_Statement{SQLRT_FETCH, 3, 0, nullptr, 0, nullptr, 0, nullptr, d, &s.ca, 0, 0};
            sqlcxt(nullptr, &s.context, &s.st, nullptr);
            if (closeAfter != 0) {
                EXPECT_EQ(s.ca.SqlCode, -1001) << "closed with its open: " << s.message();
                EXPECT_EQ(sessionCursors(), "0");
                continue;
            }
            EXPECT_EQ(s.ca.SqlCode, 0) << s.message();
            EXPECT_EQ(k[3], c.first + 1) << "the next FETCH goes on after the first row";
            EXPECT_EQ(s.ca.RowsProcessed, 2u);
        }
    sqlclu(d);
}

TEST_F(SqlRtRuntime, ServerCursorFetchesInBatchesAndEndsWithNoRowAndTransactionEndClosesIt) {
    insertRows(5);
    Sql s;
    uint64_t before = 0;
    ASSERT_EQ(openFromKeyOne(s, "", 2, &before), 0) << s.message();
    std::string key("\0\0\0\1", 4);
    SqlRt_HostVar in = raw(key);
    char k[4];
    SqlRt_HostVar out{k, 4, SQLRT_TYPE_RAW, nullptr};
    std::string seen;
    for (int i = 0; i < 5; ++i) {
        s.st = SqlRt_Statement{SQLRT_FETCH, 2, 0, nullptr, 0, nullptr, 1, &out, nullptr, &s.ca, 0, 0};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        if (s.ca.SqlCode != 0) break;
        seen += char('0' + k[3]);
    }
    EXPECT_EQ(seen, "1234");
    EXPECT_EQ(s.ca.SqlCode, 1403);
    EXPECT_EQ(s.ca.RowsProcessed, 4u);
    // The DECLARE and the FETCH made statements of the session at this first open, the DECLARE, then FETCH
    // FORWARD 2 twice and once more to find the end.
    EXPECT_EQ(SqlRt_StatementsSent() - before, 6u);
    // Opening the open cursor again closes it first (a second DECLARE would abort the branch).
    s.st = SqlRt_Statement{SQLRT_OPEN,          2, 8, nullptr, 1, &in, 0, nullptr, nullptr, &s.ca,
                           SQLRT_CURSOR_SERVER, 2};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    EXPECT_EQ(s.ca.SqlCode, 0) << s.message();
    ASSERT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    s.st = SqlRt_Statement{SQLRT_FETCH, 2, 0, nullptr, 0, nullptr, 1, &out, nullptr, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    EXPECT_EQ(s.ca.SqlCode, -1001);
}

// A server cursor's first rows come with its DECLARE, in one round trip; a failure of that first FETCH is
// the answer of the first FETCH, not of the open.
TEST_F(SqlRtRuntime, AServerCursorsFirstFetchThatFailsAnswersAtTheFetchNotAtTheOpen) {
    insertRows(5);
    Sql s;
    uint64_t before = 0;
    EXPECT_EQ(openFromKeyOne(s, " AND 1 / (get_byte(k, 3) - 3) >= 0", 8, &before), 0) << s.message();
    EXPECT_EQ(SqlRt_StatementsSent() - before, 4u)
        << "the DECLARE's and the FETCH's statements made, the DECLARE and its FETCH";
    char k[4];
    SqlRt_HostVar out{k, 4, SQLRT_TYPE_RAW, nullptr};
    s.st = SqlRt_Statement{SQLRT_FETCH, 2, 0, nullptr, 0, nullptr, 1, &out, nullptr, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    EXPECT_NE(s.ca.SqlCode, 0);
    EXPECT_NE(s.ca.SqlCode, 1403);
    EXPECT_NE(s.message().find("SQLSTATE 22012"), std::string::npos) << s.message();
    EXPECT_EQ(SqlRt_StatementsSent() - before, 4u) << "the fetch sent nothing";
    s.st = SqlRt_Statement{SQLRT_FETCH, 2, 0, nullptr, 0, nullptr, 1, &out, nullptr, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    EXPECT_EQ(s.ca.SqlCode, -25402) << "the branch must roll back";
    ASSERT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
}

// A server cursor's DECLARE statement and FETCH text are kept from open to open: a statement prepared again
// under the cursor's statement number declares the new text, a new batch size fetches that many, and the
// cursor opens again in the next branch as before, and sees again the rows a rolled-back branch deleted.
TEST_F(SqlRtRuntime, AServerCursorOpenedAgainFollowsItsStatementPreparedAgainAndItsNewBatchSize) {
    insertRows(5);
    Sql s;
    const std::string key("\0\0\0\1", 4);
    SqlRt_HostVar in = raw(key);
    char k[4];
    SqlRt_HostVar out{k, 4, SQLRT_TYPE_RAW, nullptr};
    // Opens cursor 2 on statement 8 fetching rows at a time, fetches it to its end: the keys' last bytes
    // and the statements sent.
    auto pass = [&](uint32_t rows, uint64_t *sent) {
        const uint64_t before = SqlRt_StatementsSent();
        s.st = SqlRt_Statement{SQLRT_OPEN,          2,   8, nullptr, 1, &in, 0, nullptr, nullptr, &s.ca,
                               SQLRT_CURSOR_SERVER, rows};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        EXPECT_EQ(s.ca.SqlCode, 0) << s.message();
        std::string seen;
        for (int i = 0; i < 8 && s.ca.SqlCode == 0; ++i) {
            s.st = SqlRt_Statement{SQLRT_FETCH, 2, 0, nullptr, 0, nullptr, 1, &out, nullptr, &s.ca, 0, 0};
            sqlcxt(nullptr, &s.context, &s.st, nullptr);
            if (s.ca.SqlCode == 0) seen += char('0' + k[3]);
        }
        EXPECT_EQ(s.ca.SqlCode, 1403) << s.message();
        *sent = SqlRt_StatementsSent() - before;
        s.st = SqlRt_Statement{SQLRT_CLOSE, 2, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, &s.ca, 0, 0};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        return seen;
    };
    const std::string up = "SELECT k FROM kova." + table + " WHERE k >= :k ORDER BY k";
    const std::string down = "SELECT k FROM kova." + table + " WHERE k >= :k ORDER BY k DESC";
    uint64_t sent = 0;
    ASSERT_EQ(s.run(SQLRT_PREPARE, up.c_str(), {}, nullptr, 8), 0) << s.message();
    EXPECT_EQ(pass(2, &sent), "1234");
    EXPECT_EQ(sent, 6u) << "the DECLARE's and the FETCH's statements made, the DECLARE and its FETCH of 2 "
                           "rows, then 2 rows and the end";
    EXPECT_EQ(pass(3, &sent), "1234");
    EXPECT_EQ(sent, 5u) << "the FETCH's statement for 2 rows dropped and one for 3 made, the DECLARE and its "
                           "FETCH of 3 rows, then the last";
    EXPECT_EQ(pass(3, &sent), "1234");
    EXPECT_EQ(sent, 3u) << "both statements kept";
    ASSERT_EQ(s.run(SQLRT_PREPARE, down.c_str(), {}, nullptr, 8), 0) << s.message();
    EXPECT_EQ(pass(3, &sent), "4321") << "the statement prepared again";
    EXPECT_EQ(sent, 5u) << "the old DECLARE's statement dropped and the new one made first";
    ASSERT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(pass(3, &sent), "4321") << "in the next branch";
    EXPECT_EQ(sent, 4u) << "the BEGIN, the DECLARE and its FETCH, then the last";
    s.run(SQLRT_EXECUTE_STATIC, ("DELETE FROM kova." + table).c_str());
    ASSERT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(pass(8, &sent), "4321") << "the rows the rolled-back branch deleted";
}

// A statement number runs the text it was prepared with last, beside a number the runtime finds at the same
// place of its look-ups (9 and 41 of context 41), and one whose PREPARE again failed has no statement: -1003
// without a statement sent, in the next branch too.
TEST_F(SqlRtRuntime, AStatementNumberRunsItsLastPreparedTextAndNoneAfterAFailedPrepare) {
    Sql s;
    const std::string update = "UPDATE kova." + table + " SET d = :d WHERE k = :k";
    const std::string insert = "INSERT INTO kova." + table + " VALUES (:k, 'NAME    ', :d)";
    const std::string key("\0\0\0\1", 4), data("y");
    auto execute = [&](uint32_t number, std::vector<SqlRt_HostVar> in) {
        s.st = SqlRt_Statement{SQLRT_EXECUTE, number, 0, nullptr, uint32_t(in.size()), in.data(), 0, nullptr,
                               nullptr,       &s.ca,  0, 0};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        return s.ca.SqlCode;
    };
    // The rows of the key, as a statement of its own text counts them.
    auto rows = [&] {
        const std::string all = "UPDATE kova." + table + " SET d = d WHERE k = :k";
        return s.run(SQLRT_EXECUTE_STATIC, all.c_str(), {raw(key)}) == 0 ? s.ca.RowsProcessed : 0u;
    };
    ASSERT_EQ(s.run(SQLRT_PREPARE, update.c_str(), {}, nullptr, 9), 0) << s.message();
    EXPECT_EQ(execute(9, {raw(data), raw(key)}), 1403) << "no row yet";
    ASSERT_EQ(s.run(SQLRT_PREPARE, insert.c_str(), {}, nullptr, 41), 0) << s.message();
    EXPECT_EQ(execute(41, {raw(key), raw(data)}), 0) << s.message();
    EXPECT_EQ(execute(9, {raw(data), raw(key)}), 0) << s.message();
    EXPECT_EQ(s.ca.RowsProcessed, 1u);
    EXPECT_EQ(execute(41, {raw(key), raw(data)}), 0) << s.message();
    EXPECT_EQ(execute(9, {raw(data), raw(key)}), 0) << s.message();
    EXPECT_EQ(s.ca.RowsProcessed, 2u) << "9 updates";
    ASSERT_EQ(s.run(SQLRT_PREPARE, insert.c_str(), {}, nullptr, 9), 0) << s.message();
    EXPECT_EQ(execute(41, {raw(key), raw(data)}), 0) << s.message();
    EXPECT_EQ(execute(9, {raw(key), raw(data)}), 0) << s.message();
    EXPECT_EQ(s.ca.RowsProcessed, 1u);
    EXPECT_EQ(rows(), 4u) << "9 inserts now";
    EXPECT_EQ(s.run(SQLRT_PREPARE, "SELEC k FROM nowhere", {}, nullptr, 9), -900);
    ASSERT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    const uint64_t sent = SqlRt_StatementsSent();
    EXPECT_EQ(execute(9, {raw(key), raw(data)}), -1003);
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
    EXPECT_EQ(execute(41, {raw(key), raw(data)}), 0) << s.message();
    EXPECT_EQ(rows(), 1u) << "the rolled-back branch took its rows";
}

// A cursor's rows fill by the columns of the statement it is open on, through every batch and every open: an
// empty value is no NULL, a NULL answers its indicator or -1405 without one, and cursor 2 opened again over a
// statement of another column type (buffered and server, a batch of two rows) converts by that one. A server
// cursor's rows kept by the caller fill the same.
TEST_F(SqlRtRuntime, ACursorsRowsFillByTheColumnsOfTheStatementItIsOpenOn) {
    Sql s;
    const std::string bytes = "SELECT v FROM (VALUES (1, ''::bytea), (2, NULL), (3, 'ab'::bytea), (4, NULL), "
                              "(5, 'abcdef'::bytea)) t(n, v) WHERE n >= :n::int4 ORDER BY n";
    const std::string numbers = "SELECT n * 11 FROM generate_series(1, 5) n WHERE n >= :n::int4 ORDER BY n";
    ASSERT_EQ(s.run(SQLRT_PREPARE, bytes.c_str(), {}, nullptr, 8), 0) << s.message();
    ASSERT_EQ(s.run(SQLRT_PREPARE, numbers.c_str(), {}, nullptr, 9), 0) << s.message();
    int32_t from = 1;
    SqlRt_HostVar in{&from, 4, SQLRT_TYPE_INTEGER, nullptr};
    // Each row of statement on cursor 2 into a CHAR of 4 with or without an indicator: its text (the
    // indicator after a slash, "!code" for a fetch that failed) up to the end; with keep, each FETCH keeps
    // the rest of its batch and the kept rows are read first.
    auto rows = [&](uint32_t statement, uint32_t mode, bool indicator, bool keep = false) {
        s.st =
            SqlRt_Statement{SQLRT_OPEN, 2, statement, nullptr, 1, &in, 0, nullptr, nullptr, &s.ca, mode, 2};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        EXPECT_EQ(s.ca.SqlCode, 0) << s.message();
        std::string seen;
        SqlRt_Kept *kept = nullptr;
        for (int i = 0; i < 8; ++i) {
            char v[4];
            std::memset(v, '#', sizeof v);
            int16_t ind = -9;
            int16_t *indicators[1] = {indicator ? &ind : nullptr};
            void *values[1] = {v};
            uint32_t lengths[1] = {4};
            int16_t types[1] = {SQLRT_TYPE_CHAR};
            SqlRt_Descriptor d{1, 1, values, lengths, types, indicator ? indicators : nullptr};
            if (SqlRt_FetchKept(kept, &d, &s.ca) == 0) {
                s.st = SqlRt_Statement{SQLRT_FETCH, 2, 0, nullptr, 0, nullptr, 0, nullptr, &d, &s.ca, 0, 0};
                s.st.Keep = keep ? &kept : nullptr;
                sqlcxt(nullptr, &s.context, &s.st, nullptr);
            }
            if (s.ca.SqlCode == 1403) break;
            if (s.ca.SqlCode != 0) {
                seen += "!" + std::to_string(s.ca.SqlCode) + ",";
                continue;
            }
            seen += std::string(v, 4) + (indicator ? "/" + std::to_string(ind) : "") + ",";
        }
        s.st = SqlRt_Statement{SQLRT_CLOSE, 2, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, &s.ca, 0, 0};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        SqlRt_FreeKept(kept);
        return seen;
    };
    for (const uint32_t mode : {uint32_t(SQLRT_CURSOR_BUFFERED), uint32_t(SQLRT_CURSOR_SERVER)}) {
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::string(mode == SQLRT_CURSOR_SERVER ? "server cursor" : "buffered cursor") +
                         (keep ? ", rows kept" : ""));
            EXPECT_EQ(rows(8, mode, true, keep), "    /0,####/-1,ab  /0,####/-1,abcd/6,");
            EXPECT_EQ(rows(9, mode, true, keep), "11  /0,22  /0,33  /0,44  /0,55  /0,");
            EXPECT_EQ(rows(8, mode, false, keep), "    ,!-1405,ab  ,!-1405,abcd,");
            EXPECT_EQ(rows(9, mode, false, keep), "11  ,22  ,33  ,44  ,55  ,");
        }
    }
}

// A server cursor's FETCH with Keep hands the rest of its batch to the caller, whose reads of them send
// nothing and count as the cursor's rows; the next FETCH fetches the batch after them. The cursor's close
// and its branch's end, on another thread while the caller holds the rows, leave them unread: the FETCH then
// answers for the cursor.
TEST_F(SqlRtRuntime, AServerCursorsKeptRowsAreReadWithoutAStatementWhileItIsOpen) {
    insertRows(5);
    Sql s;
    uint64_t before = 0;
    ASSERT_EQ(openFromKeyOne(s, "", 3, &before), 0) << s.message();
    char k[4] = {};
    void *values[1] = {k};
    uint32_t lengths[1] = {4};
    int16_t types[1] = {SQLRT_TYPE_RAW};
    SqlRt_Descriptor d{1, 1, values, lengths, types, nullptr};
    SqlRt_Kept *kept = nullptr;
    // One read: the kept row, else the cursor's FETCH with Keep; the key's last digit or "!code".
    auto read = [&] {
        if (SqlRt_FetchKept(kept, &d, &s.ca) == 0) {
            s.st = SqlRt_Statement{SQLRT_FETCH, 2, 0, nullptr, 0, nullptr, 0, nullptr, &d, &s.ca, 0, 0};
            s.st.Keep = &kept;
            sqlcxt(nullptr, &s.context, &s.st, nullptr);
        }
        return s.ca.SqlCode == 0 ? std::string(1, char('0' + k[3])) : "!" + std::to_string(s.ca.SqlCode);
    };
    before = SqlRt_StatementsSent();
    std::string seen, sent;
    for (int i = 0; i < 6; ++i) {
        const uint64_t at = SqlRt_StatementsSent();
        seen += read() + ",";
        sent += std::to_string(SqlRt_StatementsSent() - at);
        if (s.ca.SqlCode == 0) {
            EXPECT_EQ(s.ca.RowsProcessed, uint32_t(i + 1));
        }
    }
    EXPECT_EQ(seen, "1,2,3,4,!1403,!1403,") << "the first batch came with the open; 4 is the second";
    EXPECT_EQ(sent, "000100") << "only the second batch's FETCH is sent";
    EXPECT_EQ(kept, nullptr) << "nothing left of the last batch";

    // Closed, and ended with the branch on another thread: the rows kept are not read.
    const std::string key("\0\0\0\1", 4);
    SqlRt_HostVar in = raw(key);
    auto open = [&] {
        s.st = SqlRt_Statement{SQLRT_OPEN,          2, 8, nullptr, 1, &in, 0, nullptr, nullptr, &s.ca,
                               SQLRT_CURSOR_SERVER, 3};
        sqlcxt(nullptr, &s.context, &s.st, nullptr);
        EXPECT_EQ(s.ca.SqlCode, 0) << s.message();
        EXPECT_EQ(read(), "1");
        EXPECT_NE(kept, nullptr);
    };
    open();
    s.st = SqlRt_Statement{SQLRT_CLOSE, 2, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, &s.ca, 0, 0};
    sqlcxt(nullptr, &s.context, &s.st, nullptr);
    EXPECT_EQ(SqlRt_FetchKept(kept, &d, &s.ca), 0) << "closed";
    EXPECT_EQ(read(), "!-1001");
    open();
    std::thread([&] { EXPECT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK); }).join();
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(SqlRt_FetchKept(kept, &d, &s.ca), 0) << "the branch ended";
    EXPECT_EQ(read(), "!-1001");
    SqlRt_FreeKept(kept);
}

TEST_F(SqlRtRuntime, DictionaryChecksNamesAndDeclaredLengths) {
    Sql s;
    // A name that is not a name never becomes SQL.
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC,
                    "SELECT kova_dict.define_table(:t, ARRAY['K'], ARRAY['RAW'], ARRAY[4])",
                    {{const_cast<char *>("x; drop table y"), 15, SQLRT_TYPE_CHAR, nullptr}}),
              -20000);
    EXPECT_NE(s.message().find("SQLSTATE 42602"), std::string::npos) << s.message();
    ASSERT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    std::string insert = "INSERT INTO kova." + table + " VALUES (:k, :n, :d)";
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw("abc"), raw("NAME    "), raw("x")}), -2290);
    EXPECT_EQ(
        kovatest::pgQuery(kovatest::pgConnInfo(),
                          "SELECT column_name || ' ' || data_type || ' ' || data_length || ' ' || nullable"
                          " || ' ' || column_id FROM kova_dict.all_tab_columns WHERE table_name = upper('" +
                              table + "') ORDER BY column_id"),
        "K RAW 4 N 1\nNAME CHAR 8 N 2\nD LONG RAW 100 N 3\n");
    // Indexes in key order, and max(bytea) in binary order (0xff sorts after 0x7f).
    const std::string &c = kovatest::pgConnInfo();
    kovatest::pgQuery(c, "SELECT kova_dict.define_index('" + table + "_X', '" + table +
                             "', ARRAY['NAME','K'], false)");
    EXPECT_EQ(
        kovatest::pgQuery(c, "SELECT i.uniqueness || ' ' || string_agg(k.column_name, ',' ORDER BY"
                             " k.column_position) FROM kova_dict.all_indexes i JOIN kova_dict.all_ind_columns"
                             " k USING (index_name) WHERE i.table_name = upper('" +
                                 table + "') GROUP BY i.uniqueness"),
        "NONUNIQUE NAME,K\n");
    kovatest::pgQuery(c, "INSERT INTO kova." + table +
                             " VALUES ('\\x7f000000', 'NAME    ', 'x'),"
                             " ('\\xff000000', 'NAME    ', 'x'), ('\\x80000000', 'NAME    ', 'x')");
    EXPECT_EQ(kovatest::pgQuery(c, "SELECT encode(kova_dict.max(k), 'hex') FROM kova." + table),
              "ff000000\n");
}

TEST(SqlRtCodes, SqlStatesMapOntoTheCodesTheBackendsKnow) {
    const struct {
        const char *state;
        int32_t code;
    } rows[] = {{"23505", -1},     {"40P01", -60},   {"55P03", -54},   {"40001", -8177}, {"57014", -1013},
                {"25P02", -25402}, {"42P01", -942},  {"42703", -904},  {"23502", -1400}, {"23514", -2290},
                {"22001", -12899}, {"08006", -3113}, {"08001", -3113}, {"53100", -1653}, {"53200", -4030},
                {"42601", -900},   {"42883", -20000}};
    for (const auto &row : rows)
        EXPECT_EQ(SqlRt_SqlCodeOf(row.state), row.code) << row.state;
}

TEST(SqlRtConnection, MissingOrStoppedDatabaseGivesAConditionAndNoPassword) {
    Sql s;
    // Never connected.
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), -3114);
    // Nobody listens there: a clear message, no password in it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(open("host=/nonexistent/socket port=1 dbname=kova password='s3cr3t pw' connect_timeout=5"),
              XAER_RMERR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kova: no connection to the database"), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), -3114);
    // A region name that cannot be part of a global id is refused before anything is sent.
    EXPECT_EQ(open(kovatest::pgConnInfo() + " kova_region='a''b'"), XAER_INVAL);

    // A database that stops under a branch.
    char dir[] = "/tmp/kpgstop.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string("bash ") + KOVA_SOURCE_DIR + "/scripts/pgcluster.sh ";
    ASSERT_EQ(std::system((script + "start " + dir + " >/dev/null").c_str()), 0);
    std::FILE *f = std::fopen((std::string(dir) + "/conninfo").c_str(), "r");
    char line[512] = "";
    ASSERT_NE(f, nullptr);
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    std::string conn(line);
    conn.pop_back();
    ASSERT_EQ(open(conn + " kova_region=S" + std::to_string(getpid())), XA_OK);
    XID x = xid(3, "stopped", "1");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), 0);
    ASSERT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    // The database stops under a branch that has run nothing yet: its first statement cannot begin the
    // transaction, and the branch must not then end as one that ran nothing.
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(std::system((script + "stop " + dir).c_str()), 0);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), -3113) << s.message();
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), -25402);
    EXPECT_EQ(xa().xa_prepare_entry(&x, 0, TMNOFLAGS), XA_RBROLLBACK);
    EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), -3114);
    rmdir(dir);
}

std::vector<std::string> gTold;
int gWatchedLost = 0;

// In a process that takes the layer's notices (a region's, whose standard error is its console) a failed
// connect is told there and nothing reaches standard error; the watcher hears of it as of a loss. The open
// replaces a live session, which it closes: that is no loss, and does not hush the failure.
TEST(SqlRtConnection, AFailedConnectGoesToTheNoticeSinkWhenTheProcessSetOne) {
    ASSERT_EQ(open(openString(region("N"))), XA_OK);
    gTold.clear();
    gWatchedLost = 0;
    SqlRt_TellNotices([](const char *severity, const char *sqlState, const char *text) {
        gTold.push_back(std::string(severity) + " " + sqlState + " " + text);
    });
    SqlRt_WatchSessions([](int lost, uint32_t *) { gWatchedLost += lost; });
    testing::internal::CaptureStderr();
    const int rc = open("host=/nonexistent/socket port=1 dbname=kova password='s3cr3t pw' connect_timeout=5");
    const int refused = open("kova_region='a''b'");
    const std::string err = testing::internal::GetCapturedStderr();
    SqlRt_TellNotices(nullptr);
    SqlRt_WatchSessions(nullptr);
    EXPECT_EQ(rc, XAER_RMERR);
    EXPECT_EQ(refused, XAER_INVAL);
    EXPECT_EQ(err, "");
    ASSERT_EQ(gTold.size(), 2u) << testing::PrintToString(gTold);
    EXPECT_EQ(gTold[0].rfind("ERROR 08001 no connection to the database: ", 0), 0u) << gTold[0];
    EXPECT_EQ(gTold[0].find("s3cr3t"), std::string::npos) << gTold[0];
    EXPECT_EQ(gTold[1].rfind("ERROR 22023 ", 0), 0u) << gTold[1];
    EXPECT_EQ(gWatchedLost, 1);
}

// A warning the server sends while a session starts (a setting of the role it cannot apply) goes to the
// notice sink as any other notice does, never to standard error: also when the first host of the string
// never answers and the connect moves on to the next once that host's time is up.
TEST(SqlRtConnection, AWarningWhileTheSessionStartsGoesToTheNoticeSink) {
    // What the test makes goes at its end, after a failed assertion too.
    struct Made {
        std::string role, dir, socketPath;
        int silent = -1;
        ~Made() {
            xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
            if (silent >= 0) close(silent);
            if (!socketPath.empty()) unlink(socketPath.c_str());
            if (!dir.empty()) rmdir(dir.c_str());
            kovatest::pgQuery(kovatest::pgConnInfo(), "DROP ROLE IF EXISTS " + role);
        }
    } made;
    made.role = "kwarn" + std::to_string(getpid());
    ASSERT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "CREATE ROLE " + made.role + " LOGIN"), "");
    ASSERT_EQ(
        kovatest::pgQuery(kovatest::pgConnInfo(),
                          "ALTER ROLE " + made.role + " SET default_text_search_config = 'kova_nosuch'"),
        "");
    // A socket that takes the connection and never answers, in a directory of the test's own.
    char dir[] = "/tmp/kwarn.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    made.dir = dir;
    std::string host, port, rest;
    std::istringstream words(kovatest::pgConnInfo());
    for (std::string w; words >> w;) {
        if (w.rfind("host=", 0) == 0)
            host = w.substr(5);
        else if (w.rfind("port=", 0) == 0)
            port = w.substr(5);
        else if (w.rfind("user=", 0) != 0)
            rest += " " + w;
    }
    ASSERT_FALSE(port.empty());
    made.silent = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s/.s.PGSQL.%s", dir, port.c_str());
    ASSERT_EQ(bind(made.silent, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    made.socketPath = at.sun_path;
    ASSERT_EQ(listen(made.silent, 4), 0);
    const std::string tail = rest + " user=" + made.role + " connect_timeout=2 kova_region=" + region("W");
    for (const std::string &hosts :
         {"host=" + host + " port=" + port,
          "host=" + std::string(dir) + "," + host + " port=" + port + "," + port}) {
        SCOPED_TRACE(hosts);
        gTold.clear();
        SqlRt_TellNotices([](const char *severity, const char *sqlState, const char *text) {
            gTold.push_back(std::string(severity) + " " + sqlState + " " + text);
        });
        testing::internal::CaptureStderr();
        const int rc = open(hosts + tail);
        const std::string err = testing::internal::GetCapturedStderr();
        SqlRt_TellNotices(nullptr);
        EXPECT_EQ(rc, XA_OK);
        EXPECT_EQ(err, "");
        ASSERT_EQ(gTold.size(), 1u) << testing::PrintToString(gTold);
        EXPECT_EQ(
            gTold[0].rfind("WARNING 22023 invalid value for parameter \"default_text_search_config\"", 0), 0u)
            << gTold[0];
        Sql s;
        EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), 0) << s.message();
        EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
    }
}

// A statement waiting for a row lock another session holds ends with -1013 when it is cancelled from
// another thread (what a force purge of the task does), and the branch is doomed.
TEST_F(SqlRtRuntime, CancelEndsAStatementWaitingForARowLock) {
    insertRows(1);
    ASSERT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    PGconn *holder = PQconnectdb(kovatest::pgConnInfo().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN"));
    std::string lock = "SELECT k FROM kova." + table + " FOR UPDATE";
    PGresult *held = PQexec(holder, lock.c_str());
    ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK);
    PQclear(held);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    std::atomic<int32_t> code{1};
    std::thread waiter([&] {
        Sql s;
        std::string update = "UPDATE kova." + table + " SET d = :d";
        code = s.run(SQLRT_EXECUTE_STATIC, update.c_str(), {raw("y")});
    });
    // Wait, with a bound, until the server shows the update waiting for the lock.
    const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                " AND application_name = 'kova " +
                                r + " 7'";
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = kovatest::pgQuery(kovatest::pgConnInfo(), waiting) == "1\n";
        if (!seen) usleep(5000);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(SqlRt_CancelRunning(), 0);
    waiter.join();
    EXPECT_EQ(code.load(), -1013);
    Sql s;
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), -25402);
    EXPECT_EQ(xa().xa_prepare_entry(&x, 0, TMNOFLAGS), XA_RBROLLBACK);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
}

// Statements outside a branch run in an implicit local transaction, which a branch that starts takes over.
TEST_F(SqlRtRuntime, ABranchTakesOverTheImplicitTransactionOfStatementsBeforeIt) {
    ASSERT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    Sql s;
    std::string insert = "INSERT INTO kova." + table + " VALUES (:k, :n, :d)";
    ASSERT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw("abcd"), raw("NAME    "), raw("x")}), 0);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
    ASSERT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "1\n");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
}

// A branch's transaction begins at its first statement: one that ran none ends in each way with nothing
// sent, and one that did is still one transaction (its rollback undoes every statement of it).
TEST_F(SqlRtRuntime, ABranchBeginsAtItsFirstStatementAndOneThatRanNoneSendsNothing) {
    ASSERT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    struct End {
        const char *name;
        int (*end)(XID *);
        int answer;
    };
    const End ends[] = {
        {"one-phase commit", [](XID *b) { return xa().xa_commit_entry(b, 0, TMONEPHASE); }, XA_OK},
        {"prepare", [](XID *b) { return xa().xa_prepare_entry(b, 0, TMNOFLAGS); }, XA_RDONLY},
        {"rollback", [](XID *b) { return xa().xa_rollback_entry(b, 0, TMNOFLAGS); }, XA_OK},
    };
    for (const End &e : ends) {
        const uint64_t sent = SqlRt_StatementsSent();
        ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK) << e.name;
        ASSERT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK) << e.name;
        EXPECT_EQ(e.end(&x), e.answer) << e.name;
        EXPECT_EQ(SqlRt_StatementsSent(), sent) << e.name;
    }
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    insertRows(2);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
    ASSERT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
    ASSERT_EQ(xa().xa_rollback_entry(&x, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
}

// Every transaction of a connection, committed or rolled back, runs at READ COMMITTED whatever the
// session's default.
TEST(SqlRtConnection, EachTransactionRunsReadCommittedWhateverTheSessionDefault) {
    ASSERT_EQ(open(openString(region("I"), "options=-cdefault_transaction_isolation=serializable")), XA_OK);
    for (int i = 0; i < 3; ++i) {
        XID b = xid(3, "isolation", std::to_string(i));
        ASSERT_EQ(xa().xa_start_entry(&b, 0, TMNOFLAGS), XA_OK);
        char level[32] = {};
        std::vector<SqlRt_HostVar> out{{level, sizeof level, SQLRT_TYPE_STRING, nullptr}};
        Sql s;
        ASSERT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT current_setting('transaction_isolation')", {}, &out), 0)
            << s.message();
        EXPECT_STREQ(level, "read committed") << i;
        ASSERT_EQ(xa().xa_end_entry(&b, 0, TMSUCCESS), XA_OK);
        if (i == 1)
            EXPECT_EQ(xa().xa_rollback_entry(&b, 0, TMNOFLAGS), XA_OK);
        else
            EXPECT_EQ(xa().xa_commit_entry(&b, 0, TMONEPHASE), XA_OK);
    }
    EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
}

// The first statement of a transaction goes with its BEGIN: a BEGIN that fails answers for it, the
// statement never runs, the branch votes rollback with nothing more sent, and the connection's end and the
// next connection work.
TEST_F(SqlRtRuntime, AFailedBeginAnswersForTheStatementThatWentWithItAndDoomsTheBranch) {
    Sql s;
    ASSERT_EQ(s.run(SQLRT_EXECUTE_STATIC, "DEALLOCATE kova_begin"), 0) << s.message();
    ASSERT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    const uint64_t sent = SqlRt_StatementsSent();
    std::string insert = "INSERT INTO kova." + table + " VALUES (:k, :n, :d)";
    EXPECT_NE(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw("abcd"), raw("NAME    "), raw("x")}), 0);
    EXPECT_EQ(std::string(s.ca.SqlState, 5), "26000") << s.message();
    EXPECT_EQ(SqlRt_StatementsSent(), sent + 2);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw("abce"), raw("NAME    "), raw("x")}), -25402);
    ASSERT_EQ(xa().xa_end_entry(&x, 0, TMSUCCESS), XA_OK);
    EXPECT_EQ(xa().xa_prepare_entry(&x, 0, TMNOFLAGS), XA_RBROLLBACK);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "0\n");
    // The connection left the pipeline: a statement of the layer's own outside any transaction runs.
    XID found[4];
    EXPECT_GE(xa().xa_recover_entry(found, 4, 0, TMSTARTRSCAN | TMENDRSCAN), 0);
    // A new connection prepares its own statements again.
    ASSERT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(open(openString(r)), XA_OK);
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str(), {raw("abcd"), raw("NAME    "), raw("x")}), 0)
        << s.message();
    EXPECT_EQ(xa().xa_commit_entry(&x, 0, TMONEPHASE), XA_OK);
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table), "1\n");
    ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
}

// A password reaches the server through libpq's keyword arrays, or from a password file; a wrong one is
// refused with a clear message that does not show it.
TEST(SqlRtConnection, PasswordsReachTheServerButNoMessage) {
    std::string line;
    {
        std::FILE *f = std::fopen(kovatest::pgPasswordFile().c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[256] = "";
        ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
        std::fclose(f);
        line = buf;
    }
    const std::string password = line.substr(line.rfind(':') + 1, line.find('\n') - line.rfind(':') - 1);
    ASSERT_EQ(password.size(), 32u);
    const std::string &c = kovatest::pgConnInfo();
    const std::string host = c.substr(0, c.find(" user="));
    const std::string base = host + " dbname=kova user=kova_pw kova_region=P" + std::to_string(getpid());
    Sql s;
    auto whoAmI = [&] {
        char user[32] = "";
        std::vector<SqlRt_HostVar> out{{user, sizeof user, SQLRT_TYPE_STRING, nullptr}};
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT current_user::text", {}, &out), 0) << s.message();
        EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
        return std::string(user);
    };
    ASSERT_EQ(open(base + " password='" + password + "'"), XA_OK);
    EXPECT_EQ(whoAmI(), "kova_pw");

    const char *old = std::getenv("PGPASSFILE");
    const std::string saved = old != nullptr ? old : "";
    setenv("PGPASSFILE", kovatest::pgPasswordFile().c_str(), 1);
    EXPECT_EQ(open(base), XA_OK);
    EXPECT_EQ(whoAmI(), "kova_pw");
    if (old != nullptr)
        setenv("PGPASSFILE", saved.c_str(), 1);
    else
        unsetenv("PGPASSFILE");

    const std::string wrong = "x" + password.substr(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(base + " password='" + wrong + "'"), XAER_RMERR);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("password authentication failed"), std::string::npos) << err;
    EXPECT_EQ(err.find(wrong), std::string::npos) << err;
    EXPECT_EQ(s.run(SQLRT_EXECUTE_STATIC, "SELECT 1"), -3114);
}
