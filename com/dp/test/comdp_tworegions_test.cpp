// Two real regions over the peer-to-peer executive on the loopback network: A's front ends allocate over its
// wexa_tcp connection WXB to B, whose executive (in its RPC listener's process) proves A by the pair's key
// and starts the back ends; records both ways, a confirmation, the back end's abend, B killed
// mid-conversation.
#include "com/dp/test/comdp_dtpr.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"
#include "test/support/loopback.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"
#include "msg/msgids.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace comdp_tworegions_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long TERMERR = 81, SYSIDERR = 53;
constexpr long SENSE_ABEND = 0x08640000, SENSE_FAILED = 0xA0000100;

class OverTheExecutive : public kovatest::TwoRegions {
  protected:
    // Both regions with the programs and their executives connected each way (beforeStart run once the
    // executives' ports are chosen).
    void startPair(const std::function<void()> &beforeStart = {}) {
        addPrograms(std::string(KOVA_COMDP_PROGRAMS) + "/DTPR.so");
        for (const char *tran : {"DTXA", "DTCA", "DTAA", "DTKA", "DTNA", "DTIA", "DTJA", "DTSA", "DTLA"})
            a_.addStanza("TD", "\n" + kovatest::transactionStanza(tran, "DTPR"));
        for (const char *tran : {"DTXB", "DTCB", "DTAB", "DTKB", "DTNB", "DTIB", "DTJB", "DTSB", "DTLB"}) {
            std::string td = kovatest::transactionStanza(tran, "DTPR");
            td.replace(td.find("IsBackEndDTP=no"), 15, "IsBackEndDTP=yes");
            b_.addStanza("TD", "\n" + td);
        }
        a_.addStanza("TSD", kovatest::recoverableTSStanza("DTQA"));
        b_.addStanza("TSD", kovatest::recoverableTSStanza("DTQB"));
        connectExecutives();
        if (beforeStart) beforeStart();
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        for (kovatest::RegionRun *r : {&a_, &b_})
            ASSERT_TRUE(r->consoleHas(kovatest::messageName(kova::msg::QMV041060I))) << consoles();
    }
    // Runs front end tran in A and waits for its end: kovarpcc's exit code.
    int run(const std::string &tran) { return rpcc(a_, {"run", tran}).exit; }
    // The items of B's recoverable queue DTQB in its table.
    std::string itemsOfDTQB() const {
        std::string n = kovatest::pgQuery(kovatest::pgConnInfo(),
                                          "SELECT count(*) FROM kova." + b_.region_.regionName() +
                                              "_RECTSQ WHERE substr(tsqkey, 1, 4) = 'DTQB'::bytea "
                                              "AND substr(tsqkey, 10) <> '\\xff7f'::bytea");
        while (!n.empty() && (n.back() == '\n' || n.back() == ' '))
            n.pop_back();
        return n;
    }
    long noteOf(const kovatest::RegionRun &r, const std::string &key) {
        return noted(r, key) ? std::stol(notes(r)[key]) : -1;
    }

    // The TCP sessions established to B's executive (this machine's, from /proc/net/tcp).
    size_t sessionsToB() const {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        size_t n = 0;
        char port[8];
        std::snprintf(port, sizeof port, ":%04X", unsigned(wexaB_));
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st;
            fields >> slot >> local >> remote >> st;
            if (st == "01" && remote.size() > 5 && remote.substr(remote.size() - 5) == port) ++n;
        }
        return n;
    }
};

// 100 records each way (SEND INVITE and RECEIVE, then CONVERSE) and the back end's SEND LAST; a record of
// 32767 bytes each way; a CONFIRM round trip at sync level 1 ending with SEND LAST CONFIRM; the back end's
// abend reaches the front end.
TEST_F(OverTheExecutive, RecordsBothWaysAConfirmationAndTheBackEndsAbend) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    comdptest::expectRecordsBothWaysAndAConfirmation(
        {[&](const std::string &tran) { return run(tran); },
         [&](const kovatest::RegionRun &r, const std::string &key) { return noteOf(r, key); },
         [&] { return consoles(); }, a_, b_});

    EXPECT_EQ(run("DTAA"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "a.resp"), TERMERR) << consoles();
    EXPECT_EQ(noteOf(a_, "a.errcd"), SENSE_ABEND) << consoles();
    EXPECT_EQ(noteOf(a_, "a.free"), 1);
    EXPECT_TRUE(abended(b_, "DTAB", "DTAB")) << consoles();
}

// The port chosen for B's executive taken by another process before B binds it: B says that its executive
// cannot listen, and the pair starts again on other ports, where A's allocate reaches B's executive.
TEST_F(OverTheExecutive, AnExecutivePortTakenBeforeTheStartIsReportedAndThePairMovesToAnother) {
    int holder = -1, held = 0;
    startPair([&] {
        held = wexaB_;
        holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in at = kovatest::loopbackAddress(held, ADDRESS_B);
        ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0) << held;
        ASSERT_EQ(listen(holder, 1), 0);
    });
    const bool started = !HasFatalFailure();
    close(holder);
    ASSERT_TRUE(started);
    EXPECT_TRUE(b_.consoleHas(kovatest::messageName(kova::msg::QMV041061E))) << consoles();
    EXPECT_NE(wexaB_, held);
    EXPECT_EQ(run("DTNA"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.connect"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.resp"), 0) << consoles();
}

// B's main process killed while A's front end waits in RECEIVE: the RECEIVE ends with TERMERR within the
// session's bound, the front end ends, and once B runs again the next ALLOCATE and CONVERSE go through.
TEST_F(OverTheExecutive, APartnerKilledMidConversationEndsTheReceiveAndTheNextAllocateSucceeds) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    const kovatest::Ran scheduled = rpcc(a_, {"schedule", "DTKA", "", "", "async"});
    ASSERT_EQ(scheduled.exit, 0) << scheduled.out << scheduled.err << consoles();
    ASSERT_TRUE(noted(b_, "kb.started")) << consoles();
    const Clock::time_point killed = Clock::now();
    ASSERT_EQ(kill(b_.main_, SIGKILL), 0);
    ASSERT_TRUE(noted(a_, "k.resp")) << consoles();
    EXPECT_LT(Clock::now() - killed, 40s);
    EXPECT_EQ(noteOf(a_, "k.resp"), TERMERR) << consoles();
    EXPECT_EQ(noteOf(a_, "k.errcd"), SENSE_FAILED) << consoles();

    b_.crash();
    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(b_.consoleHas(kovatest::messageName(kova::msg::QMV041060I))) << consoles();
    EXPECT_EQ(run("DTNA"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.connect"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.resp"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.match"), 1) << consoles();
    // FREE after SEND LAST on both sides leaves no session between them.
    EXPECT_EQ(noteOf(a_, "n.freed"), 0) << consoles();
    EXPECT_EQ(noteOf(b_, "nb.freed"), 0) << consoles();
    EXPECT_TRUE(kovatest::eventually([&] { return sessionsToB() == 0; }, 10s));
}

// The ISSUE commands between the regions: the back end's ISSUE SIGNAL is the front end's SIGNAL condition,
// ISSUE ERROR each way the other's EIBERR with the program-error code, ISSUE ABEND each way the other's
// TERMERR; EXTRACT PROCESS in the back end names its process, the sync level and the front end's PIP list.
TEST_F(OverTheExecutive, TheIssueCommandsReachThePartnerAndTheBackEndExtractsItsProcess) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    constexpr long SIGNAL = 24, SENSE_PROGRAM_ERROR = 0x08890000;
    const kovatest::Ran scheduled = rpcc(a_, {"schedule", "DTIA", "", "", "async"});
    ASSERT_EQ(scheduled.exit, 0) << scheduled.out << scheduled.err << consoles();
    // The front end waits for the back end's steps, which the test tells it.
    for (const char *step : {"ib.signalled", "ib.waiting"}) {
        ASSERT_TRUE(noted(b_, step)) << consoles();
        std::ofstream(notesFile(a_), std::ios::app) << step << "=1\n";
    }
    EXPECT_EQ(noteOf(a_, "i.connect"), 0) << consoles();
    EXPECT_EQ(notes(b_)["ib.procname"], "DTIB") << consoles();
    EXPECT_EQ(noteOf(b_, "ib.sync"), 1);
    // The front end's two PIP items in program form: a big-endian length and 0x12E2 before each.
    EXPECT_EQ(noteOf(b_, "ib.piplength"), 17) << consoles();
    EXPECT_EQ(notes(b_)["ib.piplist"], "000812e24b4f5641000912e25049503258") << consoles();
    EXPECT_EQ(noteOf(b_, "ib.signal"), 0);
    EXPECT_EQ(noteOf(a_, "i.signal"), SIGNAL * 100 + 1) << "SIGNAL with EIBSIG\n" << consoles();
    EXPECT_EQ(noteOf(a_, "i.error"), 0);
    EXPECT_EQ(noteOf(b_, "ib.error"), 10) << "EIBERR\n" << consoles();
    EXPECT_EQ(noteOf(b_, "ib.error.errcd"), SENSE_PROGRAM_ERROR);
    EXPECT_EQ(noteOf(b_, "ib.three"), 1);
    EXPECT_EQ(noteOf(a_, "i.theirs"), 10) << consoles();
    EXPECT_EQ(noteOf(a_, "i.theirs.errcd"), SENSE_PROGRAM_ERROR);
    EXPECT_EQ(noteOf(a_, "i.four"), 1);
    EXPECT_EQ(noteOf(a_, "i.abend"), 0) << consoles();
    EXPECT_EQ(noteOf(b_, "ib.abend"), TERMERR * 100 + 10) << consoles();
    EXPECT_EQ(noteOf(b_, "ib.abend.errcd"), SENSE_ABEND);

    EXPECT_EQ(run("DTJA"), 0) << consoles();
    EXPECT_EQ(noteOf(b_, "jb.abend"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "j.abend"), TERMERR * 100 + 10) << consoles();
    EXPECT_EQ(noteOf(a_, "j.abend.errcd"), SENSE_ABEND);
}

// A partner that proves itself with another key is refused before any attach: CONNECT PROCESS ends with
// SYSIDERR, and B starts nothing.
TEST_F(OverTheExecutive, APartnerWithTheWrongKeyIsRefusedBeforeItsAttach) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(a_.dir() + "/keys/WXB.key", std::ios::trunc) << std::string(64, '7') << "\n";
    EXPECT_EQ(run("DTNA"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.connect"), SYSIDERR) << consoles();
    EXPECT_EQ(notes(b_).count("n.resp"), 0u);
}

// SYNCLEVEL 2: the back end is a subordinate branch of the front end's unit of work. The front end's
// SYNCPOINT reaches the back end's RECEIVE as a request to syncpoint, and both queues are committed; its
// ROLLBACK as a backout (EIBSYNRB), and neither is; an ISSUE PREPARE before the SYNCPOINT asks the back end
// then, and the SYNCPOINT commits both.
class AtSyncLevel2 : public OverTheExecutive, public ::testing::WithParamInterface<const char *> {};

TEST_P(AtSyncLevel2, BothSidesCommitOrBackOutTogether) {
    const bool commit = std::string(GetParam()) != "rollback";
    envA_ = {{"KOVATEST_DTS", GetParam()}};
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run("DTSA"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "s.connect"), 0) << consoles();
    if (std::string(GetParam()) == "prepare") {
        EXPECT_EQ(noteOf(a_, "s.prepare"), 0) << consoles();
    }
    EXPECT_EQ(noteOf(a_, "s.sync"), 0) << consoles();
    EXPECT_EQ(noteOf(b_, "sb.write"), 0) << consoles();
    EXPECT_EQ(noteOf(b_, "sb.sync"), commit ? 1 : 0) << consoles();
    EXPECT_EQ(noteOf(b_, "sb.rolledback"), commit ? 0 : 1) << consoles();
    EXPECT_EQ(noteOf(b_, "sb.syncpoint"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "s.last"), 0) << consoles();
    EXPECT_TRUE(kovatest::eventually([&] { return noteOf(b_, "sb.free") == 1; }, 30s)) << consoles();
    if (!commit) {
        EXPECT_EQ(noteOf(a_, "s.end"), 0) << "the conversation went on after the backout\n" << consoles();
        EXPECT_EQ(noteOf(b_, "sb.nextsync"), 0) << consoles();
    }
    EXPECT_EQ(noteOf(a_, "s.check"), commit ? 0 : 44) << consoles();
    EXPECT_EQ(itemsOfDTQB(), commit ? "1" : "0") << consoles();
}

INSTANTIATE_TEST_SUITE_P(Ends, AtSyncLevel2, ::testing::Values("commit", "rollback", "prepare"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace comdp_tworegions_test
