// START NOCHECK between two real regions over TCP/IP on the loopback network, with the local queue of A on
// its queue tables: a START sent at syncpoint, STARTs queued locally while the connection is out of service
// (a protected one in the protected file) and kept over a kill -9 of A's main process and an auto start.
#include "com/lq/test/comlq_tworegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace comlq_tworegions_test {

using namespace std::chrono_literals;
using fctest::outside;
using kovatest::eventually;
using kovatest::messageName;

TEST_F(NoCheckStarts, SentAtSyncpointAndQueuedOutOfServiceOverAKillOfAsMainProcess) {
    define("LQA");
    startBoth({"StartupProgList=COSTART", "ISCDelayMinutes=0"});
    ASSERT_FALSE(HasFatalFailure());

    // A START without a reply, sent by the program's SYNCPOINT.
    go("go1");
    ASSERT_TRUE(noted(a_, "sent")) << consoles();
    auto a = notes(a_);
    EXPECT_EQ(a["start.one"], "0");
    EXPECT_EQ(a["syncpoint.resp"], "0");
    ASSERT_TRUE(eventually([&] { return runs("one") == 1; }, 60s))
        << kovatest::readFile(notesFile(b_)) << consoles();
    // Three more went ahead of a READQ in one turn: each arrived whole and ran once.
    EXPECT_EQ(a["readq.resp"], "44") << "QIDERR: B has no such queue";
    EXPECT_EQ(std::stol(a["ic.after"]) - std::stol(a["ic.before"]), 3) << consoles();
    EXPECT_EQ(std::stol(a["ts.after"]) - std::stol(a["ts.before"]), 1) << "the READQ";
    ASSERT_TRUE(eventually([&] { return runs("s1") == 1 && runs("s2") == 1 && runs("s3") == 1; }, 60s))
        << kovatest::readFile(notesFile(b_)) << consoles();

    // RGB out of service: both STARTs are queued in A at once, each in its file.
    go("go2");
    ASSERT_TRUE(noted(a_, "queued")) << consoles();
    a = notes(a_);
    EXPECT_EQ(a["outservice.resp"], "0") << consoles();
    EXPECT_EQ(a["start.prot"], "0") << consoles();
    EXPECT_EQ(a["start.plain"], "0");
    EXPECT_EQ(a["start.named"], "53") << "a START naming its system is not queued: SYSIDERR";
    ASSERT_TRUE(eventually([&] { return queued("LOCALQP") == "1" && queued("LOCALQ") == "1"; }, 30s))
        << consoles();
    EXPECT_EQ(count(a_.messages(), 0x0F401004u), 2u) << consoles();
    EXPECT_EQ(count(a_.messages(), 0x0F41104Eu), 1u) << "QMV061019W for the one naming SYSID";
    // CATS cannot use RGB now (once per file a run): with no delay set, the next run waits 10 s instead of
    // trying again at once.
    std::vector<double> refused;
    ASSERT_TRUE(eventually([&] { return (refused = catsRefusals(a_.messages())).size() >= 3; }, 60s))
        << consoles();
    EXPECT_GE(std::fmod(refused[2] - refused[0] + 86400, 86400), 9.5) << consoles();

    // A's main process killed, then A's auto start: both files keep their records (a cold start's first open
    // would empty them, as CATS's open at once after the start shows in the single-region test), and the
    // CATS of the start ships them.
    kill(a_.main_, SIGKILL);
    a_.crash();
    EXPECT_EQ(queued("LOCALQP"), "1") << "the protected request outlived the crash";
    EXPECT_EQ(queued("LOCALQ"), "1");
    restart(a_);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(runs("one"), 1u) << "the START sent at syncpoint came once";

    // RGB is in service after the start (its stanza's value): CATS brings the connection up and ships both,
    // each once.
    ASSERT_TRUE(eventually([&] { return queued("LOCALQ") == "0" && queued("LOCALQP") == "0"; }, 180s))
        << consoles();
    ASSERT_TRUE(eventually([&] { return runs("prot") == 1 && runs("plain") == 1; }, 60s))
        << kovatest::readFile(notesFile(b_)) << consoles();
    EXPECT_EQ(reshipped(2), 2u) << consoles();
    EXPECT_EQ(runs("one") + runs("s1") + runs("s2") + runs("s3"), 4u) << "nothing ran twice";
    EXPECT_EQ(runs("named"), 0u);
}

// B killed after a first START reached it: once A's listener has seen the connection go, the STARTs flushed
// at A's next SYNCPOINT go to A's local queue; they outlive a kill -9 of A's main process and an auto start,
// and once B is back CATS ships each exactly once.
TEST_F(NoCheckStarts, StartsForAKilledPartnerAreQueuedOverAKillOfAAndRunOnceWhenItComesBack) {
    define("LQD");
    startBoth({"StartupProgList=COSTART", "ISCDelayMinutes=0"});
    ASSERT_FALSE(HasFatalFailure());
    go("go1");
    ASSERT_TRUE(noted(a_, "sent")) << consoles();
    EXPECT_EQ(notes(a_)["syncpoint.one"], "0");
    ASSERT_TRUE(eventually([&] { return runs("one") == 1; }, 60s)) << consoles();

    kill(b_.main_, SIGKILL);
    b_.crash();
    go("go2");
    ASSERT_TRUE(noted(a_, "queued")) << consoles();
    auto a = notes(a_);
    EXPECT_NE(a["lost.state"], "4") << "A's listener saw the connection go";
    EXPECT_EQ(a["start.down"], "0") << consoles();
    EXPECT_EQ(a["start.prot"], "0");
    EXPECT_EQ(a["syncpoint.down"], "0");
    EXPECT_EQ(queued("LOCALQ"), "1") << consoles();
    EXPECT_EQ(queued("LOCALQP"), "1");
    EXPECT_EQ(a["queued.1"], "2") << "both queued now";
    EXPECT_EQ(a["queued.0"], "2") << "the most queued";

    kill(a_.main_, SIGKILL);
    a_.crash();
    restart(a_);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(queued("LOCALQP"), "1") << consoles();
    EXPECT_EQ(queued("LOCALQ"), "1");

    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return queued("LOCALQ") == "0" && queued("LOCALQP") == "0"; }, 180s))
        << consoles();
    ASSERT_TRUE(eventually([&] { return runs("down") == 1 && runs("prot") == 1; }, 60s))
        << kovatest::readFile(notesFile(b_)) << consoles();
    go("check");
    ASSERT_TRUE(noted(a_, "after.4")) << consoles();
    a = notes(a_);
    EXPECT_EQ(a["after.2"], "2") << "both reshipped since the restart";
    EXPECT_GE(std::stol(a["after.4"]), 2) << "each read at least once";
    EXPECT_EQ(reshipped(2), 2u) << consoles();
    EXPECT_EQ(runs("one"), 1u);
    EXPECT_EQ(runs("down"), 1u) << "shipped once";
    EXPECT_EQ(runs("prot"), 1u) << "shipped once";
}

// B's processes die as A's SYNCPOINT flushes a plain and a protected START, before A's listener knows: the
// flush goes out on the stale connection (the relay swallows it, as a dead partner's socket would) and the
// exchange after A's commit fails. A's task abends A27K as before, but the STARTs its unit of work committed
// are in A's local queue, kept over that abend, and once B is back CATS ships each exactly once.
TEST_F(NoCheckStarts, StartsCommittedAsThePartnerDiesAreQueuedAndRunOnceWhenItIsBack) {
    define("LQE");
    using Relay = kovatest::TcpRelay;
    enum : int { PASS, SWALLOW, HELD };
    // The relay's thread may judge a message after this test's locals are gone.
    auto phase = std::make_shared<std::atomic<int>>(PASS);
    relayAToB().watch([phase](Relay::From from, std::vector<uint8_t> &m) {
        if (phase->load() != SWALLOW) return Relay::Verdict::Pass;
        static const uint8_t sync[4] = {0xE2, 0xE8, 0xD5, 0xC3}; // "SYNC" in EBCDIC
        if (from == Relay::From::Client && std::search(m.begin(), m.end(), sync, sync + 4) != m.end())
            phase->store(HELD);
        return Relay::Verdict::Drop;
    });
    startBoth({"StartupProgList=COSTART", "ISCDelayMinutes=0"});
    ASSERT_FALSE(HasFatalFailure());

    // The healthy road: one START sent at syncpoint, nothing queued.
    go("go1");
    ASSERT_TRUE(noted(a_, "sent")) << consoles();
    EXPECT_EQ(notes(a_)["syncpoint.one"], "0") << consoles();
    ASSERT_TRUE(eventually([&] { return runs("one") == 1; }, 60s)) << consoles();
    EXPECT_EQ(queued("LOCALQ"), "0");
    EXPECT_EQ(queued("LOCALQP"), "0");

    phase->store(SWALLOW);
    go("go2");
    ASSERT_TRUE(eventually([&] { return phase->load() == HELD; }, 60s)) << consoles();
    kill(b_.main_, SIGKILL);
    b_.crash();
    relayAToB().cutAll();
    ASSERT_TRUE(eventually([&] { return abended(a_, "LQE", "A27K"); }, 60s)) << consoles();
    EXPECT_EQ(notes(a_).count("syncpoint.cut"), 0u);
    EXPECT_NE(a_.messages().find(messageName(0x06C0A029u)), std::string::npos) << "QMV027010E" << consoles();
    EXPECT_EQ(queued("LOCALQ"), "1") << consoles();
    EXPECT_EQ(queued("LOCALQP"), "1") << consoles();

    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return queued("LOCALQ") == "0" && queued("LOCALQP") == "0"; }, 180s))
        << consoles();
    ASSERT_TRUE(eventually([&] { return runs("cut1") == 1 && runs("cut2") == 1; }, 60s))
        << kovatest::readFile(notesFile(b_)) << consoles();
    EXPECT_EQ(reshipped(2), 2u) << consoles();
    EXPECT_EQ(runs("one"), 1u);
    EXPECT_EQ(runs("cut1"), 1u) << "shipped once";
    EXPECT_EQ(runs("cut2"), 1u) << "shipped once";
}

// B runs a plain and a protected START, commits and answers A's SYNC, but the answer is lost and B killed:
// A queues both as above. B keeps the ids of the STARTs it ran over its restart, so that CATS's reshipments
// reach it and are dropped, and each START runs once.
TEST_F(NoCheckStarts, StartsThePartnerRanBeforeItsAnswerWasLostAreNotRunAgain) {
    define("LQE");
    a_.addStanza("TD", kovatest::runningTransactionStanza("LQS", "LQS"));
    envA_[0].second = "LQE,LQS";
    using Relay = kovatest::TcpRelay;
    enum : int { PASS, WATCH, HELD };
    auto phase = std::make_shared<std::atomic<int>>(PASS);
    relayAToB().watch([phase](Relay::From from, std::vector<uint8_t> &m) {
        if (phase->load() == PASS) return Relay::Verdict::Pass;
        static const uint8_t sync[4] = {0xE2, 0xE8, 0xD5, 0xC3}; // "SYNC" in EBCDIC
        if (from == Relay::From::Client) {
            if (std::search(m.begin(), m.end(), sync, sync + 4) != m.end()) phase->store(HELD);
            return Relay::Verdict::Pass;
        }
        return phase->load() == HELD ? Relay::Verdict::Drop : Relay::Verdict::Pass;
    });
    startBoth({"StartupProgList=COSTART", "ISCDelayMinutes=0"});
    ASSERT_FALSE(HasFatalFailure());
    go("go1");
    ASSERT_TRUE(noted(a_, "sent")) << consoles();
    ASSERT_TRUE(eventually([&] { return runs("one") == 1; }, 60s)) << consoles();

    phase->store(WATCH);
    go("go2");
    ASSERT_TRUE(eventually([&] { return runs("cut1") == 1 && runs("cut2") == 1; }, 60s))
        << kovatest::readFile(notesFile(b_)) << consoles();
    EXPECT_EQ(phase->load(), HELD);
    kill(b_.main_, SIGKILL);
    b_.crash();
    relayAToB().cutAll();
    phase->store(PASS);
    ASSERT_TRUE(eventually([&] { return abended(a_, "LQE", "A27K"); }, 60s)) << consoles();
    EXPECT_EQ(queued("LOCALQ"), "1") << consoles();
    EXPECT_EQ(queued("LOCALQP"), "1") << consoles();

    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    // QMV027040I for each reshipment B dropped.
    ASSERT_TRUE(eventually([&] { return count(b_.messages(), 0x06C280A0u) == 2; }, 180s))
        << kovatest::readFile(notesFile(b_)) << consoles();
    ASSERT_TRUE(eventually([&] { return queued("LOCALQ") == "0" && queued("LOCALQP") == "0"; }, 60s))
        << consoles();
    EXPECT_EQ(reshipped(2), 2u) << "both reshipped" << consoles();
    EXPECT_EQ(runs("one"), 1u);
    EXPECT_EQ(runs("cut1"), 1u) << "run once" << kovatest::readFile(notesFile(b_));
    EXPECT_EQ(runs("cut2"), 1u) << "run once" << kovatest::readFile(notesFile(b_));
    // Counted shipped once the partner answered: "one", then the two reshipments, not the lost flush.
    go("check");
    ASSERT_TRUE(noted(a_, "shipped")) << consoles();
    EXPECT_EQ(notes(a_)["shipped"], "3");
}

// B down: a plain and a protected START queued by the SYNCPOINT that finds B unreachable; both made 24 hours
// old, CARP purges the plain one only (no age limit for the protected file); with the protected table gone a
// protected START cannot be kept there, and the task's syncpoint backs out.
TEST_F(NoCheckStarts, CarpPurgesTheAgedPlainRequestAndAProtectedOneWithoutItsTableBacksTheTaskOut) {
    define("LQC");
    // CATS's first run comes after the test: it would hold the records while it tries B.
    startBoth(
        {"StartupProgList=COSTART", "ISCDelayMinutes=5", "PurgeDelayPeriod=24", "ProtectPurgeDelayPeriod=0"});
    ASSERT_FALSE(HasFatalFailure());
    killB();
    go("go1");
    ASSERT_TRUE(noted(a_, "queued")) << consoles();
    auto a = notes(a_);
    EXPECT_EQ(a["start.aged"], "0") << consoles();
    EXPECT_EQ(a["start.kept"], "0");
    EXPECT_EQ(a["syncpoint.queued"], "0");
    ASSERT_EQ(queued("LOCALQ"), "1") << consoles();
    ASSERT_EQ(queued("LOCALQP"), "1");
    // The time stamp's seconds (record bytes 16-19) a day back, in whole seconds.
    const std::string day = "(floor(extract(epoch from now()))::bigint - 86400)";
    std::string stamp = "ldata";
    for (int i = 0; i < 4; ++i)
        stamp = "set_byte(" + stamp + ", " + std::to_string(8 + i) + ", ((" + day + " >> " +
                std::to_string(8 * i) + ") & 255)::int)";
    for (const char *table : {"LOCALQ", "LOCALQP"})
        outside("UPDATE kova." + a_.region_.regionName() + "_" + table + " SET ldata = " + stamp);

    go("go2");
    ASSERT_TRUE(eventually([&] { return count(a_.messages(), 0x0F404010u) == 1; }, 60s)) << consoles();
    EXPECT_EQ(count(a_.messages(), 0x0F406018u), 1u) << consoles();
    EXPECT_EQ(queued("LOCALQ"), "0");
    EXPECT_EQ(queued("LOCALQP"), "1") << "no age limit for the protected file";

    outside("DROP TABLE kova." + a_.region_.regionName() + "_LOCALQP");
    go("go3");
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    a = notes(a_);
    EXPECT_EQ(a["purged.3"], "1");
    EXPECT_EQ(a["purged.1"], "1") << "the protected one still queued";
    EXPECT_EQ(a["start.lost"], "0") << "buffered";
    EXPECT_EQ(a["syncpoint.lost"], "82") << "ROLLEDBACK" << consoles();
    EXPECT_EQ(count(a_.messages(), 0x0F405015u), 1u)
        << "the backend answers a write to a missing table IOERR" << consoles();
    EXPECT_EQ(count(a_.messages(), 0x0F40E040u), 1u) << consoles();
    EXPECT_EQ(count(a_.messages(), 0x0F401004u), 2u) << "aged and kept queued, lost not";
}

} // namespace comlq_tworegions_test
