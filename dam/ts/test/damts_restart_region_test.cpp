// Temporary storage across real restarts of a region on the structured file server, with the log daemon's
// checkpoints: a normal shutdown saves a REC_MAIN queue's items into the non-recoverable file and the auto
// start puts them back in main storage (and its START's element back in interval control); after every
// process of the region is killed following a periodic checkpoint, the queues that are not recoverable are
// removed, a recoverable queue keeps its items, and a protected START keeps its data and its element; CAGE
// runs at each start, deletes a queue unused for 6 days and keeps the one interval control made; a CAGE run
// whose server is killed does not stop the next one.
#include "dam/ts/test/damts_aux_region.h"
#include "test/support/logreader.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace damts_restart_region_test {

using namespace std::chrono_literals;
using damts_aux_region_test::sql;
using kovatest::eventually;
using kovatest::messageName;

class TSRestartRegion : public damts_aux_region_test::TSAuxRegion {
  protected:
    void SetUp() override {
        TSAuxRegion::SetUp();
        if (HasFatalFailure()) return;
        addStanza("TD", kovatest::transactionStanza("TSV", "TSR1"));
        addStanza("TSD", kovatest::recoverableTSStanza("TSPROT"));
    }
    // A start of the region with start-up program, CAGE's age limit 3 days (raised to 5, which it says).
    void startRun(const std::string &program, bool cold) {
        if (cold)
            startWith(program, {"TSQAgeLimit=3"}, kovatest::pgEnvironment());
        else
            autoStartWith(program, {"TSQAgeLimit=3"}, kovatest::pgEnvironment());
    }
    // Sets the last use in the control record of queue in the file of suffix 6 days back.
    void age(const std::string &queue, const char *suffix = "RECTSQ") const {
        const uint32_t then = uint32_t(std::time(nullptr) - 6 * 86400);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x00000000", then & 0xFF, then >> 8 & 0xFF,
                      then >> 16 & 0xFF, then >> 24);
        ASSERT_EQ(sql("UPDATE " + table(suffix) + " SET var = overlay(var placing '\\x" + hex +
                      "'::bytea from 30 for 8) WHERE k0 = convert_to(rpad('" + queue +
                      "', 9), 'SQL_ASCII') || '\\xff7f'::bytea"),
                  "");
    }
    // The keys of temporary storage's data in the master log's latest periodic checkpoint.
    std::vector<std::string> checkpointedQueues() const {
        std::vector<std::string> keys;
        for (const std::string &data :
             kovatest::periodicCheckpointData(dir() + "/log", region_.regionName(), 23))
            for (size_t at = 0; at + 64 <= data.size(); at += 64)
                keys.push_back(data.substr(at, 8));
        return keys;
    }
};

TEST_F(TSRestartRegion, QueuesComeBackAsTheirKindSaysAfterANormalShutdownAndAfterACrash) {
    const std::string limit = messageName(0x05C0B036u);
    startRun("TSR1", true);
    ASSERT_TRUE(noted("r1.done")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["r1.nq"], "0");
    EXPECT_EQ(n["r1.rq"], "0");
    EXPECT_EQ(n["r1.sync"], "0");
    EXPECT_EQ(n["r1.start"], "0");
    EXPECT_TRUE(eventually([&] { return messageCount(0, limit) >= 1; }, 60s))
        << "CAGE ran after the cold start";
    // A record of the REC_MAIN queue's first item left over (by a reload that stopped part way): the save at
    // shutdown replaces it.
    ASSERT_EQ(sql("INSERT INTO " + table("NONRECTSQ") +
                  " (fixed, k0) SELECT k, k FROM (SELECT convert_to('TSSTART1 ', 'SQL_ASCII') || "
                  "'\\x0100'::bytea AS k) s"),
              "");
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256) << console() << symptoms();
    // The START's data (its element and the data behind a 16-byte header) waits in the non-recoverable file.
    EXPECT_EQ(records("NONRECTSQ", "TSSTART1"), "5453535441525431200100/127 5453535441525431200200/37");

    // Auto start after the normal shutdown: the final checkpoint gave every queue back.
    size_t from = messages().size();
    startRun("TSR2", false);
    ASSERT_TRUE(noted("r2.done")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["r2.saved"], "0:26::2") << "the REC_MAIN queue's items in main storage";
    EXPECT_EQ(n["r2.ice"], "0") << "its START pending again";
    EXPECT_EQ(records("NONRECTSQ", "TSSTART1"), "") << "its saved records gone";
    EXPECT_EQ(n["r2.nq"], "0:2:n2:2");
    EXPECT_EQ(n["r2.rq"], "0:2:r3:3");
    EXPECT_EQ(n["r2.aged"], "0");
    EXPECT_EQ(n["r2.protect"], "0");
    EXPECT_EQ(n["r2.sync"], "0");
    EXPECT_EQ(n["r2.redo"], "0");
    EXPECT_EQ(n["r2.redo.sync"], "0");
    EXPECT_TRUE(eventually([&] { return messageCount(from, limit) >= 1; }, 60s))
        << "CAGE ran after the auto start";
    EXPECT_EQ(messageCount(from, messageName(0x05C1906Eu)), 0u) << messages().substr(from);
    // The periodic checkpoint of this run's start lists the queues the final one gave back.
    std::set<std::string> listed;
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<std::string> keys = checkpointedQueues();
            listed = std::set<std::string>(keys.begin(), keys.end());
            return listed.count("NQ      ") == 1 && listed.count("RQ      ") == 1 &&
                   listed.count("TSSTART1") == 1;
        },
        60s))
        << listed.size();
    age("RQAGED");
    age("TSPROT01");
    crash();

    // Auto start after the crash: rebuilt from the checkpoint and the recoverable file.
    from = messages().size();
    startRun("TSR3", false);
    ASSERT_TRUE(noted("r3.done")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["r3.rq"], "0:2:r3:3") << "the recoverable queue's items";
    EXPECT_EQ(n["r3.redo"], "0:2:d3:1") << "deleted and written again in one unit of work";
    EXPECT_EQ(n["r3.nq"], "44:8::0") << "not recoverable: removed";
    EXPECT_EQ(n["r3.saved"], "44:8::0") << "REC_MAIN: removed";
    EXPECT_EQ(n["r3.protect"], "0:20::2") << "the protected START's data";
    EXPECT_EQ(n["r3.ice"], "0") << "and its element";
    EXPECT_GE(messageCount(from, messageName(0x05C1906Eu)), 2u) << messages().substr(from);
    EXPECT_TRUE(eventually([&] { return messageCount(from, limit) >= 1; }, 60s))
        << "CAGE ran after the crash";
    const std::string purged = messageName(0x05C01004u);
    EXPECT_TRUE(eventually([&] { return records("RECTSQ", "RQAGED").empty(); }, 60s))
        << messages().substr(from);
    EXPECT_TRUE(std::regex_search(messages().substr(from), std::regex(purged + ".*RQAGED")))
        << messages().substr(from);
    EXPECT_EQ(messageCount(from, purged), 1u) << "the interval-control queue as old stays";
    EXPECT_NE(records("RECTSQ", "TSPROT01"), "");
    // No start waited in vain for units of work to be taken on again.
    EXPECT_EQ(messageCount(0, messageName(kova::msg::QMV016102W)), 0u) << messages();
    // And the region rebuilt after the crash shuts down cleanly.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << messages().substr(from) << symptoms();
}

// The first CAGE run after a crash waits inside the delete of an aged recoverable queue (another session
// holds the queue's records) when its server is killed: the region goes on, the delete is backed out, the
// next run purges both aged queues and the region shuts down cleanly.
TEST_F(TSRestartRegion, ACageRunWhoseServerIsKilledDoesNotStopTheNextRun) {
    const std::string purged = messageName(0x05C01004u), active = messageName(0x05C04011u);
    addStanza("TD", kovatest::transactionStanza("TSGW", "TSGW"));
    addStanza("TSD", kovatest::recoverableTSStanza("CAGE"));
    startWith("TSG1", {"TSQAgeLimit=5"}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("g1.done")) << console() << symptoms();
    auto n = notes();
    ASSERT_EQ(n["g1.a"] + n["g1.b"] + n["g1.sync"], "000");
    // The start program may end before the start is recorded complete: a crash before that starts cold.
    ASSERT_TRUE(running()) << console();
    age("CAGEA");
    age("CAGEB");
    crash();
    const std::string both = " WHERE substr(k0, 1, 9) IN (convert_to(rpad('CAGEA', 9), 'SQL_ASCII'), "
                             "convert_to(rpad('CAGEB', 9), 'SQL_ASCII'))";
    auto lock = std::make_unique<kovatest::PgLockHolder>("SELECT 1 FROM " + table("RECTSQ") + both +
                                                         " FOR KEY SHARE");
    ASSERT_TRUE(lock->held());
    ASSERT_EQ(lock->rows(), 4) << "an item and a control record of each queue";

    autoStartWith("TSG2", {"TSQAgeLimit=5"}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("g2.done") && noted("w.pid")) << console() << symptoms();
    ASSERT_EQ(notes()["g2.start"], "0");
    ASSERT_TRUE(running()) << console();
    // The server whose session waits for the records: CAGE's, inside the delete of the first queue it
    // found aged.
    pid_t cage = -1;
    ASSERT_TRUE(eventually(
        [&] {
            std::string mine;
            for (const auto &[pid, args] : kovatest::sessionProcesses(main_))
                mine += std::string(mine.empty() ? "" : ", ") + "'kova jorv " + std::to_string(pid) + "%'";
            const std::string waiting = sql("SELECT application_name FROM pg_stat_activity WHERE "
                                            "wait_event_type = 'Lock' AND application_name LIKE ANY (ARRAY[" +
                                            mine + "])");
            if (waiting.empty() || waiting.find('\n') != std::string::npos) return false;
            cage = pid_t(std::stol(waiting.substr(std::strlen("kova jorv "))));
            return true;
        },
        60s))
        << console();
    ASSERT_NE(std::to_string(cage), notes()["w.pid"]);
    EXPECT_EQ(messageCount(0, purged), 0u) << messages();
    ASSERT_EQ(kill(cage, SIGKILL), 0);
    // The reaper logs the task's abend once it has cleaned up after it.
    ASSERT_TRUE(consoleLine({messageName(0x0380F041u), "CAGE"})) << console();
    lock->release();
    note("t.killed=1");

    // The killed run's delete is backed out: the next run, started by a task, purges both queues.
    ASSERT_TRUE(eventually([&] { return messageCount(0, purged) == 2; }, 60s)) << messages() << symptoms();
    for (const char *queue : {"CAGEA", "CAGEB"})
        EXPECT_TRUE(std::regex_search(messages(), std::regex(purged + ".*" + queue))) << messages();
    EXPECT_EQ(notes()["w.cage"], "0");
    EXPECT_EQ(messageCount(0, active), 0u) << messages();
    EXPECT_TRUE(
        eventually([&] { return records("RECTSQ", "CAGEA") + records("RECTSQ", "CAGEB") == ""; }, 60s))
        << records("RECTSQ", "CAGEA") << " " << records("RECTSQ", "CAGEB");
    note("t.purged=1");
    ASSERT_TRUE(noted("w.done")) << console() << symptoms();
    EXPECT_EQ(notes()["w.a"], "44") << "QIDERR";
    EXPECT_EQ(notes()["w.b"], "44") << "QIDERR";

    const size_t before = console().size();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(before) << symptoms();
    const std::string shutdown = console().substr(before);
    EXPECT_FALSE(std::regex_search(shutdown, std::regex("QMV[0-9]+[EW]"))) << shutdown;
}

} // namespace damts_restart_region_test
