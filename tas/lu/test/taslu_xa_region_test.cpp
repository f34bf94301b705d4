// A unit of work of a real region across the SQL runtime's XA definition and the test XA product, killed with
// the whole region before its SYNCPOINT, inside the prepare of its branches and inside their commit: after
// the next (auto) start the row of the cluster is changed exactly when the server's log holds the commit
// record (also when a checkpoint follows that record), and no branch of the region is left prepared in the
// cluster. A server killed alone inside the commit is committed by its recovery server while the region runs.
#include "dam/jo/damjo.h"
#include "dam/jo/damjo_log.h"
#include "tas/lu/taslu.h"
#include "tas/lu/test/taslu_fixture.h"
#include "tas/lu/test/taslu_restart_region.h"
#include "test/support/pgcluster.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

namespace taslu_xa_region_test {

using namespace std::chrono_literals;
using kovatest::eventually;

class XARegion : public taslutest::RestartRegion {
  protected:
    void SetUp() override {
        RestartRegion::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(outside("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ +
                          " (k integer PRIMARY KEY, v integer NOT NULL); INSERT INTO " + table_ +
                          " VALUES (1, 0)")
                      .find("ERROR"),
                  std::string::npos);
        addPrograms(KOVA_TASLU_PROGRAMS);
        addStanza("TD", kovatest::runningTransactionStanza("XROW", "XAROW"));
    }
    void TearDown() override {
        RestartRegion::TearDown();
        // A branch the region left prepared would hold its row lock for ever.
        std::istringstream gids(outside(
            "SELECT gid FROM pg_prepared_xacts WHERE gid LIKE 'kova:" + region_.regionName() + ":%'"));
        for (std::string gid; std::getline(gids, gid);)
            if (!gid.empty()) outside("ROLLBACK PREPARED '" + gid + "'");
        outside("DROP TABLE IF EXISTS " + table_);
    }
    static std::string outside(const std::string &text) {
        std::string out = kovatest::pgQuery(kovatest::pgConnInfo(), text);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string row() const { return outside("SELECT v FROM " + table_ + " WHERE k = 1"); }
    // The region's branches the cluster holds prepared.
    std::string prepared() const {
        return outside("SELECT count(*) FROM pg_prepared_xacts WHERE gid LIKE 'kova:" + region_.regionName() +
                       ":%'");
    }
    // The commit decisions the servers' logs hold for the global id gid: the toolkit's own records (magic,
    // version, tid, decision, the id's length and bytes, the branches), which it writes when no registrant
    // of the unit of work voted yes.
    size_t commitDecisions(const std::string &gid) const {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir() + "/log")) {
            const std::string name = e.path().filename().string();
            if (name.rfind("KOVA_AS_", 0) != 0 || e.path().extension() != ".control") continue;
            for (const taslutest::LogRecord &r :
                 taslutest::logRecords(e.path().parent_path() / e.path().stem())) {
                const std::string data(r.payload.begin(), r.payload.end());
                uint32_t word[5] = {};
                if (r.type != TASLU_RECTYPE_TRAN || data.size() < sizeof word) continue;
                std::memcpy(word, data.data(), sizeof word);
                n += word[0] == 0x544D4F54 && word[3] == 1 && data.compare(20, word[4], gid) == 0 &&
                     word[4] == gid.size();
            }
        }
        return n;
    }

    // The newest record sequence number of the units of work in the log of server id.
    uint32_t newestRsn(const std::string &id) const {
        std::vector<kovatest::LogEntry> records;
        if (!kovatest::readLog(dir() + "/log", "KOVA_AS_" + id + "_" + region_.regionName().substr(0, 8),
                               &records))
            return 0;
        uint32_t newest = 0;
        for (const kovatest::LogEntry &r : records) {
            DamJO_ASPrefix prefix = {};
            if (r.data.size() < sizeof prefix) continue;
            std::memcpy(&prefix, r.data.data(), sizeof prefix);
            if (prefix.ModuleId == KOVA_COMP_LU) newest = std::max(newest, prefix.RSN);
        }
        return newest;
    }
    // The sequence number at which the master log's latest complete checkpoint began (its tail).
    uint32_t checkpointRsn() const {
        std::vector<kovatest::LogEntry> records;
        uint32_t rsn = 0;
        if (kovatest::readLog(dir() + "/log", "KOVA_ML_" + region_.regionName(), &records) &&
            !records.empty() && records[0].type == DAMJO_REC_START_CKPT && records[0].data.size() >= 4)
            std::memcpy(&rsn, records[0].data.data(), 4);
        return rsn;
    }

    // Runs the program to the point hold names ("" before its SYNCPOINT) with the SQL runtime's definition
    // named pgName; *gid: the global id of the held unit of work (empty without a hold).
    void startHeld(const std::string &hold, const std::string &pgName, std::string *gid) {
        addStanza("XAD", kovatest::xaStanza(pgName, stage_ + "/lib/libkovasqlrt.so",
                                            kovatest::pgConnInfo() + " kova_region=" + region_.regionName()));
        startWith("XAROW", {"MinServer=2", "MaxServer=8"},
                  {{"TASLU_XA_TABLE", table_}, {"TASLU_XA_HOLD", hold}});
        ASSERT_TRUE(running()) << console();
        ASSERT_TRUE(noted("updated")) << console() << symptoms();
        EXPECT_EQ(notes()["start.resp"], "0");
        EXPECT_EQ(notes()["update.code"], "0");
        EXPECT_EQ(notes()["update.rows"], "1");
        gid->clear();
        if (!hold.empty()) {
            const std::string key = awaitHeld();
            ASSERT_FALSE(key.empty()) << console();
            for (size_t at = 0; at + 2 + 8 < key.size();
                 at += 2) // the branch's key less its 4-byte qualifier
                *gid += char(std::stoi(key.substr(at, 2), nullptr, 16));
        }
        EXPECT_EQ(row(), "0") << "nothing is seen outside before the commit";
        // Inside the prepare the cluster's branch is prepared already; inside the commit not yet committed.
        EXPECT_EQ(prepared(), hold.empty() ? "0" : "1") << hold;
    }

    // With the program held inside the commit: kills another server, whose recovery brings a checkpoint, and
    // waits until a checkpoint began after the held server's last record (its commit decision). *heldId: the
    // held server's id.
    void checkpointPastTheHeldCommit(std::string *heldId) {
        const pid_t server = pid_t(std::stol(notes()["server.pid"]));
        ASSERT_TRUE(eventually([&] { return running("kovaas").size() >= 2; }, 30s)) << console();
        std::string otherId;
        for (const auto &[id, pid] : running("kovaas"))
            (pid == server ? *heldId : otherId) = id;
        ASSERT_FALSE(heldId->empty() || otherId.empty()) << console();
        // The other server is one of the region once its log holds the toolkit's record.
        ASSERT_TRUE(eventually([&] { return newestRsn(otherId) != 0; }, 30s)) << console();
        const uint32_t committedAt = newestRsn(*heldId);
        ASSERT_GT(committedAt, 0u);
        const size_t killedAt = console().size();
        ASSERT_EQ(kill(running("kovaas").at(otherId), SIGKILL), 0);
        EXPECT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x0402A104u), " " + otherId + " "}))
            << console().substr(killedAt);
        ASSERT_TRUE(eventually([&] { return checkpointRsn() >= committedAt; }, 30s))
            << checkpointRsn() << " " << committedAt << console().substr(killedAt);
    }

    // Runs the program as startHeld does, kills the region there (after a checkpoint that follows the held
    // commit decision when pastCheckpoint), runs whileDown, starts it again and checks the row against the
    // log: committed says what the log must hold.
    void killAndRestart(const std::string &hold, const std::string &pgName, bool committed,
                        bool pastCheckpoint = false, const std::function<void()> &whileDown = {}) {
        std::string gid;
        ASSERT_NO_FATAL_FAILURE(startHeld(hold, pgName, &gid));
        if (pastCheckpoint) {
            std::string heldId;
            ASSERT_NO_FATAL_FAILURE(checkpointPastTheHeldCommit(&heldId));
        }
        crash();
        if (!hold.empty()) {
            EXPECT_EQ(commitDecisions(gid), committed ? 1u : 0u) << hold;
        }
        if (whileDown) whileDown();

        const size_t before = console().size();
        start({"FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
        ASSERT_TRUE(running()) << console().substr(before);
        EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x0402A104u)}))
            << "a recovery server replays the dead server's log" << console().substr(before);
        EXPECT_TRUE(eventually([&] { return prepared() == "0"; }, 30s)) << hold << console().substr(before);
        EXPECT_TRUE(eventually([&] { return row() == (committed ? "1" : "0"); }, 30s))
            << hold << ": " << row() << " " << console().substr(before);
        // The test product's branch: committed once in the commit case, never prepared in the others. Its
        // resolution may follow the cluster's.
        const std::string held = kovatest::readFile(rmDir_ + "/held");
        if (committed) {
            EXPECT_TRUE(eventually(
                [&] {
                    return kovatest::readFile(rmDir_ + "/resolved").find("commit " + held) !=
                           std::string::npos;
                },
                30s))
                << kovatest::readFile(rmDir_ + "/resolved");
        }
        const std::string resolved = kovatest::readFile(rmDir_ + "/resolved");
        if (!hold.empty()) {
            size_t lines = 0;
            for (size_t at = resolved.find(held); at != std::string::npos; at = resolved.find(held, at + 1))
                ++lines;
            EXPECT_EQ(lines, committed ? 1u : 0u) << resolved;
            EXPECT_EQ(resolved.find("commit " + held) != std::string::npos, committed) << resolved;
        }
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << console().substr(before);
        EXPECT_EQ(console().find("A57A", before), std::string::npos) << console().substr(before);
        EXPECT_EQ(row(), committed ? "1" : "0");
    }

    std::string table_ = "public.taslu_xa_" + std::to_string(getpid());
};

// The definition store lists a bucket's definitions in key order, and these names share the test product's
// bucket (XATEST's first eight bytes summed as two words): SATEXT comes before it, XTTESA after it. So the
// cluster's branch is prepared before the test product holds its prepare, and is still in doubt while the
// test product holds its commit.
TEST_F(XARegion, ARegionKilledBeforeTheSyncpointLeavesTheRowAsItWas) {
    killAndRestart("", "SATEXT", false);
}

TEST_F(XARegion, ARegionKilledInsideThePrepareBacksTheRowOutAtTheNextStart) {
    killAndRestart("prepare", "SATEXT", false);
}

TEST_F(XARegion, ARegionKilledInsideTheCommitCommitsTheRowOnceAtTheNextStart) {
    killAndRestart("commit", "XTTESA", true);
}

// The unit of work's only record (the toolkit's commit decision) precedes the last checkpoint, whose image
// must hold it: the next start replays the servers' logs only from that checkpoint on.
TEST_F(XARegion, ARegionKilledInsideTheCommitAfterACheckpointCommitsTheRowOnceAtTheNextStart) {
    killAndRestart("commit", "XTTESA", true, true);
}

// A server killed inside the commit while the region runs, after a checkpoint that its COMMITTED record
// precedes (here the one that follows the recovery of another server killed first): the recovery server that
// takes its id commits the branch the cluster holds in doubt, once, and the region goes on.
TEST_F(XARegion, AServerKilledInsideTheCommitIsCommittedByItsRecoveryServerWhileTheRegionRuns) {
    std::string gid;
    ASSERT_NO_FATAL_FAILURE(startHeld("commit", "XTTESA", &gid));
    const pid_t server = pid_t(std::stol(notes()["server.pid"]));
    std::string heldId;
    ASSERT_NO_FATAL_FAILURE(checkpointPastTheHeldCommit(&heldId));

    const size_t killedAt = console().size();
    ASSERT_EQ(kill(server, SIGKILL), 0);
    EXPECT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x0402A104u), " " + heldId + " "}))
        << console().substr(killedAt);
    EXPECT_TRUE(eventually([&] { return row() == "1"; }, 30s)) << row() << console().substr(killedAt);
    EXPECT_TRUE(eventually([&] { return prepared() == "0"; }, 30s)) << console().substr(killedAt);
    const std::string held = kovatest::readFile(rmDir_ + "/held");
    const auto resolved = [&] { return kovatest::readFile(rmDir_ + "/resolved"); };
    EXPECT_TRUE(eventually([&] { return resolved().find("commit " + held) != std::string::npos; }, 30s))
        << resolved();
    EXPECT_TRUE(running()) << console().substr(killedAt);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(killedAt);
    EXPECT_EQ(row(), "1");
    const std::string text = resolved();
    EXPECT_EQ(text.find(held), text.rfind(held)) << "once: " << text;
    EXPECT_EQ(text.find("rollback " + held), std::string::npos) << text;
}

// The same units of work on a primary with a synchronous standby, reached through a connection string of
// both: the branch prepared on the primary is in doubt on the standby once it is promoted (kill -9 of the
// primary's postmaster first), and is resolved there as the region's log decided.
class XAFailoverRegion : public XARegion {
  protected:
    void SetUp() override {
        cluster_ = std::make_unique<kovatest::PgPrivateCluster>(kovatest::PgStandby::Pair);
        XARegion::SetUp();
    }
    void TearDown() override {
        XARegion::TearDown();
        cluster_.reset();
    }
    void failOver() {
        ASSERT_TRUE(cluster_->killPrimary());
        ASSERT_TRUE(cluster_->promote());
        EXPECT_EQ(outside("SELECT pg_is_in_recovery()"), "f");
    }
    std::unique_ptr<kovatest::PgPrivateCluster> cluster_;
};

// The primary lost while a server holds the commit of a unit of work: the new primary holds the branch in
// doubt, and once that server is killed its recovery server commits it there, while the region runs on.
TEST_F(XAFailoverRegion, ABranchInDoubtWhenThePrimaryIsLostIsCommittedOnTheNewPrimaryByTheRecoveryServer) {
    std::string gid;
    ASSERT_NO_FATAL_FAILURE(startHeld("commit", "XTTESA", &gid));
    const pid_t server = pid_t(std::stol(notes()["server.pid"]));
    ASSERT_NO_FATAL_FAILURE(failOver());
    EXPECT_EQ(prepared(), "1") << "the prepared branch reached the standby before its prepare answered";
    EXPECT_EQ(row(), "0");
    const size_t killedAt = console().size();
    ASSERT_EQ(kill(server, SIGKILL), 0);
    EXPECT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x0402A104u)})) << console().substr(killedAt);
    EXPECT_TRUE(eventually([&] { return row() == "1"; }, 30s)) << row() << console().substr(killedAt);
    EXPECT_TRUE(eventually([&] { return prepared() == "0"; }, 30s)) << console().substr(killedAt);
    EXPECT_TRUE(running()) << console().substr(killedAt);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(killedAt);
    EXPECT_EQ(row(), "1");
}

// The region killed inside the commit, or inside the prepare, and the standby promoted while it is down: the
// next start connects to the new primary and resolves the branch there as the log decided.
TEST_F(XAFailoverRegion, APromotionWhileTheRegionIsDownLeavesItsBranchToBeCommittedOnTheNewPrimary) {
    killAndRestart("commit", "XTTESA", true, false, [&] { failOver(); });
}

TEST_F(XAFailoverRegion, APromotionWhileTheRegionIsDownLeavesItsBranchToBeBackedOutOnTheNewPrimary) {
    killAndRestart("prepare", "SATEXT", false, false, [&] { failOver(); });
}

} // namespace taslu_xa_region_test
