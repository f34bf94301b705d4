// One unit of work over a file record, a recoverable temporary-storage queue and a logical transient-data
// queue in a region on the relational backend, whose queue files are tables of the region's own: a back-out
// undoes all three, a syncpoint commits all three, and a server killed inside the unit leaves none of its
// changes, so that the next task sees the file and both queues as they were and changes them without waiting
// for the dead server's locks. The records of non-recoverable and physically recoverable queues stay when
// the unit of work that wrote them backs out.
#include "test/e2e/e2e_region.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace e2e_unitofwork_test {

using namespace std::chrono_literals;

class UnitOfWork : public e2etest::SampleRegion {
  protected:
    UnitOfWork() { queueTables_ = true; }
    void SetUp() override {
        // The queue tables are made with the region, by kovaadmin through the cluster's environment.
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env_.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        SampleRegion::SetUp();
        if (HasFatalFailure()) return;
        for (const char *program : {"UOWA", "UOWK", "UOWB"})
            addTestProgram(program);
        addTestProgram("UOWN", 30);
        addRegionControlProgram("COSTART");
        addStanza("TSD", kovatest::recoverableTSStanza("UOWQ"));
        addStanza("TDD", kovatest::intrapartitionStanza("UOWD", "logical"));
        addStanza("TDD", kovatest::intrapartitionStanza("UOWX", "none"));
        addStanza("TDD", kovatest::intrapartitionStanza("UOWY", "physical"));
        // Last: the samples' stanzas end without the blank line a further stanza would need.
        addSamples();
    }
    void TearDown() override {
        SampleRegion::TearDown();
        kovatest::pgDropQueueTables(region_.regionName());
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env_;
    std::string queueTable(const char *suffix) const { return "kova." + region_.regionName() + "_" + suffix; }
    // ACCT0001's balance as another session sees it.
    std::string balance() const {
        return e2etest::outside("SELECT convert_from(balance, 'UTF8')::bigint FROM kova." + table_ +
                                " WHERE acctno = convert_to('ACCT0001', 'UTF8')");
    }
    // A queue's records in its table (UOWQ's by default), each its item number and the item's last four
    // characters: "1:kept,...".
    std::string tsItems(const char *table = "RECTSQ", const std::string &queue = "UOWQ") const {
        return e2etest::outside(
            "SELECT string_agg(get_byte(tsqkey, 9) + 256 * get_byte(tsqkey, 10) || ':' || "
            "encode(substr(tsqdata, length(tsqdata) - 3), 'escape'), ',' ORDER BY tsqkey) FROM " +
            queueTable(table) + " WHERE substr(tsqkey, 1, 9) = '" + queue +
            std::string(9 - queue.size(), ' ') + "'::bytea AND substr(tsqkey, 10) <> '\\xff7f'::bytea");
    }
    // A transient-data queue's records in its table (UOWD's by default), each its key and text:
    // "UOWD00000000kept,...".
    std::string tdRecords(const char *table = "LOGTDQ", const std::string &queue = "UOWD") const {
        return e2etest::outside(
            "SELECT string_agg(encode(itqkey || itqdata, 'escape'), ',' ORDER BY itqkey) FROM " +
            queueTable(table) + " WHERE substr(itqkey, 1, 4) = '" + queue + "'::bytea");
    }
};

TEST_F(UnitOfWork, ABackOutUndoesAFileRecordAndBothQueuesASyncpointCommitsThemAndAKilledServerLeavesNone) {
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> args = tableArgs();
    args.insert(args.end(), {"MinServer=3", "MaxServer=3"});
    auto env = tableEnv();
    env.emplace_back("KOVATEST_START", "UOWA,UOWK,UOWN");
    startWith("COSTART", args, env);

    // Backed out: the task and another session see the record and both queues as they were.
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("r.done") == 1; }, 120s))
        << console() << symptoms();
    auto n = notes();
    for (const char *k :
         {"start.UOWA", "start.UOWK", "start.UOWN", "r.rewrite", "r.td", "r.rollback", "r.unlook"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(n["r.ts"], "0:1");
    EXPECT_EQ(n["r.balance"], "0:1000");
    EXPECT_EQ(n["r.item1"], "44:16::0") << "QIDERR: the queue the unit made went with it";
    EXPECT_EQ(n["r.read1"], "23:") << "QZERO";
    EXPECT_EQ(balance(), "1000");
    EXPECT_EQ(tsItems(), "");
    EXPECT_EQ(tdRecords(), "");
    note("t.r=1");

    // Committed: all three are there, for the task and outside.
    ASSERT_TRUE(noted("c.done")) << console() << symptoms();
    n = notes();
    for (const char *k : {"c.rewrite", "c.td", "c.sync", "c.unlook"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(n["c.ts"], "0:1") << "the backed-out item is not counted";
    EXPECT_EQ(n["c.balance"], "0:1100");
    EXPECT_EQ(n["c.item1"], "0:4:kept:1");
    EXPECT_EQ(n["c.item2"], "26:16::0") << "ITEMERR";
    EXPECT_EQ(n["c.read1"], "0:kept");
    EXPECT_EQ(n["c.read2"], "23:");
    EXPECT_EQ(balance(), "1100");
    EXPECT_EQ(tsItems(), "1:kept");
    EXPECT_EQ(tdRecords(), "UOWD00000000kept") << "the look's read was backed out";
    note("t.c=1");

    // A server killed inside the unit of work: none of its three changes stays.
    ASSERT_TRUE(noted("k.pid")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["k.rewrite"], "0");
    EXPECT_EQ(n["k.ts"], "0:2");
    EXPECT_EQ(n["k.td"], "0");
    ASSERT_EQ(kill(std::stoi(n["k.pid"]), SIGKILL), 0);
    note("t.killed=1");
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("n.done") == 1; }, 120s))
        << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["n.balance"], "0:1100");
    EXPECT_EQ(n["n.item1"], "0:4:kept:1");
    EXPECT_EQ(n["n.item2"], "26:16::0");
    EXPECT_EQ(n["n.read1"], "0:kept");
    EXPECT_EQ(n["n.read2"], "23:");
    for (const char *k : {"n.unlook", "n.rewrite", "n.td", "n.sync"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(n["n.ts"], "0:2") << "written where the dead write was";
    EXPECT_EQ(balance(), "1300");
    EXPECT_EQ(tsItems(), "1:kept,2:next");
    EXPECT_EQ(tdRecords(), "UOWD00000000kept,UOWD00000001next");
    EXPECT_TRUE(running()) << console();
}

TEST_F(UnitOfWork, ABackOutLeavesTheRecordsOfNonRecoverableAndPhysicallyRecoverableQueues) {
    ASSERT_FALSE(HasFatalFailure());
    auto env = tableEnv();
    env.emplace_back("KOVATEST_START", "UOWB");
    startWith("COSTART", tableArgs(), env);
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("b.done") == 1; }, 120s))
        << console() << symptoms();
    auto n = notes();
    for (const char *k : {"b.ntd", "b.ptd", "b.ltd", "b.rollback"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(n["b.nts"], "0:1");
    EXPECT_EQ(n["b.rts"], "0:1");
    // Another session sees what no backout takes, and nothing of the recoverable queues.
    EXPECT_EQ(tsItems("NONRECTSQ", "UONQ"), "1:tays");
    EXPECT_EQ(tdRecords("NONRECTDQ", "UOWX"), "UOWX00000000stays");
    EXPECT_EQ(tdRecords("PHYSTDQ", "UOWY"), "UOWY00000000stays");
    EXPECT_EQ(tsItems(), "");
    EXPECT_EQ(tdRecords(), "");
    note("t.b=1");
    ASSERT_TRUE(noted("b.read")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["b.nitem"], "0:5:stays:1");
    EXPECT_EQ(n["b.ritem"], "44:16::0") << "QIDERR";
    EXPECT_EQ(n["b.nread"], "0:stays");
    EXPECT_EQ(n["b.pread"], "0:stays");
    EXPECT_EQ(n["b.lread"], "23:") << "QZERO";
    EXPECT_EQ(n["b.sync"], "0");
    EXPECT_TRUE(running()) << console();
}

TEST_F(UnitOfWork,
       TheRegionsDefinitionNamesItsQueueTablesAndATableThereAlreadyStopsTheMakingWithNothingMade) {
    const std::string region = region_.regionName();
    const std::string stanza = kovatest::readFile(dir() + "/database/RD/RD.stanza");
    EXPECT_NE(stanza.find("\nFileSystemType=Oracle\n"), std::string::npos);
    EXPECT_NE(stanza.find("\nDefaultFileServer=\"\"\n"), std::string::npos);
    // Each queue file of the template: its name and index in the definition, its table of two columns.
    std::istringstream files(kovatest::readFile(stage_ + "/templates/queuefiles"));
    int tables = 0;
    for (std::string line; std::getline(files, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        for (std::istringstream fields(line); std::getline(fields, f.emplace_back(), '\t');) {
        }
        ASSERT_GE(f.size(), 7u) << line;
        const std::string table = region + "_" + f[1];
        EXPECT_NE(stanza.find("\n" + f[0] + "File=\"" + table + "\"\n"), std::string::npos) << f[0];
        EXPECT_NE(stanza.find("\n" + f[0] + "Index=\"DX" + table + "\"\n"), std::string::npos) << f[0];
        const int key = std::stoi(f[5]);
        EXPECT_EQ(e2etest::outside(
                      "SELECT string_agg(lower(column_name) || ' ' || data_type || ' ' || data_length, ',' "
                      "ORDER BY column_id) FROM kova_dict.all_tab_columns WHERE table_name = '" +
                      table + "'"),
                  f[4] + " RAW " + std::to_string(key) + "," + f[6] + " LONG RAW " +
                      std::to_string(32780 - key));
        EXPECT_EQ(e2etest::outside(
                      "SELECT i.uniqueness || ' ' || lower(c.column_name) FROM kova_dict.all_indexes i "
                      "JOIN kova_dict.all_ind_columns c USING (index_name, table_name) WHERE "
                      "i.index_name = 'DX" +
                      table + "'"),
                  "UNIQUE " + f[4]);
        ++tables;
    }
    EXPECT_EQ(tables, 7);

    // Another region one of whose tables is there already: none of its tables is made, nor its directory.
    const std::string other = "U" + region.substr(1);
    ASSERT_EQ(e2etest::outside("SELECT kova_dict.define_table('" + other +
                               "_LOGTDQ', ARRAY['A'], ARRAY['RAW'], ARRAY[4])"),
              "");
    const std::string errors = region_.dataPath() + "/kovamkrg.err";
    const std::string again = region_.dataPath() + "/again";
    const std::string make =
        stage_ + "/bin/kovamkrg --relational '" + again + "' " + other + " >/dev/null 2>'" + errors + "'";
    EXPECT_EQ(WEXITSTATUS(std::system(make.c_str())), 1);
    EXPECT_NE(kovatest::readFile(errors).find("queue tables of region " + other + " cannot be made"),
              std::string::npos)
        << kovatest::readFile(errors);
    EXPECT_FALSE(std::filesystem::exists(again + "/kova_regions/" + other + "/database"));
    EXPECT_EQ(e2etest::outside("SELECT string_agg(DISTINCT table_name, ',') FROM kova_dict.all_tab_columns "
                               "WHERE table_name LIKE '" +
                               other + "\\_%'"),
              other + "_LOGTDQ")
        << "the tables made before it were dropped again";
    kovatest::pgDropQueueTables(other);
    const std::string both =
        stage_ + "/bin/kovamkrg --relational '" + again + "' " + region + " srv1 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(both.c_str())), 2) << "a region on tables has no file server";
}

} // namespace e2e_unitofwork_test
