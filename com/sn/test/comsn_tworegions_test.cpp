// Two real regions over SNA on 127.0.0.1, each with its own node (kovasnad): A's front ends allocate over its
// local_sna connection to B's LU (the DTP programs' sysid WXB names it), B's SNA listener starts the back
// ends; records cross both ways, one longer than a logical record too, and a confirmation is answered at
// SYNCLEVEL 1, SYNCLEVEL 2 is refused; B's node killed mid-conversation ends A's receive and B's next
// command as a session failure, and once the node runs again the next conversation goes through.
#include "com/dp/test/comdp_dtpr.h"
#include "com/sn/test/comsn_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace comsn_tworegions_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long INVREQ = 16, TERMERR = 81, SENSE_FAILED = 0xA0000100;

class OverSNA : public comsnpair::SNAPair {
  protected:
    void startPair() {
        addPrograms(KOVA_COMDP_PROGRAMS "/DTPR.so");
        for (const char *tran : {"DTNA", "DTKA", "DTXA", "DTCA", "DTSA", "DTLA"})
            a_.addStanza("TD", "\n" + kovatest::transactionStanza(tran, "DTPR"));
        for (const char *tran : {"DTNB", "DTKB", "DTXB", "DTCB", "DTSB", "DTLB"})
            b_.addStanza("TD", "\n" + kovatest::replaced(kovatest::transactionStanza(tran, "DTPR"),
                                                         "IsBackEndDTP=no", "IsBackEndDTP=yes"));
        overSNA();
        extraB_ = {"MaxServer=4"}; // DTKB keeps its server after its conversation failed
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        awaitListeners();
    }
};

TEST_F(OverSNA, AConversationCrossesBothNodesAndANodeLostEndsItAsFailed) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rpcc(a_, {"run", "DTNA"}).exit, 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.connect"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.resp"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.match"), 1) << consoles();

    const kovatest::Ran scheduled = rpcc(a_, {"schedule", "DTKA", "", "", "async"});
    ASSERT_EQ(scheduled.exit, 0) << scheduled.out << scheduled.err << consoles();
    ASSERT_TRUE(noted(b_, "kb.started")) << consoles();
    const Clock::time_point killed = Clock::now();
    nodeB_->stop(SIGKILL);
    ASSERT_TRUE(noted(a_, "k.resp")) << consoles();
    EXPECT_LT(Clock::now() - killed, 40s);
    EXPECT_EQ(noteOf(a_, "k.resp"), TERMERR) << consoles();
    EXPECT_EQ(noteOf(a_, "k.errcd"), SENSE_FAILED) << consoles();
    // B's back end was outside any command when its conversation failed: its next RECEIVE says so.
    std::ofstream(notesFile(b_), std::ios::app) << "kb.go=1\n";
    EXPECT_EQ(noteOf(b_, "kb.resp"), TERMERR) << consoles();
    EXPECT_EQ(noteOf(b_, "kb.errcd"), SENSE_FAILED) << consoles();
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            std::istringstream lines(b_.messages());
            for (std::string line; std::getline(lines, line);)
                if (line.find("QMV029001E") != std::string::npos && line.find("DTKB") != std::string::npos &&
                    line.find("0xa0000100") != std::string::npos)
                    return true;
            return false;
        },
        30s))
        << consoles();

    // The node back: B's listener registers its LU there again (it retries every second while the node is
    // away), and the next conversation goes through.
    ASSERT_TRUE(nodeB_->start());
    kovatest::Ran ran;
    for (const auto until = Clock::now() + 90s; Clock::now() < until;) {
        ran = rpcc(a_, {"run", "DTNA"});
        if (ran.exit == 0) break;
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(ran.exit, 0) << ran.out << ran.err << consoles();
    EXPECT_EQ(noteOf(a_, "n.match"), 1) << consoles();
}

// 100 records each way, by SEND INVITE and RECEIVE and by CONVERSE, each checked on arrival, and the back
// end's last with its end; a record of 32767 bytes each way, two logical records that B's back end receives
// and sends through its listener's workers; then a CONFIRM round trip at SYNCLEVEL 1 that the back end
// answers.
TEST_F(OverSNA, RecordsCrossBothWaysAndAConfirmationIsAnsweredAtSyncLevel1) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    comdptest::expectRecordsBothWaysAndAConfirmation(
        {[&](const std::string &tran) {
             return rpcc(a_, {"run", tran}).exit;
         },
         [&](const kovatest::RegionRun &r, const std::string &key) { return noteOf(r, key); },
         [&] { return consoles(); }, a_, b_});
}

// SNA carries sync levels 0 and 1 only: a CONNECT PROCESS at SYNCLEVEL 2 is refused INVREQ before anything
// reaches B, and the connection serves the next conversation.
TEST_F(OverSNA, SyncLevel2IsRefusedAtTheConnectAndTheConnectionServesOn) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rpcc(a_, {"run", "DTSA"}).exit, 0) << consoles();
    EXPECT_EQ(noteOf(a_, "s.alloc"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "s.connect"), INVREQ) << consoles();
    EXPECT_NE(a_.messages().find("QMV029029E"), std::string::npos) << consoles();
    EXPECT_EQ(rpcc(a_, {"run", "DTNA"}).exit, 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.match"), 1) << consoles();
    EXPECT_EQ(notes(b_).count("sb.receive"), 0u) << consoles();
}

} // namespace
} // namespace comsn_tworegions_test
