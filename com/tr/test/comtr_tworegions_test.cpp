// Transaction routing between two real regions over TCP/IP: an s3270 emulator at region A's TN3270
// gateway (installed as T001) runs transactions that A defines as B's. A relays each to B, B installs a
// surrogate of T001 from the definition A ships and runs the program there, and its screens come back to
// the emulator: a pseudo-conversation of three screens, an abend in B, B killed while its routed task waits
// for the terminal, a B that keeps the turn past the relay's time, and the transactions of a CRTE session.
#include "inf/ev/infev_reader.h"
#include "test/support/gatewayterminal.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr const char *PASSWORD = "clerk1";

class RoutedTerminal : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_COMTR_PROGRAMS);
        for (const char *tran : {"RT01", "RT02", "RTAB", "RTCV", "RTSL", "RTM1", "RTM2"}) {
            b_.addStanza("TD", "\n" + kovatest::transactionStanza(tran, "RTPR"));
            a_.addStanza("TD", "\n" + kovatest::remoteTransactionStanza(tran, "RGB"));
        }
        // B's screens of RTM1 and RTM2 are a map of the map set kovamapc made.
        std::filesystem::create_directories(b_.dir() + "/maps");
        std::filesystem::copy_file(std::string(KOVA_COMTR_MAPS) + "/RTSET", b_.dir() + "/maps/RTSET",
                                   std::filesystem::copy_options::overwrite_existing);
        b_.addStanza("PD", kovatest::mapSetStanza("RTSET"));
        // The sign-off a routing session ends with, as B runs it.
        if (signOff_) b_.addStanza("TD", "\n" + kovatest::transactionStanza("CSSF", "RTPR"));
        // A transaction whose remote system is A itself is not routed.
        a_.addStanza("TD", "\n" + kovatest::remoteTransactionStanza("RTSF", "RGA"));
        a_.addStanza("TD", "\n" + kovatest::transactionStanza("RTLO", "RTPR"));
        a_.removeStanza("TD", "CHAT");
        a_.addStanza("TD", "\n" + kovatest::transactionStanza("CHAT", "RTPR"));
        // A's terminals may be shipped to the regions their transactions are routed to.
        kovatest::makeTerminalsShippable(a_.dir());
        a_.addStanza("UD", "\n" + kovatest::signOnUserStanza("CLERK", PASSWORD));
        if (!crsr_.empty()) {
            // B's remote scheduler answers nothing: its program abends or just ends, or B has none and
            // refuses its attach.
            b_.removeStanza("TD", "CRSR");
            if (crsr_ != "none") b_.addStanza("TD", "\n" + kovatest::transactionStanza("CRSR", "RTPR"));
            envB_ = {{"RTPR_CRSR", crsr_}};
        }
        if (monitored_)
            for (kovatest::RegionRun *r : {&a_, &b_}) {
                std::ofstream(r->dir() + "/database/MD/MD.stanza", std::ios::trunc)
                    << kovatest::monitoringDefinition(
                           "MonitorStatus=yes\nTDQ=CMON\nExclude=\"\"\nInclude=\"\"\n");
                std::filesystem::create_directories(r->dir() + "/data");
            }
        envA_ = {{"KOVA_ROUTING_WAIT", routingWait_}};
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        connectTerminal();
    }
    void TearDown() override {
        terminal_.stop();
        TwoRegions::TearDown();
    }
    void connectTerminal() {
        terminal_.connect(a_, "T001");
        ASSERT_FALSE(HasFatalFailure());
        terminal_.signOn("CLERK", PASSWORD);
        ASSERT_FALSE(HasFatalFailure());
        e_ = &terminal_.emulator();
        // An unformatted screen from here on: what the user types is the whole input.
        ASSERT_TRUE(e_->type("", "Clear()"));
    }
    // Erases what the user may type, types text and ENTER: whether the screen then shows awaited.
    bool enter(const std::string &text, const std::string &awaited, std::chrono::milliseconds limit = 30s) {
        if (!e_->run("EraseInput()") || !e_->type(text)) return false;
        const std::string screen = e_->awaitScreen({awaited}, limit);
        if (screen.find(awaited) != std::string::npos) return true;
        ADD_FAILURE() << text << " -> " << awaited << "\n" << screen << "\n" << consoles();
        return false;
    }
    kovatest::GatewayTerminal terminal_;
    e2etest::Emulator *e_ = nullptr;
    std::string routingWait_ = "60"; // seconds the relay waits for B
    std::string crsr_;               // set: how B's remote scheduler fails ("abend", "end", "none")
    bool monitored_ = false;         // both regions write a monitoring record of every task
    bool signOff_ = true;            // B defines CSSF, the sign-off of a routing session
    // The count field (bytes sent by default) of the monitoring record of tran's task in region r, once the
    // record is written (-1 when none is within 30 s).
    static long bytesSent(const kovatest::RegionRun &r, const std::string &tran,
                          uint32_t field = CONV_BYTES_OUT) {
        long value = -1;
        kovatest::eventually(
            [&] {
                for (const infev::Record &rec :
                     infev::Records(kovatest::readFile(r.dir() + "/data/CMON.out")))
                    if (rec.Text(1).substr(0, 4) == tran && rec.Field(field) != nullptr)
                        value = long(rec.Field(field)->Word(0));
                return value >= 0;
            },
            30s);
        return value;
    }
    static constexpr uint32_t CONV_BYTES_IN = 209;
    // How many monitoring records of tran region r holds now.
    static size_t records(const kovatest::RegionRun &r, const std::string &tran) {
        size_t n = 0;
        for (const infev::Record &rec : infev::Records(kovatest::readFile(r.dir() + "/data/CMON.out")))
            n += rec.Text(1).substr(0, 4) == tran ? 1 : 0;
        return n;
    }
    static constexpr uint32_t CONV_BYTES_OUT = 210;
};

class RoutedTerminalShortWait : public RoutedTerminal {
  protected:
    RoutedTerminalShortWait() { routingWait_ = "2"; }
};

TEST_F(RoutedTerminal, APseudoConversationOfThreeScreensRunsInThePartner) {
    ASSERT_TRUE(enter("RTLO", "THAN FORTY CHARACTERS"));
    // RTM1 sends B's map: its title and labels from the map set, B's name and the terminal's id as B knows
    // it.
    ASSERT_TRUE(enter("RTM1", "B SCREEN 1: TYPE SOMETHING"));
    {
        const std::string screen = e_->screen();
        EXPECT_NE(screen.find("ROUTED SCREEN OF B"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Region:  " + luName(b_)), std::string::npos) << screen;
        EXPECT_NE(screen.find("Terminal: T001"), std::string::npos) << screen;
        EXPECT_NE(screen.find("ENTER answer   PF3 end"), std::string::npos) << screen;
    }
    // What the user types into the map's input field starts RTM2 at A, which is routed with the COMMAREA that
    // B's RETURN left and RECEIVEs the map in B.
    ASSERT_TRUE(enter("HELLO FROM A", "B SCREEN 2 GOT [HELLO FROM A] FROM THE MAP"));
    ASSERT_TRUE(enter("MORE", "B SCREEN 3 GOT [MORE] FROM THE MAP"));
    EXPECT_NE(e_->screen().find("Region:  " + luName(b_)), std::string::npos) << e_->screen();
    // PF3 ends it in B.
    ASSERT_TRUE(e_->type("", "PF(3)"));
    const std::string ended = e_->awaitScreen({"B ENDED THE CONVERSATION AFTER 3 SCREENS"}, 30s);
    ASSERT_NE(ended.find("B ENDED THE CONVERSATION AFTER 3 SCREENS"), std::string::npos)
        << ended << consoles();
    ASSERT_TRUE(noted(b_, "rt.ended"));
    // The terminal is A's again: a local transaction runs at once.
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
    // The user signs off at A.
    ASSERT_TRUE(enter("SGOF", "signed off"));
    // B installed the surrogate from the definition A shipped.
    EXPECT_TRUE(b_.messages().find("QMV028") == std::string::npos) << b_.messages();
    EXPECT_TRUE(a_.messages().find("QMV028") == std::string::npos) << a_.messages();
}

TEST_F(RoutedTerminal, AnAbendInThePartnerIsShownAtTheTerminal) {
    ASSERT_TRUE(enter("RTAB", "A28B"));
    EXPECT_TRUE(abended(b_, "RTAB", "RTAB")) << b_.messages();
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
    // A transaction of A's own system is not routed; the user is told.
    ASSERT_TRUE(enter("RTSF", kovatest::messageName(kova::msg::QMV028005E)));
    ASSERT_TRUE(enter("RT01 AGAIN", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 AGAIN]"));
}

TEST_F(RoutedTerminal, ThePartnerKilledWhileItsTaskWaitsForTheTerminalEndsTheRelay) {
    ASSERT_TRUE(enter("RTCV", "B WAITS FOR YOUR INPUT"));
    kill(b_.main_, SIGKILL);
    b_.exitCode();
    // B's servers and listener end once they see their main gone.
    ASSERT_TRUE(kovatest::eventually(
        [&] { return b_.running("kovaas").empty() && b_.running("kovaip").empty(); }, 60s))
        << b_.console();
    // The relay, waiting for the terminal, learns it with the input it cannot deliver.
    ASSERT_TRUE(enter("ANSWER", "abend code A28A", 90s));
    EXPECT_TRUE(abended(a_, "RTCV", "A28A")) << a_.messages();
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    // Routed as soon as B's listener listens: the first routing after B's restart owes B the remote delete
    // of T001, which B answers once it can serve it.
    ASSERT_TRUE(enter("RTCV", "B WAITS FOR YOUR INPUT", 90s));
    ASSERT_TRUE(enter("ANSWER", "B GOT"));
}

class MonitoredRoutedTerminal : public RoutedTerminal {
  protected:
    MonitoredRoutedTerminal() { monitored_ = true; }
};

// The relay's monitoring record counts the first message it sent to B (the attach with the terminal's input),
// and the routed task's record in B its screen and last message; A's local transaction sent nothing.
TEST_F(MonitoredRoutedTerminal, TheRelayAndTheRoutedTaskCountTheBytesTheySent) {
    ASSERT_TRUE(enter("RT01 HELLO", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0"));
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 1 SCREENS"));
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
    const std::string screen = "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0";
    const long relayed = bytesSent(a_, "RT01"), routed = bytesSent(b_, "RT01");
    EXPECT_GT(relayed, long(std::string("RT01 HELLO").size())) << consoles();
    EXPECT_LT(relayed, 200) << "the first message only";
    EXPECT_GT(routed, long(screen.size())) << consoles();
    EXPECT_EQ(bytesSent(a_, "RTLO"), 0);
}

// The second routing of a terminal sends the remote delete it owes B first: B's remote scheduler takes the
// request (24 bytes) and answers it (7 bytes), and the routed transaction runs.
TEST_F(MonitoredRoutedTerminal, ARemoteDeleteIsSentAndAnsweredBeforeTheNextRouting) {
    ASSERT_TRUE(enter("RT01 HELLO", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0"));
    ASSERT_TRUE(enter("MORE", "B SCREEN 2 OF RT02 AT T001 GOT [MORE] CALEN 10"));
    EXPECT_EQ(bytesSent(b_, "CRSR", CONV_BYTES_IN), 24) << consoles();
    EXPECT_EQ(bytesSent(b_, "CRSR"), 7);
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 2 SCREENS"));
    // One remote delete: the first routing reset B instead, the third owed none.
    ASSERT_GE(bytesSent(b_, "RT02"), 0);
    EXPECT_EQ(records(b_, "CRSR"), 1u);
    EXPECT_EQ(a_.messages().find("QMV028"), std::string::npos) << a_.messages();
    EXPECT_EQ(b_.messages().find("QMV032"), std::string::npos) << b_.messages();
}

// The remote delete that the second routing of a terminal owes its partner, unanswered: B's remote scheduler
// abends, or ends without a reply, or B refuses its attach. The user is told the transaction was not routed,
// CSMT says the partner ended (not an unexpected code with A28M), and the next routing owes the delete again.
class RemoteDeleteUnanswered : public RoutedTerminal, public ::testing::WithParamInterface<const char *> {
  protected:
    RemoteDeleteUnanswered() { crsr_ = GetParam(); }
};

TEST_P(RemoteDeleteUnanswered, TheUserIsToldAndThePartnerEndedIsSaid) {
    // The first routing since A started resets B instead.
    ASSERT_TRUE(enter("RT01 HELLO", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0"));
    ASSERT_TRUE(enter("MORE", kovatest::messageName(kova::msg::QMV028005E)));
    const std::string ended = kovatest::messageName(kova::msg::QMV028006E);
    ASSERT_TRUE(kovatest::eventually([&] { return a_.messages().find(ended) != std::string::npos; }, 30s))
        << a_.messages();
    EXPECT_EQ(a_.messages().find(kovatest::messageName(kova::msg::QMV028038E)), std::string::npos)
        << a_.messages();
    EXPECT_EQ(a_.messages().find("A28M"), std::string::npos) << a_.messages();
    // Still owed: the next routing tries the delete again.
    ASSERT_TRUE(enter("RT01 AGAIN", kovatest::messageName(kova::msg::QMV028005E)));
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
}

INSTANTIATE_TEST_SUITE_P(Remdel, RemoteDeleteUnanswered, ::testing::Values("abend", "end", "none"));

// A partner that keeps the turn and sends nothing: the relay gives up after its time and the terminal is
// free again.
TEST_F(RoutedTerminalShortWait, APartnerThatKeepsTheTurnAndSendsNothingEndsTheRelayInTime) {
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(enter("RTSL", "abend code A28A", 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 45s);
    EXPECT_TRUE(kovatest::eventually(
        [&] { return a_.messages().find(kovatest::messageName(kova::msg::QMV028060E)) != std::string::npos; },
        10s))
        << a_.messages();
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
}

// A routing session of CRTE: each transaction typed in it runs in B (CRTE attached there runs it at the
// surrogate), B's RETURN TRANSID names the next, and CANCEL signs the session off in B.
TEST_F(RoutedTerminal, TheTransactionsOfARoutingSessionRunInThePartner) {
    ASSERT_TRUE(enter("CRTE SYSID=RGB", kovatest::messageName(kova::msg::QMV031009I)));
    ASSERT_TRUE(enter("RT01 HELLO", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0"));
    ASSERT_TRUE(enter("MORE", "B SCREEN 2 OF RT02 AT T001 GOT [MORE] CALEN 10"));
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 2 SCREENS"));
    // The session goes on: the next input names the next transaction.
    ASSERT_TRUE(enter("RT01 AGAIN", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 AGAIN]"));
    // While B names the next transaction, the input is its, not CRTE's.
    ASSERT_TRUE(enter("CANCEL", "B SCREEN 2 OF RT02 AT T001 GOT [CANCEL] CALEN 10"));
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 2 SCREENS"));
    ASSERT_TRUE(enter("CANCEL", kovatest::messageName(kova::msg::QMV031004I)));
    ASSERT_TRUE(noted(b_, "cssf.input"));
    EXPECT_EQ(notes(b_)["cssf.input"], "CANCEL");
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
    // What CRTE says goes to the terminal; neither console nor CSMT says anything of the session or its
    // routings.
    for (const kovatest::RegionRun *r : {&a_, &b_})
        for (const char *component : {"QMV031", "QMV028"})
            EXPECT_EQ(r->messages().find(component), std::string::npos) << r->messages();
}

class RoutedTerminalWithoutSignOff : public RoutedTerminal {
  protected:
    RoutedTerminalWithoutSignOff() { signOff_ = false; }
};

// B defines no CSSF: CANCEL still ends the session in A, and the user is told the sign-off in B failed.
TEST_F(RoutedTerminalWithoutSignOff, TheCancelWordSaysTheSignOffFailed) {
    ASSERT_TRUE(enter("CRTE SYSID=RGB", kovatest::messageName(kova::msg::QMV031009I)));
    ASSERT_TRUE(enter("RT01 HELLO", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0"));
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 1 SCREENS"));
    ASSERT_TRUE(enter("CANCEL", kovatest::messageName(kova::msg::QMV031021W)));
    // The screen's rows are whole: joined, they hold the message as one text.
    std::string screen = e_->screen();
    std::erase(screen, '\n');
    EXPECT_NE(screen.find("with system RGB has ended, but its sign-off CSSF failed there"), std::string::npos)
        << e_->screen();
    EXPECT_EQ(screen.find(kovatest::messageName(kova::msg::QMV031004I)), std::string::npos);
    // The session is over: the next input is A's own.
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
}

} // namespace
