// The Qolm face on the private cluster: the catalogue sections over the Qolm views, the code-set section,
// dynamic statements with "?" markers and the row-count hint, describe into a descriptor area, the connect
// by database name, and the Qolm codes and message text of failures.
#include "platform/sqlrt/qolmrt.h"
#include "sqlrt_support.h"
#include "test/support/kovatest.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace sqlrttest;

namespace {

SqlRt_QolmPackage package(const char *name) {
    SqlRt_QolmPackage p{};
    std::strcpy(p.Qualifier, "KOVA");
    std::strcpy(p.Name, name);
    return p;
}

// A VARCHAR host variable: 16-bit length, then the characters.
struct VarChar {
    uint16_t length = 0;
    char text[320] = {};
    explicit VarChar(const std::string &s = "") {
        length = uint16_t(s.size());
        std::memcpy(text, s.data(), s.size());
    }
    std::string str() const { return std::string(text, length); }
    SqlRt_QolmHostVar var(uint16_t room) { return {this, nullptr, QOLM_TYPE_VARCHAR, room}; }
};

// One call of package with the input and output lists (areas 2 and 3); the SQL code.
int32_t qolmCall(SqlRt_QolmSqlca &ca, const char *pkg, uint16_t kind, uint16_t section,
                 std::vector<SqlRt_QolmHostVar> in = {}, std::vector<SqlRt_QolmHostVar> out = {},
                 const char *text = nullptr) {
    const SqlRt_QolmPackage p = package(pkg);
    sqlastrt(&p, nullptr, &ca);
    if (text != nullptr) sqlastls(0, text, nullptr);
    if (!in.empty()) {
        sqlaaloc(2, uint16_t(in.size()), 1, nullptr);
        sqlasetdata(2, 0, uint16_t(in.size()), in.data(), nullptr, nullptr);
    }
    if (!out.empty()) {
        sqlaaloc(3, uint16_t(out.size()), 2, nullptr);
        sqlasetdata(3, 0, uint16_t(out.size()), out.data(), nullptr, nullptr);
    }
    sqlacall(kind, section, in.empty() ? 0 : 2, out.empty() ? 0 : 3, nullptr);
    sqlastop(nullptr);
    return ca.SqlCode;
}

// A libpq service file in a directory of its own naming the tests' cluster as service kovasvc.
struct ServiceFile {
    char dir[21] = "/tmp/kovatest.XXXXXX";
    std::string path;
    ServiceFile() {
        if (mkdtemp(dir) == nullptr) return;
        path = std::string(dir) + "/pg_service.conf";
        std::ofstream out(path);
        out << "[kovasvc]\n";
        std::istringstream words(kovatest::pgConnInfo());
        for (std::string word; words >> word;)
            out << word << "\n";
    }
    ~ServiceFile() {
        if (!path.empty()) unlink(path.c_str());
        rmdir(dir);
    }
};

struct SqlRtQolm : ::testing::Test {
    std::string r = region("Q");
    std::string table = "QA" + std::to_string(getpid());
    XID x = xid(2, "qolm", "1");
    SqlRt_QolmSqlca ca{};
    void SetUp() override {
        kovatest::pgQuery(kovatest::pgConnInfo(),
                          "DROP TABLE IF EXISTS kova." + table + "; SELECT kova_dict.define_qolm_table('" +
                              table +
                              "', ARRAY['K','D'], ARRAY['CHAR','VARCHAR'], ARRAY[6,100], ARRAY[819,819]);"
                              " SELECT kova_dict.define_index('" +
                              table + "I', '" + table + "', ARRAY['K'], true)");
        ASSERT_EQ(open(openString(r)), XA_OK);
        ASSERT_EQ(xa().xa_start_entry(&x, 0, TMNOFLAGS), XA_OK);
    }
    void TearDown() override {
        xa().xa_rollback_entry(&x, 0, TMNOFLAGS);
        xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
        kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + table);
    }
    int32_t call(const char *pkg, uint16_t kind, uint16_t section, std::vector<SqlRt_QolmHostVar> in = {},
                 std::vector<SqlRt_QolmHostVar> out = {}, const char *text = nullptr) {
        return qolmCall(ca, pkg, kind, section, std::move(in), std::move(out), text);
    }
    std::string text() const {
        char b[1024];
        sqlaintp_api(b, sizeof b, 80, "qolmsql.mo", &ca);
        return b;
    }
};

TEST_F(SqlRtQolm, CatalogueSectionsReadTheIndexTheTableAndItsColumnsInOrder) {
    VarChar index(table + "I"), file(table), columns, name, type;
    char rule = 0, nulls = 0;
    int16_t count = 0, codePage = 0, second = -1, number = -1;
    int32_t length = 0, longLength = -1;
    ASSERT_EQ(call("KOVA82MI", QOLM_CALL_EXECUTE, 1, {index.var(19), file.var(19)},
                   {columns.var(320),
                    {&rule, nullptr, QOLM_TYPE_CHAR, 1},
                    {&count, nullptr, QOLM_TYPE_SMALLINT, 2}}),
              0)
        << text();
    EXPECT_EQ(columns.str(), "+K");
    EXPECT_EQ(rule, 'U');
    EXPECT_EQ(count, 1);
    ASSERT_EQ(
        call("KOVA82MI", QOLM_CALL_EXECUTE, 2, {file.var(19)}, {{&count, nullptr, QOLM_TYPE_SMALLINT, 2}}),
        0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(call("KOVA82MI", QOLM_CALL_OPEN, 3, {file.var(19)}), 0) << text();
    const std::vector<SqlRt_QolmHostVar> row = {name.var(19),
                                                type.var(9),
                                                {&nulls, nullptr, QOLM_TYPE_CHAR, 1},
                                                {&codePage, nullptr, QOLM_TYPE_SMALLINT, 2},
                                                {&second, nullptr, QOLM_TYPE_SMALLINT, 2},
                                                {&length, nullptr, QOLM_TYPE_INTEGER, 4},
                                                {&longLength, nullptr, QOLM_TYPE_INTEGER, 4},
                                                {&number, nullptr, QOLM_TYPE_SMALLINT, 2}};
    const struct {
        const char *name, *type;
        int32_t length;
    } expected[] = {{"K", "CHAR    ", 6}, {"D", "VARCHAR ", 100}};
    for (int16_t i = 0; i < 2; ++i) {
        ASSERT_EQ(call("KOVA82MI", QOLM_CALL_FETCH, 3, {}, row), 0) << text();
        EXPECT_EQ(name.str(), expected[i].name);
        EXPECT_EQ(type.str(), expected[i].type);
        EXPECT_EQ(nulls, 'N');
        EXPECT_EQ(codePage, 819);
        EXPECT_EQ(second, 0);
        EXPECT_EQ(length, expected[i].length);
        EXPECT_EQ(longLength, 0);
        EXPECT_EQ(number, i);
    }
    EXPECT_EQ(call("KOVA82MI", QOLM_CALL_FETCH, 3, {}, row), QOLM_NOT_FOUND);
    EXPECT_EQ(call("KOVA82MI", QOLM_CALL_CLOSE, 3), 0);
    VarChar missing("NOSUCH");
    EXPECT_EQ(call("KOVA82MI", QOLM_CALL_EXECUTE, 1, {missing.var(19), file.var(19)},
                   {columns.var(320),
                    {&rule, nullptr, QOLM_TYPE_CHAR, 1},
                    {&count, nullptr, QOLM_TYPE_SMALLINT, 2}}),
              QOLM_NOT_FOUND);
}

TEST_F(SqlRtQolm, TheCodeSetSectionAnswersTheHighestAndLowestCharacter) {
    char high = 0, low = 1;
    ASSERT_EQ(call("KOVA82SD", QOLM_CALL_OPEN, 2), 0) << text();
    ASSERT_EQ(call("KOVA82SD", QOLM_CALL_FETCH, 2, {},
                   {{&high, nullptr, QOLM_TYPE_CHAR, 1}, {&low, nullptr, QOLM_TYPE_CHAR, 1}}),
              0)
        << text();
    EXPECT_EQ(call("KOVA82SD", QOLM_CALL_CLOSE, 2), 0);
    EXPECT_EQ(uint8_t(high), 0xFF);
    EXPECT_EQ(uint8_t(low), 0x00);
}

TEST_F(SqlRtQolm, DynamicStatementsBindMarkersDropTheRowHintAndDescribeQolmTypes) {
    // The table's names are lower case on the server, as the backend quotes them.
    std::string lower = table;
    for (char &ch : lower)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string select = "SELECT * FROM KOVA.\"" + lower +
                               "\" WHERE \"k\">=? AND \"k\"<=? ORDER BY \"k\"" +
                               " OPTIMIZE FOR 50 ROWS FOR READ ONLY";
    ASSERT_EQ(call("KOVA82SD", QOLM_CALL_PREPARE, 1, {}, {}, select.c_str()), 0) << text();
    std::vector<char> area(SqlRt_SqldaBytes(2), 0);
    auto *d = reinterpret_cast<SqlRt_Sqlda *>(area.data());
    d->EntryCount = 2;
    const SqlRt_QolmPackage p = package("KOVA82SD");
    sqlastrt(&p, nullptr, &ca);
    sqlausda(3, d, nullptr);
    sqlacall(QOLM_CALL_DESCRIBE, 1, 0, 3, nullptr);
    sqlastop(nullptr);
    ASSERT_EQ(ca.SqlCode, 0) << text();
    ASSERT_EQ(d->UsedCount, 2);
    EXPECT_EQ(d->Entries[0].Type, QOLM_TYPE_CHAR);
    EXPECT_EQ(d->Entries[0].Length, 6);
    EXPECT_STREQ(d->Entries[0].Name, "k");
    EXPECT_EQ(d->Entries[1].Type, QOLM_TYPE_VARCHAR);
    EXPECT_EQ(d->Entries[1].Length, 100);
    // The emptying's package: its prepared DELETE of three rows counts them, of none answers no row.
    kovatest::pgQuery(kovatest::pgConnInfo(),
                      "INSERT INTO kova." + table +
                          " VALUES ('aaaaaa', 'x'), ('bbbbbb', 'y'), ('cccccc', 'z')");
    const std::string del = "delete from kova.\"" + lower + "\"";
    ASSERT_EQ(call("KOVA82OP", QOLM_CALL_PREPARE, 1, {}, {}, del.c_str()), 0) << text();
    ASSERT_EQ(call("KOVA82OP", QOLM_CALL_EXECUTE, 1), 0) << text();
    EXPECT_EQ(ca.SqlErrd[2], 3);
    EXPECT_EQ(call("KOVA82OP", QOLM_CALL_EXECUTE, 1), QOLM_NOT_FOUND);
}

TEST_F(SqlRtQolm, FailuresAnswerQolmCodesWithTheServersMessage) {
    ASSERT_EQ(call("KOVA82SD", QOLM_CALL_PREPARE, 1, {}, {}, "SELECT * FROM kova.nosuch"), -204);
    EXPECT_EQ(text().rfind("SQL-204: relation \"kova.nosuch\" does not exist (SQLSTATE 42P01)\n", 0), 0u)
        << text();
    // A failure inside the branch: the server aborted it, so what follows is refused without being sent.
    ASSERT_EQ(call("KOVA82OP", QOLM_CALL_PREPARE, 1, {}, {}, "DELETE FROM kova.nosuch_none WHERE 1 / 0 = 1"),
              -204);
    ASSERT_EQ(call("KOVA82OP", QOLM_CALL_PREPARE, 1, {}, {}, "SELECT 1 / (0 * ?)"), 0) << text();
    int32_t one = 1;
    EXPECT_EQ(call("KOVA82OP", QOLM_CALL_OPEN, 1, {{&one, nullptr, QOLM_TYPE_INTEGER, 4}}), -901);
    EXPECT_NE(text().find("(SQLSTATE 22012)"), std::string::npos) << text();
    EXPECT_EQ(call("KOVA82SD", QOLM_CALL_OPEN, 2), -911);
    EXPECT_EQ(call("KOVA99XX", QOLM_CALL_OPEN, 2), QOLM_NO_PACKAGE);
    ca.SqlCode = 0;
    char none[8] = "x";
    EXPECT_EQ(sqlaintp_api(none, sizeof none, 80, nullptr, &ca), 0);
    EXPECT_STREQ(none, "");
    const struct {
        int32_t core;
        const char *state;
        int32_t qolm;
    } table[] = {
        {1403, "02000", 100},    {-1, "23505", -803},      {-60, "40P01", -911},     {-8177, "40001", -911},
        {-25402, "25P02", -911}, {-54, "55P03", -913},     {-1013, "57014", -952},   {-1653, "53100", -968},
        {-942, "42P01", -204},   {-904, "42703", -206},    {-900, "42601", -104},    {-20000, "34000", -501},
        {-1003, "26000", -514},  {-3113, "08006", -30081}, {-3114, "08003", -30081}, {-20000, "XX000", -901}};
    for (const auto &t : table) {
        SqlRt_Sqlca core{};
        core.SqlCode = t.core;
        std::strcpy(core.SqlState, t.state);
        EXPECT_EQ(SqlRt_QolmCodeOf(&core), t.qolm) << t.state;
    }
}

TEST_F(SqlRtQolm, TheConnectTakesTheProcessConnectionOnlyForItsDatabaseName) {
    const struct {
        const char *name;
        int32_t code;
    } names[] = {{"KOVA", 0},
                 {"kova", 0},
                 {"NOSUCH", QOLM_NO_DATABASE},
                 {"KOVAKOVAK", QOLM_NO_DATABASE},
                 {"", QOLM_NO_DATABASE}};
    for (const auto &n : names) {
        char host[9] = {};
        std::strncpy(host, n.name, 8);
        SqlRt_QolmHostVar v{host, nullptr, QOLM_TYPE_CSTRING, 9};
        if (std::strlen(n.name) > 8) std::memcpy(host, n.name, 9); // nine characters, no terminator
        EXPECT_EQ(call("KOVA82SD", QOLM_CALL_SERVICE, QOLM_SERVICE_CONNECT, {v}), n.code) << n.name;
    }
    xa().xa_rollback_entry(&x, 0, TMNOFLAGS);
    xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
    char host[9] = "KOVA";
    SqlRt_QolmHostVar v{host, nullptr, QOLM_TYPE_CSTRING, 9};
    EXPECT_EQ(call("KOVA82SD", QOLM_CALL_SERVICE, QOLM_SERVICE_CONNECT, {v}), QOLM_NOT_CONNECTED);
}

// A process no transaction manager opened connects through the libpq service QOLMINSTANCE names (a name
// that could carry another keyword is refused), and its work is its own: SqlRt_QolmEnd rolls it back or
// commits it, and nothing of it is seen outside before.
TEST_F(SqlRtQolm, WithoutAnOpenTheConnectGoesThroughTheInstancesServiceAndTheProcessEndsItsWork) {
    xa().xa_rollback_entry(&x, 0, TMNOFLAGS);
    xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
    const ServiceFile file;
    ASSERT_FALSE(file.path.empty());
    kovatest::ScopedEnv services("PGSERVICEFILE", file.path.c_str());
    char host[9] = "KOVA";
    SqlRt_QolmHostVar v{host, nullptr, QOLM_TYPE_CSTRING, 9};
    for (const char *refused : {"kovasvc dbname=postgres", "", "nosuch"}) {
        kovatest::ScopedEnv instance("QOLMINSTANCE", refused);
        testing::internal::CaptureStderr();
        EXPECT_EQ(call("KOVA82SD", QOLM_CALL_SERVICE, QOLM_SERVICE_CONNECT, {v}), QOLM_NOT_CONNECTED)
            << refused;
        testing::internal::GetCapturedStderr();
    }
    kovatest::ScopedEnv instance("QOLMINSTANCE", "kovasvc");
    ASSERT_EQ(call("KOVA82SD", QOLM_CALL_SERVICE, QOLM_SERVICE_CONNECT, {v}), 0) << text();
    const std::string insert = "INSERT INTO kova." + table + " VALUES ('AAAAAA', 'a')";
    const std::string count = "SELECT count(*) FROM kova." + table;
    for (const uint32_t commit : {0u, 1u}) {
        Sql s;
        ASSERT_EQ(s.run(SQLRT_EXECUTE_STATIC, insert.c_str()), 0) << s.message();
        EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), count), "0\n") << "not seen before its end";
        EXPECT_EQ(SqlRt_QolmEnd(commit, &ca), 0) << text();
        EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(), count), commit ? "1\n" : "0\n") << commit;
    }
    EXPECT_EQ(call("KOVA82SD", QOLM_CALL_SERVICE, QOLM_SERVICE_CONNECT, {v}), 0)
        << "the connection serves on";
}

// Inserts key args[1] into table args[0] and commits it as args[3] says: "instance" the Qolm instance's
// connection, its COMMIT the syncpoint's end of it; "admin" an administration tool's connection (no XA open),
// its COMMIT statement. With args[2] "terminate" a thread ends the session from outside while the COMMIT
// waits for a synchronous standby, after the server committed. The commit's answer is its outcome: 0 when the
// row stays, else a code that is not unknown.
KOVATEST_CHILD(sqlrt_commit_answered) {
    const std::string insert = "INSERT INTO kova." + args[0] + " VALUES (" + args[1] + ")";
    const std::string &how = args[3];
    SqlRt_QolmSqlca qca{};
    Sql s;
    const SqlRt_Sqlca &ca = s.ca;
    char empty[1] = "";
    SqlRt_HostVar none{empty, 1, SQLRT_TYPE_STRING, nullptr};
    if (how == "instance") {
        char host[9] = "KOVA";
        KOVATEST_CHILD_CHECK(qolmCall(qca, "KOVA82SD", QOLM_CALL_SERVICE, QOLM_SERVICE_CONNECT,
                                      {{host, nullptr, QOLM_TYPE_CSTRING, 9}}) == 0);
    } else {
        KOVATEST_CHILD_CHECK(s.run(SQLRT_CONNECT, nullptr, {none, none}) == 0);
    }
    KOVATEST_CHILD_CHECK(s.run(SQLRT_EXECUTE_STATIC, insert.c_str()) == 0);
    bool ended = args[2] != "terminate";
    std::thread terminate([&] {
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = kovatest::pgQuery(kovatest::pgConnInfo(),
                                      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                      "WHERE wait_event = 'SyncRep'") == "t\n";
            if (!ended) usleep(10000);
        }
    });
    int32_t code;
    std::string state;
    if (how == "instance") {
        code = SqlRt_QolmEnd(1, &qca);
        state.assign(qca.SqlState, 5);
    } else {
        code = s.run(SQLRT_COMMIT, nullptr);
        state.assign(ca.SqlState, 5);
    }
    terminate.join();
    KOVATEST_CHILD_CHECK(ended);
    const std::string rows = kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT count(*) FROM kova." +
                                                                           args[0] + " WHERE k = " + args[1]);
    std::fprintf(stderr, "%s commit answered %d (%s), rows %s", how.c_str(), int(code), state.c_str(),
                 rows.c_str());
    KOVATEST_CHILD_CHECK(state != QOLM_STATE_UNKNOWN);
    KOVATEST_CHILD_CHECK((code == 0) == (rows == "1\n"));
    return code == 0 ? 0 : 2;
}

// A COMMIT whose answer is lost with its session is answered as what the server made of it, whichever
// connection ran it (the Qolm instance's, an administration tool's):
// done when the server committed it before the session ended (its wait for a synchronous standby cut short),
// failed when the session ended inside the COMMIT (a deferred trigger ends it) before it could.
TEST(SqlRtQolmInstance, ACommitWhoseAnswerIsLostIsAnsweredByItsOutcome) {
    kovatest::PgPrivateCluster cluster; // its commits wait for a standby it never has
    const std::string table = "qlost" + std::to_string(getpid());
    ASSERT_EQ(
        kovatest::pgQuery(kovatest::pgConnInfo(),
                          "CREATE TABLE kova." + table +
                              " (k int); CREATE FUNCTION public.qolm_end() RETURNS trigger LANGUAGE "
                              "plpgsql AS $$BEGIN IF NEW.k % 2 = 0 THEN PERFORM "
                              "pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); END IF; RETURN "
                              "NULL; END$$; CREATE CONSTRAINT TRIGGER qolm_end AFTER INSERT ON kova." +
                              table +
                              " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
                              "public.qolm_end()"),
        "");
    ASSERT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "ALTER SYSTEM SET synchronous_standby_names = 'kova_nobody'"),
              "");
    kovatest::pgQuery(kovatest::pgConnInfo(), "SELECT pg_reload_conf()");
    bool waits = false; // a new session has the setting once the server has read it again
    for (int i = 0; i < 1000 && !waits; ++i) {
        waits =
            kovatest::pgQuery(kovatest::pgConnInfo(), "SHOW synchronous_standby_names") == "kova_nobody\n";
        if (!waits) usleep(10000);
    }
    ASSERT_TRUE(waits);
    const ServiceFile file;
    ASSERT_FALSE(file.path.empty());
    kovatest::ScopedEnv services("PGSERVICEFILE", file.path.c_str());
    kovatest::ScopedEnv instance("QOLMINSTANCE", "kovasvc");
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env; // the administration tool's connection
    for (const auto &[name, value] : kovatest::pgEnvironment()) {
        env.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        if (name == "PGDATABASE")
            env.push_back(std::make_unique<kovatest::ScopedEnv>("ORACLE_SID", value.c_str()));
    }
    struct Case {
        const char *name, *loss;
        int answer; // the child's: 0 done, 2 failed
    };
    int key = 0; // odd keys commit, even ones end their session inside the commit
    std::string kept;
    for (const char *how : {"instance", "admin"})
        for (const Case &c : {Case{"committed, then the session ended", "terminate", 0},
                              Case{"the session ended inside the commit", "", 2}}) {
            SCOPED_TRACE(std::string(how) + ": " + c.name);
            ++key;
            EXPECT_EQ(kovatest::runChild("sqlrt_commit_answered", {table, std::to_string(key), c.loss, how}),
                      c.answer);
            if (c.answer == 0) kept += (kept.empty() ? "" : ",") + std::to_string(key);
        }
    EXPECT_EQ(kovatest::pgQuery(kovatest::pgConnInfo(),
                                "SELECT string_agg(k::text, ',' ORDER BY k) FROM kova." + table),
              kept + "\n");
}

} // namespace

namespace {

// Damaged requests without a connection: texts of every shape, host variables of any type and length
// word, unknown packages, sections and calls, names without a terminator; each is answered with a code
// and a message that fits, never read past what it names.
TEST(SqlRtQolmFuzz, DamagedRequestsAreAnsweredWithACode) {
    const std::string seeds[] = {
        "SELECT * FROM KOVA.\"t\" WHERE \"k\">=? AND \"k\"<=? ORDER BY \"k\" OPTIMIZE FOR 12 ROWS FOR READ "
        "ONLY",
        "UPDATE KOVA.\"t\" SET \"d\"=?  WHERE CURRENT OF C07",
        "delete from kova.\"t\"",
        "SELECT '?' , \"?\" FROM x OPTIMIZE FOR ROWS",
    };
    const char alphabet[] = "?'\" OPTIMZEFRWS0123456789;:$\x01\xff";
    const char *packages[] = {"KOVA82MI", "KOVA82OP", "KOVA82SD", "KOVA82EX", "KOVA82XX", ""};
    const uint16_t types[] = {QOLM_TYPE_VARCHAR,
                              QOLM_TYPE_CHAR,
                              QOLM_TYPE_LONGVAR,
                              QOLM_TYPE_CSTRING,
                              QOLM_TYPE_INTEGER,
                              QOLM_TYPE_SMALLINT,
                              QOLM_TYPE_BLOB,
                              1,
                              453};
    const uint16_t calls[] = {QOLM_CALL_CLOSE, QOLM_CALL_DESCRIBE, QOLM_CALL_EXECUTE, QOLM_CALL_FETCH,
                              QOLM_CALL_OPEN,  QOLM_CALL_PREPARE,  QOLM_CALL_SERVICE, 0};
    std::mt19937 rng(20270101);
    for (int i = 0; i < 20000; ++i) {
        std::string t = seeds[rng() % std::size(seeds)];
        for (int n = 1 + int(rng() % 4); n > 0; --n) {
            const size_t at = t.empty() ? 0 : rng() % t.size();
            if (rng() % 2 == 0 && !t.empty())
                t.erase(at, 1 + rng() % 3);
            else
                t.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
        }
        // Each variable's data is a room of its declared length; a varying one's length word may lie.
        std::vector<std::vector<char>> rooms;
        std::vector<SqlRt_QolmHostVar> vars;
        for (uint32_t v = rng() % 4; v > 0; --v) {
            const uint16_t length = uint16_t(rng() % 12);
            rooms.emplace_back(size_t(length) + 2, char(rng()));
            vars.push_back({rooms.back().data(), nullptr, types[rng() % std::size(types)], length});
        }
        SqlRt_QolmSqlca ca{};
        SqlRt_QolmPackage p{};
        std::strcpy(p.Qualifier, "KOVA");
        std::strcpy(p.Name, packages[rng() % std::size(packages)]);
        sqlastrt(&p, nullptr, &ca);
        sqlastls(0, t.c_str(), nullptr);
        if (!vars.empty()) {
            sqlaaloc(2, uint16_t(vars.size()), 1, nullptr);
            sqlasetdata(2, 0, uint16_t(vars.size()), vars.data(), nullptr, nullptr);
        }
        sqlacall(calls[rng() % std::size(calls)], uint16_t(rng() % 32), vars.empty() ? 0 : 2,
                 uint16_t(rng() % 4), nullptr);
        sqlastop(nullptr);
        ASSERT_LE(ca.SqlCode, 0) << t;
        ASSERT_LT(ca.MessageLength, sizeof ca.Message);
        char text[64];
        ASSERT_LT(sqlaintp_api(text, sizeof text, 80, nullptr, &ca), int32_t(sizeof text));
    }
}

} // namespace
