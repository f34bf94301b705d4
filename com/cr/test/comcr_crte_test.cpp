// CRTE at an s3270 emulator signed on at region A's TN3270 gateway, with region B reached over A's
// connection RGB: the command's errors, a session opened and ended with the cancel word, a session's
// transaction relayed to B, which refuses a terminal it cannot install (the session's transactions that
// run in B are in com/tr's two-region test), and CRTE started without a terminal. What CRTE tells the user
// goes to the terminal only: neither region's console or CSMT says anything of a session.
#include "test/support/gatewayterminal.h"
#include "test/support/tworegions.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr const char *PASSWORD = "clerk1";

class RoutingSession : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        if (HasFatalFailure()) return;
        a_.addStanza("UD", "\n" + kovatest::signOnUserStanza("CLERK", PASSWORD));
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        terminal_.connect(a_);
        ASSERT_FALSE(HasFatalFailure());
        terminal_.signOn("CLERK", PASSWORD);
    }
    void TearDown() override {
        terminal_.stop();
        TwoRegions::TearDown();
    }
    // Clears the screen, types text and ENTER: whether the screen then shows awaited.
    bool enter(const std::string &text, const std::string &awaited) {
        const std::string screen = terminal_.emulator().enter(text, awaited);
        if (screen.find(awaited) != std::string::npos) return true;
        ADD_FAILURE() << text << " -> " << awaited << "\n" << screen << "\n" << a_.messages();
        return false;
    }
    // Whether neither region's messages hold a line of CRTE's (component 31).
    ::testing::AssertionResult consolesSayNothingOfCRTE() const {
        for (const kovatest::RegionRun *r : {&a_, &b_})
            if (r->messages().find("QMV031") != std::string::npos)
                return ::testing::AssertionFailure() << r->messages();
        return ::testing::AssertionSuccess();
    }
    kovatest::GatewayTerminal terminal_;
};

using kovatest::messageName;

TEST_F(RoutingSession, OpensOnTheCommandEndsWithTheCancelWordAndRefusesBadCommands) {
    const std::string syntax = messageName(kova::msg::QMV031005E);
    for (const char *bad : {"CRTE SYSID(RGB) X", "CRTE", "CRTE SYSID=ABCDE", "CRTE SYSID="})
        ASSERT_TRUE(enter(bad, syntax)) << bad;
    ASSERT_TRUE(enter("CRTE SYSID=ZZZ9", messageName(kova::msg::QMV031007E)));
    EXPECT_NE(terminal_.emulator().screen().find("No connection is defined under the system id ZZZ9"),
              std::string::npos)
        << terminal_.emulator().screen();
    // The id is a connection key: written in lower case, it names RGB.
    ASSERT_TRUE(enter("CRTE SYSID = rgb", messageName(kova::msg::QMV031009I)));
    EXPECT_NE(terminal_.emulator().screen().find("The routing session with system RGB has started"),
              std::string::npos)
        << terminal_.emulator().screen();
    ASSERT_TRUE(enter("CANCEL", messageName(kova::msg::QMV031004I)));
    EXPECT_NE(terminal_.emulator().screen().find("The routing session with system RGB has ended"),
              std::string::npos)
        << terminal_.emulator().screen();
    // The session is over: the next input is a transaction of A again.
    ASSERT_TRUE(enter("CRTE SYSID(RGB)", "The routing session with system RGB has started"));
    // CLEAR in a session routes nothing and keeps the session.
    ASSERT_TRUE(terminal_.emulator().type("", "Clear()"));
    ASSERT_TRUE(enter("CANCEL", "The routing session with system RGB has ended"));
    EXPECT_TRUE(consolesSayNothingOfCRTE());
}

// A session's transaction is relayed to the partner, which cannot install a surrogate of a terminal that may
// not be shipped (the template's): the user is told of the partner's error, and the session stays open.
TEST_F(RoutingSession, ATransactionForATerminalThatMayNotBeShippedFailsInThePartner) {
    ASSERT_TRUE(enter("CRTE SYSID=RGB", messageName(kova::msg::QMV031009I)));
    ASSERT_TRUE(enter("RT01 HELLO", messageName(kova::msg::QMV031016W)));
    ASSERT_TRUE(enter("CANCEL", messageName(kova::msg::QMV031004I)));
    // The partner's refusal is B's to say; CRTE says nothing on either console.
    EXPECT_TRUE(consolesSayNothingOfCRTE());
}

// CRTE run without a terminal says so on CSMT and abends A31A.
TEST_F(RoutingSession, WithoutATerminalItSaysSoOnCSMTAndAbends) {
    const kovatest::Ran run = rpcc(a_, {"run", "CRTE"});
    EXPECT_NE(run.out.find("abend=A31A"), std::string::npos) << run.out << run.err;
    const std::string noTerminal = messageName(kova::msg::QMV031001E);
    ASSERT_TRUE(
        kovatest::eventually([&] { return a_.messages().find(noTerminal) != std::string::npos; }, 30s))
        << a_.messages();
    const std::string said = a_.messages();
    ASSERT_NE(said.find(noTerminal), std::string::npos) << said;
    EXPECT_EQ(said.find(noTerminal), said.rfind(noTerminal)) << "once: " << said;
    EXPECT_EQ(a_.console().find(noTerminal), std::string::npos) << "CSMT only: " << a_.console();
    // The terminal's own session still opens.
    ASSERT_TRUE(enter("CRTE SYSID=RGB", messageName(kova::msg::QMV031009I)));
    ASSERT_TRUE(enter("CANCEL", messageName(kova::msg::QMV031004I)));
}

} // namespace
