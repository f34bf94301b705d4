// File control in a started region on real tables of the private cluster, C programs as the start-up program
// and as transactions: READs by key (the record, LENGERR with the record's length and only the asked bytes,
// NOTFND) and a READ UPDATE that another session cannot lock until the program's SYNCPOINT; writes,
// rewrites and deletes that back out with SYNCPOINT ROLLBACK and with an abend and commit with SYNCPOINT;
// a browse of a thousand records both ways with two REQIDs. The servers' units of work are branches of the
// SQL runtime's XA definition.
#include "dam/fi/test/damfi_table_region.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace damfi_started_region_test {

using namespace std::chrono_literals;

class FCRegion : public kovatest::ProgramRegion {
  protected:
    std::string table_ = "T44R" + std::to_string(getpid()), numbers_ = "T44S" + std::to_string(getpid());

    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        fctest::makeKeyTable(table_);
        if (HasFatalFailure()) return;
        fctest::makeNumberTable(numbers_);
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMFI_PROGRAMS);
        addStanza("TD", kovatest::runningTransactionStanza("FCAB", "FCAB"));
        for (const auto &[file, table] : {std::pair{"FILT", table_}, std::pair{"FILN", numbers_}})
            addStanza("FD", dctest::stanzaWith(defaultStanza("FD"), file,
                                               {{"ActivateOnStartup", "yes"},
                                                {"OpenStatus", "closed"},
                                                {"EmptyOpt", "do_not_empty"},
                                                {"BaseName", "\"" + table + "\""},
                                                {"IndexName", "\"" + table + "I\""}}));
        addStanza("XAD", dctest::stanzaWith(defaultStanza("XAD"), "KOVAPG",
                                            {{"ActivateOnStartup", "yes"},
                                             {"SwitchLoadFile", "\"" + stage_ + "/lib/libkovasqlrt.so\""},
                                             {"XAOpen", "\"" + kovatest::pgConnInfo() +
                                                            " kova_region=" + region_.regionName() + "\""}}));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        fctest::outside("DROP TABLE IF EXISTS kova." + table_ + ", kova." + numbers_ + " CASCADE");
    }
    std::string defaultStanza(const std::string &cls) const {
        const std::string text = kovatest::readFile(dir() + "/database/" + cls + "/" + cls + ".stanza");
        const size_t at = text.find(":ml13\n");
        return text.substr(0, text.find("\n\n", at) + 2);
    }
    std::string lockOutside(const std::string &k) const { return fctest::lockOutside(table_, k); }
    // The relational backend's region names its instance and home; the connection string names the database.
    void startOnTables(const std::string &program) {
        startWith(program, {"FileSystemType=Oracle", "RDBMSInstance=\"kova\""}, {{"ORACLE_HOME", stage_}});
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
};

TEST_F(FCRegion, AProgramReadsATableByKeyAndItsReadUpdateHoldsTheRowUntilSyncpoint) {
    startOnTables("FCRD");
    ASSERT_TRUE(noted("held")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["read.resp"], "0");
    EXPECT_EQ(n["read.data"], fctest::record(2));
    EXPECT_EQ(n["short.resp"], "22");
    EXPECT_EQ(n["short.length"], "40");
    EXPECT_EQ(n["short.data"], fctest::record(3).substr(0, 10) + std::string(30, '#'));
    EXPECT_EQ(n["missing.resp"], "13");
    EXPECT_EQ(n["update.resp"], "0");
    EXPECT_NE(lockOutside(fctest::key(1)).find("ERROR"), std::string::npos) << "the program holds the row";
    EXPECT_EQ(lockOutside(fctest::key(2)), "1");
    note("t.checked=1");
    ASSERT_TRUE(noted("released")) << console();
    EXPECT_EQ(notes()["sync.resp"], "0");
    EXPECT_EQ(lockOutside(fctest::key(1)), "1") << "SYNCPOINT released it";
    EXPECT_TRUE(running()) << console();
}

TEST_F(FCRegion, ChangesBackOutWithRollbackAndAbendAndCommitWithSyncpoint) {
    using fctest::record, fctest::rowOf;
    const std::string before = fctest::rowsOutside(table_);
    ASSERT_EQ(before, rowOf(record(1)) + "," + rowOf(record(2)) + "," + rowOf(record(3)));
    startOnTables("FCWR");
    ASSERT_TRUE(noted("changed")) << console() << symptoms();
    auto n = notes();
    for (const char *step : {"back.write", "back.update", "back.rewrite", "back.delete"})
        EXPECT_EQ(n[step], "0") << step;
    EXPECT_EQ(fctest::rowsOutside(table_), before) << "no other session sees uncommitted changes";
    EXPECT_NE(lockOutside(fctest::key(2)).find("ERROR"), std::string::npos) << "the rewritten row is held";
    note("t.uncommitted=1");
    ASSERT_TRUE(noted("rollback.resp")) << console();
    EXPECT_EQ(notes()["rollback.resp"], "0");
    EXPECT_EQ(fctest::rowsOutside(table_), before) << "the backout leaves the table byte for byte as it was";
    EXPECT_EQ(lockOutside(fctest::key(2)), "1") << "and releases the rows";
    note("t.backedout=1");

    ASSERT_TRUE(noted("start.resp")) << console();
    n = notes();
    for (const char *step :
         {"commit.write", "commit.update", "commit.rewrite", "commit.delete", "syncpoint.resp", "start.resp"})
        EXPECT_EQ(n[step], "0") << step;
    const std::string committed =
        rowOf(record(1)) + "," + rowOf(fctest::key(2) + std::string(32, 'z')) + "," + rowOf(record(4));
    EXPECT_EQ(fctest::rowsOutside(table_), committed);

    // The next task sees the committed changes; its own die with its abend.
    ASSERT_TRUE(noted("abending")) << console();
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x03C1104Au), "FCAB", "FCAB"})) << console();
    n = notes();
    EXPECT_EQ(n["next.read.resp"], "0");
    EXPECT_EQ(n["next.read.data"], record(4));
    EXPECT_EQ(n["next.missing.resp"], "13");
    for (const char *step : {"abend.write", "abend.update", "abend.rewrite", "abend.delete"})
        EXPECT_EQ(n[step], "0") << step;
    EXPECT_EQ(n.count("abend.came.back"), 0u);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while ((lockOutside(fctest::key(1)) != "1" || lockOutside(fctest::key(4)) != "1") &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lockOutside(fctest::key(1)), "1") << "the abend's backout released the rewritten row";
    EXPECT_EQ(fctest::rowsOutside(table_), committed);
    EXPECT_TRUE(running()) << console();
}

TEST_F(FCRegion, ABrowseReadsAThousandRecordsBothWaysAndTwoRequestsKeepTheirPlacesUntilSyncpoint) {
    startOnTables("FCBR");
    ASSERT_TRUE(noted("done")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["startbr.resp"], "0");
    for (const char *pass : {"forward", "backward"}) {
        const std::string p = pass;
        EXPECT_EQ(n[p + ".count"], "1000") << pass;
        EXPECT_EQ(n[p + ".ordered"], "1") << pass << ": every record in key order, RIDFLD following them";
        EXPECT_EQ(n[p + ".resp"], "20") << pass << " ends with ENDFILE";
    }
    EXPECT_EQ(n["other.startbr.resp"], "0");
    EXPECT_EQ(n["other.first"], "500");
    EXPECT_EQ(n["resetbr.resp"], "0");
    EXPECT_EQ(n["reset.first"], "10");
    EXPECT_EQ(n["other.second"], "501") << "the second browse kept its place";
    EXPECT_EQ(n["endbr.resp"], "0");
    EXPECT_EQ(n["ended.resp"], "16") << "no browse of REQID 0 any more";
    EXPECT_EQ(n["syncpoint.resp"], "0");
    EXPECT_EQ(n["synced.resp"], "16") << "the syncpoint ended the browse of REQID 7";
    EXPECT_TRUE(running()) << console();
}

} // namespace damfi_started_region_test
