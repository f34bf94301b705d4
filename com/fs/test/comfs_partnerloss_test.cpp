// Shipped LINKs between two real regions while a listener process or a partner goes away: A's transaction
// FSRR (program FSRL, scheduled through the RPC client) LINKs PROG2 in B and notes the response. A killed
// TCP/IP listener is seen by its region, which acts as the listener's ActionOnExit says, and a stopped one is
// said by both regions; allocates that wait for one open of a partner that cannot be reached share its
// answer.
#include "test/support/stanzas.h"
#include "test/support/kovatest.h"
#include "test/support/tworegions.h"
#include "msg/msgids.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace comfs_partnerloss_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long SYSIDERR = 53;
constexpr int SHUT_DOWN = 666 % 256; // also the end of a region that another process than the main one halted

class PartnerLoss : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_COMFS_PROGRAMS);
        a_.addStanza("TD", kovatest::transactionStanza("FSRR", "FSRL"));
    }
    // The responses FSRR noted so far, by task.
    std::vector<long> responses() const {
        std::vector<long> out;
        for (const auto &[key, value] : notes(a_))
            if (key.rfind("fsrr.", 0) == 0) out.push_back(std::stol(value));
        return out;
    }
    // Schedules n runs of FSRR in A at once and waits up to bound for all of them to note their LINK's
    // response: those responses (fewer when some did not come in time).
    std::vector<long> links(size_t n, std::chrono::seconds bound) {
        const size_t before = responses().size();
        for (size_t i = 0; i < n; ++i) {
            const kovatest::Ran o = rpcc(a_, {"schedule", "FSRR", "", "", "async"});
            EXPECT_EQ(o.exit, 0) << o.out << o.err;
        }
        kovatest::eventually([&] { return responses().size() >= before + n; }, bound);
        const std::vector<long> all = responses();
        return std::vector<long>(all.begin() + long(std::min(before, all.size())), all.end());
    }
    static size_t said(const kovatest::RegionRun &r, uint32_t id) {
        const std::string c = r.console(), name = kovatest::messageName(id) + "/";
        return kovatest::occurrences(c, name);
    }
    // Kills region r's TCP/IP listener process outright and waits for r to say that it ended.
    void killListener(kovatest::RegionRun &r) {
        const auto listeners = r.running("kovaip");
        ASSERT_EQ(listeners.size(), 1u) << consoles();
        ASSERT_EQ(kill(listeners.begin()->second, SIGKILL), 0);
        ASSERT_TRUE(kovatest::eventually([&] { return said(r, kova::msg::QMV010952E) == 1; }, 30s))
            << consoles();
    }
};

struct LossRow {
    const char *name;
    bool ofA;           // A's own listener, else B's
    const char *action; // its ActionOnExit ("": left out)
};
void PrintTo(const LossRow &row, std::ostream *out) {
    *out << row.name;
}

class ListenerLoss : public PartnerLoss, public ::testing::WithParamInterface<LossRow> {};

// B's or A's listener killed after a LINK went through it. end_region (the default) halts the region, whose
// next start carries the call again; restart starts the listener again and the next call goes through
// without a start of the region; ignore leaves the region running without it, its partner answered
// SYSIDERR. A region whose listener was started again still shuts down normally.
TEST_P(ListenerLoss, TheRegionSaysSoAndActsAsItsActionOnExitSays) {
    const LossRow &row = GetParam();
    kovatest::RegionRun &r = row.ofA ? a_ : b_;
    (row.ofA ? listenerExitA_ : listenerExitB_) = row.action;
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(links(1, 60s), std::vector<long>{0}) << consoles();
    const size_t listens = said(r, kova::msg::QMV044008I);
    killListener(r);
    ASSERT_FALSE(HasFatalFailure());
    const std::string action = row.action;
    if (action.empty()) {
        EXPECT_EQ(r.exitCode(), SHUT_DOWN) << consoles();
        EXPECT_EQ(said(r, kova::msg::QMV010003I), 1u) << consoles();
        restart(r);
        ASSERT_FALSE(HasFatalFailure());
    } else if (action == "restart") {
        EXPECT_TRUE(kovatest::eventually([&] { return said(r, kova::msg::QMV044008I) > listens; }, 30s))
            << consoles();
        EXPECT_EQ(said(r, kova::msg::QMV010953I), 1u) << consoles();
    } else {
        // Said after the loss's own line, which the kill waited for.
        EXPECT_TRUE(kovatest::eventually([&] { return said(r, kova::msg::QMV010954W) > 0; }, 30s))
            << consoles();
        EXPECT_EQ(said(r, kova::msg::QMV010954W), 1u) << consoles();
    }
    EXPECT_EQ(r.state(), 1) << consoles();
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(links(1, 90s), std::vector<long>{action == "ignore" ? SYSIDERR : 0}) << consoles();
    EXPECT_LT(Clock::now() - begin, 60s) << consoles();
    if (action == "restart") {
        ASSERT_EQ(kill(r.main_, SIGHUP), 0);
        EXPECT_EQ(r.exitCode(), SHUT_DOWN) << consoles();
        EXPECT_EQ(said(r, kova::msg::QMV010952E), 1u) << "a stopped listener is no loss: " << consoles();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ListenerLoss,
                         ::testing::Values(LossRow{"BsEndRegion", false, ""},
                                           LossRow{"BsRestart", false, "restart"},
                                           LossRow{"BsIgnore", false, "ignore"},
                                           LossRow{"AsOwnRestart", true, "restart"}),
                         [](const auto &info) { return std::string(info.param.name); });

// B is down: four LINKs to it that come together wait for one open of the connection, whose connect
// retries run about 31 s, and all four fail with it (SYSIDERR) instead of opening anew one after the
// other (A has a server for each).
TEST_F(PartnerLoss, AllocatesWaitingForOneOpenOfAnUnreachablePartnerShareItsFailure) {
    extraA_ = {"MinServer=6", "MaxServer=6"};
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(kill(b_.main_, SIGHUP), 0);
    ASSERT_EQ(b_.exitCode(), SHUT_DOWN) << consoles();
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(links(4, 150s), std::vector<long>(4, SYSIDERR)) << consoles();
    // One round of connect retries, not four after each other.
    EXPECT_LT(Clock::now() - begin, 55s) << consoles();
}

// Both regions killed (kill -9 of each main in turn) and started again, in either order: the next start's
// install exchange installs the connection again, proven as before, and a LINK from A to B goes through
// within 60 s of both being up.
TEST_F(PartnerLoss, BothRegionsKilledAndStartedAgainInEitherOrderInstallTheirConnectionAgain) {
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(links(1, 60s), std::vector<long>{0}) << consoles();
    for (const bool aFirst : {true, false}) {
        kovatest::RegionRun &first = aFirst ? a_ : b_, &second = aFirst ? b_ : a_;
        const size_t installs = said(b_, kova::msg::QMV042064I);
        for (kovatest::RegionRun *r : {&first, &second}) {
            ASSERT_EQ(kill(r->main_, SIGKILL), 0);
            r->crash();
        }
        restart(first);
        ASSERT_FALSE(HasFatalFailure());
        restart(second);
        ASSERT_FALSE(HasFatalFailure());
        const Clock::time_point up = Clock::now();
        // The task numbers of the new run begin again: its notes are its own.
        std::ofstream(notesFile(a_), std::ios::trunc).close();
        EXPECT_EQ(links(1, 60s), std::vector<long>{0}) << (aFirst ? "A first\n" : "B first\n") << consoles();
        EXPECT_LT(Clock::now() - up, 60s);
        // B's CCIN installed the connection again on A's proof.
        EXPECT_TRUE(kovatest::eventually([&] { return said(b_, kova::msg::QMV042064I) > installs; }, 10s))
            << consoles();
    }
}

// B's listener process stopped for 30 s (SIGSTOP) while A ships LINKs over it: B says once that its
// listener is stopped and once that it goes on, A says once that B does not answer and once that it answers
// again, however many LINKs wait; every LINK then ends well.
TEST_F(PartnerLoss, AStoppedListenerIsSaidOnceOnEachSideAndTheLinksGoOnWhenItContinues) {
    extraA_ = {"MinServer=6", "MaxServer=6"};
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(links(1, 60s), std::vector<long>{0}) << consoles();
    const auto listeners = b_.running("kovaip");
    ASSERT_EQ(listeners.size(), 1u) << consoles();
    const pid_t listener = listeners.begin()->second;
    ASSERT_EQ(kill(listener, SIGSTOP), 0);
    const Clock::time_point stoppedAt = Clock::now();
    const size_t before = responses().size();
    for (int i = 0; i < 4; ++i) {
        const kovatest::Ran o = rpcc(a_, {"schedule", "FSRR", "", "", "async"});
        EXPECT_EQ(o.exit, 0) << o.out << o.err;
    }
    const bool bothSaid = kovatest::eventually(
        [&] { return said(a_, kova::msg::QMV030130W) > 0 && said(b_, kova::msg::QMV044080W) > 0; }, 25s);
    const size_t during = responses().size();
    std::this_thread::sleep_until(stoppedAt + 30s); // the cut lasts its 30 s whatever was said
    ASSERT_EQ(kill(listener, SIGCONT), 0);
    ASSERT_TRUE(bothSaid) << consoles();
    EXPECT_EQ(during, before) << "no LINK ends while B's listener is stopped: " << consoles();
    EXPECT_TRUE(kovatest::eventually([&] { return responses().size() >= before + 4; }, 60s)) << consoles();
    const std::vector<long> all = responses();
    EXPECT_EQ(std::vector<long>(all.begin() + long(before), all.end()), std::vector<long>(4, 0))
        << consoles();
    EXPECT_TRUE(kovatest::eventually(
        [&] { return said(a_, kova::msg::QMV030131I) > 0 && said(b_, kova::msg::QMV044081I) > 0; }, 30s))
        << consoles();
    EXPECT_EQ(said(a_, kova::msg::QMV030130W), 1u) << consoles();
    EXPECT_EQ(said(a_, kova::msg::QMV030131I), 1u) << consoles();
    EXPECT_EQ(said(b_, kova::msg::QMV044080W), 1u) << consoles();
    EXPECT_EQ(said(b_, kova::msg::QMV044081I), 1u) << consoles();
    EXPECT_EQ(said(b_, kova::msg::QMV030130W) + said(a_, kova::msg::QMV044080W), 0u) << consoles();
    EXPECT_NE(a_.console().find("System RGB has not answered a request on its connection"), std::string::npos)
        << consoles();
    // A later LINK goes through at once.
    EXPECT_EQ(links(1, 30s), std::vector<long>{0}) << consoles();
}

} // namespace comfs_partnerloss_test
