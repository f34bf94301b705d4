// The DDL translator: the shapes it takes and the codes of what it refuses (no connection needed), a bounded
// fuzz of its parser, and on the private cluster a statement's own transaction: work before it is committed,
// and a failed one undoes nothing else.
#include "sqlrt_support.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace sqlrttest;

namespace {

// Drives SqlRt_CheckDdl and the sqlrt statement calls from three sides. A table of texts with
// their expected codes, then 100000 randomly damaged texts, go to the checker alone, which needs
// no server. The SqlRtAdmin fixture then closes the XA side, sets the environment, connects with
// empty credentials and hands its tests a uniquely named table. Those tests run statements through
// Sql and read the table back through count(), which uses another session and so sees only
// committed rows.
TEST(SqlRtDdl, TakesOnlyTheShapesOfAnAdministrationTool) {
    struct Case {
        const char *text;
        int32_t code;
    };
    // Neighbouring rows differ in one detail so that each code is pinned to one rule: RAW without
    // a length is -906, RAW(0) is -1723 and RAW(40000) is -910. A trailing word gives -933, while
    // a semicolon, a double quote or a comment gives -911 wherever it stands.
    const Case cases[] = {
        {"CREATE TABLE KOVA.FILEA (KEYCOL RAW(8), DATA RAW(200) )", 0},
        {"create table kova.t(k raw(11) not null,d long raw not null)", 0},
        {"CREATE TABLE KOVA.T (K CHAR(4), D LONG RAW(100)) TABLESPACE TS1", 0},
        {"CREATE TABLE KOVA.T (K CHAR(4), D LONG)", 0},
        {"CREATE UNIQUE INDEX KOVA.DXT ON KOVA.T (K)", 0},
        {"CREATE INDEX KOVA.X ON KOVA.T(K, D) TABLESPACE TS1", 0},
        {"DROP TABLE kova.T", 0},
        {"grant select on sys.user$ to U1", 0},
        {"grant dba to U1 with admin option", 0},
        {"grant delete, select, update,insert on kova.T to U1", 0},
        {"", -900},
        {"SELECT 1", -900},
        {"CREATE TABLE KOVA.T (K VARCHAR2(4))", -902},
        {"CREATE TABLE KOVA.T (", -904},
        {"CREATE TABLE KOVA.T (K RAW)", -906},
        {"CREATE TABLE KOVA.T (K RAW(0))", -1723},
        {"CREATE TABLE KOVA.T (K RAW(40000))", -910},
        {"CREATE TABLE KOVA.T (K RAW(1), K RAW(2))", -957},
        {"CREATE TABLE PUBLIC.T (K RAW(1))", -903},
        {"CREATE TABLE KOVA.T (K RAW(1)); DROP TABLE kova.filea", -911},
        {"CREATE TABLE KOVA.T (K RAW(1)) DROP", -933},
        {"CREATE TABLE KOVA.\"T\" (K RAW(1))", -911},
        {"CREATE TABLE KOVA.T (K RAW(1)) -- x", -911},
        {"CREATE TABLE KOVA.NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN (K RAW(1))", -972},
        {"CREATE INDEX KOVA.X ON KOVA.T (K DESC)", -907},
        {"DROP TABLE kova.T CASCADE", -933},
        {"DROP TABLE kova.T; DROP TABLE kova.U", -911},
        {"grant select on sys.pg_authid to U1", -942},
        {"grant insert on sys.user$ to U1", -1031},
        {"grant truncate on kova.T to U1", -990},
        {"grant select, select on kova.T to U1", -1711},
        {"grant dba to U1", -905},
        {"grant dba to U1 with admin option, U2", -933},
        {"grant select on kova.T to U1; DROP TABLE kova.T", -911},
        {"CREATE TABLE KOVA.T\xe9 (K RAW(1))", -911},
        {"CREATE TABLE KOVA.T (K RAW(1) NOT)", -905},
    };
    for (const Case &c : cases) {
        SqlRt_Sqlca ca{};
        EXPECT_EQ(SqlRt_CheckDdl(c.text, &ca), c.code) << c.text << ": " << ca.Message;
        // Only a refusal must carry an ORA- text; for an accepted statement the message is left
        // unchecked.
        if (c.code != 0) {
            EXPECT_EQ(std::string(ca.Message).rfind("ORA-", 0), 0u) << c.text;
        }
    }
    // A null text is answered like an empty one, and the caller may pass no SQLCA.
    EXPECT_EQ(SqlRt_CheckDdl(nullptr, nullptr), -900);
}

// Damaged texts of every accepted shape: each is taken or refused with a code, never a crash or a read past
// its end (the sanitizer run).
TEST(SqlRtDdlFuzz, DamagedStatementsAreAnsweredWithACode) {
    const std::string seeds[] = {
        "CREATE TABLE KOVA.FILEA (KEYCOL RAW(8), DATA RAW(200) ) TABLESPACE TS1",
        "CREATE UNIQUE INDEX KOVA.DXT ON KOVA.T (K, L) TABLESPACE TS1",
        "DROP TABLE kova.T",
        "grant select on sys.icol$ to U1",
        "grant dba to U1 with admin option",
        "grant delete, select, update,insert on kova.T to U1",
    };
    // Separators, quotes, digits, letters and two bytes outside printable ASCII. The draws below
    // use sizeof minus 1 to leave out the terminator: an inserted NUL would cut the text short at
    // c_str().
    const char alphabet[] = "(),.;\"'-$#_ 0123456789AZaz\x01\xff";
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 rng(20261229);
    for (int i = 0; i < 100000; ++i) {
        std::string t = seeds[size_t(rng()) % std::size(seeds)];
        for (int n = 1 + int(rng() % 4); n > 0; --n) {
            // Erasing can empty the text, and a remainder by zero is undefined; position 0 is
            // still valid for the insert.
            const size_t at = t.empty() ? 0 : rng() % t.size();
            switch (rng() % 3) {
            case 0:
                if (!t.empty()) t.erase(at, 1 + rng() % 3);
                break;
            case 1:
                t.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            default:
                if (!t.empty()) t[at] = alphabet[rng() % (sizeof alphabet - 1)];
                break;
            }
        }
        SqlRt_Sqlca ca{};
        const int32_t code = SqlRt_CheckDdl(t.c_str(), &ca);
        // Damage may leave a valid statement, so 0 is allowed as well as a negative code; a
        // positive one is not.
        ASSERT_LE(code, 0) << t;
        ASSERT_LT(ca.MessageLength, sizeof ca.Message);
    }
}

// An administration tool's own connection on the tests' cluster.
struct SqlRtAdmin : ::testing::Test {
    // The process id keeps runs that share the cluster from using each other's table.
    std::string table = "ddl" + std::to_string(getpid());
    std::vector<std::pair<std::string, std::string>> vars = kovatest::pgEnvironment();
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env;
    void SetUp() override {
        ASSERT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
        for (const auto &[name, value] : vars) {
            env.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
            // The CONNECT below passes two empty strings and no database, so the name is also
            // supplied as ORACLE_SID.
            if (name == "PGDATABASE")
                env.push_back(std::make_unique<kovatest::ScopedEnv>("ORACLE_SID", value.c_str()));
        }
        Sql s;
        ASSERT_EQ(s.run(SQLRT_CONNECT, nullptr, {text(""), text("")}), 0) << s.message();
    }
    // The release comes before the DROP: an insert still open in this session would hold a lock on
    // the table and the DROP, sent from another session, would wait for it. The release's code is
    // ignored because a test may already have ended the connection.
    void TearDown() override {
        Sql s;
        s.run(SQLRT_RELEASE, nullptr);
        kovatest::pgQuery(kovatest::pgConnInfo(),
                          "DROP TABLE IF EXISTS kova." + table + ", kova." + table + "b");
        env.clear();
    }
    // The length includes the terminator, so an empty string has length 1. The variable points at
    // the caller's characters, which must outlive the call.
    static SqlRt_HostVar text(const char *s) {
        return SqlRt_HostVar{const_cast<char *>(s), uint32_t(std::strlen(s) + 1), SQLRT_TYPE_STRING, nullptr};
    }
    // Returns the server's answer as text with its newline, such as "1\n", or a text starting with
    // ERROR when the table does not exist.
    std::string count() {
        return kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." + table);
    }
};

TEST_F(SqlRtAdmin, EachStatementIsATransactionOfItsOwnAndWorkBeforeItIsCommitted) {
    Sql s;
    ASSERT_EQ(s.run(SQLRT_EXECUTE_DDL, ("CREATE TABLE KOVA." + table + " (K RAW(2))").c_str()), 0)
        << s.message();
    ASSERT_EQ(
        s.run(SQLRT_EXECUTE_STATIC, ("INSERT INTO kova." + table + " VALUES (:k)").c_str(), {raw("ab")}), 0)
        << s.message();
    EXPECT_EQ(count(), "0\n") << "not committed yet";
    // A failed DDL statement: the insert before it was committed first, the failure undid nothing else.
    EXPECT_EQ(s.run(SQLRT_EXECUTE_DDL, ("CREATE TABLE KOVA." + table + " (K RAW(2))").c_str()), -955);
    // The message pads the code to five digits: -955 appears as ORA-00955.
    EXPECT_EQ(s.message().rfind("ORA-00955", 0), 0u) << s.message();
    EXPECT_EQ(count(), "1\n");
    EXPECT_EQ(s.run(SQLRT_ROLLBACK, nullptr), 0);
    // Succeeds on the same connection, so the earlier failure did not leave the session in an
    // aborted transaction.
    EXPECT_EQ(
        s.run(SQLRT_EXECUTE_DDL, ("CREATE INDEX KOVA.X" + table + " ON KOVA." + table + " (K)").c_str()), 0)
        << s.message();
    // The missing tablespace must leave no table behind; the DROP of the same name further down
    // proves it by answering -942.
    EXPECT_EQ(
        s.run(SQLRT_EXECUTE_DDL, ("CREATE TABLE KOVA." + table + "b (K RAW(2)) TABLESPACE NOSUCH").c_str()),
        -959);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_DDL, ("grant select on kova." + table + " to nosuch" + table).c_str()),
              -1917);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_DDL, ("DROP TABLE kova." + table + "b").c_str()), -942);
    // A refused text sends nothing.
    const uint64_t sent = SqlRt_StatementsSent();
    // The first half alone would be a valid DROP. The unchanged counter shows that it was not
    // sent, and the single DROP that follows can succeed only because the table is still there.
    EXPECT_EQ(s.run(SQLRT_EXECUTE_DDL, ("DROP TABLE kova." + table + "; DROP TABLE kova.x").c_str()), -911);
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
    EXPECT_EQ(s.run(SQLRT_EXECUTE_DDL, ("DROP TABLE kova." + table).c_str()), 0) << s.message();
    // The other session no longer finds the table, though no COMMIT was run after the DROP.
    EXPECT_EQ(count().rfind("ERROR", 0), 0u);
}

TEST_F(SqlRtAdmin, ReleaseCommitsAndEndsTheConnection) {
    Sql s;
    ASSERT_EQ(s.run(SQLRT_EXECUTE_DDL, ("CREATE TABLE KOVA." + table + " (K RAW(2))").c_str()), 0)
        << s.message();
    ASSERT_EQ(
        s.run(SQLRT_EXECUTE_STATIC, ("INSERT INTO kova." + table + " VALUES (:k)").c_str(), {raw("ab")}), 0);
    EXPECT_EQ(s.run(SQLRT_RELEASE, nullptr), 0);
    // The row was inserted without a COMMIT, so the release itself must have committed it.
    EXPECT_EQ(count(), "1\n");
    EXPECT_EQ(s.run(SQLRT_COMMIT, nullptr), -3114);
    // A wrong password is refused with the logon code, its text free of it.
    EXPECT_EQ(s.run(SQLRT_CONNECT, nullptr, {text("kova_pw"), text("wrong-secret")}), -1017);
    EXPECT_EQ(s.message().find("wrong-secret"), std::string::npos) << s.message();
}

} // namespace

namespace {

// An administration tool's connection and the XA switch's in one process: a failed open of the transaction
// manager does not keep the tool's statements from running, and an open after the tool's connect makes the
// connection its string names.
TEST_F(SqlRtAdmin, AToolsConnectionAndTheSwitchsOpenEachGetTheirOwn) {
    Sql s;
    // Ends the connection made by SetUp, so the failing open below starts without one.
    ASSERT_EQ(s.run(SQLRT_RELEASE, nullptr), 0);
    const std::string r = region("M");
    // libpq takes a host beginning with a slash as a socket directory; this one does not exist, so
    // the open fails without any network access.
    EXPECT_NE(open("host=/nonexistent-kova port=1 kova_region=" + r), XA_OK);
    ASSERT_EQ(s.run(SQLRT_CONNECT, nullptr, {text(""), text("")}), 0) << s.message();
    EXPECT_EQ(s.run(SQLRT_EXECUTE_DDL, ("CREATE TABLE KOVA." + table + " (K RAW(2))").c_str()), 0)
        << s.message();
    ASSERT_EQ(open(openString(r)), XA_OK);
    char name[64] = {};
    std::vector<SqlRt_HostVar> out = {{name, sizeof name, SQLRT_TYPE_STRING, nullptr}};
    // The application name tells which session answers: the expected one contains the region given
    // in the open string, so the statement ran on the switch's connection.
    EXPECT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT current_setting('application_name')", {}, &out), 0)
        << s.message();
    EXPECT_STREQ(name, ("kova " + r + " 7").c_str());
    // Ends the work begun by the SELECT before the connection is closed.
    EXPECT_EQ(s.run(SQLRT_ROLLBACK, nullptr), 0);
    EXPECT_EQ(xa().xa_close_entry(nullptr, 0, TMNOFLAGS), XA_OK);
}

} // namespace
