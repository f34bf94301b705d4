// CRTE at an s3270 emulator signed on at region A's TN3270 gateway, with region B reached over A's
// connection RGB: the command's errors, a session opened and ended with the cancel word, and a session's
// transaction relayed to B, which refuses a terminal it cannot install (the session's transactions that
// run in B are in com/tr's two-region test).
#include "test/e2e/e2e_gateway.h"
#include "test/support/gateway.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include "sup/pr/suppr_pwhash.h"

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
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword(PASSWORD, hash), 0u);
        a_.addStanza("UD", "\n" + kovatest::userStanza("CLERK", hash));
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        const int port = gateway_.start(
            a_.stage_, a_.region_.regionName(), a_.region_.dataPath() + "/kova_tmp/epmap",
            [this] { return a_.console(); }, {}, {"KOVA_REGISTRY=" + a_.region_.registryFile()});
        ASSERT_GT(port, 0) << a_.console();
        e_ = std::make_unique<e2etest::Emulator>();
        ASSERT_TRUE(e_->connect(port)) << "s3270 is missing: scripts/install-deps.sh installs it";
        ASSERT_TRUE(e_->type("", "Clear()") && e_->type("SGON"));
        ASSERT_NE(e_->awaitScreen({"Type your user id and password."}).find("Type your user id"),
                  std::string::npos);
        ASSERT_TRUE(e_->type("CLERK", "Tab()") && e_->type(PASSWORD));
        ASSERT_NE(e_->awaitScreen({"signed on as CLERK"}).find("signed on as CLERK"), std::string::npos)
            << e_->screen();
    }
    void TearDown() override {
        e_.reset();
        gateway_.stop(SIGTERM);
        TwoRegions::TearDown();
    }
    // Clears the screen, types text and ENTER: whether the screen then shows awaited.
    bool enter(const std::string &text, const std::string &awaited) {
        const std::string screen = e_->enter(text, awaited);
        if (screen.find(awaited) != std::string::npos) return true;
        ADD_FAILURE() << text << " -> " << awaited << "\n" << screen << "\n" << a_.messages();
        return false;
    }
    kovatest::Gateway gateway_;
    std::unique_ptr<e2etest::Emulator> e_;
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
    ASSERT_TRUE(e_->type("", "Clear()"));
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
