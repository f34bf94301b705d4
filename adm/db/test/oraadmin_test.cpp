// liboraadmin on the private cluster, from a test utility linked with liboraadmin (and libkovasa) only: the
// connects and their refusals, file tables, indexes, drops and grants, queue tables, and names that try to
// change what a statement does. Names carry this process's id, so parallel runs never meet; every table and
// role a test makes is dropped at its end.
#include "adm/db/admdb.h"
#include "platform/sqlrt/sqlrt.h"
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The trace's start and end, declared by hand for the child process of AdminTrace.
extern "C" void InfTR_SInit(const char *programPath, const char *regionName);
extern "C" void InfTR_ProcessTerminate(void);

namespace {

std::string pid() {
    return std::to_string(getpid());
}

// A file that cannot be opened reads as an empty string, so messages() may be called before the
// library has written any message.
std::string readAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class TempDir {
  public:
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char t[] = "/tmp/kova-oraadmin-XXXXXX";
        path_ = mkdtemp(t) != nullptr ? t : "";
    }
    ~TempDir() {
        // Removes the directory's plain files and links (a link itself, not its target). rmdir
        // takes only an empty directory, so a test that made a subdirectory here would leave both
        // behind.
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlink((path_ + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }
    std::string file(const char *name) const { return path_ + "/" + name; }
    // Every file's bytes, one after the other.
    std::string contents() const {
        // Entries beginning with a dot are skipped, which leaves out "." and ".." as well as
        // hidden files.
        std::string all;
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') all += readAll(path_ + "/" + e->d_name);
            closedir(d);
        }
        return all;
    }

  private:
    std::string path_;
};

using kovatest::ScopedEnv;

// Asks the cluster without going through liboraadmin, so a test checks the library's work from
// outside. The expected results below show the form: a newline after a row, an empty string for no
// row, and a text beginning with ERROR for a refused statement.
std::string sql(const std::string &text) {
    return kovatest::pgQuery(kovatest::pgConnInfo(), text);
}

std::string environment(const char *name) {
    for (const auto &[var, value] : kovatest::pgEnvironment())
        if (var == name) return value;
    return "";
}

// The password of the cluster's role kova_pw ("*:*:*:kova_pw:PASSWORD").
std::string kovaPwPassword() {
    // The password is what follows the last colon, so it must hold no colon itself:
    // "*:*:*:kova_pw:abc" and a newline give "abc". The line end has to go, or it would be sent as
    // part of the password.
    std::string line = readAll(kovatest::pgPasswordFile());
    line = line.substr(line.rfind(':') + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Runs body with standard error captured; returns what it wrote.
template <class Body> std::string stderrOf(const Body &body) {
    // Google Test allows one capture of standard error at a time, so calls of this helper must not
    // be nested.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// The positions of the texts in order in text; npos for the first one missing or out of order.
bool inOrder(const std::string &text, const std::vector<std::string> &parts) {
    // Each search starts where the previous match ended, so a text listed twice must occur twice.
    // An empty list gives true.
    size_t at = 0;
    for (const std::string &p : parts) {
        at = text.find(p, at);
        if (at == std::string::npos) return false;
        at += p.size();
    }
    return true;
}

// The cluster's environment for libpq, ORACLE_SID naming its database, ORACLE_HOME set, and this
// process connected as the cluster's superuser (trusted: no password).
class Admin : public testing::Test {
  protected:
    void SetUp() override {
        // The variables must be in place before the connect below, since libpq takes the host and
        // port from them.
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env_.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.c_str()));
        env_.push_back(std::make_unique<ScopedEnv>("ORACLE_SID", environment("PGDATABASE").c_str()));
        // The connect only asks that the variable is set and not empty; its value is not used, so
        // the root directory serves.
        env_.push_back(std::make_unique<ScopedEnv>("ORACLE_HOME", "/"));
        // When this fails, Google Test skips the test's body but still runs TearDown.
        ASSERT_EQ(AdmDB_ConnectTo("srv", environment("PGUSER").c_str(), ""), 0u);
    }
    void TearDown() override {
        // Comes before the drops: it commits and ends the library's connection, so no open
        // transaction of its own can hold locks that the DROP statements would wait for. The
        // result is ignored, because some tests have disconnected already.
        AdmDB_DisconnectDB(0);
        // Dropping a table takes its indexes with it, so the tests do not register index names.
        for (const std::string &t : tables_)
            sql("DROP TABLE IF EXISTS kova." + t + " CASCADE");
        // PostgreSQL refuses to drop a role that still holds privileges. DROP OWNED BY takes those
        // away first.
        for (const std::string &r : roles_)
            sql("DROP OWNED BY " + r + "; DROP ROLE IF EXISTS " + r);
        env_.clear();
    }
    // A table name of this test, dropped at its end.
    std::string table(const char *tag) { return keep(std::string(tag) + pid()); }
    // Registers a name for the drop in TearDown without making anything. Registering a table that
    // is never made does no harm, as the drop says IF EXISTS.
    std::string keep(const std::string &name) {
        tables_.push_back(name);
        return name;
    }
    // Unlike table(), this makes the object at once, since a grant needs an existing role.
    std::string role(const char *tag) {
        roles_.push_back(std::string(tag) + pid()); // lower case, as the grants fold it
        sql("CREATE ROLE " + roles_.back() + " LOGIN");
        return roles_.back();
    }
    // Gives "NAME TYPE LENGTH" for the columns in table order, joined by commas. A table that does
    // not exist gives "\n" and not an empty string: an aggregate without GROUP BY returns one row,
    // here with a null.
    std::string columnsOf(const std::string &t) {
        return sql("SELECT string_agg(column_name || ' ' || data_type || ' ' || data_length, ',' ORDER BY "
                   "column_id) FROM kova_dict.all_tab_columns WHERE table_name = upper('" +
                   t + "')");
    }
    // Gives "TABLE UNIQUENESS COLUMNS", such as "FI123 UNIQUE K1,K2". Because of GROUP BY a
    // missing index gives no row, hence an empty string where columnsOf gives "\n".
    std::string indexOf(const std::string &index) {
        return sql(
            "SELECT i.table_name || ' ' || i.uniqueness || ' ' || string_agg(c.column_name, ',' ORDER BY "
            "c.column_position) FROM kova_dict.all_indexes i JOIN kova_dict.all_ind_columns c USING "
            "(index_name, table_name) WHERE i.index_name = upper('" +
            index + "') GROUP BY i.table_name, i.uniqueness");
    }
    TempDir dir_;
    // Reads the file afresh at each call. Messages of earlier calls in the same test are still in
    // it, so a check has to allow for them.
    std::string messages() const { return readAll(dir_.file("messages")); }
    std::string dest() const { return dir_.file("messages"); }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::vector<std::string> tables_, roles_;
};

// ---- the connection ----

TEST_F(Admin, MissingVariablesAreReportedBeforeAnyDatabaseCall) {
    // Ends the connection SetUp made, so that the successful connect at the end starts from none.
    AdmDB_DisconnectDB(0);
    {
        ScopedEnv sid("ORACLE_SID", nullptr);
        // An unchanged count after the calls shows that nothing was sent to the database.
        const uint64_t sent = SqlRt_StatementsSent();
        std::string err = stderrOf([] { EXPECT_EQ(AdmDB_ConnectTo("srv", "u", "p"), 1u); });
        EXPECT_NE(err.find("QMV102044E"), std::string::npos) << err;
        EXPECT_NE(err.find("ORACLE_SID"), std::string::npos) << err;
        EXPECT_EQ(err.find("ORACLE_HOME"), std::string::npos) << err;
        // The message is looked for on standard error although a destination is given: ConnectDB
        // reports a missing ORACLE_SID through SupER_Log.
        err = stderrOf([&] { EXPECT_EQ(AdmDB_ConnectDB("l", "db", "u", "p", dest().c_str()), 1u); });
        EXPECT_NE(err.find("QMV102044E"), std::string::npos) << err;
        EXPECT_NE(err.find("ORACLE_SID"), std::string::npos) << err;
        EXPECT_EQ(SqlRt_StatementsSent(), sent);
    }
    // ORACLE_SID has its value again outside the block above; otherwise ConnectTo would stop at it
    // and not reach the test of ORACLE_HOME.
    ScopedEnv home("ORACLE_HOME", nullptr);
    const std::string err = stderrOf([] { EXPECT_EQ(AdmDB_ConnectTo("srv", "u", "p"), 1u); });
    EXPECT_NE(err.find("QMV102044E"), std::string::npos) << err;
    EXPECT_NE(err.find("ORACLE_HOME"), std::string::npos) << err;
    // The connect with a destination does not look at ORACLE_HOME.
    EXPECT_EQ(AdmDB_ConnectDB("l", "db", environment("PGUSER").c_str(), "", dest().c_str()), 0u);
}

TEST_F(Admin, AWrongPasswordGivesTheDatabaseTextThenTheConnectFailure) {
    const std::string sid = environment("PGDATABASE");
    const std::string err = stderrOf(
        [] { EXPECT_EQ(AdmDB_ConnectTo("srv", "kova_pw", "not-the-password"), ADMDB_CONNECT_FAILED); });
    // ConnectTo names the value of ORACLE_SID in its failure message, while ConnectDB below names
    // the database its caller passed.
    EXPECT_TRUE(inOrder(err, {"QMV102054W", "ORA-01017", "QMV102025E", sid})) << err;
    EXPECT_EQ(err.find("not-the-password"), std::string::npos);
    EXPECT_EQ(AdmDB_ConnectDB("l", "DBNAME", "kova_pw", "not-the-password", dest().c_str()), 1u);
    EXPECT_TRUE(inOrder(messages(), {"QMV102054W", "ORA-01017", "QMV102025E", "DBNAME"})) << messages();
    EXPECT_EQ(messages().find("not-the-password"), std::string::npos);
    // The right password connects where it fits (35 characters); a user id or password longer than the
    // connect takes is refused before anything is sent.
    const std::string password = kovaPwPassword();
    // The length matters: 32 characters lie between the two limits, so ConnectDB (35) accepts this
    // password and ConnectTo (30) refuses it.
    ASSERT_EQ(password.size(), 32u);
    EXPECT_EQ(AdmDB_ConnectDB("l", "DBNAME", "kova_pw", password.c_str(), dest().c_str()), 0u) << messages();
    const uint64_t sent = SqlRt_StatementsSent();
    // One character more than ConnectTo takes. The pairs below test the two limits apart: a long
    // user with a short password, then a short user with the long password.
    const std::string longer(31, 'u');
    for (const auto &[user, pw] :
         {std::pair{longer, std::string("x")}, std::pair{std::string("kova_pw"), password}}) {
        const std::string refused = stderrOf(
            [&] { EXPECT_EQ(AdmDB_ConnectTo("srv", user.c_str(), pw.c_str()), ADMDB_CONNECT_FAILED); });
        EXPECT_TRUE(inOrder(refused, {"QMV102025E", sid})) << refused;
    }
    // 36 characters, one past the limit of ConnectDB.
    EXPECT_EQ(AdmDB_ConnectDB("l", "DBNAME", std::string(36, 'u').c_str(), "x", dest().c_str()), 1u);
    EXPECT_EQ(SqlRt_StatementsSent(), sent);
}

// The trace of a process that connects with a password and makes a table: the user id and every statement
// text, and no byte of the password.
TEST(AdminTrace, HoldsUserAndStatementsButNoPassword) {
    // A plain TEST without the fixture: the connections are made in the child process, and the
    // parent does not connect through the library.
    TempDir dir;
    const std::string password = kovaPwPassword();
    const std::string t = "TR" + pid();
    const auto env = kovatest::pgEnvironment();
    const std::string database = environment("PGDATABASE"), superuser = environment("PGUSER");
    // Each step returns a code of its own, so the exit status tells which one failed.
    auto child = [&] {
        // Plain setenv is enough, since the changes end with the child process.
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        setenv("ORACLE_SID", database.c_str(), 1);
        setenv("ORACLE_HOME", "/", 1);
        setenv("KOVATRACE", "1", 1);
        // The trace files are expected in the current directory, which must therefore be the one
        // the parent reads afterwards.
        if (chdir(dir.path().c_str()) != 0) return 3;
        InfTR_SInit("/x/oraadmin", "R1");
        // The refused connect belongs to the test: the trace entry with the user id is written
        // before the length check, and the password must not show up there either.
        if (AdmDB_ConnectTo("srv", "kova_pw", password.c_str()) != ADMDB_CONNECT_FAILED) return 4; // too long
        if (AdmDB_ConnectDB("l", "db", "kova_pw", password.c_str(), "") != 0) return 5;
        // Connects again as the superuser, under whom the table is made.
        if (AdmDB_ConnectTo("srv", superuser.c_str(), "") != 0) return 6;
        const AdmDB_ColumnDef cols[] = {{"KEYCOL", "RAW", 8}, {"DATA", "RAW", 200}, {"", "", 0}};
        // The password is passed here too, although CreateFile ignores it, to show that it does
        // not reach the trace.
        if (AdmDB_CreateFile("srv", "kova_pw", password.c_str(), t.c_str(), cols) != 0) return 7;
        AdmDB_DisconnectDB(0);
        InfTR_ProcessTerminate();
        return 0;
    };
    // std::exit does not run the destructors of local objects, so the child leaves the directory
    // in place and the parent can still read the trace. The empty pattern accepts whatever the
    // child writes to standard error.
    EXPECT_EXIT(std::exit(child()), testing::ExitedWithCode(0), "");
    // There is no TearDown here to drop the table.
    sql("DROP TABLE IF EXISTS kova." + t);
    const std::string trace = dir.contents();
    EXPECT_FALSE(trace.empty());
    EXPECT_NE(trace.find("kova_pw"), std::string::npos);
    EXPECT_NE(trace.find("CREATE TABLE KOVA." + t + " (KEYCOL RAW(8), DATA RAW(200) )"), std::string::npos);
    // Makes sure that the first 8 characters are a true part of the password, so the last check
    // also catches a trace that holds it cut short.
    ASSERT_GT(password.size(), 8u);
    EXPECT_EQ(trace.find(password), std::string::npos);
    EXPECT_EQ(trace.find(password.substr(0, 8)), std::string::npos);
}

// ---- file tables, indexes and drops ----

TEST_F(Admin, AFileTableHasItsColumnsAndASecondCreateIsASuccess) {
    const std::string t = table("FA");
    const AdmDB_ColumnDef cols[] = {{"KEYCOL", "RAW", 8}, {"DATA", "RAW", 200}, {"", "", 0}};
    EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", t.c_str(), cols), 0u);
    EXPECT_EQ(columnsOf(t), "KEYCOL RAW 8,DATA RAW 200\n");
    // The database's text still appears, followed by the warning that turns the failure into a
    // success.
    const std::string again =
        stderrOf([&] { EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", t.c_str(), cols), 0u); });
    EXPECT_TRUE(inOrder(again, {"QMV102054W", "ORA-00955", "QMV102041W", "KOVA." + t})) << again;

    // One column; a LONG RAW column with a length.
    const std::string one = table("FB");
    // Ends with a null name, the other accepted end of a list.
    const AdmDB_ColumnDef single[] = {{"K", "CHAR", 4}, {nullptr, nullptr, 0}};
    EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", one.c_str(), single), 0u);
    EXPECT_EQ(columnsOf(one), "K CHAR 4\n");

    // No column at all: the database refuses the statement.
    const std::string none = table("FC");
    const AdmDB_ColumnDef empty[] = {{"", "", 0}};
    const std::string refused = stderrOf(
        [&] { EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", none.c_str(), empty), ADMDB_CREATE_FAILED); });
    EXPECT_TRUE(inOrder(refused, {"QMV102054W", "ORA-", "QMV102048E", "KOVA." + none})) << refused;
    // "\n" is what columnsOf gives for a table that does not exist.
    EXPECT_EQ(columnsOf(none), "\n");
}

TEST_F(Admin, IndexesAreUniqueOnlyForOneAndAnExistingOneIsASuccess) {
    const std::string t = table("FI");
    const AdmDB_ColumnDef cols[] = {{"K1", "RAW", 4}, {"K2", "CHAR", 2}, {"D", "RAW", 10}, {"", "", 0}};
    ASSERT_EQ(AdmDB_CreateFile("srv", "u", "pw", t.c_str(), cols), 0u);
    const std::string u = "XU" + pid(), n0 = "XN" + pid(), n2 = "XT" + pid();
    EXPECT_EQ(AdmDB_CreateIndex("srv", "u", "pw", t.c_str(), u.c_str(), "K1, K2", 0, 1), 0u);
    EXPECT_EQ(AdmDB_CreateIndex("srv", "u", "pw", t.c_str(), n0.c_str(), "K2", 0, 0), 0u);
    // 2 is not 1, so this index must come out as not unique.
    EXPECT_EQ(AdmDB_CreateIndex("srv", "u", "pw", t.c_str(), n2.c_str(), "D", 0, 2), 0u);
    const std::string upper = "FI" + pid();
    EXPECT_EQ(indexOf(u), upper + " UNIQUE K1,K2\n");
    EXPECT_EQ(indexOf(n0), upper + " NONUNIQUE K2\n");
    EXPECT_EQ(indexOf(n2), upper + " NONUNIQUE D\n");
    // The same index name over other columns also counts as existing. Nothing is built, and the
    // index keeps K1 and K2.
    const std::string again = stderrOf(
        [&] { EXPECT_EQ(AdmDB_CreateIndex("srv", "u", "pw", t.c_str(), u.c_str(), "K1", 0, 1), 0u); });
    EXPECT_TRUE(inOrder(again, {"ORA-00955", "QMV102041W", "KOVA." + u})) << again;
    const std::string bad = stderrOf([&] {
        EXPECT_EQ(AdmDB_CreateIndex("srv", "u", "pw", t.c_str(), "XB", "NOPE", 0, 1), ADMDB_INDEX_FAILED);
    });
    EXPECT_TRUE(inOrder(bad, {"QMV102054W", "ORA-", "QMV102049E", "KOVA.XB"})) << bad;
}

TEST_F(Admin, DropsExpandTheNameAndReportTheStatementThatFailed) {
    const std::string t = table("FD");
    const AdmDB_ColumnDef cols[] = {{"K", "RAW", 4}, {"", "", 0}};
    ASSERT_EQ(AdmDB_CreateFile("srv", "u", "pw", t.c_str(), cols), 0u);
    // Outside a region the region's name is empty: %R expands to nothing.
    EXPECT_EQ(AdmDB_DeleteFile(("%R" + t).c_str()), 0u);
    EXPECT_EQ(columnsOf(t), "\n");
    // The second drop finds no table. The order expected here, the statement and -942 before the
    // database's text, is that of AdmDB_DeleteFile and differs from that of the creates.
    const std::string missing = stderrOf([&] { EXPECT_EQ(AdmDB_DeleteFile(t.c_str()), ADMDB_DROP_FAILED); });
    EXPECT_TRUE(inOrder(missing, {"QMV102046E", "DROP TABLE kova." + t, "-942", "QMV102054W", "ORA-00942"}))
        << missing;
    // More than 32 characters once expanded: reported with the name as the caller gave it.
    const std::string longName = "LONG%%" + std::string(40, 'N');
    const std::string bad = stderrOf([&] { EXPECT_EQ(AdmDB_DeleteFile(longName.c_str()), ADMDB_BAD_NAME); });
    EXPECT_TRUE(inOrder(bad, {"QMV102047W", longName})) << bad;
}

// ---- queue tables ----

TEST_F(Admin, QueueTablesAreBuiltPartByPartWithTheirUniqueIndexes) {
    const std::string ts = table("TSQ"), td = table("TDQ"), lq = table("LQ");
    const AdmDB_QueueTable tsq{ts.c_str(), nullptr}, tdq{td.c_str(), nullptr}, lqt{lq.c_str(), nullptr};
    EXPECT_EQ(AdmDB_ConfigTSQ(&tsq, dest().c_str(), 0), 0u) << messages();
    // The exported buffers hold the last statement only, so they must be checked before the next
    // Config call writes over them.
    EXPECT_STREQ(
        table_stmt,
        ("CREATE TABLE KOVA." + ts + "(tsqkey   RAW(11) NOT NULL,tsqdata LONG RAW NOT NULL)").c_str());
    EXPECT_STREQ(index_stmt, ("CREATE UNIQUE INDEX KOVA.DX" + ts + " ON KOVA." + ts + " (tsqkey)").c_str());
    EXPECT_EQ(AdmDB_ConfigTDQ(&tdq, dest().c_str(), 0), 0u) << messages();
    EXPECT_EQ(AdmDB_ConfigLQ(&lqt, dest().c_str(), 0), 0u) << messages();
    // Local queuing has no blank between the table's name and "(lkey)", unlike the other two.
    EXPECT_STREQ(index_stmt, ("CREATE UNIQUE INDEX KOVA.DX" + lq + " ON KOVA." + lq + "(lkey)").c_str());
    // The number after the slash is the probe of the queue kind: 66 for temporary storage, 67 for
    // transient data, 68 for local queuing.
    EXPECT_TRUE(inOrder(messages(), {"QMV102057I/0066", "QMV102058I/0066", "QMV102057I/0067",
                                     "QMV102058I/0067", "QMV102057I/0068", "QMV102058I/0068"}))
        << messages();
    // The record a variable-format file keeps behind its key: 32,780 bytes in all.
    EXPECT_EQ(columnsOf(ts), "TSQKEY RAW 11,TSQDATA LONG RAW 32769\n");
    // The data length is 32,780 less the key: 32,780 - 12 = 32,768 here, 32,769 beside the 11-byte
    // key and 32,772 beside the 8-byte key.
    EXPECT_EQ(columnsOf(td), "ITQKEY RAW 12,ITQDATA LONG RAW 32768\n");
    EXPECT_EQ(columnsOf(lq), "LKEY RAW 8,LDATA LONG RAW 32772\n");
    EXPECT_EQ(indexOf("DX" + ts), "TSQ" + pid() + " UNIQUE TSQKEY\n");
    EXPECT_EQ(indexOf("DX" + lq), "LQ" + pid() + " UNIQUE LKEY\n");
}

TEST_F(Admin, ATablespaceEndsBothStatementsAndAMissingOneIsTheDatabasesText) {
    const std::string td = table("TDS");
    const AdmDB_QueueTable tdq{td.c_str(), "TS1"};
    // With cont set to 1 the index is tried after the table has failed. The result is still 1, and
    // both statements can be looked at.
    EXPECT_EQ(AdmDB_ConfigTDQ(&tdq, dest().c_str(), 1), 1u);
    // Two blanks stand before TABLESPACE: the column part of this queue kind ends with one, and
    // the tablespace part begins with one.
    EXPECT_STREQ(table_stmt, ("CREATE TABLE KOVA." + td +
                              "(itqkey  RAW(12)   NOT NULL,itqdata  LONG RAW  NOT NULL)  TABLESPACE TS1")
                                 .c_str());
    EXPECT_STREQ(
        index_stmt,
        ("CREATE UNIQUE INDEX KOVA.DX" + td + " ON KOVA." + td + " (itqkey) TABLESPACE TS1").c_str());
    EXPECT_TRUE(inOrder(messages(), {"QMV102057I", "QMV102054W", "ORA-00959", "QMV102058I", "QMV102054W"}))
        << messages();
    // The default tablespace by its name works.
    const std::string ts = table("TSS");
    // pg_default is the tablespace PostgreSQL creates with every cluster, so it is there without
    // any preparation.
    const AdmDB_QueueTable tsq{ts.c_str(), "pg_default"};
    EXPECT_EQ(AdmDB_ConfigTSQ(&tsq, dest().c_str(), 0), 0u) << messages();
}

TEST_F(Admin, AnExistingQueueTableFailsAndContinueStillMakesTheIndex) {
    const std::string ts = table("TSE");
    // Makes the table beforehand without the library, with just the key column, which is enough
    // for the index to be built on it later.
    ASSERT_EQ(sql("SELECT kova_dict.define_table('" + ts + "', ARRAY['tsqkey'], ARRAY['RAW'], ARRAY[11])"),
              "\n");
    const AdmDB_QueueTable tsq{ts.c_str(), nullptr};
    EXPECT_EQ(AdmDB_ConfigTSQ(&tsq, dest().c_str(), 0), 1u);
    EXPECT_TRUE(inOrder(messages(), {"QMV102057I", "QMV102054W", "ORA-00955"})) << messages();
    // With cont at 0 the call returns after the failed table: no message about the index, and no
    // index.
    EXPECT_EQ(messages().find("QMV102058I"), std::string::npos);
    EXPECT_EQ(indexOf("DX" + ts), "");
    // Each statement commits on its own: the failed table leaves the index free to be made.
    EXPECT_EQ(AdmDB_ConfigTSQ(&tsq, dest().c_str(), 1), 1u);
    // The first call left no such message in the file, so this one comes from the second.
    EXPECT_NE(messages().find("QMV102058I"), std::string::npos);
    EXPECT_EQ(indexOf("DX" + ts), "TSE" + pid() + " UNIQUE TSQKEY\n");
}

// ---- names that try to change the statement ----

TEST_F(Admin, NamesCannotChangeWhatAStatementDoes) {
    // The table the names below try to drop; its columns are checked again after the attempts.
    const std::string victim = table("FV");
    const AdmDB_ColumnDef cols[] = {{"KEYCOL", "RAW", 8}, {"", "", 0}};
    ASSERT_EQ(AdmDB_CreateFile("srv", "u", "pw", victim.c_str(), cols), 0u);
    // The trailing "--" would turn the rest of the built statement into a comment if the text
    // reached a database as it stands.
    const std::string drop = "DROP TABLE kova." + victim + "; --";
    struct Case {
        std::string file;
        const char *ora;
    };
    // Each name is paired with the Oracle code it must end in: a character no name may hold
    // (00911), text after a finished statement (00933), an unknown type (00902) or a name over 30
    // characters (00972), here with 31.
    const std::vector<Case> cases = {
        {"X (A RAW(1)); " + drop, "ORA-00911"}, {"X (A RAW(1)) TABLESPACE pg_default " + drop, "ORA-00933"},
        {"\"" + victim + "\"", "ORA-00911"},    {"X (A VARCHAR2(1))", "ORA-00902"},
        {std::string(31, 'N'), "ORA-00972"},    {"X; " + drop, "ORA-00911"},
        {"X (A RAW(1))--", "ORA-00911"},
    };
    for (const Case &c : cases) {
        // The column list is a valid one, so the refusal can only come from the file name.
        const AdmDB_ColumnDef data[] = {{"DATA", "RAW", 2}, {"", "", 0}};
        const std::string err = stderrOf([&] {
            EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", c.file.c_str(), data), ADMDB_CREATE_FAILED)
                << c.file;
        });
        EXPECT_TRUE(inOrder(err, {"QMV102054W", c.ora, "QMV102048E"})) << c.file << "\n" << err;
    }
    // Columns and index columns are names too.
    const AdmDB_ColumnDef evil[] = {{"A", "RAW(1)); DROP TABLE x; --", 1}, {"", "", 0}};
    // Here the column's type carries the extra statement, and below it is the index's column list
    // that closes its parenthesis early.
    EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", "EVILCOL", evil), ADMDB_CREATE_FAILED);
    EXPECT_EQ(AdmDB_CreateIndex("srv", "u", "pw", victim.c_str(), "XE", ("KEYCOL); " + drop).c_str(), 0, 1),
              ADMDB_INDEX_FAILED);
    // With its suffix the name stays under 32 characters, so it expands and the refusal comes from
    // the statement (ADMDB_DROP_FAILED), not from the name's length.
    EXPECT_EQ(AdmDB_DeleteFile((victim + " CASCADE").c_str()), ADMDB_DROP_FAILED);
    EXPECT_EQ(AdmDB_GrantAccess(("kova_pw; " + drop).c_str(), 1, 1, victim.c_str(), dest().c_str()), 1u);
    // Even with a seven-digit process id this statement has 106 characters. It fits access_stmt,
    // so it is the SQL runtime that refuses it and not the length check.
    EXPECT_EQ(AdmDB_GrantAccess("kova_pw", 1, 1, (victim + " to kova_pw; " + drop).c_str(), dest().c_str()),
              1u);
    // The library adds "with admin option" itself, so the statement would carry the clause twice.
    EXPECT_EQ(AdmDB_GrantAccess("kova_pw WITH ADMIN OPTION", 0, 0, nullptr, dest().c_str()), 1u);
    // A prefix, so codes from ORA-00930 to ORA-00939 match.
    EXPECT_NE(messages().find("ORA-0093"), std::string::npos) << messages();
    EXPECT_EQ(columnsOf(victim), "KEYCOL RAW 8\n") << "the victim table is still there";
    // The refused role grant must not have made kova_pw a member.
    EXPECT_EQ(sql("SELECT pg_has_role('kova_pw', 'kova_dba', 'MEMBER')"), "f\n");

    // A statement longer than its buffer is not run, and the buffer keeps its size.
    const std::string longName(100, 'Q');
    // "CREATE TABLE KOVA." and the name already take 118 characters, so the column part cannot fit
    // in 119.
    const AdmDB_QueueTable q{longName.c_str(), "TS1"};
    // cont is 1 so that both refusals show in one call. The buffers are cleared before the length
    // is checked, which is why both are empty afterwards.
    EXPECT_EQ(AdmDB_ConfigTSQ(&q, dest().c_str(), 1), 1u);
    EXPECT_EQ(table_stmt[0], '\0');
    EXPECT_EQ(index_stmt[0], '\0');
    EXPECT_TRUE(inOrder(messages(), {"QMV102059E", "KOVA." + longName, "QMV102058I", "QMV102059E"}))
        << messages();

    // Names far longer than any line: refused, and shown cut in the messages.
    const std::string huge(20000, 'H');
    // Used as file, column, index, tablespace and grantee. The messages show the first 255
    // characters and "...", so the whole name must not be found in them.
    const AdmDB_ColumnDef data[] = {{huge.c_str(), "RAW", 2}, {"", "", 0}};
    const std::string err = stderrOf([&] {
        EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", huge.c_str(), data), ADMDB_CREATE_FAILED);
        EXPECT_EQ(AdmDB_CreateIndex("srv", "u", "pw", huge.c_str(), huge.c_str(), huge.c_str(), 0, 1),
                  ADMDB_INDEX_FAILED);
        EXPECT_EQ(AdmDB_DeleteFile(huge.c_str()), ADMDB_BAD_NAME);
    });
    EXPECT_TRUE(inOrder(err, {"QMV102048E", "HHH...", "QMV102049E", "QMV102047W", "HHH..."})) << err.size();
    const AdmDB_QueueTable hq{huge.c_str(), huge.c_str()};
    EXPECT_EQ(AdmDB_ConfigLQ(&hq, dest().c_str(), 1), 1u);
    EXPECT_EQ(AdmDB_GrantAccess(huge.c_str(), 1, 1, huge.c_str(), dest().c_str()), 1u);
    EXPECT_EQ(messages().find(huge), std::string::npos);
}

// ---- grants ----

// The server's notices to the tool's session are shown as its other messages are (a second grant of the
// role gets one).
TEST_F(Admin, TheServersNoticesAreShownAsMessages) {
    const std::string r = role("gn");
    ASSERT_EQ(AdmDB_GrantAccess(r.c_str(), 0, 0, nullptr, dest().c_str()), 0u) << messages();
    // The notice is looked for on standard error although a destination is given, because
    // showNotice logs to the console.
    const std::string shown =
        stderrOf([&] { EXPECT_EQ(AdmDB_GrantAccess(r.c_str(), 0, 0, nullptr, dest().c_str()), 0u); });
    EXPECT_TRUE(inOrder(shown, {"QMV102054W", "The database answered: NOTICE ", r, "kova_dba"})) << shown;
}

TEST_F(Admin, GrantsGiveTheDictionaryTheDbaRoleOrATable) {
    const std::string r = role("gr");
    const std::string t = table("FG");
    const AdmDB_ColumnDef cols[] = {{"K", "RAW", 4}, {"", "", 0}};
    ASSERT_EQ(AdmDB_CreateFile("srv", "u", "pw", t.c_str(), cols), 0u);
    // SET ROLE makes the query run with the new role's rights instead of those of the connected
    // user.
    const std::string read = "SET ROLE " + r + "; SELECT count(*) > 0 FROM kova_dict.all_tab_columns";
    // rfind with position 0 looks at the beginning alone, so this asks whether the answer starts
    // with ERROR.
    EXPECT_EQ(sql(read).rfind("ERROR", 0), 0u) << "no right to the dictionary before the grant";
    EXPECT_EQ(AdmDB_GrantAccess(r.c_str(), 1, 0, nullptr, dest().c_str()), 0u) << messages();
    // access_stmt keeps the last of the seven dictionary grants.
    EXPECT_STREQ(access_stmt, ("grant select on sys.icol$ to " + r).c_str());
    EXPECT_EQ(sql(read), "t\n");

    EXPECT_EQ(AdmDB_GrantAccess(r.c_str(), 0, 0, nullptr, dest().c_str()), 0u) << messages();
    EXPECT_STREQ(access_stmt, ("grant dba to " + r + " with admin option").c_str());
    // The word dba in the statement must end as membership in kova_dba, and must not make the role
    // a superuser or let it create roles.
    EXPECT_EQ(sql("SELECT pg_has_role('" + r +
                  "', 'kova_dba', 'MEMBER'), rolsuper, rolcreaterole FROM pg_roles "
                  "WHERE rolname = '" +
                  r + "'"),
              "t|f|f\n");

    const uint64_t sent = SqlRt_StatementsSent();
    // first 0 with second 1 returns before a statement is built, so the count of statements sent
    // stays the same.
    EXPECT_EQ(AdmDB_GrantAccess(r.c_str(), 0, 1, t.c_str(), dest().c_str()), 0u);
    EXPECT_EQ(SqlRt_StatementsSent(), sent) << "no statement";
    // A fresh role, so the privileges found on the table cannot come from the grants made above.
    const std::string other = role("gt");
    EXPECT_EQ(AdmDB_GrantAccess(other.c_str(), 1, 1, t.c_str(), dest().c_str()), 0u) << messages();
    EXPECT_STREQ(access_stmt, ("grant delete, select, update,insert on kova." + t + " to " + other).c_str());
    EXPECT_EQ(
        sql("SELECT has_table_privilege('" + other + "', 'kova." + t + "', 'SELECT,INSERT,UPDATE,DELETE')"),
        "t\n");

    // No such role is made, so the database answers with ORA-01917. The library then adds the
    // statement it tried, whose end the check looks for.
    const std::string nobody = "nobody" + pid();
    EXPECT_EQ(AdmDB_GrantAccess(nobody.c_str(), 1, 1, t.c_str(), dest().c_str()), 1u);
    EXPECT_TRUE(
        inOrder(messages(), {"QMV102054W", "ORA-01917", "QMV102046E", "on kova." + t + " to " + nobody}))
        << messages();
}

TEST_F(Admin, CommitAndDisconnectEndTheConnection) {
    EXPECT_EQ(AdmDB_Commit(0), 0u);
    EXPECT_EQ(AdmDB_DisconnectDB(0), 0u);
    // Without a connection the commit has to report failure and not pass as done.
    EXPECT_EQ(AdmDB_Commit(0), 1u) << "not connected";
    const AdmDB_ColumnDef cols[] = {{"K", "RAW", 4}, {"", "", 0}};
    // Registered although it must not come into being; the drop in TearDown would remove it if it
    // did.
    const std::string t = table("FN");
    const std::string err = stderrOf(
        [&] { EXPECT_EQ(AdmDB_CreateFile("srv", "u", "pw", t.c_str(), cols), ADMDB_CREATE_FAILED); });
    EXPECT_NE(err.find("ORA-03114"), std::string::npos) << err;
}

TEST_F(Admin, AMessageFileIsTheUsersOwnAndALinkIsNotFollowed) {
    const std::string target = dir_.file("target"), link = dir_.file("link");
    std::ofstream(target) << "kept\n";
    // The link stands where a message file would, with an existing file behind it.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string err =
        stderrOf([&] { EXPECT_EQ(AdmDB_GrantAccess("nobody", 1, 1, "T", link.c_str()), 1u); });
    // The target is unchanged, and the messages went to standard error instead.
    EXPECT_EQ(readAll(target), "kept\n");
    EXPECT_TRUE(inOrder(err, {"QMV102054W", "ORA-01917", "QMV102046E"})) << err;
    // A new file is made for the user alone.
    EXPECT_EQ(AdmDB_GrantAccess("nobody", 1, 1, "T", dest().c_str()), 1u);
    // The file is new at this point, so its mode and owner are the ones the library gave it: no
    // right for others, and the owner is the effective user.
    struct stat st {};
    ASSERT_EQ(stat(dest().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// ---- the tool ----

TEST_F(Admin, TheToolMakesIndexesGrantsAndDropsATable) {
    const std::string t = table("KA");
    // The tool runs as a process of its own and inherits the variables set by the fixture. Its
    // messages and its standard error go to the same file, so messages() shows both.
    auto tool = [&](const std::string &args) {
        const std::string cmd =
            std::string(KOVA_KOVAADMIN) + " -o '" + dest() + "' " + args + " 2>>'" + dest() + "'";
        return WEXITSTATUS(std::system(cmd.c_str()));
    };
    // The second column is quoted for the shell because its type, LONG RAW, holds a blank.
    EXPECT_EQ(tool("create-file " + t + " KEYCOL:RAW:8 'DATA:LONG RAW:100'"), 0) << messages();
    EXPECT_EQ(tool("create-index " + t + " X" + t + " KEYCOL unique"), 0) << messages();
    EXPECT_EQ(columnsOf(t), "KEYCOL RAW 8,DATA LONG RAW 100\n");
    EXPECT_EQ(indexOf("X" + t), "KA" + pid() + " UNIQUE KEYCOL\n");
    EXPECT_EQ(tool("grant kova_pw " + t), 0) << messages();
    EXPECT_EQ(tool("queue-table lq Q" + t), 0) << messages();
    // The tool made this table, so its name has to be registered by hand for the drop.
    keep("Q" + t);
    EXPECT_EQ(tool("drop-file " + t), 0) << messages();
    EXPECT_EQ(columnsOf(t), "\n");
    // The table is gone, so the operation fails with 1; the malformed column and the unknown
    // command below are errors of usage and give 2.
    EXPECT_EQ(tool("drop-file " + t), 1);
    EXPECT_EQ(tool("create-file " + t + " KEYCOL:RAW"), 2);
    EXPECT_EQ(tool("nothing"), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((std::string(KOVA_KOVAADMIN) + " --help >/dev/null").c_str())), 0);
    // A password file others may read is not used.
    const std::string pw = dir_.file("pw");
    std::ofstream(pw) << "secret\n";
    // Sets the mode outright, since the one the file was created with depends on the umask.
    chmod(pw.c_str(), 0644);
    EXPECT_EQ(tool("-P '" + pw + "' drop-file " + t), 1);
    // The exit status alone proves little, since dropping the missing table also gives 1. The
    // message shows that the password file was the reason.
    EXPECT_NE(messages().find("mode 0600"), std::string::npos);
}

} // namespace
