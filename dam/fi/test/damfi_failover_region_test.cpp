// The debit-credit clients of a region on either kind of file backend while its database, a primary with a
// synchronous standby, loses the primary (kill -9 of its postmaster) and the standby is promoted: the region
// reaches the new primary through its connection string of both hosts without a restart of its own, every
// call answered done is there exactly once, every call answered failed left nothing, and the balances agree.
// A region stopped while the standby is promoted starts on the new primary. Where patroni is installed, the
// same on a pair that patroni fails over by itself.
#include "dam/fi/test/damfi_debitcredit_region.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace damfi_failover_region_test {

using namespace std::chrono_literals;
using namespace dcregion;
using kovatest::eventually;

// The run's length in seconds: KOVA_DC_FAILOVER_SECONDS, else 60; the primary is lost at a third of it.
double runSeconds() {
    const char *text = std::getenv("KOVA_DC_FAILOVER_SECONDS");
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 60;
}

// A region on a primary with a synchronous standby, kept by the given manager of the pair.
class FailoverRegion : public DebitCreditRegion {
  protected:
    void setUpOn(Kind kind, kovatest::PgStandby standby) {
        cluster_ = std::make_unique<kovatest::PgPrivateCluster>(standby);
        kind_ = kind;
        DebitCreditRegion::SetUp();
    }
    void TearDown() override {
        DebitCreditRegion::TearDown();
        cluster_.reset();
    }
    // Whether the test's connection string now reaches the promoted standby.
    static bool onNewPrimary() {
        return kovatest::pgQuery(kovatest::pgConnInfo(),
                                 "SELECT pg_is_in_recovery(), "
                                 "current_setting('unix_socket_directories') LIKE '%/s2'") == "f|t\n";
    }
    // Eight debit-credit clients for the run's length; at a third of it the primary is lost by failOver(),
    // which answers the realtime clock when the standby took over. Every call answered done keeps its answer,
    // the region serves again within 10 s of the promotion without a restart, and the balances agree.
    template <class FailOver> void serveThroughAFailover(FailOver failOver) {
        startOn("", {{"KOVA_DC_SCALE", "1"}}, {"MinServer=8", "MaxServer=8"});
        ASSERT_TRUE(running()) << console();
        kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
        const auto began = std::chrono::steady_clock::now();
        const auto run = std::chrono::duration<double>(runSeconds());
        Clients callers(region_.regionName(), 8, began + run);
        std::this_thread::sleep_until(began + run / 3);
        const double promoted = failOver();
        CallCheck check(callers.join(), kindVars());
        EXPECT_TRUE(onNewPrimary());

        // The first call begun after the promotion that was answered done: the region serves again by then.
        double servedAgain = 0;
        for (const KillClient &c : callers.join())
            for (const Call &call : c.calls)
                if (call.began >= promoted && call.done() && (servedAgain == 0 || call.ended < servedAgain))
                    servedAgain = call.ended;
        // A unit of work a lost session left prepared is resolved by the region.
        const bool agreed = eventually([&] { return check(); }, 60s);
        const std::string summary = check.summary() + "; served again " +
                                    (servedAgain > 0 ? std::to_string(servedAgain - promoted) : "never") +
                                    " s after the promotion";
        std::printf("%s\n", summary.c_str());
        std::fflush(stdout);
        EXPECT_TRUE(agreed) << check.faults << summary << "\n" << console();
        EXPECT_GT(servedAgain, 0) << summary << "\n" << console();
        EXPECT_LE(servedAgain - promoted, 10.0) << summary;
        expectAgreeing(std::to_string(getpid()), kindVars(), check.records(), summary);
        // The same region throughout; the console says the database was lost and reached again.
        EXPECT_TRUE(running()) << console();
        EXPECT_TRUE(consoleLine({kovatest::messageName(0x04040192u)})) << console();
        EXPECT_TRUE(consoleLine({kovatest::messageName(0x04041194u)})) << console();
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 154) << "a normal shutdown after the failover ends the region\n" << console();
    }
    std::unique_ptr<kovatest::PgPrivateCluster> cluster_;
};

// The pair promoted by hand (pg_ctl promote), on either kind of file backend.
class DatabaseFailover : public FailoverRegion, public testing::WithParamInterface<Kind> {
  protected:
    void SetUp() override { setUpOn(GetParam(), kovatest::PgStandby::Pair); }
    // The primary lost and the standby promoted: the realtime clock when the promotion was done.
    double failOver() {
        EXPECT_TRUE(cluster_->killPrimary());
        EXPECT_TRUE(cluster_->promote());
        return realNow();
    }
};

TEST_P(DatabaseFailover, EveryAnsweredCallKeepsItsAnswerOnTheNewPrimaryAndTheRegionServesOnWithoutARestart) {
    serveThroughAFailover([this] { return failOver(); });
}

// Stopped while the standby is promoted, the region starts on the new primary and serves there.
TEST_P(DatabaseFailover, ARegionStartedAfterAPromotionWorksOnTheNewPrimary) {
    startOn("", {{"KOVA_DC_SCALE", "1"}}, {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    std::string ran = clients(2, "x5");
    ASSERT_EQ(number(ran, "transactions"), 10) << ran << console();
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 154) << console();
    failOver();
    ASSERT_TRUE(onNewPrimary());
    autoStart_ = true;
    startOn("", {{"KOVA_DC_SCALE", "1"}}, {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    ran = clients(2, "x5");
    EXPECT_EQ(number(ran, "transactions"), 10) << ran << console();
    EXPECT_EQ(number(ran, "failed"), 0) << ran << console();
    expectAgreeing(std::to_string(getpid()), kindVars(), 20, ran);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseFailover, testing::Values(Kind::Relational, Kind::Structured),
                         fctest::kindName);

// The pair that patroni manages (over an etcd of its own): nobody promotes the standby but patroni, once the
// lost leader's key expires.
class PatroniFailover : public FailoverRegion {
  protected:
    void SetUp() override {
        if (!kovatest::pgPatroniInstalled())
            GTEST_SKIP() << "patroni and etcd are not installed (scripts/install-deps.sh patroni)";
        setUpOn(Kind::Relational, kovatest::PgStandby::Patroni);
    }
};

TEST_F(PatroniFailover, PatroniPromotesTheStandbyAndTheRegionServesOnWithEveryAnsweredCallKept) {
    serveThroughAFailover([this] {
        EXPECT_TRUE(cluster_->killPrimary());
        // The realtime clock when the promoted standby first takes a write through the pair's string.
        EXPECT_TRUE(eventually([] { return onNewPrimary(); }, 90s)) << "patroni promoted no standby";
        return realNow();
    });
}

} // namespace damfi_failover_region_test
