// Restart of a real region: a server that dies inside the commit of a prepared unit of work is recovered by a
// recovery server under its id, in the running region or at the next start, after a crash or a normal
// shutdown, and a normal shutdown otherwise leaves nothing to recover. The
// dying server is this test program, started by the application manager in place of one kovaas (an install
// tree whose kovaas hands the first start to it), with the test XA product of an XA definition every server
// loads; the product holds that server's commit for ever.
#include "base/procwords.h"
#include "dam/jo/damjo_log.h"
#include "dam/jo/damjo_rca.h"
#include "dam/jo/src/damjo_logint.h"
#include "dam/jo/src/damjo_rl.h"
#include "hosts/hostjoin.h"
#include "sto/re/store.h"
#include "tas/lu/test/taslu_fixture.h"
#include "tas/lu/test/taslu_restart_region.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"
#include "test/support/realregion.h"

#include <cctype>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using taslutest::RestartRegion;

constexpr uint32_t kUnusedServer = 108; // an id no server of these regions takes

bool isLuCheckpoint(const kovatest::LogEntry &r) {
    uint32_t module = 0;
    if (r.type != DAMJO_REC_INDV_CKPT || r.data.size() < 4) return false;
    std::memcpy(&module, r.data.data(), 4);
    return module == uint32_t(KOVA_COMP_LU);
}
// The number of the units of work's checkpoint records among the first `end` records.
size_t luCheckpoint(const std::vector<kovatest::LogEntry> &records, size_t end) {
    size_t n = 0;
    for (size_t i = 0; i < end && i < records.size(); ++i)
        n += isLuCheckpoint(records[i]) ? 1 : 0;
    return n;
}
size_t luAt(const std::vector<kovatest::LogEntry> &records) {
    size_t i = 0;
    while (i < records.size() && !isLuCheckpoint(records[i]))
        ++i;
    return i;
}

// Joins the region as the application server the application manager started (args: the server's argument
// vector) and sets up its task with an EIB, user and transaction; null when that fails.
TCA *joinAsServer(const std::vector<std::string> &args, const char *user, const char *tran) {
    std::vector<std::string> words = args;
    words[0] = "kovaas";
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    if (kovaJoinRegion(int(argv.size()), argv.data(), SUPPR_PROCESSTYPE_APPSERV) != 0) return nullptr;
    TasLU_InitialiseAS();
    TCA *tca = TasTA_MyTCA();
    tca->TaskThread = drav_ThreadSelf();
    void *eib = nullptr;
    if (StoRE_RegionAllocate(100, nullptr, 14, &eib) != QMV_OK) return nullptr;
    std::memset(eib, 0, 100);
    tca->Task.EIBPtr = static_cast<EIB *>(eib);
    std::snprintf(tca->Task.UserId, sizeof tca->Task.UserId, "%s", user);
    std::snprintf(tca->Task.TranId, sizeof tca->Task.TranId, "%s", tran);
    return tca;
}

// Runs as an application server: begins a unit of work with a YES voter and the XA product, asks the
// product to hold its commit and syncs: the PREPARED and COMMITTED records are on disk when the commit
// blocks.
KOVATEST_CHILD(taslu_commit_held) {
    TCA *tca = joinAsServer(args, "CRASHUSR", "CRSH");
    KOVATEST_CHILD_CHECK(tca != nullptr);
    TasLU_Start(0);
    Tid tid = tca->Task.TCA_TasLU.CurrentTid;
    taslutest::registrant().bareYes = true;
    const TasLU_Upcalls upcalls = taslutest::testUpcalls();
    KOVATEST_CHILD_CHECK(TasLU_Register(&tid, &upcalls, 0) == QMV_OK);
    const std::string rm = std::getenv("TASLU_TEST_RMDIR");
    kovatest::writeFile(rm + "/dying", std::to_string(tca->AppSrvId));
    kovatest::writeFile(rm + "/hold-commit." + std::to_string(getpid()), "");
    TasLU_ISyncpoint(0, 0);
    return 1; // the product never lets the commit return
}

// Runs as an application server: one SYNCPOINT for each vote of the test registrant (yes, no, read-only),
// beside the XA product's branch. Writes its log's path, then a line per vote (tid, response, EIBRESP,
// EIBRLDBK, the registrant's calls) to "votes", and stays a server of the region until it ends.
KOVATEST_CHILD(taslu_votes) {
    TCA *tca = joinAsServer(args, "VOTEUSR", "VOTE");
    KOVATEST_CHILD_CHECK(tca != nullptr);
    TasLU_Start(0);
    std::string out = std::string(DamJO_OwnLogPath()) + "\n";
    uint8_t *eib = reinterpret_cast<uint8_t *>(tca->Task.EIBPtr.get());
    for (uint32_t vote : {TASLU_VOTE_YES, TASLU_VOTE_NO, TASLU_VOTE_READONLY}) {
        taslutest::registrant() = taslutest::Registrant();
        taslutest::registrant().votes = {vote};
        Tid tid = tca->Task.TCA_TasLU.CurrentTid;
        const TasLU_Upcalls upcalls = taslutest::testUpcalls();
        KOVATEST_CHILD_CHECK(TasLU_Register(&tid, &upcalls, 0) == QMV_OK);
        PincaOptions commit = {};
        std::memset(eib + 76, 0, 4); // EIBRESP, as the command dispatch clears it
        const uint32_t rc = TasLU_Syncpoint(&commit);
        uint32_t resp = 0;
        std::memcpy(&resp, eib + 76, 4);
        out += std::to_string(tid.TranTid) + " " + std::to_string(rc) + " " + std::to_string(resp) + " " +
               std::to_string(eib[84]);
        for (const std::string &call : taslutest::registrant().calls)
            out += ", " + call;
        out += "\n";
    }
    const std::string rm = std::getenv("TASLU_TEST_RMDIR");
    kovatest::writeFile(rm + "/votes.part", out);
    KOVATEST_CHILD_CHECK(rename((rm + "/votes.part").c_str(), (rm + "/votes").c_str()) == 0);
    for (;;)
        pause();
}

// Runs as an application server: SYNCPOINTs with a YES voter until the log daemon has completed a
// checkpoint that the server's records asked for, then one more (its first write after that checkpoint).
// Writes its log's path, its id, the number of SYNCPOINTs and whether the checkpoint came to "paced".
KOVATEST_CHILD(taslu_pacing) {
    TCA *tca = joinAsServer(args, "PACEUSR", "PACE");
    KOVATEST_CHILD_CHECK(tca != nullptr);
    TasLU_Start(0);
    const DamJO_RCA *a = damjo::rca();
    const uint32_t first = __atomic_load_n(&a->CurrentRsn, __ATOMIC_ACQUIRE);
    int syncpoints = 0;
    bool paced = false;
    const auto syncpoint = [&] {
        taslutest::registrant() = taslutest::Registrant();
        taslutest::registrant().bareYes = true;
        Tid tid = tca->Task.TCA_TasLU.CurrentTid;
        const TasLU_Upcalls upcalls = taslutest::testUpcalls();
        KOVATEST_CHILD_CHECK(TasLU_Register(&tid, &upcalls, 0) == QMV_OK);
        PincaOptions commit = {};
        KOVATEST_CHILD_CHECK(TasLU_Syncpoint(&commit) == QMV_OK);
        ++syncpoints;
        return 0;
    };
    while (!paced && syncpoints < 3000) {
        if (syncpoint() != 0) return 1;
        paced = DamJO_IsNewerRsn(__atomic_load_n(&a->LastCkptRsn, __ATOMIC_ACQUIRE), first) != 0;
    }
    if (syncpoint() != 0) return 1;
    const std::string rm = std::getenv("TASLU_TEST_RMDIR");
    kovatest::writeFile(rm + "/paced.part", std::string(DamJO_OwnLogPath()) + "\n" +
                                                std::to_string(tca->AppSrvId) + " " + std::to_string(first) +
                                                " " + std::to_string(syncpoints) + " " + (paced ? "1" : "0"));
    KOVATEST_CHILD_CHECK(rename((rm + "/paced.part").c_str(), (rm + "/paced").c_str()) == 0);
    for (;;)
        pause();
}

// Run as the recovery server of a killed server: it dies in its start-up, before its recovery reports, at
// once or after it joined the region with a task control area of its own.
KOVATEST_CHILD(taslu_recovery_dies_at_once) {
    raise(SIGKILL);
    return 1;
}
// And as the first of two that die so.
KOVATEST_CHILD(taslu_recovery_dies_twice) {
    kovatest::writeFile(std::string(std::getenv("TASLU_TEST_RMDIR")) + "/as-" + args.at(3),
                        "taslu_recovery_dies_at_once");
    raise(SIGKILL);
    return 1;
}
KOVATEST_CHILD(taslu_recovery_dies_joined) {
    std::vector<std::string> words = args;
    words[0] = "kovaas";
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    KOVATEST_CHILD_CHECK(kovaJoinRegion(int(argv.size()), argv.data(), SUPPR_PROCESSTYPE_APPSERV) == 0);
    raise(SIGKILL);
    return 1;
}

// Run as the recovery server of a killed server: the real server, whose commit of the unit of work it
// recovers the product holds.
KOVATEST_CHILD(taslu_recovery_commit_held) {
    const std::string rm = std::getenv("TASLU_TEST_RMDIR");
    kovatest::writeFile(rm + "/hold-commit." + std::to_string(getpid()), "");
    const std::string real = kovatest::readFile(rm + "/real-kovaas");
    std::vector<std::string> words = args;
    words[0] = "kovaas";
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(real.c_str(), argv.data());
    return 1;
}

// A recovery server killed inside the commit it recovers leaves the work in the log it took over, with
// its own restart record there: the next start recovers it from that record.
TEST_F(RestartRegion, ARecoveryServerKilledInsideItsRecoveryIsRecoveredAgainAtTheNextStart) {
    std::string id, held;
    ASSERT_NO_FATAL_FAILURE(startWithHeldCommit(&id, &held));
    const auto servers = running("kovatest-child=taslu_commit_held");
    ASSERT_EQ(servers.count(id), 1u);
    kovatest::writeFile(rmDir_ + "/real-kovaas", realStage_ + "/bin/kovaas");
    kovatest::writeFile(rmDir_ + "/as-" + id, "taslu_recovery_commit_held");
    ASSERT_EQ(unlink((rmDir_ + "/held").c_str()), 0);
    const size_t killedAt = console().size();
    ASSERT_EQ(kill(servers.at(id), SIGKILL), 0);
    EXPECT_EQ(awaitHeld(), held) << "the recovery server holds the same commit" << console().substr(killedAt);
    crash();
    expectCommittedOnceAtTheNextStart(id, held);
}

TEST_F(RestartRegion, AServerKilledInsideTheCommitOfAPreparedUnitOfWorkIsRecoveredOnceAtTheNextStart) {
    std::string id, held;
    ASSERT_NO_FATAL_FAILURE(startWithHeldCommit(&id, &held));
    ASSERT_FALSE(id.empty());
    crash();
    EXPECT_EQ(access((rmDir_ + "/resolved").c_str(), F_OK), -1) << "nothing was resolved before the crash";

    const size_t before = console().size();
    start({"FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
    EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x04029100u)})) << console().substr(before);
    EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x0402E124u), " " + id + " ", "CRSH", "CRASHUSR"}))
        << console().substr(before);
    EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x0402A104u), " " + id + " "}))
        << console().substr(before);
    // The commit ran once, in the recovery server; the branch is no longer prepared.
    EXPECT_TRUE(
        eventually([&] { return kovatest::readFile(rmDir_ + "/resolved") == "commit " + held; }, 30s));
    EXPECT_TRUE(running()) << console().substr(before);
    EXPECT_EQ(running("kovaas").count(id), 1u) << "the recovery server goes on as a server of the region";
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(kovatest::readFile(rmDir_ + "/resolved"), "commit " + held);
    // The normal shutdown after the recovery finds every region mutex where it belongs.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(before);
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 10s));
    const std::string after = console().substr(before);
    EXPECT_EQ(after.find("not correctly linked"), std::string::npos) << after;
    EXPECT_EQ(after.find("A57A"), std::string::npos) << after;
}

// Every server's log is registered in the master log before the server runs (a NEW_JRNL record of 96
// bytes, or the list of a later checkpoint), and the master log begins at its latest complete checkpoint.
TEST_F(RestartRegion, AColdStartRegistersEachServersLogInTheMasterLogBehindItsLatestCheckpoint) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=3", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    const std::string logDir = dir() + "/log";
    const std::string applId = region_.regionName().substr(0, 8);
    const std::string master = "KOVA_ML_" + region_.regionName();
    std::vector<kovatest::LogEntry> records;
    std::set<uint32_t> ids;
    ASSERT_TRUE(eventually(
        [&] {
            records.clear();
            ids.clear();
            if (!kovatest::readLog(logDir, master, &records) || records.size() < 3) return false;
            for (const kovatest::LogEntry &r : records) {
                uint32_t id = 0;
                if (r.type == DAMJO_REC_NEW_JRNL && r.data.size() == DAMJO_JRNL_RECORD_SIZE)
                    std::memcpy(&id, r.data.data(), 4), ids.insert(id);
                for (size_t at = 8; r.type == DAMJO_REC_START_CKPT && at + 4 <= r.data.size(); at += 4)
                    std::memcpy(&id, r.data.data() + at, 4), ids.insert(id);
            }
            return ids.size() >= 3; // the minimum, and any started for the start-up work
        },
        30s))
        << records.size() << " records, " << ids.size() << " ids";
    ASSERT_EQ(records[0].type, DAMJO_REC_START_CKPT);
    size_t end = 1;
    while (end < records.size() && records[end].type == DAMJO_REC_INDV_CKPT)
        ++end;
    ASSERT_LT(end, records.size());
    EXPECT_EQ(records[end].type, DAMJO_REC_END_CKPT) << "each registered module's data, then the end";
    EXPECT_EQ(luCheckpoint(records, end), 1u) << "the units of work's data once";
    for (uint32_t id : ids) {
        // A server's log is registered before the server writes its first record.
        std::vector<kovatest::LogEntry> own;
        ASSERT_TRUE(eventually(
            [&] {
                own.clear();
                return kovatest::readLog(logDir, "KOVA_AS_" + std::to_string(id) + "_" + applId, &own) &&
                       !own.empty();
            },
            30s))
            << id;
        EXPECT_EQ(own[0].type, uint32_t(TASLU_RECTYPE_TRAN)) << "the toolkit's preserved record first";
    }
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
}

TEST_F(RestartRegion, AfterANormalShutdownTheOldLogsAreTruncatedAndNoRecoveryServerStarts) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256);
    // The master log holds the shutdown checkpoint alone: START_CKPT of type 1 without server logs in use
    // (every server gave its log up), the units of work's data, END_CKPT.
    const std::string logDir = dir() + "/log";
    const std::string applId = region_.regionName().substr(0, 8);
    const std::string master = "KOVA_ML_" + region_.regionName();
    std::vector<kovatest::LogEntry> records;
    ASSERT_TRUE(kovatest::readLog(logDir, master, &records));
    ASSERT_GE(records.size(), 3u);
    ASSERT_EQ(records[0].type, DAMJO_REC_START_CKPT);
    ASSERT_EQ(records[0].data.size(), 8u);
    uint32_t kind = 0;
    std::memcpy(&kind, records[0].data.data() + 4, 4);
    EXPECT_EQ(kind, 1u);
    for (size_t i = 1; i + 1 < records.size(); ++i)
        EXPECT_EQ(records[i].type, DAMJO_REC_INDV_CKPT) << i;
    EXPECT_EQ(records.back().type, DAMJO_REC_END_CKPT);
    ASSERT_EQ(luCheckpoint(records, records.size()), 1u);
    // A server log registered after that checkpoint, with a record: restart finds it on the list and,
    // after a normal shutdown, empties it instead of replaying it.
    const std::string oldLog = "KOVA_AS_" + std::to_string(kUnusedServer) + "_" + applId;
    {
        ASSERT_EQ(ConCO_RCAptr, nullptr); // the log manager of this process keeps its state in process memory
        damjo_log::resetProcessArea();
        ASSERT_EQ(DamJO_LogInit(0, 0, logDir.c_str()), 0u);
        DamJO_LogHandle log = nullptr;
        int32_t created = 0;
        ASSERT_EQ(DamJO_LogOpen(master.c_str(), nullptr, &created, &log), 0u);
        std::string added(4, '\0');
        std::memcpy(added.data(), &kUnusedServer, 4);
        added += records[luAt(records)].data.substr(8, 92); // the server-id pool as the checkpoint holds it
        const void *one[1] = {added.data()};
        const uint32_t oneLength[1] = {uint32_t(added.size())};
        DamJO_LSN at;
        ASSERT_EQ(DamJO_WriteLog(log, 1, one, oneLength, DAMJO_REC_NEW_JRNL, 0, DAMJO_LOG_FORCE, &at), 0u);
        ASSERT_EQ(DamJO_LogClose(log), 0u);
        ASSERT_EQ(DamJO_LogOpen(oldLog.c_str(), nullptr, &created, &log), 0u);
        const DamJO_ASPrefix prefix = {KOVA_COMP_LU, 0, 1, kUnusedServer, 1};
        const void *buffers[1] = {&prefix};
        const uint32_t lengths[1] = {sizeof prefix};
        ASSERT_EQ(DamJO_WriteLog(log, 1, buffers, lengths, TASLU_RECTYPE_FINISHED, 0, DAMJO_LOG_FORCE, &at),
                  0u);
        ASSERT_EQ(DamJO_LogClose(log), 0u);
        damjo_log::resetProcessArea();
    }
    const size_t before = console().size();
    start({"FileSystemType=Jorv", "MinServer=1", "MaxServer=8"});
    ASSERT_TRUE(running()) << console().substr(before);
    std::vector<kovatest::LogEntry> left;
    ASSERT_TRUE(kovatest::readLog(logDir, oldLog, &left));
    EXPECT_TRUE(left.empty()) << left.size();
    const std::string text = console().substr(before);
    EXPECT_EQ(text.find(kovatest::messageName(0x04029100u)), std::string::npos) << text;
    EXPECT_EQ(text.find(kovatest::messageName(0x0402A104u)), std::string::npos) << text;
    EXPECT_EQ(running("kovaas").count(std::to_string(kUnusedServer)), 0u);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
}

// The log daemon's recovery servers are counted in the pool they leave: the application manager, which waits
// for the count to reach 0, ends with the last server and the shutdown does not wait for it. The servers and
// the application manager end within 15 s; the region itself may then wait on the log daemon's shutdown
// checkpoint, which a busy disk can hold up for a while (a hang shows as minutes).
// Runs as an application server: empty units of work ended by SYNCPOINT, every eighth one by SYNCPOINT
// ROLLBACK, until "stop" appears; after each the server's bucket holds its current unit of work alone, and
// now and then the whole table is consistent. Writes its count to "turns-ID" as it goes, the first failed
// check to "failed-ID", and "done-ID" once it stopped.
KOVATEST_CHILD(taslu_syncpoint_turns) {
    TCA *tca = joinAsServer(args, "TURNUSR", "TURN");
    KOVATEST_CHILD_CHECK(tca != nullptr);
    TasLU_Start(0);
    const uint32_t me = uint32_t(tca->AppSrvId);
    const std::string rm = std::string(std::getenv("TASLU_TEST_RMDIR")) + "/";
    const std::string id = std::to_string(me);
    const auto failed = [&](const std::string &what) {
        kovatest::writeFile(rm + "failed-" + id + ".part", what);
        rename((rm + "failed-" + id + ".part").c_str(), (rm + "failed-" + id).c_str());
        for (;;)
            pause();
    };
    for (uint32_t n = 1; access((rm + "stop").c_str(), F_OK) != 0; ++n) {
        PincaOptions options = {};
        options.OpMask = n % 8 == 0 ? 1u : 0u;
        if (TasLU_Syncpoint(&options) != QMV_OK) failed("syncpoint " + std::to_string(n));
        if (const uint32_t left = taslutest::structuresOf(me); left != 1)
            failed(std::to_string(left) + " structures after syncpoint " + std::to_string(n));
        if (n % 64 == 0 && TasLU_Introspect(0) != 0) failed("table inconsistent at " + std::to_string(n));
        if (n % 256 == 0) kovatest::writeFile(rm + "turns-" + id, std::to_string(n));
    }
    if (TasLU_Introspect(0) != 0) failed("table inconsistent at the end");
    kovatest::writeFile(rm + "done-" + id, "");
    for (;;)
        pause();
}

// Three servers end units of work in turns at once, each in its own bucket of the table while the others
// walk every bucket: after every SYNCPOINT each server has its current unit of work alone in the table and
// the table stays consistent.
TEST_F(RestartRegion, ServersEndingUnitsOfWorkAtOnceKeepOnlyTheirCurrentOnesInTheTable) {
    useInstallWithTestServer();
    const std::vector<std::string> ids = {"101", "102", "103"};
    for (const std::string &id : ids)
        kovatest::writeFile(rmDir_ + "/as-" + id, "taslu_syncpoint_turns");
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=3", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    const auto turns = [&](const std::string &id) {
        const std::string text = kovatest::readFile(rmDir_ + "/turns-" + id);
        return text.empty() ? 0ul : std::stoul(text);
    };
    const auto noFailure = [&] {
        for (const std::string &id : ids)
            if (access((rmDir_ + "/failed-" + id).c_str(), F_OK) == 0)
                return id + ": " + kovatest::readFile(rmDir_ + "/failed-" + id);
        return std::string();
    };
    EXPECT_TRUE(eventually(
        [&] { return turns("101") >= 2048 && turns("102") >= 2048 && turns("103") >= 2048; }, 120s))
        << noFailure();
    kovatest::writeFile(rmDir_ + "/stop", "");
    for (const std::string &id : ids)
        EXPECT_TRUE(eventually([&] { return access((rmDir_ + "/done-" + id).c_str(), F_OK) == 0; }, 60s))
            << id << " " << noFailure();
    EXPECT_EQ(noFailure(), "");
    crash();
}

TEST_F(RestartRegion, ShutdownsAfterStartsThatRanRecoveryServersEndWithinFifteenSeconds) {
    const auto serversGone = [&](pid_t sid) {
        for (const auto &[pid, args] : kovatest::sessionProcesses(sid))
            if (!args.empty() && (args[0] == "kovaas" || args[0] == "kovaam")) return false;
        return true;
    };
    // What is left of the region's processes, each with where its threads wait, for a failure's message.
    const auto left = [&](pid_t sid) {
        std::string text = "\nleft:";
        for (const auto &[pid, args] : kovatest::sessionProcesses(sid)) {
            text += "\n " + std::to_string(pid) + " " + (args.empty() ? "?" : args[0]) + ":";
            const std::string task = "/proc/" + std::to_string(pid) + "/task";
            std::error_code ec;
            for (const auto &t : std::filesystem::directory_iterator(task, ec))
                text += " " + kovatest::readFile(t.path().string() + "/wchan");
        }
        return text;
    };
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    for (int cycle = 0; cycle < 20; ++cycle) {
        crash();
        // One recovery server per start: the logs the crash left go, one planted log stays.
        for (const auto &e : std::filesystem::directory_iterator(dir() + "/log"))
            if (e.path().extension() == ".log" && std::isdigit(e.path().filename().string()[0]))
                std::filesystem::remove(e.path());
        kovatest::writeFile(dir() + "/log/" + std::to_string(kUnusedServer) + ".log", std::string(64, 'x'));
        const size_t before = console().size();
        start({"FileSystemType=Jorv", "MinServer=1", "MaxServer=8"});
        ASSERT_TRUE(running()) << console().substr(before);
        ASSERT_TRUE(consoleLine(before, {kovatest::messageName(0x04029100u)})) << console().substr(before);
        const pid_t ended = main_;
        kill(ended, cycle % 2 == 0 ? SIGHUP : SIGTERM);
        EXPECT_TRUE(eventually([&] { return serversGone(ended); }, 15s))
            << cycle << console().substr(before) << left(ended);
        EXPECT_TRUE(eventually([&] { return exited(); }, 60s)) << cycle << console().substr(before);
        // A halt's symptom record names the mutex whose chain broke.
        ASSERT_EQ(exitCode(), 666 % 256) << cycle << console().substr(before) << symptoms();
        EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(ended).empty(); }, 10s)) << cycle;
        EXPECT_EQ(console().find("not correctly linked", before), std::string::npos)
            << cycle << console().substr(before) << symptoms();
        start({"FileSystemType=Jorv", "MinServer=1", "MaxServer=8"});
        ASSERT_TRUE(running()) << console();
    }
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
}

TEST_F(RestartRegion, ARegistrantsVotesInARealServerLeaveTheirRecordsInThatServersLog) {
    useInstallWithTestServer();
    kovatest::writeFile(rmDir_ + "/next-server", "taslu_votes");
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(eventually([&] { return access((rmDir_ + "/votes").c_str(), F_OK) == 0; }, 60s)) << console();
    std::istringstream votes(kovatest::readFile(rmDir_ + "/votes"));
    std::string logPath, yes, no, readOnly;
    std::getline(votes, logPath);
    std::getline(votes, yes);
    std::getline(votes, no);
    std::getline(votes, readOnly);
    const auto tidOf = [](const std::string &line) { return uint32_t(std::stoul(line)); };
    const auto rest = [](const std::string &line) { return line.substr(line.find(' ') + 1); };
    // Response, EIBRESP, EIBRLDBK and the registrant's calls: ROLLEDBACK (82) with 0xFF on the NO vote.
    EXPECT_EQ(rest(yes), "0 0 0, prepare 0, commit 0");
    EXPECT_EQ(rest(no), std::to_string(QMV_CONDITION) + " 82 255, prepare 0, abort 0");
    EXPECT_EQ(rest(readOnly), "0 0 0, prepare 0");
    std::map<uint32_t, std::vector<uint16_t>> types;
    for (const taslutest::LogRecord &r : taslutest::logRecords(logPath))
        if (r.type != TASLU_RECTYPE_TRAN) types[r.tranTid].push_back(r.type);
    const std::vector<uint16_t> prepared = {TASLU_RECTYPE_PREPARED, TASLU_RECTYPE_COMMITTED,
                                            TASLU_RECTYPE_FINISHED};
    EXPECT_EQ(types[tidOf(yes)], prepared) << logPath;
    EXPECT_EQ(types[tidOf(no)], (std::vector<uint16_t>{TASLU_RECTYPE_ABORTED, TASLU_RECTYPE_FINISHED}))
        << logPath;
    EXPECT_EQ(types[tidOf(readOnly)], std::vector<uint16_t>{}) << logPath;
    crash();
}

// Records past the checkpoint interval ask the daemon for a checkpoint: START_CKPT with the server's id,
// the units of work's data, a forced END_CKPT, the master log's tail moved to it; the server's next write
// is a MARKER and its own log's tail moves on.
TEST_F(RestartRegion, RecordsPastTheCheckpointIntervalBringACheckpointAndAMarkerBeforeTheServersNextWrite) {
    useInstallWithTestServer();
    kovatest::writeFile(rmDir_ + "/next-server", "taslu_pacing");
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=2", "MaxServer=8", "CheckpointInterval=50"});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(eventually([&] { return access((rmDir_ + "/paced").c_str(), F_OK) == 0; }, 60s)) << console();
    std::istringstream paced(kovatest::readFile(rmDir_ + "/paced"));
    std::string logPath;
    uint32_t id = 0, first = 0, syncpoints = 0, came = 0;
    std::getline(paced, logPath);
    paced >> id >> first >> syncpoints >> came;
    ASSERT_EQ(came, 1u) << syncpoints << " SYNCPOINTs brought no checkpoint";

    std::vector<kovatest::LogEntry> master;
    ASSERT_TRUE(kovatest::readLog(dir() + "/log", "KOVA_ML_" + region_.regionName(), &master));
    ASSERT_GE(master.size(), 3u);
    ASSERT_EQ(master[0].type, DAMJO_REC_START_CKPT) << "the tail is the latest checkpoint";
    ASSERT_GE(master[0].data.size(), 8u);
    uint32_t rsn = 0;
    std::memcpy(&rsn, master[0].data.data(), 4);
    EXPECT_GT(rsn, first) << "a fresh region's numbers are far from their wrap";
    std::set<uint32_t> listed;
    for (size_t at = 8; at + 4 <= master[0].data.size(); at += 4) {
        uint32_t listedId = 0;
        std::memcpy(&listedId, master[0].data.data() + at, 4);
        listed.insert(listedId);
    }
    EXPECT_EQ(listed.count(id), 1u);
    size_t end = 1;
    while (end < master.size() && master[end].type == DAMJO_REC_INDV_CKPT)
        ++end;
    ASSERT_LT(end, master.size());
    EXPECT_EQ(master[end].type, DAMJO_REC_END_CKPT);
    EXPECT_EQ(luCheckpoint(master, end), 1u);

    const std::vector<taslutest::LogRecord> own = taslutest::logRecords(logPath);
    size_t markers = 0, prepared = 0;
    for (const taslutest::LogRecord &r : own) {
        markers += r.type == DAMJO_REC_MARKER ? 1 : 0;
        prepared += r.type == TASLU_RECTYPE_PREPARED ? 1 : 0;
    }
    EXPECT_GE(markers, 1u) << logPath;
    EXPECT_LT(prepared, syncpoints) << "the server's log was cut behind the marker";
    crash(); // the test server never ends by itself
}

// A server killed alone inside the commit is recovered while the region runs by a recovery server under its
// id, which goes on as a server of the region; when the whole region is killed later, the next start finds
// the unit of work resolved and commits nothing again.
TEST_F(RestartRegion, AServerKilledAloneIsRecoveredInTheRunningRegionAndNotAgainAtTheNextStart) {
    std::string id, held;
    ASSERT_NO_FATAL_FAILURE(startWithHeldCommit(&id, &held));
    const auto servers = running("kovatest-child=taslu_commit_held");
    ASSERT_EQ(servers.count(id), 1u);
    const size_t killedAt = console().size();
    ASSERT_EQ(kill(servers.at(id), SIGKILL), 0);
    EXPECT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x02849165u), " " + id + " "}))
        << console().substr(killedAt);
    EXPECT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x0402A104u), " " + id + " "}))
        << console().substr(killedAt);
    EXPECT_TRUE(eventually([&] { return kovatest::readFile(rmDir_ + "/resolved") == "commit " + held; }, 30s))
        << console().substr(killedAt);
    EXPECT_TRUE(eventually([&] { return running("kovaas").count(id) == 1; }, 30s));
    EXPECT_TRUE(running()) << "the region goes on";
    crash();
    const size_t before = console().size();
    start({"FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
    ASSERT_TRUE(running()) << console().substr(before);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(before);
    EXPECT_EQ(kovatest::readFile(rmDir_ + "/resolved"), "commit " + held) << "once";
}

// A recovery server that dies in its start-up, at once or after it joined the region, is reaped by the
// reaper that waited for its reports (the only one that can see the death): another recovery server takes
// its work, the region goes on and a shutdown ends at once. One that cannot be started, or a second one
// that dies, leaves the work in its log with a message.
enum class RecoveryEnd { DiesAtOnce, DiesJoined, CannotStart, DiesTwice };

class RecoveryServerEnd : public RestartRegion, public testing::WithParamInterface<RecoveryEnd> {};

TEST_P(RecoveryServerEnd, IsSeenByTheReaperAndTheRegionAndItsShutdownGoOn) {
    std::string id, held;
    ASSERT_NO_FATAL_FAILURE(startWithHeldCommit(&id, &held));
    const auto servers = running("kovatest-child=taslu_commit_held");
    ASSERT_EQ(servers.count(id), 1u);
    const std::string wrapper = stage_ + "/bin/kovaas";
    const bool recovers = GetParam() == RecoveryEnd::DiesAtOnce || GetParam() == RecoveryEnd::DiesJoined;
    if (GetParam() == RecoveryEnd::CannotStart)
        ASSERT_EQ(chmod(wrapper.c_str(), 0600), 0);
    else
        kovatest::writeFile(rmDir_ + "/as-" + id,
                            GetParam() == RecoveryEnd::DiesAtOnce   ? "taslu_recovery_dies_at_once"
                            : GetParam() == RecoveryEnd::DiesJoined ? "taslu_recovery_dies_joined"
                                                                    : "taslu_recovery_dies_twice");
    const size_t killedAt = console().size();
    ASSERT_EQ(kill(servers.at(id), SIGKILL), 0);
    if (recovers) {
        EXPECT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x0402A104u), " " + id + " "}))
            << "a second recovery server made the recovery" << console().substr(killedAt);
        EXPECT_EQ(access((rmDir_ + "/as-" + id).c_str(), F_OK), -1) << "the first one ran";
        EXPECT_TRUE(eventually([&] { return running("kovaas").count(id) == 1; }, 30s));
    } else {
        EXPECT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x028B533Eu), " " + id + " "}))
            << console().substr(killedAt);
        ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
        EXPECT_EQ(access((rmDir_ + "/as-" + id).c_str(), F_OK), -1) << "the second one ran";
        EXPECT_EQ(access((rmDir_ + "/resolved").c_str(), F_OK), -1);
    }
    EXPECT_TRUE(running()) << console().substr(killedAt);

    const pid_t ended = main_;
    kill(ended, SIGHUP);
    EXPECT_TRUE(eventually([&] { return exited(); }, 15s)) << console().substr(killedAt);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(killedAt);
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(ended).empty(); }, 10s));
    EXPECT_EQ(console().find("not correctly linked", killedAt), std::string::npos)
        << console().substr(killedAt);
    if (!recovers) {
        const std::string after = console().substr(killedAt);
        EXPECT_EQ(after.find(kovatest::messageName(0x0402A104u) + "/"), std::string::npos)
            << "no further recovery server" << after;
    }
}

std::string recoveryEndName(const testing::TestParamInfo<RecoveryEnd> &info) {
    switch (info.param) {
    case RecoveryEnd::DiesAtOnce:
        return "DiesAtOnce";
    case RecoveryEnd::DiesJoined:
        return "DiesJoined";
    case RecoveryEnd::CannotStart:
        return "CannotStart";
    default:
        return "DiesTwice";
    }
}

INSTANTIATE_TEST_SUITE_P(RecoveryServer, RecoveryServerEnd,
                         testing::Values(RecoveryEnd::DiesAtOnce, RecoveryEnd::DiesJoined,
                                         RecoveryEnd::CannotStart, RecoveryEnd::DiesTwice),
                         recoveryEndName);

// The unit of work whose recovery server could not be started stays in its log and in the region's
// checkpoints: the next start, after a failure or after a normal shutdown, recovers it once.
class KeptRecovery : public RestartRegion, public testing::WithParamInterface<bool> {};

TEST_P(KeptRecovery, AUnitOfWorkWhoseRecoveryServerCouldNotStartIsRecoveredOnceAtTheNextStart) {
    const bool normalShutdown = GetParam();
    std::string id, held;
    ASSERT_NO_FATAL_FAILURE(startWithHeldCommit(&id, &held));
    const auto servers = running("kovatest-child=taslu_commit_held");
    ASSERT_EQ(servers.count(id), 1u);
    const std::string wrapper = stage_ + "/bin/kovaas";
    ASSERT_EQ(chmod(wrapper.c_str(), 0600), 0);
    const size_t killedAt = console().size();
    ASSERT_EQ(kill(servers.at(id), SIGKILL), 0);
    ASSERT_TRUE(consoleLine(killedAt, {kovatest::messageName(0x028B533Eu), " " + id + " "}))
        << console().substr(killedAt);
    ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
    if (normalShutdown) {
        kill(main_, SIGHUP);
        ASSERT_EQ(exitCode(), 666 % 256) << console().substr(killedAt);
        EXPECT_EQ(access((rmDir_ + "/resolved").c_str(), F_OK), -1) << "nothing resolved before the start";
    } else {
        crash();
    }
    expectCommittedOnceAtTheNextStart(id, held);
}

INSTANTIATE_TEST_SUITE_P(RecoveryServerCannotStart, KeptRecovery, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("AfterANormalShutdown")
                                               : std::string("AfterACrash");
                         });

} // namespace
