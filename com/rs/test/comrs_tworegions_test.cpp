// The remote scheduler between two real regions over TCP/IP: a START in B for terminal T001, which A owns
// (an s3270 emulator at A's TN3270 gateway, installed as T001), is shipped by B's CRSR and runs at A on that
// terminal; a START made while A is down is held in B and arrives once after A's restart.
#include "test/support/gatewayterminal.h"
#include "test/support/kovatest.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

class RemoteScheduler : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(std::string(KOVA_COMRS_PROGRAMS) + "/RSPR.so");
        for (const char *tran : {"RSST", "RSSU", "RT03"})
            b_.addStanza("TD", "\n" + kovatest::transactionStanza(tran, "RSPR"));
        // B holds A's terminal as a terminal of the partner's.
        std::string t001 = kovatest::replaced(kovatest::templateStanza("WD", "DSP1"), "DSP1:", "T001:");
        t001 = kovatest::replaced(t001, "RemoteSysId=\"\"", "RemoteSysId=\"RGA\"");
        b_.addStanza("WD", "\n" + kovatest::replaced(t001, "NetName=\"KOVADSP1\"", "NetName=\"KOVAT001\""));
        // T002 is A's too for B, but A defines no such terminal.
        const std::string t002 = kovatest::replaced(t001, "T001:", "T002:");
        b_.addStanza("WD", "\n" + kovatest::replaced(t002, "NetName=\"KOVADSP1\"", "NetName=\"KOVAT002\""));
        // A's RT03 serves any partner: a dynamic transaction that the routing exit keeps here.
        std::filesystem::copy_file(KOVA_UEX_LIBRARY, a_.dir() + "/bin/KOVAUEX.so",
                                   std::filesystem::copy_options::overwrite_existing);
        a_.addStanza("PD", "\n" + kovatest::programStanza("UEXDTR", "KOVAUEX", 25));
        a_.addStanza("TD", "\n" + kovatest::transactionStanza("RT03", "RSPR", true));
        a_.removeStanza("TD", "CHAT");
        a_.addStanza("TD", "\n" + kovatest::transactionStanza("CHAT", "RSPR"));
        extraB_ = {"ISCDelayMinutes=1"};
        startBoth();
    }
    void TearDown() override {
        terminal_.stop();
        TwoRegions::TearDown();
    }
    // A's gateway and an emulator connected to it, whose terminal A installs as T001. The emulator types
    // nothing while it waits for the start, so the gateway keeps its terminal without a first input.
    void connectTerminal() { terminal_.connect(a_, "T001", {"-f", "0"}); }
    // How often RT03 ran in A.
    size_t rt03Runs() const {
        const std::string text = kovatest::readFile(notesFile(a_));
        size_t n = 0;
        for (size_t at = text.find("rt03.ran="); at != std::string::npos; at = text.find("rt03.ran=", at + 1))
            ++n;
        return n;
    }
    kovatest::GatewayTerminal terminal_;
};

TEST_F(RemoteScheduler, AStartForTheTerminalOfThePartnerIsShippedAndRunsThere) {
    connectTerminal();
    ASSERT_FALSE(HasFatalFailure());
    const kovatest::Ran run = rpcc(b_, {"run", "RSST"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    ASSERT_TRUE(noted(b_, "rsst.resp"));
    EXPECT_EQ(notes(b_)["rsst.resp"], "0");
    const std::string screen = terminal_.emulator().awaitScreen({"RT03 RAN AT T001 FOR THE PARTNER"}, 60s);
    EXPECT_NE(screen.find("RT03 RAN AT T001 FOR THE PARTNER"), std::string::npos) << screen << consoles();
    EXPECT_EQ(rt03Runs(), 1u);
    EXPECT_EQ(b_.messages().find("QMV032"), std::string::npos) << b_.messages();
    EXPECT_EQ(a_.messages().find("QMV032"), std::string::npos) << a_.messages();
}

// A refuses a start for a terminal it does not define: B says so once and drops the start, which the next
// run of B's scheduler (shipping a start for T001) does not send again.
TEST_F(RemoteScheduler, AStartForATerminalThePartnerDoesNotDefineIsDroppedWithAMessage) {
    connectTerminal();
    ASSERT_FALSE(HasFatalFailure());
    const kovatest::Ran refused = rpcc(b_, {"run", "RSSU"});
    ASSERT_EQ(refused.exit, 0) << refused.out << refused.err;
    const std::string noTerminal = kovatest::messageName(kova::msg::QMV032007E);
    ASSERT_TRUE(
        kovatest::eventually([&] { return b_.messages().find(noTerminal) != std::string::npos; }, 90s))
        << consoles();
    const std::string said = b_.messages().substr(b_.messages().find(noTerminal));
    EXPECT_NE(said.substr(0, said.find('\n')).find("T002"), std::string::npos) << said;
    const kovatest::Ran run = rpcc(b_, {"run", "RSST"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const std::string screen = terminal_.emulator().awaitScreen({"RT03 RAN AT T001 FOR THE PARTNER"}, 60s);
    EXPECT_NE(screen.find("RT03 RAN AT T001 FOR THE PARTNER"), std::string::npos) << screen << consoles();
    EXPECT_EQ(kovatest::occurrences(b_.messages(), noTerminal), 1u) << b_.messages();
    EXPECT_EQ(rt03Runs(), 1u);
}

// About a minute and a half, which no wait for a condition can shorten: B's CRSR finds A gone only after the
// listener's connects are refused five times (waits of 1, 2, 4, 8 and 16 s), and its successor starts whole
// minutes later (ISCDelayMinutes, 1 the least); while that START waits, nothing else schedules a CRSR for A.
TEST_F(RemoteScheduler, AStartMadeWhileThePartnerIsDownArrivesOnceAfterItsRestart) {
    kill(a_.main_, SIGHUP);
    ASSERT_EQ(a_.exitCode(), 666 % 256) << consoles();
    const kovatest::Ran run = rpcc(b_, {"run", "RSST"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    ASSERT_TRUE(noted(b_, "rsst.resp"));
    EXPECT_EQ(notes(b_)["rsst.resp"], "0");
    // B cannot reach A: said once, and the start stays held.
    const std::string unreachable = kovatest::messageName(kova::msg::QMV032027I);
    ASSERT_TRUE(
        kovatest::eventually([&] { return b_.console().find(unreachable) != std::string::npos; }, 90s))
        << consoles();
    restart(a_);
    ASSERT_FALSE(HasFatalFailure());
    connectTerminal();
    ASSERT_FALSE(HasFatalFailure());
    // The successor CRSR, a minute after the failed one, finds A again and ships the start.
    const std::string screen = terminal_.emulator().awaitScreen({"RT03 RAN AT T001 FOR THE PARTNER"}, 180s);
    EXPECT_NE(screen.find("RT03 RAN AT T001 FOR THE PARTNER"), std::string::npos) << screen << consoles();
    EXPECT_TRUE(kovatest::eventually(
        [&] { return b_.console().find(kovatest::messageName(kova::msg::QMV032028I)) != std::string::npos; },
        30s))
        << consoles();
    EXPECT_EQ(kovatest::occurrences(b_.console(), unreachable), 1u) << b_.console();
    EXPECT_EQ(b_.messages().find(kovatest::messageName(kova::msg::QMV032007E)), std::string::npos)
        << b_.messages();
    EXPECT_EQ(rt03Runs(), 1u);
}

} // namespace
