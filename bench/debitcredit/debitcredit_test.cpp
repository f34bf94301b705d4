// The debit-credit program in a started region on tables of the private cluster, run through the region's
// RPC listener by the benchmark's synchronous clients: every transaction that answered commits its account,
// teller, branch and history record together, and one that abends half way (a teller or branch the files do
// not hold) leaves nothing of itself, so the balances always agree with the history; the region then shuts
// down normally.
#include "reg/dc/test/regdc_region.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Case {
    const char *name;
    const char *programScale; // the scale the program draws its keys from; the files hold scale 1
    bool allAnswer;           // every transaction finds its records
};
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class DebitCredit : public kovatest::ProgramRegion, public testing::WithParamInterface<Case> {
  protected:
    std::string prefix_ = "DC" + std::to_string(getpid());

    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(psql("dcload.sql", "-v scale=1"), "");
        addPrograms(KOVA_DC_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("DCTX", "DCTX"));
        const std::string model = defaultStanza("FD");
        for (const auto &[file, table] : {std::pair{"ACCOUNTS", "ACC"}, std::pair{"TELLERS", "TEL"},
                                          std::pair{"BRANCHES", "BRA"}, std::pair{"HISTORY", "HIS"}})
            addStanza("FD", dctest::stanzaWith(model, file,
                                               {{"ActivateOnStartup", "yes"},
                                                {"OpenStatus", "closed"},
                                                {"EmptyOpt", "do_not_empty"},
                                                {"BaseName", "\"" + prefix_ + table + "\""},
                                                {"IndexName", "\"" + prefix_ + table + "I\""}}));
        addStanza("XAD", dctest::stanzaWith(defaultStanza("XAD"), "KOVAPG",
                                            {{"ActivateOnStartup", "yes"},
                                             {"SwitchLoadFile", "\"" + stage_ + "/lib/libkovasqlrt.so\""},
                                             {"XAOpen", "\"" + kovatest::pgConnInfo() +
                                                            " kova_region=" + region_.regionName() + "\""}}));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + prefix_ + "ACC, kova." +
                                                      prefix_ + "TEL, kova." + prefix_ + "BRA, kova." +
                                                      prefix_ + "HIS CASCADE");
    }
    std::string defaultStanza(const std::string &cls) const {
        const std::string text = kovatest::readFile(dir() + "/database/" + cls + "/" + cls + ".stanza");
        const size_t at = text.find(":ml13\n");
        return text.substr(0, text.find("\n\n", at) + 2);
    }
    // Standard output of command (standard error kept apart), without its last line end.
    static std::string output(const std::string &command) {
        std::string out;
        if (FILE *p = popen(command.c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
                out.append(buf, n);
            pclose(p);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // The benchmark's script file run by psql on the tests' cluster with the test's prefix.
    std::string psql(const std::string &file, const std::string &vars) const {
        return output("psql -X -q -d '" + kovatest::pgConnInfo() + "' -v prefix=" + prefix_ + " " + vars +
                      " -f " KOVA_DC_SOURCE "/" + file + " 2>&1");
    }
    std::string mapDir() const {
        for (const auto &e : std::filesystem::recursive_directory_iterator(region_.dataPath()))
            if (e.is_directory() && e.path().filename() == "epmap") return e.path().string();
        return "";
    }
    static long field(const std::string &line, const std::string &name) {
        const size_t at = line.find(name + "=");
        return at == std::string::npos ? -1 : std::stol(line.substr(at + name.size() + 1));
    }
    static long word(const std::string &line, const std::string &name) {
        const size_t at = line.find(name + " ");
        return at == std::string::npos ? -1 : std::stol(line.substr(at + name.size() + 1));
    }
};

TEST_P(DebitCredit, EveryAnsweredTransactionCommitsWholeAndTheBalancesAgreeWithTheHistory) {
    const Case c = GetParam();
    startWith("", {"FileSystemType=Oracle", "RDBMSInstance=\"kova\"", "MinServer=2", "MaxServer=2"},
              {{"ORACLE_HOME", stage_}, {"KOVA_DC_SCALE", c.programScale}});
    ASSERT_TRUE(running()) << console();
    const std::string ran = output("KOVA_EPMAP_DIR='" + mapDir() + "' " KOVA_DC_CLIENT " " +
                                   region_.regionName() + " DCTX 2 x40");
    const long done = field(ran, "transactions");
    EXPECT_EQ(done, 80) << ran << "\n" << console();
    EXPECT_EQ(field(ran, "failed"), 0) << ran << "\n" << console() << symptoms();
    const std::string sums = psql("dccheck.sql", "");
    if (c.allAnswer) {
        EXPECT_EQ(word(sums, "history"), done) << sums;
    } else {
        // The caller's answer does not carry the abend: the history and the console show it.
        EXPECT_GT(word(sums, "history"), 0) << sums;
        EXPECT_LT(word(sums, "history"), done) << sums;
        EXPECT_TRUE(consoleLine({"DCER", "DCTX"})) << console();
    }
    const long total = word(sums, "sum");
    EXPECT_EQ(word(sums, "accounts"), total) << sums;
    EXPECT_EQ(word(sums, "tellers"), total) << sums;
    EXPECT_EQ(word(sums, "branches"), total) << sums;
    EXPECT_EQ(word(sums, "bad-tellers"), 0) << sums;
    EXPECT_EQ(word(sums, "bad-branches"), 0) << sums;
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << "a normal shutdown after the files were used ends the region\n"
                               << console();
}

INSTANTIATE_TEST_SUITE_P(Files, DebitCredit,
                         testing::Values(Case{"AllRecordsThere", "1", true},
                                         Case{"HalfTheKeysMissing", "2", false}),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
