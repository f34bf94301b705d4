// File commands shipped between two real regions, B's file a table of the private cluster: A's program
// FSF1 runs the same commands once on a file of its own and once on B's file through a remote definition,
// and both see the same records and responses.
#include "comfs_region.h"

#include "dam/fi/test/damfi_table_region.h"
#include "com/dl/comdl.h"
#include "msg/msgids.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"
#include "test/support/serverkill.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

std::string hex(const std::string &bytes) {
    return comfstest::hex(reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size()));
}

// The start-up program that starts FSF1.
const std::string START_UP = std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so";

class ShippedFiles : public kovatest::TwoRegions {
  protected:
    std::string local_ = "T110L" + std::to_string(getpid()), remote_ = "T110R" + std::to_string(getpid());

    void TearDown() override {
        TwoRegions::TearDown();
        for (const std::string &t : {local_, remote_})
            fctest::outside("DROP TABLE IF EXISTS kova." + t + " CASCADE");
    }
    // Starts both with A's LOCL over a table of its own, REMF naming B's ACCTS, and B's ACCTS over another
    // table of the same records; FSF1 runs on files (its KOVATEST_FSF1) and ends its unit of work with end.
    void run(const std::string &files, const std::string &end = "") {
        start(files, end);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(noted(a_, "done")) << consoles();
    }
    // The same, not waiting for FSF1 to end.
    void start(const std::string &files, const std::string &end = "") {
        fctest::makeKeyTable(local_);
        fctest::makeKeyTable(remote_);
        ASSERT_FALSE(HasFatalFailure());
        addPrograms(KOVA_COMFS_PROGRAMS);
        addPrograms(START_UP);
        a_.addStanza("TD", kovatest::runningTransactionStanza("FSF1", "FSF1"));
        a_.addStanza("FD", kovatest::fileStanza("LOCL", local_));
        a_.addStanza("FD", kovatest::fileStanza("REMF", "", 40, "ACCTS", partner_));
        b_.addStanza("FD", kovatest::fileStanza("ACCTS", remote_));
        envA_ = {{"KOVATEST_START", "FSF1"}, {"KOVATEST_FSF1", files}, {"KOVATEST_FSF1_END", end}};
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    }
    // Every step on B's file gives what the same step gives on A's own file, and both tables end alike.
    void expectTheSameAsOnTheLocalFile();
    // B's file as it was before FSF1 changed it and rolled back.
    void expectRolledBack();
    // A's FSU2 changes key 1 of A's file and of B's, writes A's queue FSQA and, through PROG2, B's FSQB
    // (in mode "read" it only reads B's file), and ends as mode says; then FSUC reads both queues in a unit
    // of work of its own. A's file and queue end changed or not as local says, B's as remote says.
    void expectOneUnitOfWork(const std::string &mode, bool local, bool remote);
    // Its start, up to FSU2's go (with more environment for each region).
    void startOneUnitOfWork(const std::string &mode,
                            const std::vector<std::pair<std::string, std::string>> &moreA = {},
                            const std::vector<std::pair<std::string, std::string>> &moreB = {});
    // Both files end changed or not as local and remote say (waiting for a unit of work left in doubt to
    // be resolved), and FSUC finds both queues so (when queues).
    void expectBothEnded(bool local, bool remote, bool queues = true);
    std::string before_;          // both files' rows before FSU2
    std::string partner_ = "RGB"; // the connection REMF names
    int servers_ = 2;             // A's and B's servers in one unit of work
};

// The same with REMF naming B's file through A's wexa_tcp connection WXB to B's executive.
class ShippedFilesOverTheExecutive : public ShippedFiles {
  protected:
    // The file the executive's hold point waits on (KOVA_WEXA_HOLD), and its mark of use, in the fixture's
    // own directory (holdPath), which goes once the regions ended: a region's thread may reach the point
    // again after the test's body is done.
    struct HoldFile {
        explicit HoldFile(std::string path) : Path(std::move(path)) {}
        // The process a thread stopped at the hold point in, once one did within the bound (else 0).
        pid_t stopped(std::chrono::seconds within) const {
            pid_t pid = 0;
            kovatest::eventually(
                [&] {
                    std::ifstream in(Path);
                    return static_cast<bool>(in >> pid) && pid > 0;
                },
                within);
            return pid;
        }
        const std::string Path;
    };
    void SetUp() override {
        ShippedFiles::SetUp();
        connectExecutives();
        partner_ = "WXB";
    }
    // FSQL's live task of r, once done: r's start held the queues of the unit of work it replayed again in
    // time, and the task's write got number item, its syncpoint committed, and its reads found items and no
    // more.
    void expectLiveTask(const kovatest::RegionRun &r, const char *item,
                        const std::vector<std::string> &items) {
        EXPECT_EQ(r.messages().find(kovatest::messageName(kova::msg::QMV016102W)), std::string::npos)
            << "the start found its unit of work held again in time\n"
            << consoles();
        auto n = notes(r);
        EXPECT_EQ(n["live.write"], "0") << consoles();
        EXPECT_EQ(n["live.item"], item) << consoles();
        EXPECT_EQ(n["live.sync"], "0") << consoles();
        for (size_t i = 1; i <= 3; ++i) {
            const std::string at = std::to_string(i);
            if (i <= items.size()) {
                EXPECT_EQ(n["live.read" + at], "0") << "item " << at << consoles();
                EXPECT_EQ(n["live.data" + at], items[i - 1]) << "item " << at;
            } else {
                EXPECT_NE(n["live.read" + at], "0") << "no item " << at;
            }
        }
    }
};

TEST_F(ShippedFiles, TheSameProgramSeesTheSameRecordsAndResponsesOnALocalAndARemoteFile) {
    run("LOCL:local REMF:remote");
    ASSERT_FALSE(HasFatalFailure());
    expectTheSameAsOnTheLocalFile();
}

TEST_F(ShippedFilesOverTheExecutive, TheSameProgramSeesTheSameRecordsAndResponsesOnALocalAndARemoteFile) {
    run("LOCL:local REMF:remote");
    ASSERT_FALSE(HasFatalFailure());
    expectTheSameAsOnTheLocalFile();
}

void ShippedFiles::expectTheSameAsOnTheLocalFile() {
    auto a = notes(a_);
    // What the local file gives, the rows that matter said outright.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"read.resp", "0"},
        {"read.length", "40"},
        {"read.record", hex(fctest::record(2))},
        {"short.resp", "22"},
        {"short.length", "40"},
        {"short.record", hex(fctest::record(1).substr(0, 10) + std::string(2, '\0'))},
        {"set.resp", "0"},
        {"set.length", "40"},
        {"set.record", hex(fctest::record(3))},
        {"missing.resp", "13"},
        {"missing.rcode0", "129"},
        {"update.resp", "0"},
        {"rewrite.resp", "0"},
        {"write.resp", "0"},
        {"again.resp", "14"},
        {"delete.resp", "0"},
        {"gone.resp", "13"},
        {"startbr.resp", "0"},
        {"startbr.key", hex(fctest::key(0))},
        {"next1.key", hex(fctest::key(1))},
        {"next1.record", hex(fctest::key(1) + std::string(32, 'u'))},
        {"next2.key", hex(fctest::key(2))},
        {"next3.resp", "0"},
        {"next3.key", hex(fctest::key(4))},
        {"next3.record", hex(fctest::key(4) + std::string(32, 'w'))},
        {"next4.resp", "20"},
        {"endbr.resp", "0"},
    };
    for (const auto &[step, value] : expected)
        EXPECT_EQ(a["local." + step], value) << step;
    size_t compared = 0;
    for (const auto &[key, value] : a) {
        if (key.rfind("local.", 0) != 0) continue;
        ++compared;
        EXPECT_EQ(a["remote." + key.substr(6)], value) << key << consoles();
    }
    EXPECT_GT(compared, expected.size());
    EXPECT_EQ(a["end.resp"], "0");
    EXPECT_EQ(fctest::rowsOutside(remote_), fctest::rowsOutside(local_))
        << "A's SYNCPOINT committed B's changes";
}

// Bad program areas in file commands on B's file end only the task, as they do on A's own file: each case
// of FSBA answers or abends ASRA alike on both files (a key in read-only storage serves a WRITE, which only
// reads it), A's servers go on, and a good command on B's file is served afterwards.
TEST_F(ShippedFiles, BadProgramAreasEndOnlyTheTaskAsOnALocalFile) {
    constexpr int kCases = 6;
    fctest::makeKeyTable(local_);
    fctest::makeKeyTable(remote_);
    ASSERT_FALSE(HasFatalFailure());
    addPrograms(KOVA_COMFS_PROGRAMS);
    addPrograms(START_UP);
    std::string list = "FSGD";
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSGD", "FSBA"));
    for (int n = 0; n < kCases; ++n)
        for (const char *where : {"FSL", "FSR"}) {
            const std::string tran = where + std::to_string(n);
            a_.addStanza("TD", kovatest::runningTransactionStanza(tran, "FSBA"));
            list += "," + tran;
        }
    a_.addStanza("FD", kovatest::fileStanza("LOCL", local_));
    a_.addStanza("FD", kovatest::fileStanza("REMF", "", 40, "ACCTS"));
    b_.addStanza("FD", kovatest::fileStanza("ACCTS", remote_));
    envA_ = {{"KOVATEST_START", list}};
    startBoth({"StartupProgList=COSTART", "MinServer=2"});
    ASSERT_FALSE(HasFatalFailure());
    // How a case ended: "ASRA", its EIBRESP, or empty while it has not.
    const auto outcome = [&](const std::string &tran) -> std::string {
        if (abended(a_, tran, "ASRA")) return "ASRA";
        const auto n = notes(a_);
        const auto resp = n.find(tran + ".resp");
        return resp != n.end() ? resp->second : "";
    };
    const auto ended = [&] {
        for (int n = 0; n < kCases; ++n)
            for (const char *where : {"FSL", "FSR"})
                if (outcome(where + std::to_string(n)).empty()) return false;
        return true;
    };
    EXPECT_TRUE(kovatest::eventually(ended, 90s)) << consoles();
    const std::vector<std::string> expected = {"0", "ASRA", "ASRA", "ASRA", "ASRA", "ASRA"};
    for (int n = 0; n < kCases; ++n) {
        EXPECT_EQ(outcome("FSL" + std::to_string(n)), expected[size_t(n)]) << "case " << n << " locally";
        EXPECT_EQ(outcome("FSR" + std::to_string(n)), expected[size_t(n)]) << "case " << n << " on B's file";
    }
    std::set<pid_t> live;
    for (const auto &[id, pid] : a_.running("kovaas"))
        live.insert(pid);
    const auto n = notes(a_);
    for (const auto &[key, value] : n)
        if (key.size() > 4 && key.substr(4) == ".pid") {
            EXPECT_EQ(live.count(pid_t(std::stol(value))), 1u) << key << ": its server ended\n" << consoles();
        }
    for (const char *lost : {"A158", "A147"})
        EXPECT_EQ(a_.messages().find(lost), std::string::npos) << lost << "\n" << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(noted(a_, "good.resp")) << consoles();
    EXPECT_EQ(notes(a_)["good.resp"], "0") << consoles();
    EXPECT_EQ(fctest::rowsOutside(remote_), fctest::rowsOutside(local_)) << "case 0 wrote on both";
}

// B's changes are part of A's unit of work: A's SYNCPOINT ROLLBACK backs out the READ UPDATE + REWRITE,
// the WRITE and the DELETE that B's mirror made.
TEST_F(ShippedFiles, ARollbackInTheRequesterBacksOutWhatTheMirrorChanged) {
    run("REMF:remote", "rollback");
    ASSERT_FALSE(HasFatalFailure());
    expectRolledBack();
}

TEST_F(ShippedFilesOverTheExecutive, ARollbackInTheRequesterBacksOutWhatTheMirrorChanged) {
    run("REMF:remote", "rollback");
    ASSERT_FALSE(HasFatalFailure());
    expectRolledBack();
}

// One unit of work over both regions at sync level syncpoint: B's mirror prepares and votes, A logs its
// decision and tells B; A's SYNCPOINT commits A's and B's file and queue, its ROLLBACK backs all four out,
// and so does PROG2's abend in B after it wrote B's queue.
// A mirror that only read votes read-only: A's own work commits and B is not asked again.
struct UnitEnd {
    const char *Mode;
    bool Local, Remote;
};
class OneUnitOfWorkOverTheExecutive : public ShippedFilesOverTheExecutive,
                                      public ::testing::WithParamInterface<UnitEnd> {};

TEST_P(OneUnitOfWorkOverTheExecutive, BothRegionsFilesAndQueuesCommitOrBackOutTogether) {
    expectOneUnitOfWork(GetParam().Mode, GetParam().Local, GetParam().Remote);
}

INSTANTIATE_TEST_SUITE_P(Ends, OneUnitOfWorkOverTheExecutive,
                         ::testing::Values(UnitEnd{"commit", true, true}, UnitEnd{"rollback", false, false},
                                           UnitEnd{"abend", false, false}, UnitEnd{"read", true, false}),
                         [](const auto &info) { return std::string(info.param.Mode); });

// B's server that holds the kept session ends normally (idle past its limit above MinServer) after its
// holding thread started A's next attach, which another server of B runs: that server's claim, made after
// the holder ended, finds the ticket and the session at B's executive, and the unit of work commits in both
// regions over the same session.
TEST_F(ShippedFilesOverTheExecutive, AMirrorStartedByAServerThatThenEndsNormallyRunsInAnotherAndCommits) {
    const HoldFile claimHold(holdPath("claim"));
    // The hold point is spent for the first unit of work's claim, which comes from the executive.
    std::ofstream(claimHold.Path + ".used").put('\n');
    kovatest::TcpRelay &relay = relayExecutiveAToB();
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSHO", "FSHO"));
    extraB_ = {"MinServer=1", "MaxServer=2", "ServerIdleLimit=1"};
    startOneUnitOfWork("commit", {{"KOVATEST_FSU2_AGAIN", "1"}},
                       {{"KOVA_WEXA_HOLD", "claim:" + claimHold.Path}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    ASSERT_EQ(notes(a_)["sync.resp"], "0") << consoles();
    const std::string first = fctest::rowsOutside(remote_);
    ASSERT_NE(first, before_);
    ASSERT_TRUE(noted(b_, "prog2.pid")) << consoles();
    const pid_t holder = pid_t(std::stol(notes(b_)["prog2.pid"]));
    // The holder alone runs in B, and B's FSHO keeps it busy.
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            const auto servers = b_.running("kovaas");
            return servers.size() == 1 && servers.begin()->second == holder;
        },
        30s))
        << consoles();
    std::filesystem::remove(claimHold.Path + ".used");
    ASSERT_EQ(rpcc(b_, {"schedule", "FSHO", "", "", "async"}).exit, 0) << consoles();
    ASSERT_TRUE(noted(b_, "fsho.pid")) << consoles();
    ASSERT_EQ(notes(b_)["fsho.pid"], std::to_string(holder));

    // FSU2's second unit of work comes on the kept session: the holder starts its mirror, which a new server
    // takes and whose claim over the holder's socket waits at the hold point.
    std::ofstream(notesFile(a_), std::ios::app) << "again=1\n";
    const pid_t claimer = claimHold.stopped(60s);
    ASSERT_GT(claimer, 0) << consoles();
    EXPECT_NE(claimer, holder);
    // The holder's task ends; idle past its limit above MinServer, the holder ends normally.
    std::ofstream(notesFile(b_), std::ios::app) << "fsho.release=1\n";
    const auto holderGone = [&] {
        for (const auto &[id, pid] : b_.running("kovaas"))
            if (pid == holder) return false;
        return kill(holder, 0) != 0;
    };
    ASSERT_TRUE(kovatest::eventually(holderGone, 60s)) << consoles();
    std::filesystem::remove(claimHold.Path);
    ASSERT_TRUE(noted(a_, "again.done")) << consoles();
    auto a = notes(a_);
    for (const char *step : {"again.local.update", "again.local.rewrite", "again.remote.update",
                             "again.remote.rewrite", "again.sync"})
        EXPECT_EQ(a[std::string(step) + ".resp"], "0") << step << consoles();
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return fctest::lockOutside(remote_, fctest::key(1)) == "1" &&
                   fctest::rowsOutside(remote_) != first &&
                   fctest::rowsOutside(remote_) == fctest::rowsOutside(local_);
        },
        60s))
        << "both regions committed the second unit of work\n"
        << consoles();
    EXPECT_EQ(relay.connections(), 1u) << "both units of work over one session";
    EXPECT_FALSE(abended(b_, "CPMI", "")) << consoles();
}

// Units of work in a row over one kept session, B with two idle servers: each next unit of work's mirror
// runs in the server of B that holds the session (the one whose task ended the unit of work before), even
// while that server's task thread is still ending it, rather than in the other server, which would claim the
// session from the holder. PROG2, LINKed in each, notes its process.
TEST_F(ShippedFilesOverTheExecutive, EachNextUnitOfWorksMirrorRunsInTheServerThatHoldsTheSession) {
    constexpr int kUnits = 6;
    kovatest::TcpRelay &relay = relayExecutiveAToB();
    startOneUnitOfWork("commit",
                       {{"KOVATEST_FSU2_AGAIN", "1"}, {"KOVATEST_FSU2_LINKS", std::to_string(kUnits)}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    ASSERT_EQ(notes(a_)["sync.resp"], "0") << consoles();
    ASSERT_TRUE(noted(b_, "prog2.pid")) << consoles();
    ASSERT_TRUE(kovatest::eventually([&] { return b_.running("kovaas").size() == 2; }, 30s)) << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "again=1\n";
    ASSERT_TRUE(noted(a_, "links.done")) << consoles();
    auto a = notes(a_);
    EXPECT_EQ(a["again.sync.resp"], "0") << consoles();
    for (int i = 0; i < kUnits; ++i)
        for (const char *step : {".link.resp", ".sync.resp"})
            EXPECT_EQ(a["links" + std::to_string(i) + step], "0") << i << step << consoles();
    // PROG2's processes in the order it ran: the first unit of work's, then each of the row's.
    std::vector<std::string> pids;
    std::ifstream in(notesFile(b_));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("prog2.pid=", 0) == 0) pids.push_back(line.substr(10));
    ASSERT_EQ(pids.size(), size_t(kUnits + 1)) << consoles();
    for (size_t i = 1; i < pids.size(); ++i)
        EXPECT_EQ(pids[i], pids[0]) << "unit of work " << i << " ran in another server than the holder";
    EXPECT_EQ(relay.connections(), 1u) << "every unit of work over one session";
}

// One unit of work over both regions, a process, region or the link lost at a point of the exchange: each
// region's executive stops there (KOVA_WEXA_HOLD) for the test to kill or cut. A's task is answered (when it
// lives) once its own outcome is durable, without waiting for B, and after B's recovery (or A's) both
// regions end alike: the coordinator keeps its commit until B acknowledged it, for B's question and to tell
// B when A starts again, and what it keeps nothing of was backed out.
struct Loss {
    const char *Name;
    // Where an executive stops: A's "prepare" (not sent), "decided" (its commit logged, not sent) and "ahead"
    // (its commit sent, not logged: B alone takes part), B's "voted" (its vote logged, not sent), "settling"
    // (its commit logged, its end not), "acked" (acknowledged, its note of that and its end not made) and
    // "committed" (its end logged, not acknowledged).
    const char *Point;
    const char *What; // kill -9 of "aserver" (A's server running the task) or "bserver" (B's mirror's),
                      // "region" of A's main and A's every process, "partner" the same of B's, "regions"
                      // both (B started again first), "cut" the link from A to B's executive
    bool Committed;
    bool Quiet = false; // B's branch in doubt does not ask A: only A's word settles it
};
class ALossOverTheExecutive : public ShippedFilesOverTheExecutive,
                              public ::testing::WithParamInterface<Loss> {};

TEST_P(ALossOverTheExecutive, BothRegionsEndAlikeAndTheTaskIsAnsweredTrue) {
    const Loss &row = GetParam();
    const std::string what = row.What, point = row.Point;
    const bool heldInA = point == "prepare" || point == "decided" || point == "ahead";
    // A's commit goes ahead of its record only when A has nothing of its own in the unit of work.
    const bool remoteOnly = point == "ahead";
    const HoldFile holdFile(holdPath("hold"));
    const std::string &hold = holdFile.Path;
    if (what == "cut") relayExecutiveAToB();
    const std::vector<std::pair<std::string, std::string>> held = {{"KOVA_WEXA_HOLD", point + ":" + hold}};
    std::vector<std::pair<std::string, std::string>> inB = heldInA ? decltype(held){} : held;
    if (row.Quiet) inB.emplace_back("KOVA_WEXA_QUIET", "1");
    std::vector<std::pair<std::string, std::string>> inA = heldInA ? held : decltype(held){};
    if (remoteOnly) inA.emplace_back("KOVATEST_FSU2_REMOTE", "1");
    startOneUnitOfWork("commit", inA, inB);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t holder = holdFile.stopped(90s);
    ASSERT_GT(holder, 0) << consoles();
    const auto pidOf = [](std::map<std::string, std::string> noted, const char *name) {
        return pid_t(std::atol(noted[name].c_str()));
    };
    if (what == "aserver" || what == "bserver") {
        const pid_t victim = what == "aserver" ? pidOf(notes(a_), "fsu2.pid") : pidOf(notes(b_), "prog2.pid");
        ASSERT_GT(victim, 0) << consoles();
        ASSERT_TRUE(kovatest::killOutsideCrucialHolds(victim)) << consoles();
    } else if (what == "region" || what == "partner" || what == "regions") {
        const bool killA = what != "partner", killB = what != "region";
        for (kovatest::RegionRun *r : {&a_, &b_})
            if (r == &a_ ? killA : killB) {
                ASSERT_EQ(kill(r->main_, SIGKILL), 0);
                r->crash();
            }
    } else {
        ASSERT_TRUE(relayExecutiveAToB().cutAll());
    }
    std::filesystem::remove(hold);
    // Until it is resolved the operator sees the unit of work: in doubt in B, which asks A; kept in A, whose
    // partner has not acknowledged its commit.
    const auto status = [](const kovatest::RegionRun &r) { return tool(r, "kovactl", {"status"}).out; };
    const auto says = [&](const kovatest::RegionRun &r, uint32_t id, const std::string &partner) {
        const std::string out = status(r);
        const size_t at = out.find(kovatest::messageName(id));
        return at != std::string::npos && out.find(partner, at) != std::string::npos;
    };
    if (what == "partner" || what == "regions") {
        restart(b_);
        ASSERT_FALSE(HasFatalFailure());
    }
    if (what == "region" || what == "regions") {
        if (point == "decided") {
            EXPECT_TRUE(
                kovatest::eventually([&] { return says(b_, kova::msg::QMV010880I, luName(a_)); }, 60s))
                << status(b_);
            EXPECT_TRUE(says(a_, kova::msg::QMV010881I, luName(b_))) << status(a_);
        }
        // The restarted region runs FSUC alone: FSU2's unit of work is the one of its last life.
        for (auto &[name, value] : envA_)
            if (name == "KOVATEST_START") value = "FSUC";
        restart(a_);
        ASSERT_FALSE(HasFatalFailure());
    } else if (what != "aserver") {
        ASSERT_TRUE(noted(a_, "done")) << "answered without B's acknowledgement\n" << consoles();
        EXPECT_EQ(notes(a_)["sync.resp"], row.Committed ? "0" : "82") << consoles();
    }
    expectBothEnded(row.Committed && !remoteOnly, row.Committed, false);
    // B's branch is over once it is in doubt no more with its file committed: each of its resource managers
    // has been told by then.
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return !says(b_, kova::msg::QMV010880I, luName(a_)) &&
                   !says(a_, kova::msg::QMV010881I, luName(b_));
        },
        30s))
        << status(a_) << status(b_);
    // Neither region keeps a record of it: B's acknowledgement is owed no more once A keeps no commit. A
    // process's spare file for its next record is none.
    const auto records = [](const kovatest::RegionRun &r) {
        std::string left;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(r.dir() + "/wexa_outcomes", ec))
            if (const std::string n = e.path().filename().string(); n.rfind(".spare", 0) != 0)
                left += n + " ";
        return left;
    };
    EXPECT_TRUE(kovatest::eventually([&] { return records(a_).empty() && records(b_).empty(); }, 30s))
        << "A: " << records(a_) << "\nB: " << records(b_);
    // A queue of B's that a backed-out branch in doubt wrote is read next by B's server with an abend A23G
    // (seen, not this module's) when B's region lived on: of the backed-out rows only those where both
    // regions restart read the queues.
    // A branch still in doubt at B's start commits its queue's items after B rebuilt its queues: they are
    // read all the same, and after its backout they are not there.
    if (row.Committed || what == "regions")
        expectBothEnded(row.Committed && !remoteOnly, row.Committed, true);
}

// Each kill at each point of the exchange.
INSTANTIATE_TEST_SUITE_P(
    Rows, ALossOverTheExecutive,
    ::testing::Values(
        Loss{"RequesterServerKilledBeforePrepare", "prepare", "aserver", false},
        Loss{"RequesterRegionKilledBeforePrepare", "prepare", "region", false},
        Loss{"MirrorKilledBeforePrepare", "prepare", "bserver", false},
        Loss{"PartnerRegionKilledBeforePrepare", "prepare", "partner", false},
        Loss{"LinkCutBeforePrepare", "prepare", "cut", false},
        Loss{"RequesterServerKilledAfterTheVoteIsLogged", "voted", "aserver", false},
        Loss{"RequesterRegionKilledAfterTheVoteIsLogged", "voted", "region", false},
        Loss{"MirrorKilledAfterItsVoteIsLogged", "voted", "bserver", false},
        Loss{"PartnerRegionKilledAfterItsVoteIsLogged", "voted", "partner", false},
        Loss{"LinkCutAfterTheVoteIsLogged", "voted", "cut", false},
        Loss{"RequesterServerKilledAfterItsCommitIsLogged", "decided", "aserver", true},
        Loss{"RequesterRegionKilledAfterItsCommitIsLogged", "decided", "region", true},
        // Only A's word after its restart settles B's branch: its waiting mirror's, and its
        // replayed one's after both regions' loss.
        Loss{"RequesterRegionKilledAfterItsCommitIsLoggedTellsTheWaitingMirror", "decided", "region", true,
             true},
        Loss{"BothRegionsKilledAfterTheCommitIsLoggedTheRestartedRequesterTellsB", "decided", "regions", true,
             true},
        Loss{"BothRegionsKilledAfterTheVoteIsLoggedTheRestartedMirrorBacksOut", "voted", "regions", false},
        Loss{"MirrorKilledAfterTheCommitIsLogged", "decided", "bserver", true},
        Loss{"PartnerRegionKilledAfterTheCommitIsLogged", "decided", "partner", true},
        Loss{"LinkCutAfterTheCommitIsLogged", "decided", "cut", true},
        // A's commit sent while its record is forced: B has it whatever becomes of A, and A's restart,
        // finding no record, keeps nothing that would tell B otherwise.
        Loss{"RequesterServerKilledWithItsCommitSentAheadOfItsRecord", "ahead", "aserver", true},
        Loss{"RequesterRegionKilledWithItsCommitSentAheadOfItsRecord", "ahead", "region", true},
        Loss{"LinkCutWithTheCommitSentAheadOfItsRecord", "ahead", "cut", true},
        // B's commit logged and its end not: its replay finishes it as decided, its queue too.
        Loss{"MirrorKilledAfterItsCommitIsLoggedBeforeItsEnd", "settling", "bserver", true},
        Loss{"PartnerRegionKilledAfterItsCommitIsLoggedBeforeItsEnd", "settling", "partner", true},
        // B's acknowledgement sent ahead of its note and its end: A has it, and B's replay, which finds the
        // commit without its end, owes it again until A is seen to keep no commit.
        Loss{"MirrorKilledWithItsAcknowledgementSentAheadOfItsNote", "acked", "bserver", true},
        Loss{"PartnerRegionKilledWithItsAcknowledgementSentAheadOfItsNote", "acked", "partner", true},
        Loss{"RequesterServerKilledAfterTheMirrorCommitted", "committed", "aserver", true},
        Loss{"RequesterRegionKilledAfterTheMirrorCommitted", "committed", "region", true},
        Loss{"MirrorKilledAfterItCommitted", "committed", "bserver", true},
        Loss{"PartnerRegionKilledAfterItCommitted", "committed", "partner", true},
        Loss{"LinkCutAfterTheMirrorCommitted", "committed", "cut", true}),
    [](const auto &info) { return std::string(info.param.Name); });

// Both regions lost with B's branch in doubt, B started again first: the branch holds B's queue FSQB as the
// live unit of work did, so that B's task FSQL, which writes FSQB meanwhile, waits for the branch's late
// end and then gets the item number after the queue's committed items: after a late commit the queue holds
// the branch's item and FSQL's in that order, after a late backout FSQL's alone. With the branch's DELETEQ of
// a queue an earlier task wrote ("seed"), the late commit leaves FSQL's item alone and the late backout the
// seed's and FSQL's. A read or DELETEQ of FSQB before FSQL's write waits the same way, also in the gap after
// B's recovery server is lost, whose queue-name locks go before its successor takes them again.
struct LateEnd {
    const char *Name;
    const char
        *Point;   // A's "decided" (B told the commit only by A once A is back) or B's "voted" (backed out)
    bool Deletes; // the branch deletes FSQB instead of writing to it
    // FSQB's items as FSQL reads them after its own write, and the number its write got.
    std::vector<std::string> Items;
    const char *LiveItem;
    bool KillsRecovery = false; // B's recovery server is killed in the doubt: its successor holds FSQB again
    // FSQL's step before its write, "read" (item 1) or "delete", which waits as the write does, and its
    // response and the data it read.
    const char *First = nullptr;
    const char *FirstResult = "0";
    const char *FirstData = "";
    // Only B's server of the branch is killed, B running on: the recovery server takes the branch's queues
    // again after the dead server's locks went, and FSQL, started with B and waiting already, must not get
    // in.
    bool KillsMirror = false;
};
class LateEndOfABranchInDoubt : public ShippedFilesOverTheExecutive,
                                public ::testing::WithParamInterface<LateEnd> {};

TEST_P(LateEndOfABranchInDoubt, ALiveTaskOnItsQueueWaitsAndGetsTheNextItem) {
    const LateEnd &row = GetParam();
    const std::string point = row.Point;
    const bool committed = point == "decided";
    const HoldFile holdFile(holdPath("late"));
    const std::vector<std::pair<std::string, std::string>> held = {
        {"KOVA_WEXA_HOLD", point + ":" + holdFile.Path}};
    std::vector<std::pair<std::string, std::string>> inB = committed ? decltype(held){} : held;
    if (committed) inB.emplace_back("KOVA_WEXA_QUIET", "1");
    if (row.Deletes) {
        inB.insert(inB.end(),
                   {{"KOVATEST_START", "FSQL"}, {"KOVATEST_FSQL", "seed"}, {"KOVATEST_PROG2_DELETEQ", "1"}});
    }
    if (row.KillsMirror)
        inB.insert(inB.end(), {{"KOVATEST_START", "FSQL"}, {"KOVATEST_FSQL_FIRST", row.First}});
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSQL", "FSQL"));
    startOneUnitOfWork("commit", committed ? held : decltype(held){}, inB);
    ASSERT_FALSE(HasFatalFailure());
    if (row.Deletes) {
        std::ofstream(notesFile(b_), std::ios::app) << "seed.go=1\n";
        ASSERT_TRUE(noted(b_, "seed.done")) << consoles();
        ASSERT_EQ(notes(b_)["seed.item"], "1") << consoles();
    }
    const pid_t holder = holdFile.stopped(90s);
    ASSERT_GT(holder, 0) << consoles();
    if (row.Deletes) {
        EXPECT_EQ(notes(b_)["prog2.deleteq"], "0") << consoles();
    }
    // The processes that handed the branch back to the transaction service, in order.
    const auto recoveries = [&] {
        std::vector<pid_t> pids;
        std::istringstream lines(b_.messages());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(kovatest::messageName(kova::msg::QMV016073I)) != 0) continue;
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 5 && fields >> field; ++i)
                ;
            pids.push_back(pid_t(std::atol(field.c_str())));
        }
        return pids;
    };
    if (row.KillsMirror) {
        std::ofstream(notesFile(b_), std::ios::app) << "live.go=1\n";
        ASSERT_TRUE(noted(b_, "live.writing")) << consoles();
        const pid_t mirror = pid_t(std::atol(notes(b_)["prog2.pid"].c_str()));
        ASSERT_GT(mirror, 0) << consoles();
        ASSERT_TRUE(kovatest::killOutsideCrucialHolds(mirror)) << consoles();
        ASSERT_TRUE(kovatest::eventually(
            [&] {
                return b_.messages().find(kovatest::messageName(kova::msg::QMV016073I)) != std::string::npos;
            },
            60s))
            << consoles();
        EXPECT_EQ(notes(b_).count("live.first"), 0u) << "the recovery server holds the queue\n" << consoles();
        if (row.KillsRecovery) {
            // The recovery server lost in the doubt too: the chain it took over goes to its successor whole.
            ASSERT_EQ(recoveries().size(), 1u) << consoles();
            ASSERT_TRUE(kovatest::killOutsideCrucialHolds(recoveries()[0])) << consoles();
            ASSERT_TRUE(kovatest::eventually([&] { return recoveries().size() == 2; }, 60s)) << consoles();
            EXPECT_EQ(notes(b_).count("live.first"), 0u) << "the successor holds the queue\n" << consoles();
        }
        std::filesystem::remove(holdFile.Path);
    }
    // Both regions lost, B started again first with the branch in doubt (A is restarted last).
    if (!row.KillsMirror) {
        for (kovatest::RegionRun *r : {&a_, &b_}) {
            ASSERT_EQ(kill(r->main_, SIGKILL), 0);
            r->crash();
        }
        std::filesystem::remove(holdFile.Path);
        for (auto &[name, value] : envB_)
            if (name == "KOVATEST_FSQL") value = "live";
        if (!row.Deletes) envB_.insert(envB_.end(), {{"KOVATEST_START", "FSQL"}});
        if (row.First != nullptr) envB_.insert(envB_.end(), {{"KOVATEST_FSQL_FIRST", row.First}});
        restart(b_);
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(notesFile(b_), std::ios::app) << "live.go=1\n";
        ASSERT_TRUE(noted(b_, "live.writing")) << consoles();
        // A is down: the branch stays in doubt, and the write (or the step before it) waits for it.
        EXPECT_EQ(notes(b_).count("live.first"), 0u) << consoles();
        EXPECT_EQ(notes(b_).count("live.write"), 0u) << consoles();
        if (row.KillsRecovery) {
            ASSERT_EQ(recoveries().size(), 1u) << consoles();
            ASSERT_TRUE(kovatest::killOutsideCrucialHolds(recoveries()[0])) << consoles();
            ASSERT_TRUE(kovatest::eventually([&] { return recoveries().size() == 2; }, 60s)) << consoles();
            EXPECT_EQ(notes(b_).count("live.first"), 0u) << "the successor holds the queue\n" << consoles();
            EXPECT_EQ(notes(b_).count("live.write"), 0u) << "the successor holds the queue\n" << consoles();
        }
        for (auto &[name, value] : envA_)
            if (name == "KOVATEST_START") value = "FSUC";
        restart(a_);
        ASSERT_FALSE(HasFatalFailure());
    }
    expectBothEnded(committed, committed, false);
    ASSERT_TRUE(noted(b_, "live.done")) << consoles();
    expectLiveTask(b_, row.LiveItem, row.Items);
    if (row.First != nullptr) {
        auto b = notes(b_);
        EXPECT_EQ(b["live.first"], row.FirstResult) << consoles();
        EXPECT_EQ(b["live.firstdata"], row.FirstData);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, LateEndOfABranchInDoubt,
    ::testing::Values(
        LateEnd{"WrittenCommitted", "decided", false, {"item", "live"}, "2"},
        LateEnd{"WrittenBackedOut", "voted", false, {"live"}, "1"},
        LateEnd{"DeletedCommitted", "decided", true, {"live"}, "1"},
        LateEnd{"DeletedBackedOut", "voted", true, {"seed", "live"}, "2"},
        LateEnd{"WrittenCommittedAfterTheRecoveryServerIsLost", "decided", false, {"item", "live"}, "2", true},
        LateEnd{"ReadWhenTheRecoveryServerIsLostGetsTheCommittedItem", "decided", false, {"item", "live"}, "2",
                true, "read", "0", "item"},
        LateEnd{"DeletedWhenTheRecoveryServerIsLostAfterTheCommit", "decided", false, {"live"}, "1", true,
                "delete"},
        LateEnd{"ReadWhenTheMirrorIsLostGetsTheCommittedItem", "decided", false, {"item", "live"}, "2", false,
                "read", "0", "item", true},
        LateEnd{"DeletedWhenTheMirrorIsLostAfterTheCommit", "decided", false, {"live"}, "1", false, "delete",
                "0", "", true},
        LateEnd{"ReadWhenTheMirrorAndItsRecoveryServerAreLostGetsTheCommittedItem", "decided", false,
                {"item", "live"}, "2", true, "read", "0", "item", true}),
    [](const auto &info) { return std::string(info.param.Name); });
// clang-format on

// B's mirror lost once its commit is logged and before it settled, then B's recovery server, which took the
// chain of B's two queues over from it, lost between the two queues of its settle at the unit of work's
// finish: each queue stands once as the commit left it, with the one item the unit wrote, and B's task FSQL
// then writes both and commits without waiting for a lock the unit held.
TEST_F(ShippedFilesOverTheExecutive, ARecoveryServerLostBetweenTwoQueuesOfItsSettleLeavesEachCommittedOnce) {
    const HoldFile settling(holdPath("settling")), between(holdPath("between"));
    b_.addStanza("TSD", kovatest::recoverableTSStanza("FSQC"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSQL", "FSQL"));
    startOneUnitOfWork("commit", {},
                       {{"KOVA_WEXA_HOLD", "settling:" + settling.Path + ",settled1:" + between.Path},
                        {"KOVATEST_PROG2_ALSO", "FSQC"},
                        {"KOVATEST_START", "FSQL"},
                        {"KOVATEST_FSQL_ALSO", "FSQC"}});
    ASSERT_FALSE(HasFatalFailure());
    const pid_t mirror = settling.stopped(90s);
    ASSERT_GT(mirror, 0) << consoles();
    {
        auto b = notes(b_);
        ASSERT_EQ(b["prog2.write"], "0") << consoles();
        ASSERT_EQ(b["prog2.also"], "0") << consoles();
        ASSERT_EQ(b["prog2.pid"], std::to_string(mirror)) << consoles();
    }
    ASSERT_TRUE(kovatest::killOutsideCrucialHolds(mirror)) << consoles();
    std::filesystem::remove(settling.Path);
    const pid_t recovery = between.stopped(90s);
    ASSERT_GT(recovery, 0) << consoles();
    EXPECT_NE(recovery, mirror);
    ASSERT_TRUE(kovatest::killOutsideCrucialHolds(recovery)) << consoles();
    std::filesystem::remove(between.Path);
    expectBothEnded(true, true, false);
    std::ofstream(notesFile(b_), std::ios::app) << "live.go=1\n";
    const auto noted_ = [&] {
        std::string all;
        for (const auto &[key, value] : notes(b_))
            all += key + "=" + value + "\n";
        return all;
    };
    ASSERT_TRUE(noted(b_, "live.done")) << noted_() << consoles();
    auto b = notes(b_);
    EXPECT_EQ(b["live.sync"], "0") << consoles();
    for (const char *queue : {"", "also."}) {
        const std::string at = std::string("live.") + queue;
        EXPECT_EQ(b[at + "write"], "0") << queue << consoles();
        EXPECT_EQ(b[at + "item"], "2") << queue << "the unit's item counted once";
        EXPECT_EQ(b[at + "data1"], "item") << queue;
        EXPECT_EQ(b[at + "data2"], "live") << queue;
        EXPECT_NE(b[at + "read3"], "0") << queue << "no third item";
    }
}

// B's mirror lost after it settled its queue FSQB and before its end is logged: B's task FSQL DELETEQs
// FSQB meanwhile and commits, and B's recovery server then finishes the branch, whose queue was settled
// already. FSQB stays deleted: FSQL's next unit of work finds no queue, and its write makes it again with
// item 1.
TEST_F(ShippedFilesOverTheExecutive, AMirrorLostAfterItSettledLeavesTheQueueAsTheLaterUnitOfWorkLeftIt) {
    const HoldFile holdFile(holdPath("settled"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSQL", "FSQL"));
    startOneUnitOfWork("commit", {},
                       {{"KOVA_WEXA_HOLD", "settled:" + holdFile.Path},
                        {"KOVATEST_START", "FSQL"},
                        {"KOVATEST_FSQL_FIRST", "purge"},
                        {"KOVATEST_FSQL_AGAIN", "1"}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(kovatest::eventually([&] { return std::filesystem::exists(holdFile.Path); }, 90s))
        << consoles();
    std::ofstream(notesFile(b_), std::ios::app) << "live.go=1\n";
    ASSERT_TRUE(noted(b_, "live.done")) << consoles();
    const auto noItems = [&](const std::string &step) {
        auto n = notes(b_);
        for (const char *at : {"1", "2", "3"})
            EXPECT_EQ(n["live." + step + "read" + at], "44") << step << "item " << at << consoles();
    };
    {
        auto n = notes(b_);
        EXPECT_EQ(n["live.first"], "0") << "the branch's settle let the queue go\n" << consoles();
        EXPECT_EQ(n["live.sync"], "0") << consoles();
    }
    noItems("");
    const pid_t mirror = pid_t(std::atol(notes(b_)["prog2.pid"].c_str()));
    ASSERT_GT(mirror, 0) << consoles();
    ASSERT_TRUE(kovatest::killOutsideCrucialHolds(mirror)) << consoles();
    std::filesystem::remove(holdFile.Path);
    ASSERT_TRUE(kovatest::eventually(
        [&] { return b_.messages().find(kovatest::messageName(kova::msg::QMV016065I)) != std::string::npos; },
        90s))
        << "B's recovery server finished the branch\n"
        << consoles();
    expectBothEnded(true, true, false);
    std::ofstream(notesFile(b_), std::ios::app) << "live.again=1\n";
    ASSERT_TRUE(noted(b_, "live.again.done")) << consoles();
    noItems("again.");
    auto n = notes(b_);
    EXPECT_EQ(n["live.again.write"], "0") << consoles();
    EXPECT_EQ(n["live.again.item"], "1") << "the queue made again";
    EXPECT_EQ(n["live.again.sync"], "0") << consoles();
}

// The same settle, and B's FSQL DELETEQs FSQB (or writes its second item) and commits; then B is killed
// whole before the branch's end is logged, and started again. B's restart finishes the branch, whose queue
// was settled already: FSQB is as FSQL's unit of work left it, and FSQL's next write after the restart gets
// the item after those.
struct SettledThenRestarted {
    const char *Name;
    const char *First; // FSQL's first unit of work: "purge" deletes FSQB, nullptr writes to it
    const char *Item;  // the item number of FSQL's write after the restart
    const char *Read2; // the response of its read of item 2 after that write
};
class ARegionKilledAfterItsMirrorSettled : public ShippedFilesOverTheExecutive,
                                           public ::testing::WithParamInterface<SettledThenRestarted> {};

TEST_P(ARegionKilledAfterItsMirrorSettled, LeavesTheQueueAsTheLaterUnitOfWorkLeftIt) {
    const SettledThenRestarted &row = GetParam();
    const HoldFile holdFile(holdPath("settled"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSQL", "FSQL"));
    std::vector<std::pair<std::string, std::string>> inB = {{"KOVA_WEXA_HOLD", "settled:" + holdFile.Path},
                                                            {"KOVATEST_START", "FSQL"}};
    if (row.First != nullptr) inB.emplace_back("KOVATEST_FSQL_FIRST", row.First);
    startOneUnitOfWork("commit", {}, inB);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(kovatest::eventually([&] { return std::filesystem::exists(holdFile.Path); }, 90s))
        << consoles();
    std::ofstream(notesFile(b_), std::ios::app) << "live.go=1\n";
    ASSERT_TRUE(noted(b_, "live.done")) << consoles();
    EXPECT_EQ(notes(b_)["live.sync"], "0") << consoles();
    ASSERT_EQ(kill(b_.main_, SIGKILL), 0);
    b_.crash();
    std::filesystem::remove(holdFile.Path);
    // The restarted B runs FSQL once more, under another word, after the branch's end.
    std::erase_if(
        envB_, [](const auto &e) { return e.first == "KOVA_WEXA_HOLD" || e.first == "KOVATEST_FSQL_FIRST"; });
    envB_.emplace_back("KOVATEST_FSQL", "next");
    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    expectBothEnded(true, true, false);
    std::ofstream(notesFile(b_), std::ios::app) << "next.go=1\n";
    ASSERT_TRUE(noted(b_, "next.done")) << consoles();
    auto n = notes(b_);
    EXPECT_EQ(n["next.write"], "0") << consoles();
    EXPECT_EQ(n["next.item"], row.Item) << consoles();
    EXPECT_EQ(n["next.sync"], "0") << consoles();
    EXPECT_EQ(n["next.read1"], "0") << consoles();
    EXPECT_EQ(n["next.read2"], row.Read2) << consoles();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ARegionKilledAfterItsMirrorSettled,
    ::testing::Values(SettledThenRestarted{"QueueDeletedSince", "purge", "1", "26"},
                      SettledThenRestarted{"QueueWrittenSince", nullptr, "3", "0"}),
    [](const auto &info) { return std::string(info.param.Name); });
// clang-format on

// B's FSQL writes FSQB's first item and commits. B's mirror writes its second, votes yes, and the link from A
// to B's executive is cut before A has the vote: A backs out, and B's branch, in doubt, asks A and backs out
// too. Held after that backout and before the branch's end is logged, FSQL writes FSQB's second item again
// and commits; then B is killed whole and started again. B's restart replays the branch, not committed, and
// leaves FSQB as FSQL left it: after the restart FSQL reads item 2, and its next write gets item 3.
TEST_F(ShippedFilesOverTheExecutive,
       ARegionKilledAfterItsMirrorBackedOutLeavesTheQueueAsTheLaterUnitOfWorkLeftIt) {
    const HoldFile voted(holdPath("voted")), backedOut(holdPath("backedout"));
    relayExecutiveAToB();
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSQL", "FSQL"));
    startOneUnitOfWork("commit", {},
                       {{"KOVA_WEXA_HOLD", "voted:" + voted.Path + ",backedout:" + backedOut.Path},
                        {"KOVATEST_START", "FSQL"},
                        {"KOVATEST_FSQL", "seed"},
                        {"KOVATEST_FSQL_AGAIN", "1"},
                        {"KOVATEST_PROG2_AFTER_SEED", "1"}});
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(b_), std::ios::app) << "seed.go=1\n";
    ASSERT_TRUE(noted(b_, "seed.done")) << consoles();
    ASSERT_EQ(notes(b_)["seed.item"], "1") << consoles();
    ASSERT_GT(voted.stopped(90s), 0) << consoles() << stacks();
    ASSERT_TRUE(relayExecutiveAToB().cutAll());
    std::filesystem::remove(voted.Path);
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    EXPECT_EQ(notes(a_)["sync.resp"], "82") << consoles();
    ASSERT_GT(backedOut.stopped(90s), 0) << consoles() << stacks();
    std::ofstream(notesFile(b_), std::ios::app) << "seed.again=1\n";
    ASSERT_TRUE(noted(b_, "seed.again.done")) << consoles();
    {
        auto n = notes(b_);
        EXPECT_EQ(n["seed.again.item"], "2") << "the backout took the mirror's item away\n" << consoles();
        EXPECT_EQ(n["seed.again.sync"], "0") << consoles();
    }
    ASSERT_EQ(kill(b_.main_, SIGKILL), 0);
    b_.crash();
    std::filesystem::remove(backedOut.Path);
    std::erase_if(envB_, [](const auto &e) {
        return e.first == "KOVA_WEXA_HOLD" || e.first == "KOVATEST_FSQL" || e.first == "KOVATEST_FSQL_AGAIN";
    });
    envB_.emplace_back("KOVATEST_FSQL", "next");
    envB_.emplace_back("KOVATEST_FSQL_FIRST", "read2");
    // FSQL goes at once: its read waits for the replay's end, and comes right after it.
    std::ofstream(notesFile(b_), std::ios::app) << "next.go=1\n";
    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    expectBothEnded(false, false, false);
    ASSERT_TRUE(noted(b_, "next.done")) << consoles();
    auto n = notes(b_);
    EXPECT_EQ(n["next.first"], "0") << "FSQL's committed item 2 kept\n" << consoles();
    EXPECT_EQ(n["next.firstdata"], "seed") << consoles();
    EXPECT_EQ(n["next.write"], "0") << consoles();
    EXPECT_EQ(n["next.item"], "3") << consoles();
    EXPECT_EQ(n["next.sync"], "0") << consoles();
    for (const auto &[at, data] : {std::pair{"1", "seed"}, {"2", "seed"}, {"3", "next"}})
        EXPECT_EQ(n[std::string("next.data") + at], data) << "item " << at << consoles();
}

// The unit marks in r's recoverable queue file (each key in hex), in key order.
static std::string unitMarks(const kovatest::RegionRun &r) {
    std::string out = kovatest::pgQuery(
        kovatest::pgConnInfo(), "SELECT coalesce(string_agg(encode(tsqkey, 'hex'), ' ' ORDER BY tsqkey), '') "
                                "FROM kova." +
                                    r.region_.regionName() + "_RECTSQ WHERE get_byte(tsqkey, 0) = 255");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A unit of work over both regions that writes B's queue FSQB leaves its mark in B's recoverable queue file;
// the next such unit of work of the same server deletes it and leaves its own. B is killed whole with that
// last mark left and started again: no replay needs it, and the start drops it.
TEST_F(ShippedFilesOverTheExecutive, AMarkGoesWithTheNextUnitOfWorkAndAtTheStartAfterACrash) {
    startOneUnitOfWork("commit", {{"KOVATEST_FSU2_AGAIN", "1"}, {"KOVATEST_FSU2_LINKS", "1"}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    ASSERT_EQ(notes(a_)["sync.resp"], "0") << consoles();
    const std::string first = unitMarks(b_);
    EXPECT_EQ(first.size(), 22u) << "one mark: " << first;
    std::ofstream(notesFile(a_), std::ios::app) << "again=1\n";
    ASSERT_TRUE(noted(a_, "links.done")) << consoles();
    ASSERT_EQ(notes(a_)["links0.sync.resp"], "0") << consoles();
    const std::string second = unitMarks(b_);
    EXPECT_EQ(second.size(), 22u) << "one mark: " << second;
    EXPECT_NE(second, first) << "the earlier mark went";
    ASSERT_EQ(kill(b_.main_, SIGKILL), 0);
    b_.crash();
    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(kovatest::eventually([&] { return unitMarks(b_).empty(); }, 30s))
        << unitMarks(b_) << consoles();
}

// A's own queue in the unit of work over both regions, A lost after its commit is logged (its main process
// and so the whole region, or its server running FSU2) or before its decision: once A is back (or its
// recovery server has taken the unit of work on) its queue FSQA ends as the decision says, as B's FSQB does.
// A's task FSQL, which writes FSQA then, waits for the unit of work's end and gets the item number after
// the queue's committed items: after the commit FSQA holds FSU2's item and FSQL's, or FSQL's alone where
// FSU2 deleted FSQA that a task wrote first ("seed"); after the backout FSQL's alone, or the seed's and
// FSQL's.
struct CoordinatorLoss {
    const char *Name;
    const char
        *Point; // A's "decided" (its commit logged, not sent) or "prepare" (its vote logged, B not asked)
    const char *What; // kill -9 of "region" (A's main and every process of A) or "aserver" (FSU2's server)
    bool Deletes;     // FSU2 deletes FSQA instead of writing to it
    std::vector<std::string> Items; // FSQA's items as FSQL reads them after its own write
    const char *LiveItem;           // the number FSQL's write got
};
class ACoordinatorLost : public ShippedFilesOverTheExecutive,
                         public ::testing::WithParamInterface<CoordinatorLoss> {};

TEST_P(ACoordinatorLost, ItsOwnQueueEndsAsItsDecisionAndALiveTaskGetsTheNextItem) {
    const CoordinatorLoss &row = GetParam();
    const std::string point = row.Point, what = row.What;
    const bool committed = point == "decided";
    const HoldFile holdFile(holdPath("coordinator"));
    // FSU2, FSUC and FSQL wait in A at once while A's region lives on.
    servers_ = 3;
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSQL", "FSQL"));
    std::vector<std::pair<std::string, std::string>> inA = {{"KOVA_WEXA_HOLD", point + ":" + holdFile.Path},
                                                            {"KOVATEST_START", "FSU2,FSUC,FSQL"},
                                                            {"KOVATEST_FSQL_QUEUE", "FSQA"}};
    if (row.Deletes) inA.insert(inA.end(), {{"KOVATEST_FSQL", "seed"}, {"KOVATEST_FSU2_DELETEQ", "1"}});
    startOneUnitOfWork("commit", inA);
    ASSERT_FALSE(HasFatalFailure());
    if (row.Deletes) {
        std::ofstream(notesFile(a_), std::ios::app) << "seed.go=1\n";
        ASSERT_TRUE(noted(a_, "seed.done")) << consoles();
        ASSERT_EQ(notes(a_)["seed.item"], "1") << consoles();
    }
    ASSERT_TRUE(kovatest::eventually([&] { return std::filesystem::exists(holdFile.Path); }, 90s))
        << consoles();
    if (row.Deletes) {
        EXPECT_EQ(notes(a_)["local.deleteq.resp"], "0") << consoles();
    }
    if (what == "aserver") {
        const pid_t victim = pid_t(std::atol(notes(a_)["fsu2.pid"].c_str()));
        ASSERT_GT(victim, 0) << consoles();
        ASSERT_TRUE(kovatest::killOutsideCrucialHolds(victim)) << consoles();
        std::filesystem::remove(holdFile.Path);
    } else {
        ASSERT_EQ(kill(a_.main_, SIGKILL), 0);
        a_.crash();
        std::filesystem::remove(holdFile.Path);
        for (auto &[name, value] : envA_) {
            if (name == "KOVATEST_START") value = "FSUC,FSQL";
            if (name == "KOVATEST_FSQL") value = "live";
        }
        restart(a_);
        ASSERT_FALSE(HasFatalFailure());
    }
    std::ofstream(notesFile(a_), std::ios::app) << "live.go=1\n";
    ASSERT_TRUE(noted(a_, "live.done")) << consoles();
    expectBothEnded(committed, committed, false);
    expectLiveTask(a_, row.LiveItem, row.Items);
    // B's queue as B's branch ended.
    std::ofstream(notesFile(a_), std::ios::app) << "check=1\n";
    ASSERT_TRUE(noted(a_, "check.done")) << consoles();
    EXPECT_EQ(notes(a_)["check.remote"], committed ? "0" : "44") << consoles();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ACoordinatorLost,
    ::testing::Values(
        CoordinatorLoss{"RegionKilledAfterItsCommitIsLogged", "decided", "region", false, {"mine", "live"}, "2"},
        CoordinatorLoss{"RegionKilledAfterItsCommitOfADeleteIsLogged", "decided", "region", true, {"live"}, "1"},
        CoordinatorLoss{"ServerKilledAfterItsCommitIsLogged", "decided", "aserver", false, {"mine", "live"}, "2"},
        CoordinatorLoss{"RegionKilledBeforeItsDecision", "prepare", "region", false, {"live"}, "1"},
        CoordinatorLoss{"RegionKilledBeforeItsDecisionOnADelete", "prepare", "region", true, {"seed", "live"},
                        "2"}),
    [](const auto &info) { return std::string(info.param.Name); });
// clang-format on

// A program of B looks at the mirror's task while its unit of work is in doubt (A's commit logged, not sent
// yet): INQUIRE TASK answers UOWSTATE 620, in doubt; once A goes on both regions commit and nothing is left
// kept or locked.
TEST_F(ShippedFilesOverTheExecutive, InquireTaskSeesTheMirrorsUnitOfWorkInDoubtUntilTheCoordinatorDecides) {
    const HoldFile holdFile(holdPath("inquire"));
    const std::string &hold = holdFile.Path;
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSIQ", "FSIQ"));
    startOneUnitOfWork("commit", {{"KOVA_WEXA_HOLD", "decided:" + hold}}, {{"KOVATEST_START", "FSIQ"}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(kovatest::eventually([&] { return std::filesystem::exists(hold); }, 90s)) << consoles();
    std::ofstream(notesFile(b_), std::ios::app) << "inquire=1\n";
    ASSERT_TRUE(noted(b_, "fsiq.done")) << consoles();
    auto b = notes(b_);
    EXPECT_NE(b["fsiq.task"], "0") << consoles();
    EXPECT_EQ(b["fsiq.inquire.resp"], "0");
    EXPECT_EQ(b["fsiq.uowstate"], "620") << "in doubt";
    std::filesystem::remove(hold);
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    EXPECT_EQ(notes(a_)["sync.resp"], "0") << consoles();
    expectBothEnded(true, true, false);
}

// An operator force-purges B's mirror while its unit of work is in doubt (A's commit logged, not sent yet):
// its wait ends as CPMI's InDoubt says, with QMV016058W (wait_commit) or QMV016053W (wait_backout) on B's
// CSMT, and B's file is committed or backed out while A still holds. A's task is answered its commit. B
// tells A its forced outcome; a backout, which differs from A's commit, is reported in both regions (B's
// QMV030113W; A's QMV030112W, or QMV016056W when the committing task heard it), an agreeing commit in
// neither. Nothing is left kept or locked in either region.
struct ForcedInDoubt {
    const char *Name;
    const char *InDoubt;
    bool Commit;
};
class AForcedPurgeInDoubt : public ShippedFilesOverTheExecutive,
                            public ::testing::WithParamInterface<ForcedInDoubt> {};

TEST_P(AForcedPurgeInDoubt, EndsTheMirrorsUnitOfWorkAsInDoubtSaysAndADifferenceIsReportedInBoth) {
    const ForcedInDoubt &row = GetParam();
    const HoldFile holdFile(holdPath("purge"));
    const std::string &hold = holdFile.Path;
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSIQ", "FSIQ"));
    b_.addStanza("TD", kovatest::replaced(kovatest::runningTransactionStanza("CPMI", "KJWMIRS"),
                                          "InDoubt=wait_commit", std::string("InDoubt=") + row.InDoubt));
    startOneUnitOfWork("commit", {{"KOVA_WEXA_HOLD", "decided:" + hold}},
                       {{"KOVATEST_START", "FSIQ"}, {"KOVATEST_FSIQ", "purge"}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(kovatest::eventually([&] { return std::filesystem::exists(hold); }, 90s)) << consoles();
    std::ofstream(notesFile(b_), std::ios::app) << "inquire=1\n";
    ASSERT_TRUE(noted(b_, "fsiq.done")) << consoles();
    auto b = notes(b_);
    EXPECT_EQ(b["fsiq.uowstate"], "620") << "in doubt when purged";
    EXPECT_EQ(b["fsiq.purge.resp"], "0") << consoles();
    // Ended in B while A has not sent its decision yet.
    const auto endedInB = [&] {
        return fctest::lockOutside(remote_, fctest::key(1)) == "1" &&
               (fctest::rowsOutside(remote_) != before_) == row.Commit;
    };
    EXPECT_TRUE(kovatest::eventually(endedInB, 60s)) << consoles();
    const uint32_t forcedMessage = row.Commit ? kova::msg::QMV016058W : kova::msg::QMV016053W;
    EXPECT_TRUE(kovatest::eventually(
        [&] { return b_.messages().find(kovatest::messageName(forcedMessage)) != std::string::npos; }, 30s))
        << consoles();
    ASSERT_TRUE(std::filesystem::exists(hold)) << "A waited";
    std::filesystem::remove(hold);
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    EXPECT_EQ(notes(a_)["sync.resp"], "0") << consoles();
    // A forced commit takes in all of B's work: its queue too. (A queue a backout undid is left unread,
    // as in the loss rows.)
    expectBothEnded(true, row.Commit, row.Commit);
    // Settled: B's forced end told, A's commit no more kept.
    const auto status = [](const kovatest::RegionRun &r) { return tool(r, "kovactl", {"status"}).out; };
    const auto keeps = [&](const kovatest::RegionRun &r) {
        const std::string out = status(r);
        for (const uint32_t id : {kova::msg::QMV010880I, kova::msg::QMV010881I, kova::msg::QMV010991I})
            if (out.find(kovatest::messageName(id)) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(kovatest::eventually([&] { return !keeps(a_) && !keeps(b_); }, 60s))
        << status(a_) << status(b_) << consoles();
    const auto has = [](const kovatest::RegionRun &r, uint32_t id) {
        return r.messages().find(kovatest::messageName(id)) != std::string::npos;
    };
    EXPECT_EQ(has(b_, kova::msg::QMV030113W), !row.Commit) << consoles();
    EXPECT_EQ(has(a_, kova::msg::QMV030112W) || has(a_, kova::msg::QMV016056W), !row.Commit) << consoles();
}

INSTANTIATE_TEST_SUITE_P(InDoubt, AForcedPurgeInDoubt,
                         ::testing::Values(ForcedInDoubt{"WaitCommit", "wait_commit", true},
                                           ForcedInDoubt{"WaitBackout", "wait_backout", false}),
                         [](const auto &info) { return std::string(info.param.Name); });

void ShippedFiles::expectOneUnitOfWork(const std::string &mode, bool local, bool remote) {
    startOneUnitOfWork(mode);
    ASSERT_FALSE(HasFatalFailure());
    if (mode == "abend") {
        ASSERT_TRUE(kovatest::eventually([&] { return abended(a_, "FSU2", "ASRA"); }, 60s)) << consoles();
    } else {
        ASSERT_TRUE(noted(a_, "done")) << consoles();
        EXPECT_EQ(notes(a_)["sync.resp"], "0") << consoles();
    }
    auto a = notes(a_);
    for (const char *step : {"local.update", "local.rewrite", "remote.update", "local.write"})
        EXPECT_EQ(a[std::string(step) + ".resp"], "0") << step << consoles();
    if (mode != "read") {
        EXPECT_EQ(a["remote.rewrite.resp"], "0") << consoles();
        EXPECT_EQ(notes(b_)["prog2.synclevel"], "3") << "both regions take part in the commit";
    }
    expectBothEnded(local, remote);
    // A requester that abends ends its conversation abnormally: the mirror then abends ATNI, its work undone.
    if (mode != "abend") {
        EXPECT_FALSE(abended(b_, "CPMI", "")) << consoles();
    }
}

void ShippedFiles::expectBothEnded(bool local, bool remote, bool queues) {
    // Resolved: no lock left on the record either changed, and each file as its region's outcome says.
    const auto ended = [&] {
        return fctest::lockOutside(local_, fctest::key(1)) == "1" &&
               fctest::lockOutside(remote_, fctest::key(1)) == "1" &&
               (fctest::rowsOutside(local_) != before_) == local &&
               (fctest::rowsOutside(remote_) != before_) == remote;
    };
    EXPECT_TRUE(kovatest::eventually(ended, 120s)) << consoles();
    if (!queues) return;
    std::ofstream(notesFile(a_), std::ios::app) << "check=1\n";
    ASSERT_TRUE(noted(a_, "check.done")) << consoles();
    const auto a = notes(a_);
    EXPECT_EQ(a.at("check.local"), local ? "0" : "44") << consoles();
    EXPECT_EQ(a.at("check.remote"), remote ? "0" : "44") << consoles();
    if (local && remote) {
        EXPECT_EQ(fctest::rowsOutside(remote_), fctest::rowsOutside(local_)) << "both files alike";
    }
}

void ShippedFiles::startOneUnitOfWork(const std::string &mode,
                                      const std::vector<std::pair<std::string, std::string>> &moreA,
                                      const std::vector<std::pair<std::string, std::string>> &moreB) {
    fctest::makeKeyTable(local_);
    fctest::makeKeyTable(remote_);
    ASSERT_FALSE(HasFatalFailure());
    before_ = fctest::rowsOutside(remote_);
    ASSERT_EQ(fctest::rowsOutside(local_), before_);
    addPrograms(KOVA_COMFS_PROGRAMS);
    addPrograms(START_UP);
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSU2", "FSU2"));
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSUC", "FSU2"));
    a_.addStanza("FD", kovatest::fileStanza("LOCL", local_));
    a_.addStanza("FD", kovatest::fileStanza("REMF", "", 40, "ACCTS", partner_));
    a_.addStanza("TSD", kovatest::recoverableTSStanza("FSQA"));
    b_.addStanza("FD", kovatest::fileStanza("ACCTS", remote_));
    b_.addStanza("TSD", kovatest::recoverableTSStanza("FSQB"));
    envA_ = {{"KOVATEST_START", "FSU2,FSUC"}, {"KOVATEST_FSU2", mode}, {"KOVATEST_FSU2_SYSID", partner_}};
    // PROG2 notes the sync level its mirror's conversation came at.
    envB_ = {{"KOVATEST_SYNCLEVEL_AT", std::to_string(offsetof(ComDL_Attributes_t, SyncLevel))},
             {"KOVATEST_CODEPAGE_AT", std::to_string(offsetof(TCA, Task.TCA_ComFS.Area.PartnerCodePage))},
             {"KOVATEST_PLATFORM_AT", std::to_string(offsetof(TCA, Task.TCA_ComFS.Area.PartnerPlatform))}};
    envA_.insert(envA_.end(), moreA.begin(), moreA.end());
    envB_.insert(envB_.end(), moreB.begin(), moreB.end());
    std::vector<std::string> settings = {"StartupProgList=COSTART", "MinServer=" + std::to_string(servers_)};
    if (servers_ > 2) settings.push_back("MaxServer=" + std::to_string(servers_));
    startBoth(settings);
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
}

void ShippedFiles::expectRolledBack() {
    auto a = notes(a_);
    EXPECT_EQ(a["remote.rewrite.resp"], "0") << consoles();
    EXPECT_EQ(a["remote.next1.record"], hex(fctest::key(1) + std::string(32, 'u')))
        << "seen before the rollback";
    EXPECT_EQ(a["end.resp"], "0");
    const std::string before = fctest::rowOf(fctest::record(1)) + "," + fctest::rowOf(fctest::record(2)) +
                               "," + fctest::rowOf(fctest::record(3));
    EXPECT_EQ(fctest::rowsOutside(remote_), before) << consoles();
}

// FSF1's browse on B's file as it crosses between the regions (seen by a relay on A's connection): STARTBR
// from the first key, three READNEXTs answered with the records in key order and each key, the fourth
// ENDFILE, ENDBR; browse 0 throughout.
TEST_F(ShippedFiles, ABrowseCrossesBetweenTheRegionsAsItsRequestsAndReplies) {
    using Relay = kovatest::TcpRelay;
    std::mutex mutex;
    std::vector<std::string> browse; // "A " or "B " and the file message in hex
    relayAToB().watch([&](Relay::From from, std::vector<uint8_t> &m) {
        // The transmission header, the record's LL and id 12F2, then the file message.
        if (m.size() > 20 && m[14] == 0x12 && m[15] == 0xF2 && m[17] == 0x43 && m[18] == 0x06 &&
            (m[19] == 0x0C || m[19] == 0x0E || m[19] == 0x12)) {
            std::lock_guard<std::mutex> hold(mutex);
            browse.push_back((from == Relay::From::Client ? "A " : "B ") +
                             comfstest::hex(m.data() + 16, uint32_t(m.size() - 16)));
        }
        return Relay::Verdict::Pass;
    });
    run("REMF:remote");
    ASSERT_FALSE(HasFatalFailure());
    using namespace comfstest;
    using fctest::key;
    const std::vector<Bytes> expected = {
        startbrRequest(key(0)),  fileReply(0x0C),
        readnextRequest(key(0)), readnextReply(key(1) + std::string(32, 'u'), key(1)),
        readnextRequest(key(1)), readnextReply(fctest::record(2), key(2)),
        readnextRequest(key(2)), readnextReply(key(4) + std::string(32, 'w'), key(4)),
        readnextRequest(key(4)), fileReply(0x0E, {0x0F}),
        endbrRequest(),          fileReply(0x12),
    };
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(browse.size(), expected.size()) << consoles();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(browse[i], (i % 2 == 0 ? "A " : "B ") + comfstest::hex(expected[i])) << i;
}

// A reply that reaches A damaged: the relay between A's connection and B's listener makes B's answer to the
// first READ say seven condition bytes; A's task abends A27B with the refusal said, and writes no note of the
// READ.
TEST_F(ShippedFiles, ADamagedReplyAbendsTheRequesterA27B) {
    using Relay = kovatest::TcpRelay;
    std::atomic<int> damaged{0};
    relayAToB().watch([&](Relay::From from, std::vector<uint8_t> &m) {
        // The transmission header, the record's LL and id, then the file reply 07 43 06 02 00 00 00.
        const uint8_t read[] = {0x07, 0x43, 0x06, 0x02, 0x00, 0x00, 0x00};
        if (from == Relay::From::Target && damaged == 0 && m.size() >= 16 + sizeof read &&
            std::memcmp(m.data() + 16, read, sizeof read) == 0) {
            m[16] = 0x0E;
            m[22] = 7;
            ++damaged;
        }
        return Relay::Verdict::Pass;
    });
    start("REMF:remote");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(kovatest::eventually([&] { return abended(a_, "FSF1", "A27B"); }, 60s)) << consoles();
    EXPECT_EQ(damaged, 1);
    EXPECT_NE(a_.messages().find(kovatest::messageName(0x06C10041u)), std::string::npos) << consoles();
    EXPECT_EQ(notes(a_).count("remote.read.resp"), 0u);
}

} // namespace
