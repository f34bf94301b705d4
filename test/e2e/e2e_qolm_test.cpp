// A region of the Qolm kind: kovamkrg --qolm makes it (and refuses a database name it cannot take), and it
// starts on the private cluster through the SQL runtime's XA definition, opens its files at start from the
// Qolm catalogue (a table that is not there is refused with its code; the trace has the open's event and no
// emptying's), and stops with no error or warning on its console.
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/realregion.h"
#include "test/support/sqlregion.h"
#include "test/support/stanzas.h"
#include "test/support/tracefiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace e2e_qolm_test {

class QolmRegion : public kovatest::SqlRuntimeRegion<kovatest::RealRegion> {
  protected:
    QolmRegion() { qolmDatabase_ = kovatest::pgDatabase(); }
    void TearDown() override {
        SqlRuntimeRegion::TearDown();
        kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + table());
    }
    std::string table() const { return "Q" + std::to_string(getpid()); }
    // kovamkrg's exit status for the arguments after the program (a data path of the test's own).
    int mkrg(const std::string &args) const {
        const std::string run = "KOVA_REGISTRY='" + region_.registryFile() + "' " + stage_ +
                                "/bin/kovamkrg " + args + " >/dev/null 2>&1";
        const int status = std::system(run.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(QolmRegion, KovamkrgMakesTheRegionOnTheQolmKindAndRefusesANameItCannotTake) {
    const std::string rd = kovatest::readFile(dir() + "/database/RD/RD.stanza");
    EXPECT_NE(rd.find("\nFileSystemType=Qolm\n"), std::string::npos) << rd;
    EXPECT_NE(rd.find("\nDefaultFileServer=\"" + kovatest::pgDatabase() + "\"\n"), std::string::npos) << rd;
    EXPECT_NE(rd.find("\nRDBMSInstance=\"" + kovatest::pgDatabase() + "\"\n"), std::string::npos) << rd;
    const std::string data = "'" + region_.dataPath() + "'";
    EXPECT_EQ(mkrg("--qolm " + data + " QOTHER"), 2) << "the Qolm kind names its database";
    EXPECT_EQ(mkrg("--qolm " + data + " QOTHER KOVAKOVA9"), 2) << "more than 8 characters";
    EXPECT_EQ(mkrg("--qolm " + data + " QOTHER 'kova;rm'"), 2);
    EXPECT_EQ(access((region_.dataPath() + "/kova_regions/QOTHER").c_str(), F_OK), -1) << "nothing made";
}

TEST_F(QolmRegion, ARegionOfTheQolmKindStartsOpensItsFilesAndStopsWithoutAnErrorOrWarning) {
    kovatest::pgQuery(kovatest::pgConnInfo(),
                      "SELECT kova_dict.define_qolm_table('" + table() +
                          "', ARRAY['K','D'], ARRAY['CHAR','VARCHAR'], ARRAY[8,32], ARRAY[0,819]);"
                          " SELECT kova_dict.define_index('" +
                          table() + "I', '" + table() + "', ARRAY['K'], true)");
    // Both files open at start (CAIN): the first over the table, the second over none.
    for (const auto &[key, over] :
         {std::pair<std::string, std::string>{"QACCTS", table()}, {"QMISS", "QNONE"}})
        addStanza("FD", kovatest::replaced(kovatest::fileStanza(key, over), "OpenStatus=closed",
                                           "OpenStatus=open"));
    const std::string trace = dir() + "/trace";
    ASSERT_EQ(::mkdir(trace.c_str(), 0700), 0) << std::strerror(errno);
    start({"StartType=cold", "TraceFlagMaster=on", "TraceFlagSystem=on", "TraceFlagAux=on",
           "TraceDirectorySystem=" + trace, "TraceSystemSpec=DAMDB=3"},
          {{"ORACLE_HOME", stage_}});
    ASSERT_TRUE(running()) << messages();
    const std::string failed = kovatest::messageName(0x05402011u);
    ASSERT_TRUE(kovatest::eventually([&] { return messages().find(failed) != std::string::npos; },
                                     std::chrono::seconds(60)))
        << messages();
    const std::string seen = messages();
    EXPECT_NE(seen.find("QMISS"), std::string::npos) << seen;
    EXPECT_NE(seen.find("CA00003"), std::string::npos) << "no such table: " << seen;
    EXPECT_EQ(seen.find("QACCTS"), std::string::npos) << "the Qolm table opens: " << seen;
    EXPECT_TRUE(consoleHas(kovatest::messageName(0x0288F2A0u))) << "the region says its kind";
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << messages();
    std::istringstream lines(console());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("QMISS") != std::string::npos || line.find("QNONE") != std::string::npos) continue;
        EXPECT_FALSE(line.size() > 10 && line.rfind("QMV", 0) == 0 && (line[9] == 'E' || line[9] == 'W'))
            << "a normal start and stop logs no error or warning but the missing table's: " << line;
    }
    // The open's events: the open of the table (2) and no emptying (1); the refused open writes neither.
    std::vector<std::pair<uint32_t, std::string>> events;
    for (const kovatest::TraceEvent &e : kovatest::traceEvents(trace, 82))
        if (e.event == 1 || e.event == 2) events.emplace_back(e.event, e.data.substr(0, e.data.find('\0')));
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, std::string>>{{2, table()}}));
    const std::string notBuilt = kovatest::readFile(dir() + "/notbuilt");
    EXPECT_EQ(notBuilt.find("qolm"), std::string::npos)
        << "the kind's start and stop are built: " << notBuilt;
}

} // namespace e2e_qolm_test
