// The debit-credit program of the benchmark beside pgbench in a started region, on both kinds of file
// backend, run through the region's RPC listener by the benchmark's synchronous clients: every transaction
// that answered commits its account, teller, branch and history record together, and one that abends half
// way (a teller or branch the files do not hold) leaves nothing of itself, so the balances always agree with
// the history; the region then shuts down normally.
#include "dam/fi/test/damfi_kinds_region.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

namespace damfi_debitcredit_region_test {

using fctest::Kind;

// Standard output of command, without its last line end.
std::string output(const std::string &command) {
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

// The benchmark's SQL script file run by psql on the tests' cluster over the files of suffix, with further
// psql options vars.
std::string benchScript(const std::string &file, const std::string &suffix, const std::string &vars) {
    return output("psql -X -q -d '" + kovatest::pgConnInfo() + "' -v suffix=" + suffix + " " + vars +
                  " -f " KOVA_DC_SOURCE "/" + file + " 2>&1");
}

// The number after "name=" or "name " in line; -1 when it is missing.
long number(const std::string &line, const std::string &name) {
    for (const char *sep : {"=", " "}) {
        const size_t at = line.find(name + sep);
        if (at != std::string::npos) return std::stol(line.substr(at + name.size() + 1));
    }
    return -1;
}

// The balances of the files of suffix (vars: the kind's psql options) agree with their history of expected
// records.
void expectAgreeing(const std::string &suffix, const std::string &vars, long expected,
                    const std::string &context) {
    const std::string sums = benchScript("dccheck.sql", suffix, vars);
    EXPECT_EQ(number(sums, "history"), expected) << sums << "\n" << context;
    const long total = number(sums, "sum");
    for (const char *balances : {"accounts", "tellers", "branches"})
        EXPECT_EQ(number(sums, balances), total) << balances << ": " << sums;
    EXPECT_EQ(number(sums, "bad-tellers"), 0) << sums;
    EXPECT_EQ(number(sums, "bad-branches"), 0) << sums;
}

struct Files {
    const char *name;
    const char *programScale; // the scale the program draws its keys from; the files hold scale 1
    bool allFound;
};
void PrintTo(const Files &f, std::ostream *out) {
    *out << f.name;
}

class DebitCredit : public fctest::KindRegion, public testing::WithParamInterface<std::tuple<Kind, Files>> {
  protected:
    void SetUp() override {
        kind_ = std::get<0>(GetParam());
        KindRegion::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(script("dcload.sql", "-v scale=1"), "");
        addPrograms(KOVA_DC_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("DCTX", "DCTX"));
        for (const auto &[file, tag] : {std::pair{"ACCOUNTS", "ACC"}, std::pair{"TELLERS", "TEL"},
                                        std::pair{"BRANCHES", "BRA"}, std::pair{"HISTORY", "HIS"}}) {
            ids_[base(tag)] = ""; // dropped at the end
            define(file, tag, keyIndex(tag), true);
        }
    }
    // The psql options that name the test's kind of files to the benchmark's scripts.
    std::string kindVars() const { return kind_ == Kind::Structured ? "-v server=srv1" : ""; }
    // The benchmark's SQL script file run by psql on the tests' cluster over the test's files.
    std::string script(const std::string &file, const std::string &vars) const {
        return benchScript(file, std::to_string(getpid()), kindVars() + " " + vars);
    }
    std::string mapDir() const {
        for (const auto &e : std::filesystem::recursive_directory_iterator(region_.dataPath()))
            if (e.is_directory() && e.path().filename() == "epmap") return e.path().string();
        return "";
    }
};

TEST_P(DebitCredit, EveryAnsweredTransactionCommitsWholeAndTheBalancesAgreeWithTheHistory) {
    const Files files = std::get<1>(GetParam());
    startOn("", {{"KOVA_DC_SCALE", files.programScale}});
    ASSERT_TRUE(running()) << console();
    const std::string ran = output("KOVA_EPMAP_DIR='" + mapDir() + "' " KOVA_DC_CLIENT " " +
                                   region_.regionName() + " DCTX 2 x40");
    const long done = number(ran, "transactions");
    EXPECT_EQ(done, 80) << ran << "\n" << console();
    const long failed = number(ran, "failed");
    if (files.allFound) {
        EXPECT_EQ(failed, 0) << ran << "\n" << console() << symptoms();
    } else {
        // A missing key abends the transaction: its caller is told, and nothing of it stays.
        EXPECT_GT(failed, 0) << ran;
        EXPECT_LT(failed, done) << ran;
        EXPECT_TRUE(consoleLine({"DCER", "DCTX"})) << console();
    }
    expectAgreeing(std::to_string(getpid()), kindVars(), done - failed, ran);
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << "a normal shutdown after the files were used ends the region\n"
                               << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DebitCredit,
                         testing::Combine(testing::Values(Kind::Relational, Kind::Structured),
                                          testing::Values(Files{"AllRecordsThere", "1", true},
                                                          Files{"HalfTheKeysMissing", "2", false})),
                         [](const testing::TestParamInfo<std::tuple<Kind, Files>> &info) {
                             return std::string(std::get<0>(info.param) == Kind::Relational ? "Relational"
                                                                                            : "Structured") +
                                    std::get<1>(info.param).name;
                         });

// The files of one suffix made by the benchmark's loader on the relational kind, dropped at the end.
struct BareFiles {
    std::string suffix = "H" + std::to_string(getpid());
    std::string made = benchScript("dcload.sql", suffix, "-v scale=1");
    ~BareFiles() {
        std::string tables;
        for (const char *tag : {"acc", "tel", "bra", "his"})
            tables += (tables.empty() ? "kova." : ", kova.") + (tag + suffix);
        kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS " + tables + " CASCADE");
    }
};

// The benchmark's bare sender, with two clients from one process and through the hand-overs of a call, on
// one set of relational files: every transaction it counted committed whole, and none else.
TEST(DebitCreditBare, EveryCountedTransactionCommitsWholeFromOneProcessAndThroughTheHandOvers) {
    const BareFiles files;
    ASSERT_EQ(files.made, "");
    long counted = 0;
    std::string ran;
    for (const char *mode : {"", " direct"}) {
        const std::string line = output("DC_CONNINFO='" + kovatest::pgConnInfo() + "' " KOVA_DC_HOPS " " +
                                        files.suffix + " 1 2 0.5" + mode);
        EXPECT_GT(number(line, "transactions"), 0) << line;
        EXPECT_EQ(number(line, "failed"), 0) << line;
        counted += number(line, "transactions");
        ran += line + "\n";
    }
    expectAgreeing(files.suffix, "", counted, ran);
    // A suffix goes into the statements' table names: only letters, digits and _ are taken.
    EXPECT_NE(output(KOVA_DC_HOPS " 'x;DROP' 1 1 1 2>&1").find("usage"), std::string::npos);
}

} // namespace damfi_debitcredit_region_test
