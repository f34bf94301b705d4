// A LINK shipped between two real regions over TCP/IP on the loopback network: A's program FSP1 LINKs PROG2
// with SYSID("RGB") (or over the executive, "WXB") and B's mirror runs it; the unit of work they share, and
// what a region, a server or the connection failing on the way leaves of it.
#include "com/dl/comdl.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"
#include "test/support/serverkill.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const std::string COSTART = std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so";

class Shipped : public kovatest::TwoRegions {
  protected:
    // Starts both with A's FSP1 waiting, tells it to go and waits until it is done.
    void run(const std::string &mode = "") {
        addPrograms(KOVA_COMFS_PROGRAMS);
        addPrograms(COSTART);
        a_.addStanza("TD", kovatest::runningTransactionStanza("FSP1", "FSP1"));
        a_.addStanza("TD", kovatest::runningTransactionStanza("FSPC", "FSP1"));
        a_.addStanza("TSD", kovatest::recoverableTSStanza("FSQA"));
        b_.addStanza("TSD", kovatest::recoverableTSStanza("FSQB"));
        const bool checked =
            mode == "abendA" || mode == "veto" || mode == "insync" || mode == "onreturnabend";
        const std::pair<std::string, std::string> stats = {"KOVATEST_STATS_AT",
                                                           std::to_string(offsetof(RegCO_IEntry, Stats))},
                                                  region = {"KOVATEST_REGION_STATS_AT",
                                                            std::to_string(offsetof(RCA, ComSU_RCA.Stats))};
        // A announces the code page the setting pins, whatever the machine's locale.
        envA_ = {{"KOVATEST_START", checked ? "FSP1,FSPC" : "FSP1"},
                 stats,
                 region,
                 {"KOVATEST_FSP1", mode},
                 {"KOVATEST_FSP1_SYSID", partner_},
                 {"KOVA_OEMCP", "850"}};
        envB_ = {
            stats,
            region,
            {"KOVATEST_TID_AT", std::to_string(offsetof(TCA, Task.TCA_TasLU.CurrentTid))},
            {"KOVATEST_SYNCLEVEL_AT", std::to_string(offsetof(ComDL_Attributes_t, SyncLevel))},
            {"KOVATEST_CODEPAGE_AT", std::to_string(offsetof(TCA, Task.TCA_ComFS.Area.PartnerCodePage))},
            {"KOVATEST_PLATFORM_AT", std::to_string(offsetof(TCA, Task.TCA_ComFS.Area.PartnerPlatform))}};
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        if (mode == "down") b_.end();
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        if (mode != "abend" && mode != "hold" && mode != "kepthold" && !checked) {
            ASSERT_TRUE(noted(a_, "done")) << consoles();
        }
    }
    // Whether no unit of work holds a change of region r's recoverable TS queue rows any more.
    static bool tsQueueSettled(const kovatest::RegionRun &r) {
        return kovatest::pgQuery(
                   kovatest::pgConnInfo(),
                   "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                   "c.relname = lower('" +
                       r.region_.regionName() + "_RECTSQ') AND l.mode = 'RowExclusiveLock'")
                   .rfind("0", 0) == 0;
    }
    // After A's FSP1 abended with code: FSPC's reads of B's and A's queue in a new unit of work, once B's
    // mirror, which learns of A's end from its conversation, has finished backing out.
    void checkAfterAbend(const std::string &code) {
        ASSERT_TRUE(kovatest::eventually([&] { return abended(a_, "FSP1", code); }, 60s)) << consoles();
        ASSERT_TRUE(kovatest::eventually([&] { return tsQueueSettled(b_); }, 60s)) << consoles();
        std::ofstream(notesFile(a_), std::ios::app) << "check=1\n";
        ASSERT_TRUE(noted(a_, "check.done")) << consoles();
    }
    // After run("abend"): PROG2 abended in B and A's task abended ASRA in its LINK, no further.
    void expectTheRemoteAbendEndedTheLink() {
        ASSERT_TRUE(noted(b_, "prog2.abending")) << consoles();
        EXPECT_TRUE(kovatest::eventually([&] { return abended(a_, "FSP1", "ASRA"); }, 60s)) << consoles();
        EXPECT_EQ(notes(a_).count("abend.after"), 0u);
    }
    // After run("commit") or run("rollback"): B's write and A's syncpoint done, B's READQ in the next unit
    // of work answered countResp, and neither task abended.
    void expectTheUnitOfWork(const std::string &countResp) {
        auto a = notes(a_), b = notes(b_);
        EXPECT_EQ(b["prog2.write"], "0") << consoles();
        EXPECT_EQ(a["tsq.resp"], "0");
        EXPECT_EQ(a["sync.resp"], "0") << consoles();
        EXPECT_EQ(a["count.resp"], countResp) << consoles();
        EXPECT_FALSE(abended(b_, "CPMI", "")) << consoles();
        EXPECT_FALSE(abended(a_, "FSP1", "")) << consoles();
    }
    // run(mode) of a mode whose LINK PROG2 holds: B's server killed once PROG2 noted that it holds (an
    // earlier LINK of the mode notes its process too), then A's end.
    void runAndKillTheHoldingMirror(const std::string &mode) {
        run(mode);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(noted(b_, "prog2.hold")) << consoles();
        ASSERT_TRUE(kovatest::killOutsideCrucialHolds(pid_t(std::stol(notes(b_)["prog2.hold"]))))
            << consoles();
        ASSERT_TRUE(noted(a_, "done")) << consoles();
    }
    std::string partner_ = "RGB"; // the connection of A's links
};

// The same pair with A's links going over the executive: A's wexa_tcp connection WXB to B.
class ShippedOverTheExecutive : public Shipped {
  protected:
    void SetUp() override {
        Shipped::SetUp();
        connectExecutives();
        partner_ = "WXB";
    }
};

// B's mirror runs PROG2 under A's transaction id with the 10 bytes that travelled, zeros behind them; A
// sees PROG2's marker and the rest of the COMMAREA as PROG2 left it.
TEST_F(Shipped, ALinkToBRunsBsProgramAndItsCommareaComesBack) {
    run();
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_), b = notes(b_);
    EXPECT_EQ(a["link.resp"], "0") << consoles();
    EXPECT_EQ(b["prog2.tran"], "FSP1");
    EXPECT_EQ(b["prog2.length"], "100");
    EXPECT_EQ(b["prog2.head"], "736869700000000000000000");
    EXPECT_EQ(a["link.head"], "4D41524B4544000000000000"); // "MARKED"
    EXPECT_EQ(a["link.tail"], "1");
    EXPECT_EQ(a["link.shipped"], "1");
    EXPECT_EQ(a["link.region"], "1");
    // The attach asked for SYNCPOINT, which kova_tcp refuses: it came at CONFIRM, without a message, with
    // A's code page and platform.
    EXPECT_EQ(b["prog2.synclevel"], "2");
    EXPECT_EQ(b["prog2.codepage"], "Xelm-850");
    EXPECT_EQ(b["prog2.platform"], "2");
    EXPECT_EQ(a_.messages().find("QMV027005W"), std::string::npos);
}

// Over the executive the attach asks for SYNCPOINT and comes at it, its PIP items (A's code page and
// platform) read as A gave them: B's mirror runs PROG2 and neither region logs a message about the attach.
TEST_F(ShippedOverTheExecutive, ALinkToBRunsBsProgramWithAsCodePageAndPlatform) {
    run();
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_), b = notes(b_);
    EXPECT_EQ(a["link.resp"], "0") << consoles();
    EXPECT_EQ(b["prog2.tran"], "FSP1");
    EXPECT_EQ(b["prog2.head"], "736869700000000000000000");
    EXPECT_EQ(a["link.head"], "4D41524B4544000000000000");
    EXPECT_EQ(a["link.shipped"], "1");
    EXPECT_EQ(b["prog2.synclevel"], "3");
    EXPECT_EQ(b["prog2.codepage"], "Xelm-850");
    EXPECT_EQ(b["prog2.platform"], "2");
    EXPECT_EQ(a["again.resp"], "0") << consoles();
    for (const char *id : {"QMV030100E", "QMV043037E", "QMV027005W"})
        EXPECT_EQ(a_.messages().find(id), std::string::npos) << id << consoles();
}

// Later LINKs of the unit of work: one more on the same conversation (one mirror task in B), one with
// SYNCONRETURN or naming another mirror transaction while it is active (INVREQ 14 and 15, not shipped), one
// to a system A does not define (SYSIDERR, EIBRCODE byte 1 0x0C); A counts the two shipped links.
TEST_F(Shipped, LaterLinksReuseTheConversationOrAreRefusedBeforeShipping) {
    run();
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_), b = notes(b_);
    EXPECT_EQ(a["again.resp"], "0") << consoles();
    size_t tasks = 0;
    for (const auto &[key, value] : b)
        tasks += key.rfind("prog2.task", 0) == 0 ? 1 : 0;
    EXPECT_EQ(tasks, 1u) << "both links ran in one mirror task";
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        {"onreturn", "16", "14"}, {"othermirror", "16", "15"}, {"unknown", "53", "0"}};
    for (const auto &[step, resp, resp2] : refused) {
        EXPECT_EQ(a[step + ".resp"], resp) << step;
        EXPECT_EQ(a[step + ".resp2"], resp2) << step;
    }
    EXPECT_EQ(a["unknown.rcode1"], "12");
    EXPECT_EQ(a["done.shipped"], "2");
    EXPECT_EQ(a["done.region"], "2");
    EXPECT_EQ(b["prog2.received"], "2") << "B counts both on RGA";
    const std::string messages = a_.messages();
    for (const char *id : {"QMV027001E", "QMV027025E", "QMV027026E"})
        EXPECT_NE(messages.find(id), std::string::npos) << id << consoles();
}

} // namespace

namespace {

const std::vector<uint8_t> SYNC_MESSAGE = {0xE2, 0xE8, 0xD5, 0xC3}, // "SYNC" and "ROLL" in EBCDIC
    ROLL_MESSAGE = {0xD9, 0xD6, 0xD3, 0xD3};

bool carries(const std::vector<uint8_t> &message, const std::vector<uint8_t> &word) {
    return std::search(message.begin(), message.end(), word.begin(), word.end()) != message.end();
}

} // namespace

// A's syncpoint carries its unit of work to B's mirror: PROG2's write to B's recoverable queue, made in a
// shipped LINK, is there for the next mirror after a SYNCPOINT and gone after a SYNCPOINT ROLLBACK; the
// mirror task ends normally either way. A tells B "SYNC" or "ROLL" and B answers the same.
struct Outcome {
    const char *mode;
    const char *countResp; // B's READQ of its queue in the next unit of work
    const char *words;     // the syncpoint words A sent and B answered
};

class ShippedUnitOfWork : public Shipped, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ShippedUnitOfWork, ASyncpointInACommitsOrBacksOutWhatBsMirrorDid) {
    // The syncpoint words as they crossed; kept apart from the fixture, which the relay outlives.
    struct Words {
        std::mutex mutex;
        std::string seen;
    };
    auto words = std::make_shared<Words>();
    relayAToB().watch([words](kovatest::TcpRelay::From from, std::vector<uint8_t> &message) {
        const char *word = carries(message, SYNC_MESSAGE)   ? "SYNC"
                           : carries(message, ROLL_MESSAGE) ? "ROLL"
                                                            : nullptr;
        if (word != nullptr) {
            std::lock_guard<std::mutex> hold(words->mutex);
            words->seen += std::string(from == kovatest::TcpRelay::From::Client ? " A:" : " B:") + word;
        }
        return kovatest::TcpRelay::Verdict::Pass;
    });
    run(GetParam().mode);
    ASSERT_FALSE(HasFatalFailure());
    expectTheUnitOfWork(GetParam().countResp);
    // The count's unit of work ends with the task's own commit, after "done".
    const std::string expected = GetParam().words;
    const auto seen = [&] {
        std::lock_guard<std::mutex> hold(words->mutex);
        return words->seen;
    };
    kovatest::eventually([&] { return seen().size() >= expected.size(); }, 30s);
    EXPECT_EQ(seen(), expected);
}

// The same over the executive (no relay watches its words): B's write is kept after A's SYNCPOINT and gone
// after its ROLLBACK, both tasks end normally.
class ShippedUnitOfWorkOverTheExecutive : public ShippedOverTheExecutive,
                                          public ::testing::WithParamInterface<Outcome> {};

TEST_P(ShippedUnitOfWorkOverTheExecutive, ASyncpointInACommitsOrBacksOutWhatBsMirrorDid) {
    run(GetParam().mode);
    ASSERT_FALSE(HasFatalFailure());
    expectTheUnitOfWork(GetParam().countResp);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ShippedUnitOfWorkOverTheExecutive,
                         ::testing::Values(Outcome{"commit", "0", ""}, Outcome{"rollback", "44", ""}),
                         [](const auto &info) { return std::string(info.param.mode); });

INSTANTIATE_TEST_SUITE_P(Outcomes, ShippedUnitOfWork,
                         ::testing::Values(Outcome{"commit", "0", " A:SYNC B:SYNC A:SYNC B:SYNC"},
                                           Outcome{"rollback", "44", " A:ROLL B:ROLL A:SYNC B:SYNC"}),
                         [](const auto &info) { return std::string(info.param.mode); });

// A's task abends after a shipped LINK wrote B's queue: B's mirror backs the write out.
TEST_F(Shipped, AnAbendOfTheRequesterBacksOutWhatBsMirrorDid) {
    run("abendA");
    ASSERT_FALSE(HasFatalFailure());
    checkAfterAbend("ASRA");
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    EXPECT_EQ(a["tsq.resp"], "0") << consoles();
    EXPECT_EQ(a["check.remote"], "44") << consoles();
}

// B's mirror backs out at its commit after A committed: A keeps its own work, is told that RGB backed out
// and abends A27K; B's write is gone.
TEST_F(Shipped, AMirrorThatBacksOutAfterACommittedAbendsTheRequesterA27K) {
    run("veto");
    ASSERT_FALSE(HasFatalFailure());
    checkAfterAbend("A27K");
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    EXPECT_EQ(a["local.write"], "0") << consoles();
    EXPECT_EQ(a["veto.resp"], "0") << consoles();
    EXPECT_EQ(a.count("sync.resp"), 0u);
    EXPECT_EQ(a["check.remote"], "44") << consoles();
    EXPECT_EQ(a["check.local"], "0") << consoles();
    const std::string messages = a_.messages();
    const size_t told = messages.find("QMV027009E");
    ASSERT_NE(told, std::string::npos) << consoles();
    EXPECT_NE(messages.find("RGB", told), std::string::npos);
    EXPECT_NE(messages.find("QMV027010E", told), std::string::npos) << consoles();
}

// Over the executive the same mirror votes no at the prepare: A's SYNCPOINT backs out A's own work too and
// answers ROLLEDBACK, no abend, and neither region keeps a write.
TEST_F(ShippedOverTheExecutive, AMirrorThatBacksOutAtItsCommitVotesNoAndBothBackOut) {
    run("veto");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted(a_, "sync.resp")) << consoles();
    auto a = notes(a_);
    EXPECT_EQ(a["local.write"], "0") << consoles();
    EXPECT_EQ(a["veto.resp"], "0") << consoles();
    EXPECT_EQ(a["sync.resp"], "82") << "ROLLEDBACK\n" << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "check=1\n";
    ASSERT_TRUE(noted(a_, "check.done")) << consoles();
    a = notes(a_);
    EXPECT_EQ(a["check.remote"], "44") << consoles();
    EXPECT_EQ(a["check.local"], "44") << consoles();
    EXPECT_FALSE(abended(a_, "FSP1", "")) << consoles();
    EXPECT_EQ(a_.messages().find("QMV027010E"), std::string::npos) << consoles();
}

// PROG2 abends ASRA in B: the mirror sends the abend back and A's task abends ASRA in its LINK.
TEST_F(Shipped, AnAbendOfTheRemoteProgramAbendsTheLinkingTask) {
    run("abend");
    ASSERT_FALSE(HasFatalFailure());
    expectTheRemoteAbendEndedTheLink();
}

// Over the executive too: PROG2's abend in B abends A's task ASRA in its LINK, and A's abend after a
// shipped LINK backs out B's write.
TEST_F(ShippedOverTheExecutive, AnAbendOfTheRemoteProgramAbendsTheLinkingTask) {
    run("abend");
    ASSERT_FALSE(HasFatalFailure());
    expectTheRemoteAbendEndedTheLink();
}

TEST_F(ShippedOverTheExecutive, AnAbendOfTheRequesterBacksOutWhatBsMirrorDid) {
    run("abendA");
    ASSERT_FALSE(HasFatalFailure());
    checkAfterAbend("ASRA");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(notes(a_)["check.remote"], "44") << consoles();
}

// B is not running: the LINK ends SYSIDERR with EIBRCODE byte 1 0x04 (the partner cannot be reached).
TEST_F(Shipped, ALinkToARegionThatIsDownEndsSysiderr) {
    run("down");
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    EXPECT_EQ(a["down.resp"], "53") << consoles();
    EXPECT_EQ(a["down.rcode1"], "4");
}

// B's server dies while its mirror runs PROG2: A's LINK learns it from the conversation and ends TERMERR 17.
TEST_F(Shipped, AMirrorWhoseServerDiesEndsTheLinkTermerr) {
    runAndKillTheHoldingMirror("hold");
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    EXPECT_EQ(a["hold.resp"], "81") << consoles();
    EXPECT_EQ(a["hold.resp2"], "17");
}

// The same death after a unit of work that ended normally, whose session A kept for the next attach: the
// LINK on it ends TERMERR 17 as well, and the next LINK goes through on another session and finds the first
// unit of work's write committed.
TEST_F(Shipped, AMirrorWhoseServerDiesOnTheSessionOfTheLastUnitOfWorkEndsTheLinkAndTheNextGoesThrough) {
    runAndKillTheHoldingMirror("kepthold");
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    EXPECT_EQ(a["tsq.resp"], "0") << consoles();
    EXPECT_EQ(a["sync.resp"], "0");
    EXPECT_EQ(a["hold.resp"], "81") << consoles();
    EXPECT_EQ(a["hold.resp2"], "17");
    EXPECT_EQ(a["count.resp"], "0") << consoles();
}

namespace {

// A writes its own recoverable queue, has B's mirror write B's and takes a SYNCPOINT, through a relay in
// front of B's listener that drops the first message from A carrying "SYNC", or B's first message after it,
// and keeps the connection open until the test cuts it or an end closes.
class SyncpointFailure : public Shipped {
  protected:
    enum class Hold { Sync, Answer };
    void runHeld(Hold hold) {
        // The relay's thread may judge a message after this fixture's members are gone.
        auto held = held_;
        relayAToB().watch([held, hold, answerNext = false](kovatest::TcpRelay::From from,
                                                           std::vector<uint8_t> &message) mutable {
            using Verdict = kovatest::TcpRelay::Verdict;
            const bool sync = from == kovatest::TcpRelay::From::Client && carries(message, SYNC_MESSAGE);
            if (*held ||
                !(hold == Hold::Sync ? sync : answerNext && from == kovatest::TcpRelay::From::Target)) {
                answerNext = answerNext || sync;
                return Verdict::Pass;
            }
            *held = true;
            return Verdict::Drop;
        });
        run("insync");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(kovatest::eventually([&] { return held_->load(); }, 60s)) << consoles();
    }
    // A's work committed before its "SYNC" went; the exchange failed: A says which system it could not tell
    // and abends A27K.
    void expectATold() {
        const std::string messages = a_.messages();
        const size_t failed = messages.find("QMV027030E");
        ASSERT_NE(failed, std::string::npos) << consoles();
        EXPECT_NE(messages.find("RGB during a SYNCPOINT command", failed), std::string::npos) << consoles();
        EXPECT_NE(messages.find("QMV027010E", failed), std::string::npos) << consoles();
        auto a = notes(a_);
        EXPECT_EQ(a["local.write"], "0") << consoles();
        EXPECT_EQ(a.count("sync.resp"), 0u);
        EXPECT_EQ(a["check.local"], "0") << consoles();
    }
    std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

// The connection is cut after A committed and sent "SYNC", before B had it: A keeps its work and abends A27K
// naming RGB; B's mirror learns of the loss, abends ATNI and backs its write out.
TEST_F(SyncpointFailure, AConnectionCutMidSyncpointLeavesACommittedAndBBackedOut) {
    runHeld(Hold::Sync);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(relayAToB().cutAll());
    checkAfterAbend("A27K");
    ASSERT_FALSE(HasFatalFailure());
    expectATold();
    EXPECT_EQ(notes(a_)["check.remote"], "44") << consoles();
    EXPECT_TRUE(abended(b_, "CPMI", "ATNI")) << consoles();
}

// B is killed after A sent "SYNC" and before B answered: A keeps its work and abends A27K naming RGB; B's
// next start backs out the mirror's unit of work.
TEST_F(SyncpointFailure, BKilledBeforeItAnsweredIsBackedOutAtItsNextStart) {
    runHeld(Hold::Sync);
    ASSERT_FALSE(HasFatalFailure());
    b_.crash();
    ASSERT_TRUE(kovatest::eventually([&] { return abended(a_, "FSP1", "A27K"); }, 60s)) << consoles();
    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    checkAfterAbend("A27K");
    ASSERT_FALSE(HasFatalFailure());
    expectATold();
    EXPECT_EQ(notes(a_)["check.remote"], "44") << consoles();
}

// A is killed after B committed, while B's answer is on its way: both committed, A before it sent "SYNC";
// after A's next start both queues hold their items.
TEST_F(SyncpointFailure, AKilledAfterBCommittedFindsBothCommittedAtItsNextStart) {
    runHeld(Hold::Answer);
    ASSERT_FALSE(HasFatalFailure());
    a_.crash();
    envA_[0].second = "FSPC";
    restart(a_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(kovatest::eventually([&] { return tsQueueSettled(b_); }, 60s)) << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "check=1\n";
    ASSERT_TRUE(noted(a_, "check.done")) << consoles();
    auto a = notes(a_);
    EXPECT_EQ(a["check.remote"], "0") << consoles();
    EXPECT_EQ(a["check.local"], "0") << consoles();
    EXPECT_FALSE(abended(b_, "CPMI", "")) << consoles();
}

// A LINK with SYNCONRETURN: B's mirror commits PROG2's write on its own and ends, so A's SYNCPOINT ROLLBACK
// that follows leaves it there; when PROG2 abends instead, the mirror answers the abend and backs the write
// out.
TEST_F(Shipped, ALinkWithSynconreturnCommitsInBWhateverAThenDoes) {
    run("onreturn");
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    EXPECT_EQ(notes(b_)["prog2.write"], "0") << consoles();
    EXPECT_EQ(a["onreturn.resp"], "0") << consoles();
    EXPECT_EQ(a["sync.resp"], "0");
    EXPECT_EQ(a["count.resp"], "0") << consoles();
    EXPECT_FALSE(abended(b_, "CPMI", "")) << consoles();
}

TEST_F(Shipped, ASynconreturnLinkWhoseProgramAbendsBacksOutInB) {
    run("onreturnabend");
    ASSERT_FALSE(HasFatalFailure());
    checkAfterAbend("ASRA");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(notes(b_)["prog2.write"], "0") << consoles();
    EXPECT_EQ(notes(a_)["check.remote"], "44") << consoles();
    EXPECT_EQ(notes(a_).count("sync.resp"), 0u);
}
