// Stage I, two sample regions over TCP/IP on the loopback network as the demo and doc/intersystem.md define
// them, a table of rows that each start the pair afresh. A shipped LINK: A's sample ASKB LINKs RBALANCE,
// defined remote on RGB, so that B's mirror runs BALANCE over B's own ACCOUNTS; the COMMAREA comes back with
// the account; ASKB's READ of RACCOUNT, defined remote too, reads B's ACCOUNTS by function shipping; and
// BALANCE's abend for an account B does not hold comes back and abends ASKB with its transaction dump, which
// stage K's kovadump lists whole. A shipped READ UPDATE + REWRITE of RACCOUNT, part of A's unit of work: B's
// record changes with A's SYNCPOINT only. A START NOCHECK while B is stopped: queued in A, shipped once B is
// back. Over the executives: a conversation between the samples DTPF and DTPB, and XFER's unit of work over
// both regions, committed, and backed out in both after a kill.
#include "test/e2e/e2e_region.h"
#include "test/support/kovatest.h"
#include "test/e2e/e2e_tools.h"

#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e_two_regions_test {

using namespace std::chrono_literals;

class TwoSampleRegions;
// A row of the stage: its name and its body.
struct StageRow {
    const char *name;
    void (TwoSampleRegions::*run)();
};
void PrintTo(const StageRow &row, std::ostream *out) {
    *out << row.name;
}

class TwoSampleRegions : public kovatest::TwoRegions, public ::testing::WithParamInterface<StageRow> {
  public:
    void shippedLinkReadAndRemoteAbend();
    void shippedRewriteCommittedWithTheRequestersSyncpoint();
    void startNoCheckToAStoppedPartner();
    void conversationAndUnitOfWorkOverTheExecutives();

  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        if (HasFatalFailure()) return;
        for (kovatest::RegionRun *r : {&a_, &b_}) {
            e2etest::addPairSamples(*r, table(*r));
            ASSERT_FALSE(HasFatalFailure());
        }
        std::string remote = kovatest::programStanza("RBALANCE", "BALANCE");
        remote = kovatest::replaced(remote, "RemoteSysId=\"\"", "RemoteSysId=\"RGB\"");
        a_.addStanza("PD", kovatest::replaced(remote, "RemoteName=\"\"", "RemoteName=\"BALANCE\""));
        // RACCOUNT: the samples' ACCOUNTS of B, by the samples' own definition made remote; WACCOUNT the
        // same over the executives' connection, for XFER.
        const std::string fds = kovatest::readFile(a_.stage_ + "/samples/stanzas/FD.stanza");
        const size_t at = fds.find("ACCOUNTS:\n");
        ASSERT_NE(at, std::string::npos);
        for (const auto &[key, sysid] : {std::pair{"RACCOUNT:", "RGB"}, std::pair{"WACCOUNT:", "WXB"}}) {
            std::string file = fds.substr(at, fds.find("\n\n", at) + 2 - at);
            for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"ACCOUNTS:", key},
                     {"RemoteSysId=\"\"", std::string("RemoteSysId=\"") + sysid + "\""},
                     {"RemoteName=\"\"", "RemoteName=\"ACCOUNTS\""},
                     {"OpenStatus=open", "OpenStatus=closed"},
                     {"BaseName=\"@TABLE@\"", "BaseName=\"\""},
                     {"IndexName=\"@TABLE@X\"", "IndexName=\"\""},
                     {"KeyLen=0", "KeyLen=8"},
                     {"RecordSize=0", "RecordSize=34"}})
                file = kovatest::replaced(file, from, to);
            a_.addStanza("FD", file);
        }
        e2etest::monitorAll(a_.dir());
    }
    void TearDown() override {
        TwoRegions::TearDown();
        for (kovatest::RegionRun *r : {&a_, &b_})
            e2etest::outside("DROP TABLE IF EXISTS kova." + table(*r));
    }
    std::string table(const kovatest::RegionRun &r) const {
        return std::string(&r == &a_ ? "E2EIA" : "E2EIB") + std::to_string(getpid());
    }
    static std::string csmt(const kovatest::RegionRun &r) {
        return kovatest::readFile(r.dir() + "/data/CSMT.out");
    }
    // The test program SHPI into A, with its transactions.
    void addStageProgram() {
        std::filesystem::copy_file(std::string(KOVA_E2E_PROGRAMS) + "/SHPI.so", a_.dir() + "/bin/SHPI.so");
        a_.addStanza("PD", kovatest::programStanza("SHPI"));
        for (const char *tran : {"SHSP", "SHRB", "SHAB", "SHST"})
            a_.addStanza("TD", kovatest::transactionStanza(tran, "SHPI"));
    }
    // An account's balance in r's table (B's ACCT0001 by default), as another session sees it.
    std::string balanceInB() const { return balanceOf(b_, "ACCT0001"); }
    std::string balanceOf(const kovatest::RegionRun &r, const std::string &account) const {
        return e2etest::outside("SELECT convert_from(balance, 'UTF8') FROM kova." + table(r) +
                                " WHERE acctno = convert_to('" + account + "', 'UTF8')");
    }
};

void TwoSampleRegions::shippedLinkReadAndRemoteAbend() {
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    const kovatest::Ran o = rpcc(a_, {"run", "ASKB"});
    EXPECT_EQ(o.exit, 4) << "ASKB abends: " << o.out << o.err << consoles();
    EXPECT_NE(o.out.find("abend=BALN"), std::string::npos) << o.out;
    EXPECT_NE(csmt(a_).find("ASKB: the partner holds ACCT0002 for Alan Turing with 1000"), std::string::npos)
        << csmt(a_) << consoles();
    EXPECT_NE(csmt(a_).find("ASKB: READ of RACCOUNT found ACCT0003 for Grace Hopper with 500"),
              std::string::npos)
        << "a READ shipped to B: " << csmt(a_) << consoles();
    EXPECT_EQ(csmt(a_).find("ASKB: LINK"), std::string::npos) << "no LINK failed: " << csmt(a_);
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            const std::string m = a_.messages();
            return m.find(kovatest::messageName(0x0380F041u)) != std::string::npos &&
                   m.find("BALN") != std::string::npos;
        },
        60s))
        << consoles();

    // Stage K: the transaction dump of ASKB's abend, listed whole by kovadump.
    const std::string dump = a_.dir() + "/dumps/dir1/BALN0001.dmp01";
    ASSERT_TRUE(kovatest::eventually(
        [&] { return a_.messages().find(kovatest::messageName(0x0D00501Cu)) != std::string::npos; }, 60s))
        << consoles();
    const kovatest::Ran summary = e2etest::runTool(a_.stage_, "kovadump", {"--summary", dump});
    EXPECT_EQ(summary.exit, 0) << summary.err;
    for (const char *line :
         {"abend        BALN\n", "program      ASKB\n", "transaction  ASKB\n", "last command LINK"})
        EXPECT_NE(summary.out.find(line), std::string::npos) << line << "\n" << summary.out;
    EXPECT_LE(std::count(summary.out.begin(), summary.out.end(), '\n'), 10) << summary.out;
    const kovatest::Ran whole = e2etest::runTool(a_.stage_, "kovadump", {dump});
    EXPECT_EQ(whole.exit, 0) << whole.err;
    EXPECT_NE(whole.out.find("ASKB"), std::string::npos) << "the dump is of ASKB's task";
    for (const char *record : {"comsn task start", "comsn area", "comsn task end", "terbm screen mapping"})
        EXPECT_NE(whole.out.find(record), std::string::npos) << record;
    EXPECT_EQ(whole.out.find("unknown"), std::string::npos) << "every record has its name:\n" << whole.out;
}

// READ UPDATE + REWRITE of B's record through RACCOUNT, ended three ways in turn. A rollback or an abend
// leaves B's record as it was and holds nothing there: the next READ UPDATE sees the old balance.
void TwoSampleRegions::shippedRewriteCommittedWithTheRequestersSyncpoint() {
    addStageProgram();
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(balanceInB(), "0000001000");
    struct End {
        const char *tran;
        int exit;
        const char *line;
        const char *balance;
    };
    for (const End &e :
         {End{"SHRB", 0, "SHPI: SHRB READ UPDATE 0 saw 1000, REWRITE 0, end 0", "0000001000"},
          End{"SHAB", 4, "SHPI: SHAB READ UPDATE 0 saw 1000, REWRITE 0, end 9999", "0000001000"},
          End{"SHSP", 0, "SHPI: SHSP READ UPDATE 0 saw 1000, REWRITE 0, end 0", "0000001001"}}) {
        SCOPED_TRACE(e.tran);
        const kovatest::Ran o = rpcc(a_, {"run", e.tran});
        EXPECT_EQ(o.exit, e.exit) << o.out << o.err << consoles();
        EXPECT_NE(csmt(a_).find(e.line), std::string::npos) << csmt(a_) << consoles();
        EXPECT_EQ(balanceInB(), e.balance) << consoles();
    }
    EXPECT_TRUE(abended(a_, "SHAB", "SHAB")) << consoles();
}

// With B stopped, A's START NOCHECK of RHLO (B's HELO) is kept in A's local queue; once B runs again CATS
// ships it and HELO runs in B, once.
void TwoSampleRegions::startNoCheckToAStoppedPartner() {
    addStageProgram();
    std::string rhlo = kovatest::transactionStanza("RHLO", "HELLO");
    for (const auto &[from, to] :
         std::vector<std::pair<std::string, std::string>>{{"RemoteSysId=\"\"", "RemoteSysId=\"RGB\""},
                                                          {"RemoteName=\"\"", "RemoteName=\"HELO\""},
                                                          {"LocalQ=no", "LocalQ=yes"}})
        rhlo = kovatest::replaced(rhlo, from, to);
    a_.addStanza("TD", rhlo);
    // No delay: CATS runs at once and, while B cannot be reached, again every few seconds.
    startBoth({"ISCDelayMinutes=0"});
    ASSERT_FALSE(HasFatalFailure());
    kill(b_.main_, SIGHUP);
    ASSERT_EQ(b_.exitCode(), 666 % 256) << consoles();

    // Scheduled, not run: the task's syncpoint waits for A's connect to B to fail, longer than kovarpcc's
    // call.
    const kovatest::Ran o = rpcc(a_, {"schedule", "SHST", "", "", "async"});
    EXPECT_EQ(o.exit, 0) << o.out << o.err << consoles();
    EXPECT_TRUE(kovatest::eventually(
        [&] { return csmt(a_).find("SHPI: SHST START NOCHECK 0") != std::string::npos; }, 30s))
        << csmt(a_) << consoles();
    const std::string queued = kovatest::messageName(0x0F401004u);
    EXPECT_TRUE(kovatest::eventually([&] { return a_.messages().find(queued) != std::string::npos; }, 90s))
        << "kept in A's local queue: " << consoles();

    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    const std::string ran = "HELLO: transaction HELO says hello";
    const std::string left = "SELECT count(*) FROM kova." + a_.region_.regionName() + "_LOCALQ";
    EXPECT_TRUE(kovatest::eventually(
        [&] { return kovatest::occurrences(csmt(b_), ran) >= 1 && e2etest::outside(left) == "0"; }, 180s))
        << consoles();
    EXPECT_EQ(kovatest::occurrences(csmt(b_), ran), 1u) << "shipped once: " << csmt(b_);
}

// Over the executives' wexa_tcp connections: DTPF's conversation with its back end DTPB in B, which answers
// from B's ACCOUNTS; XFER's unit of work over both regions committed by its SYNCPOINT; XFRH's, whose server
// is killed before its syncpoint, kept in neither region and holding nothing in B.
void TwoSampleRegions::conversationAndUnitOfWorkOverTheExecutives() {
    connectExecutives();
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    kovatest::Ran o = rpcc(a_, {"run", "DTPF"});
    EXPECT_EQ(o.exit, 0) << o.out << o.err << consoles();
    EXPECT_NE(
        csmt(a_).find("DTPF: sent ACCT0002 to DTPB, which answered 'ACCT0002 of Alan Turing      holds 1000 "
                      "here'"),
        std::string::npos)
        << csmt(a_) << consoles();

    o = rpcc(a_, {"run", "XFER"});
    EXPECT_EQ(o.exit, 0) << o.out << o.err << consoles();
    EXPECT_NE(csmt(a_).find(
                  "XFER: moved 10 to the partner's ACCT0002 (990 here, 1010 there): SYNCPOINT answered 0"),
              std::string::npos)
        << csmt(a_) << consoles();
    EXPECT_EQ(balanceOf(a_, "ACCT0002"), "0000000990");
    EXPECT_EQ(balanceOf(b_, "ACCT0002"), "0000001010");

    o = rpcc(a_, {"schedule", "XFRH", "", "", "async"});
    EXPECT_EQ(o.exit, 0) << o.out << o.err << consoles();
    const std::string held = "XFER: server ";
    ASSERT_TRUE(kovatest::eventually([&] { return csmt(a_).find(held) != std::string::npos; }, 60s))
        << csmt(a_) << consoles();
    const std::string text = csmt(a_);
    const pid_t server = std::atoi(text.c_str() + text.find(held) + held.size());
    ASSERT_GT(server, 0) << text;
    ASSERT_EQ(kill(server, SIGKILL), 0);
    EXPECT_TRUE(kovatest::eventually([&] { return abended(a_, "XFRH", ""); }, 60s)) << consoles();
    // B's mirror backs its change out and gives the record back.
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return e2etest::outside(
                       "SELECT count(*) FROM (SELECT 1 FROM kova." + table(b_) +
                       " WHERE acctno = convert_to('ACCT0002', 'UTF8') FOR UPDATE NOWAIT) AS r") == "1";
        },
        60s))
        << consoles();
    EXPECT_EQ(balanceOf(a_, "ACCT0002"), "0000000990");
    EXPECT_EQ(balanceOf(b_, "ACCT0002"), "0000001010");
}

TEST_P(TwoSampleRegions, Runs) {
    (this->*GetParam().run)();
}

INSTANTIATE_TEST_SUITE_P(
    StageI, TwoSampleRegions,
    ::testing::Values(
        StageRow{"ALinkToARemoteProgramRunsInThePartnerAndItsAbendComesBackWithADump",
                 &TwoSampleRegions::shippedLinkReadAndRemoteAbend},
        StageRow{"AShippedRewriteIsCommittedWithTheRequestersSyncpointAndBackedOutWithItsRollbackOrAbend",
                 &TwoSampleRegions::shippedRewriteCommittedWithTheRequestersSyncpoint},
        StageRow{"AStartNoCheckToAStoppedPartnerIsQueuedAndShippedWhenItComesBack",
                 &TwoSampleRegions::startNoCheckToAStoppedPartner},
        StageRow{"AConversationAndAUnitOfWorkOverTheExecutivesCommitTogetherAndAKilledOneInNeither",
                 &TwoSampleRegions::conversationAndUnitOfWorkOverTheExecutives}),
    [](const ::testing::TestParamInfo<StageRow> &info) { return std::string(info.param.name); });

} // namespace e2e_two_regions_test
