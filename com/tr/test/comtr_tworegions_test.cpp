// Transaction routing between two real regions over TCP/IP: an s3270 emulator at region A's TN3270
// gateway (installed as T001) runs transactions that A defines as B's. A relays each to B, B installs a
// surrogate of T001 from the definition A ships and runs the program there, and its screens come back to
// the emulator: a pseudo-conversation of three screens, an abend in B, B killed while its routed task waits
// for the terminal, a B that keeps the turn past the relay's time, and the transactions of a CRTE session.
#include "test/support/gatewayterminal.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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
        for (const char *tran : {"RT01", "RT02", "RTAB", "RTCV", "RTSL"}) {
            b_.addStanza("TD", "\n" + kovatest::transactionStanza(tran, "RTPR"));
            a_.addStanza("TD", "\n" + remote(tran, "RGB"));
        }
        // The sign-off a routing session ends with, as B runs it.
        b_.addStanza("TD", "\n" + kovatest::transactionStanza("CSSF", "RTPR"));
        // A transaction whose remote system is A itself is not routed.
        a_.addStanza("TD", "\n" + remote("RTSF", "RGA"));
        a_.addStanza("TD", "\n" + kovatest::transactionStanza("RTLO", "RTPR"));
        a_.removeStanza("TD", "CHAT");
        a_.addStanza("TD", "\n" + kovatest::transactionStanza("CHAT", "RTPR"));
        // A's terminals may be shipped to the regions their transactions are routed to.
        const std::string wd = a_.dir() + "/database/WD/WD.stanza";
        std::string text = kovatest::readFile(wd);
        for (size_t at = text.find("IsShippable=no"); at != std::string::npos;
             at = text.find("IsShippable=no", at))
            text.replace(at, 14, "IsShippable=yes");
        std::ofstream(wd, std::ios::trunc) << text;
        a_.addStanza("UD", "\n" + kovatest::signOnUserStanza("CLERK", PASSWORD));
        envA_ = {{"KOVA_ROUTING_WAIT", routingWait_}};
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        connectTerminal();
    }
    void TearDown() override {
        terminal_.stop();
        TwoRegions::TearDown();
    }
    static std::string remote(const std::string &tran, const std::string &sysId) {
        std::string s = kovatest::transactionStanza(tran, "");
        return kovatest::replaced(s, "RemoteSysId=\"\"", "RemoteSysId=\"" + sysId + "\"");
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
};

class RoutedTerminalShortWait : public RoutedTerminal {
  protected:
    RoutedTerminalShortWait() { routingWait_ = "2"; }
};

TEST_F(RoutedTerminal, APseudoConversationOfThreeScreensRunsInThePartner) {
    ASSERT_TRUE(enter("RTLO", "THAN FORTY CHARACTERS"));
    ASSERT_TRUE(enter("RT01 HELLO", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0"));
    // The next input starts RT02 at A, which is routed with the COMMAREA that B's RETURN left.
    ASSERT_TRUE(enter("MORE", "B SCREEN 2 OF RT02 AT T001 GOT"));
    EXPECT_NE(e_->screen().find("CALEN 10"), std::string::npos) << e_->screen();
    ASSERT_TRUE(enter("MORE", "B SCREEN 3 OF RT02 AT T001 GOT"));
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 3 SCREENS"));
    ASSERT_TRUE(noted(b_, "rt.ended"));
    // The terminal is A's again: a local transaction runs at once.
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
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
    // The first routing after B's restart owes B the remote delete of T001, which a B that is still
    // starting may refuse: the user is told (QMV028005E) and tries again.
    bool routed = false;
    for (int tries = 0; tries < 5 && !routed; ++tries) {
        ASSERT_TRUE(e_->run("EraseInput()") && e_->type("RTCV"));
        const std::string screen =
            e_->awaitScreen({"B WAITS FOR YOUR INPUT"}, tries == 4 ? 60s : std::chrono::milliseconds(5000));
        routed = screen.find("B WAITS FOR YOUR INPUT") != std::string::npos;
        if (!routed) {
            ASSERT_NE(screen.find(kovatest::messageName(kova::msg::QMV028005E)), std::string::npos) << screen;
        }
    }
    ASSERT_TRUE(routed) << consoles();
    ASSERT_TRUE(enter("ANSWER", "B GOT"));
}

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
    ASSERT_TRUE(enter("CRTE SYSID=RGB", "The routing session with system RGB has started"));
    ASSERT_TRUE(enter("RT01 HELLO", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 HELLO] CALEN 0"));
    ASSERT_TRUE(enter("MORE", "B SCREEN 2 OF RT02 AT T001 GOT [MORE] CALEN 10"));
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 2 SCREENS"));
    // The session goes on: the next input names the next transaction.
    ASSERT_TRUE(enter("RT01 AGAIN", "B SCREEN 1 OF RT01 AT T001 GOT [RT01 AGAIN]"));
    // While B names the next transaction, the input is its, not CRTE's.
    ASSERT_TRUE(enter("CANCEL", "B SCREEN 2 OF RT02 AT T001 GOT [CANCEL] CALEN 10"));
    ASSERT_TRUE(enter("END", "B ENDED THE CONVERSATION AFTER 2 SCREENS"));
    ASSERT_TRUE(enter("CANCEL", "The routing session with system RGB has ended"));
    ASSERT_TRUE(noted(b_, "cssf.input"));
    EXPECT_EQ(notes(b_)["cssf.input"], "CANCEL");
    ASSERT_TRUE(enter("RTLO", "RTLO RAN LOCALLY IN A"));
}

} // namespace
