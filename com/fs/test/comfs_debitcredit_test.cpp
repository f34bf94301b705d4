// The benchmark's debit-credit program over two regions at sync level syncpoint: A's DCTX reads and rewrites
// its account and its branch and writes its history record in A's files, and the teller's balance it moves by
// the same delta is B's, shipped over A's wexa_tcp connection WXB. Clients drive A while the test kills, in
// turn, one of A's servers, one of B's (its mirrors run there), the link from A to B's executive and B's
// whole region, restarting B. Once the clients stop and neither region keeps a unit of work in doubt, every
// call answered done has its history record, none answered failed has one, and A's accounts, B's tellers
// and A's branches each sum to the history's deltas, teller by teller: no unit of work committed in one
// region only. It runs 30 s with a kill every 6 s; KOVA_DC_TWO_REGION_SECONDS names another length (300,
// the full five minutes, has a kill every 10 s).
#include "dam/fi/test/damfi_debitcredit.h"
#include "msg/msgids.h"
#include "test/support/serverkill.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace dcregion;

// The run's length.
double runSeconds() {
    const char *text = std::getenv("KOVA_DC_TWO_REGION_SECONDS");
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 30;
}

class DebitCreditOverTheExecutive : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        connectExecutives();
    }
    // The stanza of file key over the loader's table of tag, or B's file of that name when remote.
    std::string file(const std::string &key, const std::string &tag, bool remote = false) const {
        const bool history = tag == "HIS";
        const std::string stanza = kovatest::fileStanza(key, remote ? "" : tag + files_.suffix,
                                                        history ? 54 : 96, remote ? key : "", "WXB");
        return kovatest::replaced(stanza, "KeyLen=8", history ? "KeyLen=16" : "KeyLen=4");
    }
    BareFiles files_;
};

TEST_F(DebitCreditOverTheExecutive, EveryCallAnsweredDoneCommittedInBothRegionsWhateverWasKilled) {
    ASSERT_EQ(files_.made, "");
    kovatest::TcpRelay &link = relayExecutiveAToB();
    addPrograms(KOVA_DC_PROGRAMS);
    a_.addStanza("TD", kovatest::transactionStanza("DCTX", "DCTX"));
    a_.addStanza("FD", file("ACCOUNTS", "ACC"));
    a_.addStanza("FD", file("TELLERS", "TEL", true));
    a_.addStanza("FD", file("BRANCHES", "BRA"));
    a_.addStanza("FD", file("HISTORY", "HIS"));
    b_.addStanza("FD", file("TELLERS", "TEL"));
    envA_ = {{"KOVA_DC_SCALE", "1"}};
    extraA_ = {"MinServer=4", "MaxServer=4"};
    extraB_ = {"MinServer=6", "MaxServer=6"};
    startBoth();
    ASSERT_FALSE(HasFatalFailure());

    const double seconds = runSeconds();
    const auto every = std::chrono::duration<double>(std::min(10.0, seconds / 5));
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", (a_.region_.dataPath() + "/kova_tmp/epmap").c_str());
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Clients callers(a_.region_.regionName(), 4, until);
    // A server of region r, the next in turn.
    const auto server = [](kovatest::RegionRun &r, int turn) -> pid_t {
        const auto servers = r.running("kovaas");
        if (servers.empty()) return 0;
        auto at = servers.begin();
        std::advance(at, turn % int(servers.size()));
        return at->second;
    };
    int kills = 0;
    std::string killed;
    for (auto next = std::chrono::steady_clock::now() + every; next < until; next += every) {
        std::this_thread::sleep_until(next);
        const int turn = kills++;
        switch (turn % 4) {
        case 0:
        case 1: {
            // A server killed holding a crucial mutex halts its region by design: such points are passed
            // over.
            const pid_t victim = server(turn % 4 == 0 ? a_ : b_, turn / 4);
            if (victim > 0 && kovatest::killOutsideCrucialHolds(victim))
                killed += turn % 4 == 0 ? "A's server, " : "B's server, ";
            break;
        }
        case 2:
            if (link.cutAll()) killed += "the link, ";
            break;
        default:
            ASSERT_EQ(kill(b_.main_, SIGKILL), 0);
            b_.crash();
            restart(b_);
            ASSERT_FALSE(HasFatalFailure());
            killed += "B's region, ";
        }
    }
    CallCheck check(callers.join(), "", files_.suffix);
    ASSERT_GT(kills, 3) << killed;

    // Settled: neither region keeps a unit of work in doubt or a commit B has not acknowledged.
    const auto inDoubt = [&] {
        const std::string a = tool(a_, "kovactl", {"status"}).out, b = tool(b_, "kovactl", {"status"}).out;
        for (uint32_t id : {kova::msg::QMV010880I, kova::msg::QMV010881I})
            if (a.find(kovatest::messageName(id)) != std::string::npos ||
                b.find(kovatest::messageName(id)) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(kovatest::eventually([&] { return !inDoubt(); }, 120s)) << consoles();
    const bool agreed = kovatest::eventually([&] { return check(); }, 60s);
    const std::string summary = check.summary() + "; killed " + killed;
    std::printf("%s\n", summary.c_str());
    EXPECT_TRUE(agreed) << check.faults << summary << "\n" << consoles();
    EXPECT_GT(check.done, 0) << summary;
    expectAgreeing(files_.suffix, "", check.records(), summary);
}

} // namespace
