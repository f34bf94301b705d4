// CRTE at an s3270 emulator signed on at region A's TN3270 gateway, with region B reached over A's
// connection RGB: the command's errors, a session opened and ended with the cancel word, and a session's
// transaction relayed to B, which refuses a terminal it cannot install (the session's transactions that
// run in B are in com/tr's two-region test).
#include "test/support/gatewayterminal.h"
#include "test/support/tworegions.h"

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
    kovatest::GatewayTerminal terminal_;
};

TEST_F(RoutingSession, OpensOnTheCommandEndsWithTheCancelWordAndRefusesBadCommands) {
    const std::string syntax = "The CRTE command is not valid";
    for (const char *bad : {"CRTE SYSID(RGB) X", "CRTE", "CRTE SYSID=ABCDE", "CRTE SYSID="})
        ASSERT_TRUE(enter(bad, syntax)) << bad;
    ASSERT_TRUE(enter("CRTE SYSID=ZZZ9", "No connection is defined under the system id ZZZ9"));
    // The id is a connection key: written in lower case, it names RGB.
    ASSERT_TRUE(enter("CRTE SYSID = rgb", "The routing session with system RGB has started"));
    ASSERT_TRUE(enter("CANCEL", "The routing session with system RGB has ended"));
    // The session is over: the next input is a transaction of A again.
    ASSERT_TRUE(enter("CRTE SYSID(RGB)", "The routing session with system RGB has started"));
    // CLEAR in a session routes nothing and keeps the session.
    ASSERT_TRUE(terminal_.emulator().type("", "Clear()"));
    ASSERT_TRUE(enter("CANCEL", "The routing session with system RGB has ended"));
}

// A session's transaction is relayed to the partner, which cannot install a surrogate of a terminal that may
// not be shipped (the template's): the user is told of the partner's error, and the session stays open.
TEST_F(RoutingSession, ATransactionForATerminalThatMayNotBeShippedFailsInThePartner) {
    ASSERT_TRUE(enter("CRTE SYSID=RGB", "The routing session with system RGB has started"));
    ASSERT_TRUE(enter("RT01 HELLO", "QMV031016W"));
    ASSERT_TRUE(enter("CANCEL", "has ended"));
}

} // namespace
