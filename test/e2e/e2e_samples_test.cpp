// The samples of doc/first-program.md in a real region on the relational backend, the way make demo runs
// them: a payment through kovarpcc that changes two accounts, writes a temporary-storage and a
// transient-data queue and STARTs its report two seconds on; an application server killed inside a unit of
// work, whose change the table does not show; a normal stop, and an auto start that reads the committed
// balances through the region.
#include "test/e2e/e2e_region.h"

#include "kon/co/conco.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

namespace e2e_samples_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

class Samples : public e2etest::SampleRegion {};

TEST_F(Samples, APaymentReportAKilledUnitOfWorkAndAnAutoStartShowWhatTheGuideSays) {
    addSamples();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(balances(), "ACCT0001=1000,ACCT0002=1000,ACCT0003=500");
    startOnTables({"StartType=cold"});
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(messages().find("QMV021004E"), std::string::npos) << "ACCOUNTS, defined open, opened at start";

    kovatest::RpccOutput o = rpcc({"run", "PAYS"});
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(kovatest::rpccField(o, "result"), "0") << o.text;
    const std::string moved = "moved 25 from ACCT0001 (now 975) to ACCT0002 (now 1025)";
    ASSERT_TRUE(consoleLine({"RPRT: PAYLOG had"})) << console();
    EXPECT_EQ(csmt("PAYS:"),
              "PAYS: moved 25 from ACCT0001 to ACCT0002; RPRT starts in 2 s (START answered 0)\n");
    EXPECT_EQ(csmt("RPRT:"),
              "RPRT: PAYLOG item 1: " + moved + "\nRPRT: PAYLOG had 1 item(s); DELETEQ TS answered 0\n");
    EXPECT_EQ(balances(), "ACCT0001=975,ACCT0002=1025,ACCT0003=500");
    EXPECT_EQ(kovatest::readFile(dir() + "/data/audit.out"), moved + "\r\n");

    // HOLD's server dies between its REWRITE and its syncpoint.
    EXPECT_EQ(kovatest::rpccField(rpcc({"schedule", "HOLD", "", "", "async"}), "result"), "0");
    ASSERT_TRUE(consoleLine({"HOLD: server", "REWRITE answered 0"})) << console();
    const std::string line = csmt("HOLD: server");
    const pid_t server = std::stoi(line.substr(std::string("HOLD: server ").size()));
    ASSERT_GT(server, 1);
    EXPECT_EQ(balances(), "ACCT0001=975,ACCT0002=1025,ACCT0003=500") << "uncommitted";
    ASSERT_EQ(kill(server, SIGKILL), 0);
    EXPECT_TRUE(consoleLine({messageName(0x0380F041u), "HOLD"})) << console();
    EXPECT_TRUE(consoleLine({messageName(0x02849165u)})) << console();
    EXPECT_EQ(balances(), "ACCT0001=975,ACCT0002=1025,ACCT0003=500");
    EXPECT_EQ(csmt("HOLD: DELAY"), "") << "HOLD never came back from its wait";

    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256) << console();
    const size_t before = console().size();
    startOnTables({});
    ASSERT_TRUE(running()) << console().substr(before);
    EXPECT_NE(console().find(messageName(0x028611D8u), before), std::string::npos) << "an auto start";
    EXPECT_EQ(kovatest::rpccField(rpcc({"run", "BALS"}), "result"), "0");
    ASSERT_TRUE(consoleLine({"BALS: ACCT0003"})) << console().substr(before);
    EXPECT_EQ(csmt("BALS:"), "BALS: ACCT0001 Ada Lovelace     975\nBALS: ACCT0002 Alan Turing      1025\n"
                             "BALS: ACCT0003 Grace Hopper     500\n");
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(before);
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
    EXPECT_EQ(e2etest::outside("SELECT count(*) FROM pg_prepared_xacts WHERE gid LIKE 'kova:" +
                               region_.regionName() + ":%'"),
              "0");
}

} // namespace e2e_samples_test
