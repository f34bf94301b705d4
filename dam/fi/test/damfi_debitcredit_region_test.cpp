// The debit-credit program of the benchmark beside pgbench in a started region, on both kinds of file
// backend, run through the region's RPC listener by the benchmark's synchronous clients: every transaction
// that answered commits its account, teller, branch and history record together, and one that abends half
// way (a teller or branch the files do not hold) leaves nothing of itself, so the balances always agree with
// the history; the server's warning at each history record written is an event of the trace, never a line of
// the console; the region then shuts down normally. The same clients while an application server is killed
// every 10 seconds (at any point but one holding a crucial mutex, which halts the region by design): every
// call answered done committed whole once, every call answered failed left nothing, and the balances agree.
// The same clients go on while the database ends its sessions or stops and starts again: the region serves
// again soon after, no answer hides a commit, and the server's warnings to the sessions it ends show nowhere
// on the console.
#include "dam/fi/test/damfi_debitcredit_region.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "test/support/kovatest.h"
#include "test/support/serverkill.h"
#include "test/support/tracefiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace damfi_debitcredit_region_test {

using namespace std::chrono_literals;
using namespace dcregion;
using kovatest::eventually;

struct Files {
    const char *name;
    const char *programScale; // the scale the program draws its keys from; the files hold scale 1
    bool allFound;
};
void PrintTo(const Files &f, std::ostream *out) {
    *out << f.name;
}

class DebitCredit : public DebitCreditRegion, public testing::WithParamInterface<std::tuple<Kind, Files>> {
  protected:
    void SetUp() override {
        kind_ = std::get<0>(GetParam());
        DebitCreditRegion::SetUp();
    }
};

TEST_P(DebitCredit, EveryAnsweredTransactionCommitsWholeAndTheBalancesAgreeWithTheHistory) {
    const Files files = std::get<1>(GetParam());
    warnOn("HIS");
    const std::string trace = dir() + "/trace"; // the units of work's events
    ASSERT_EQ(::mkdir(trace.c_str(), 0700), 0) << std::strerror(errno);
    startOn("", {{"KOVA_DC_SCALE", files.programScale}},
            {"TraceFlagMaster=on", "TraceFlagSystem=on", "TraceFlagAux=on", "TraceDirectorySystem=" + trace,
             "TraceSystemSpec=TASLU=3"});
    ASSERT_TRUE(running()) << console();
    const std::string ran = clients(2, "x40");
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
    EXPECT_EQ(console().find("HIS written"), std::string::npos) << console();
    long warned = 0;
    for (const kovatest::TraceEvent &e : kovatest::traceEvents(trace, KOVA_COMP_LU))
        warned += e.event == TASLU_EVENT_DATABASE_NOTICE &&
                  e.data.substr(0, e.data.find('\0')) == "WARNING 01000: HIS written";
    EXPECT_GE(warned, done - failed) << "a notice for each history record written";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DebitCredit,
                         testing::Combine(testing::Values(Kind::Relational, Kind::Structured, Kind::Qolm,
                                                          Kind::QolmOnePhase),
                                          testing::Values(Files{"AllRecordsThere", "1", true},
                                                          Files{"HalfTheKeysMissing", "2", false})),
                         [](const testing::TestParamInfo<std::tuple<Kind, Files>> &info) {
                             return fctest::nameOf(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// The kill run's length in seconds: KOVA_DC_KILL_SECONDS, else 60.
double killRunSeconds() {
    const char *text = std::getenv("KOVA_DC_KILL_SECONDS");
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 60;
}

class DebitCreditKills : public DebitCredit {};

TEST_P(DebitCreditKills, EveryCallAnsweredDoneCommittedOnceAndEveryFailedOneLeftNothing) {
    startOn("", {{"KOVA_DC_SCALE", "1"}}, {"MinServer=8", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
    const std::string region = region_.regionName();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(killRunSeconds());
    Clients callers(region, 8, until);
    int kills = 0;
    for (auto next = std::chrono::steady_clock::now() + std::chrono::seconds(10); next < until;
         next += std::chrono::seconds(10)) {
        std::this_thread::sleep_until(next);
        // The servers in turn: with every client's call under way, each runs one of them.
        const auto servers = running("kovaas");
        if (servers.empty()) continue;
        auto victim = servers.begin();
        std::advance(victim, kills % servers.size());
        // A server killed holding a crucial mutex halts the region by design: such points are passed over.
        if (kovatest::killOutsideCrucialHolds(victim->second)) ++kills;
    }
    CallCheck check(callers.join(), kindVars());
    ASSERT_GT(kills, 0);

    // A unit of work a dead server left prepared is resolved by its recovery server.
    const bool agreed = eventually([&] { return check(); }, 60s);
    const std::string summary = check.summary() + ", " + std::to_string(kills) + " kills";
    std::printf("%s\n", summary.c_str());
    EXPECT_TRUE(agreed) << check.faults << summary << "\n" << console();
    EXPECT_GT(check.done, 0) << summary;
    EXPECT_GT(check.failed + check.abended + check.raised, 0) << summary;
    expectAgreeing(std::to_string(getpid()), kindVars(), check.records(), summary);
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DebitCreditKills,
                         testing::Combine(testing::Values(Kind::Relational, Kind::Structured, Kind::Qolm,
                                                          Kind::QolmOnePhase),
                                          testing::Values(Files{"AllRecordsThere", "1", true})),
                         [](const testing::TestParamInfo<std::tuple<Kind, Files>> &info) {
                             return fctest::nameOf(std::get<0>(info.param));
                         });

// How the database is lost while the clients run: one of its sessions killed, which makes the server end and
// restart every session, or the server stopped at once and started again.
enum class Loss { KilledSession, Restart };

class DatabaseLoss : public DebitCreditRegion, public testing::WithParamInterface<std::tuple<Kind, Loss>> {
  protected:
    void SetUp() override {
        cluster_ = std::make_unique<kovatest::PgPrivateCluster>();
        kind_ = std::get<0>(GetParam());
        DebitCreditRegion::SetUp();
    }
    void TearDown() override {
        DebitCreditRegion::TearDown();
        cluster_.reset();
    }
    // Kills one session of the region's with SIGKILL; false when none was found.
    bool killSession() const {
        const std::string pid =
            outside("SELECT pid FROM pg_stat_activity WHERE application_name LIKE 'kova%' "
                    "AND backend_type = 'client backend' ORDER BY backend_start DESC LIMIT 1");
        return !pid.empty() && pid.find("ERROR") == std::string::npos && kill(std::stoi(pid), SIGKILL) == 0;
    }
    // The records of the history file; -1 while the server takes no sessions.
    long history() const { return number(script("dccheck.sql", ""), "history"); }
    std::unique_ptr<kovatest::PgPrivateCluster> cluster_;
};

TEST_P(DatabaseLoss, TheRegionServesAgainSoonAfterTheDatabaseReturnsAndNoAnswerHidesACommit) {
    using Clock = std::chrono::steady_clock;
    startOn("", {{"KOVA_DC_SCALE", "1"}}, {"MinServer=8", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    std::string ran;
    std::thread load([&] { ran = clients(8, "25"); });
    EXPECT_TRUE(kovatest::eventually([&] { return history() > 50; }, std::chrono::seconds(20))) << console();
    if (std::get<1>(GetParam()) == Loss::KilledSession) {
        EXPECT_TRUE(killSession());
        // The server is back once it takes sessions again.
        EXPECT_TRUE(kovatest::eventually([&] { return history() >= 0; }, std::chrono::seconds(30)));
    } else {
        EXPECT_TRUE(cluster_->halt());
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the region meets a database that is away
        EXPECT_TRUE(cluster_->resume());
    }
    const Clock::time_point back = Clock::now();
    std::string probe;
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            probe = clients(1, "x1");
            return number(probe, "transactions") == 1 && number(probe, "failed") == 0;
        },
        std::chrono::seconds(10)))
        << probe << "\n"
        << console();
    const auto servedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
    load.join();
    const long done = number(ran, "transactions"), failed = number(ran, "failed");
    EXPECT_GT(done - failed, 0) << ran;
    // Every answered call committed once; every failed one left nothing; the probes count as well.
    expectAgreeing(std::to_string(getpid()), kindVars(), done - failed + 1, ran + "\n" + console());
    std::printf("served again %lld ms after the database's return; %s\n", (long long)servedAfter.count(),
                ran.c_str());
    std::fflush(stdout);
    const std::string messages = this->messages();
    // One console line for the loss and one for the return.
    const std::string shown = console();
    const auto lines = [&](uint32_t id) {
        const std::string name = kovatest::messageName(id);
        return kovatest::occurrences(shown, name);
    };
    EXPECT_EQ(lines(0x04040192u), 1u) << messages;
    EXPECT_EQ(lines(0x04041194u), 1u) << messages;
    EXPECT_EQ(shown.find("terminating connection"), std::string::npos) << shown;
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << "a normal shutdown after the loss ends the region\n" << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseLoss,
                         testing::Combine(testing::Values(Kind::Relational, Kind::Structured, Kind::Qolm,
                                                          Kind::QolmOnePhase),
                                          testing::Values(Loss::KilledSession, Loss::Restart)),
                         [](const testing::TestParamInfo<std::tuple<Kind, Loss>> &info) {
                             return fctest::nameOf(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Loss::KilledSession ? "KilledSession"
                                                                                    : "Restart");
                         });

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
