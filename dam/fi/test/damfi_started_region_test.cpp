// File control in a started region on a real table of the private cluster: a C program run as the start-up
// program READs records by key (the record, LENGERR with the record's length and only the asked bytes,
// NOTFND) and holds a READ UPDATE that another session cannot lock until the program's SYNCPOINT. The
// servers' units of work are branches of the SQL runtime's XA definition.
#include "dam/fi/test/damfi_table_region.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace damfi_started_region_test {

using namespace std::chrono_literals;

class FCRegion : public kovatest::ProgramRegion {
  protected:
    std::string table_ = "T44R" + std::to_string(getpid());

    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        fctest::makeKeyTable(table_);
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMFI_PROGRAMS);
        const std::string fd = dir() + "/database/FD/FD.stanza";
        addStanza("FD", dctest::stanzaWith(defaultStanza("FD"), "FILT",
                                           {{"ActivateOnStartup", "yes"},
                                            {"OpenStatus", "closed"},
                                            {"EmptyOpt", "do_not_empty"},
                                            {"BaseName", "\"" + table_ + "\""},
                                            {"IndexName", "\"" + table_ + "I\""}}));
        addStanza("XAD", dctest::stanzaWith(defaultStanza("XAD"), "KOVAPG",
                                            {{"ActivateOnStartup", "yes"},
                                             {"SwitchLoadFile", "\"" + stage_ + "/lib/libkovasqlrt.so\""},
                                             {"XAOpen", "\"" + kovatest::pgConnInfo() +
                                                            " kova_region=" + region_.regionName() + "\""}}));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        fctest::outside("DROP TABLE IF EXISTS kova." + table_ + " CASCADE");
    }
    std::string defaultStanza(const std::string &cls) const {
        const std::string text = kovatest::readFile(dir() + "/database/" + cls + "/" + cls + ".stanza");
        const size_t at = text.find(":ml13\n");
        return text.substr(0, text.find("\n\n", at) + 2);
    }
    std::string lockOutside(const std::string &k) const {
        return fctest::outside("SELECT 1 FROM kova." + table_ + " WHERE k = convert_to('" + k +
                               "', 'SQL_ASCII') FOR UPDATE NOWAIT");
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
};

TEST_F(FCRegion, AProgramReadsATableByKeyAndItsReadUpdateHoldsTheRowUntilSyncpoint) {
    // The relational backend's region names its instance and home; the connection string names the database.
    startWith("FCRD", {"FileSystemType=Oracle", "RDBMSInstance=\"kova\""}, {{"ORACLE_HOME", stage_}});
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

} // namespace damfi_started_region_test
