// Auxiliary temporary storage in a real region on the structured file server (the private cluster), C
// programs as transactions in two servers: the cold start empties both queue files at their first open; a
// queue that is not recoverable is read in order, by number and cut short, rewritten, deleted, and takes
// 32,767 items, which one DELETEQ removes; a record left in the file is replaced; a recoverable queue's
// records and its 56-byte control record are in the file after SYNCPOINT and a backed-out item is gone; a
// write behind another server's uncommitted one abends AKCS after the deadlock time-out; a server killed
// with an uncommitted write leaves the queue as it was committed; a normal shutdown after it all closes the
// files quietly; a recoverable delete that times out in the file keeps the queue; a full recoverable queue's
// refused write or rewrite keeps the queue's name only while its unit of work holds it; the replay of a
// branch's queues refuses a damaged entry.
#include "dam/ts/test/damts_aux_region.h"

#include "dam/ts/damts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace damts_aux_region_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

// The replay of a branch's queues takes no damaged entry: each is refused before it holds anything, and the
// queue the entries name is free to write.
TEST_F(TSAuxRegion, TheReplayOfABranchsQueuesRefusesEachDamagedEntryAndHoldsNothing) {
    startWith("TSRP", {}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("rp.done")) << console() << symptoms();
    auto n = notes();
    for (const char *c : {"short", "version", "count", "key", "action", "storage", "items"})
        EXPECT_EQ(n[std::string("rp.") + c], std::to_string(DAMTS_RESTORE_FAILED)) << c;
    EXPECT_EQ(n["rp.write"], "0") << console();
    EXPECT_EQ(n["rp.item"], "1");
}

TEST_F(TSAuxRegion, AuxiliaryQueuesLiveInTheQueueFilesAndRecoverableOnesFollowTheUnitOfWork) {
    // Records of an earlier run in both files: the cold start's first opens empty them.
    for (const char *suffix : {"RECTSQ", "NONRECTSQ"})
        ASSERT_EQ(sql("INSERT INTO " + table(suffix) +
                      " (fixed, var, k0) VALUES (convert_to('OLD      ', 'SQL_ASCII') || '\\x0100'::bytea, "
                      "'\\x6f6c64'::bytea, convert_to('OLD      ', 'SQL_ASCII') || '\\x0100'::bytea)"),
                  "");
    startWith("TSS", {"MinServer=2", "MaxServer=2"}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("a.opened")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["a.nq.resp"], "0");
    EXPECT_EQ(n["a.nq.item"], "3");
    EXPECT_EQ(records("NONRECTSQ", "OLD"), "") << "emptied at its first open";
    EXPECT_EQ(records("NONRECTSQ", "NQ"), "4e5120202020202020"
                                          "0100/13 4e5120202020202020"
                                          "0200/13 "
                                          "4e5120202020202020"
                                          "0300/20");
    note("t.opened=1");

    // A record of LEFT's first item already in the file: the first write replaces it.
    ASSERT_EQ(sql("INSERT INTO " + table("NONRECTSQ") +
                  " (fixed, var, k0) VALUES (convert_to('LEFT     ', 'SQL_ASCII') || '\\x0100'::bytea, "
                  "'\\x6f6c64'::bytea, convert_to('LEFT     ', 'SQL_ASCII') || '\\x0100'::bytea)"),
              "");
    note("t.left=1");
    ASSERT_TRUE(noted("a.rq.synced")) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["a.nq.1"], "0:2:n1:3");
    EXPECT_EQ(n["a.nq.2"], "0:2:n2:3");
    EXPECT_EQ(n["a.nq.3"], "0:9:n3-longer:3");
    EXPECT_EQ(n["a.nq.4"], "26:16::0") << "ITEMERR after the last";
    EXPECT_EQ(n["a.nq.item2"], "0:2:n2:3");
    EXPECT_EQ(n["a.nq.short"], "22:9:n3-l:3") << "LENGERR with the whole length";
    EXPECT_EQ(n["a.nq.rewrite"], "0");
    EXPECT_EQ(n["a.nq.reread"], "0:2:N2:3");
    EXPECT_EQ(n["a.nq.delete"], "0");
    EXPECT_EQ(n["a.nq.gone"], "44:16::0") << "QIDERR";
    EXPECT_EQ(records("NONRECTSQ", "NQ"), "");
    EXPECT_EQ(n["a.left.resp"], "0");
    EXPECT_EQ(n["a.left.item"], "1");
    EXPECT_EQ(n["a.left.read"], "0:3:new:1");
    EXPECT_EQ(n["a.rq.item"], "3");
    EXPECT_EQ(n["a.rq.sync"], "0");
    EXPECT_EQ(records("RECTSQ", "OLD"), "");
    EXPECT_EQ(records("RECTSQ", "RQ"), "525120202020202020"
                                       "0100/13 525120202020202020"
                                       "0200/13 "
                                       "525120202020202020"
                                       "0300/13 525120202020202020"
                                       "ff7f/56")
        << "three items and the control record";
    note("t.rq=1");

    // The second unit of work's item goes with its rollback; then a write holds RQ against the other server.
    ASSERT_TRUE(noted("l.before")) << console() << symptoms();
    const auto asked = std::chrono::steady_clock::now();
    n = notes();
    EXPECT_EQ(n["a.rq4.resp"], "0");
    EXPECT_EQ(n["a.rq4.item"], "4");
    EXPECT_EQ(n["a.rq.rollback"], "0");
    EXPECT_EQ(n["a.rq.after"], "26:16::0") << "ITEMERR for item 4";
    EXPECT_EQ(n["a.rq.three"], "0:2:r3:3");
    EXPECT_EQ(n["a.hold.resp"], "0");
    EXPECT_NE(n["l.pid"], n["a.pid"]) << "the waiter runs in the other server";
    ASSERT_TRUE(consoleLine({"AKCS"})) << console();
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, 4s);
    EXPECT_LT(waited, 30s);
    EXPECT_NE(messages().find(messageName(0x05C48189u)), std::string::npos) << messages();
    EXPECT_EQ(notes().count("l.resp"), 0u) << "abended in its write";
    note("t.akcs=1");

    // A server killed inside a unit of work that wrote RQ: the next write is item 4 again.
    ASSERT_TRUE(noted("k.pid")) << console() << symptoms();
    EXPECT_EQ(notes()["k.resp"], "0");
    EXPECT_EQ(notes()["k.item"], "4");
    ASSERT_TRUE(running()) << console();
    ASSERT_EQ(kill(std::stoi(notes()["k.pid"]), SIGKILL), 0);
    note("t.killed=1");
    ASSERT_TRUE(eventually([&] { return notes().count("d.done") == 1; }, 90s)) << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["d.resp"], "0");
    EXPECT_EQ(n["d.item"], "4") << "the dead unit of work's item was backed out";
    EXPECT_EQ(n["d.sync"], "0");
    EXPECT_EQ(n["d.read"], "0:4:next:4");
    EXPECT_EQ(n["d.delete"], "0");
    EXPECT_EQ(n["d.deleted"], "44:16::0") << "QIDERR inside the unit of work that deleted it";
    EXPECT_EQ(n["d.restored"], "0:4:next:4") << "the rollback brought the queue back";
    EXPECT_EQ(n["d.again.resp"], "0");
    EXPECT_EQ(n["d.again.item"], "1");
    EXPECT_EQ(n["d.again.sync"], "0");
    EXPECT_EQ(records("RECTSQ", "RQ"), "525120202020202020"
                                       "0100/16 525120202020202020"
                                       "ff7f/56")
        << "deleted and written again: the new item and a control record";

    ASSERT_TRUE(eventually([&] { return notes().count("a.big.count") == 1; }, 300s))
        << console() << symptoms();
    n = notes();
    EXPECT_EQ(n["a.big.resp"], "0");
    EXPECT_EQ(n["a.big.item"], "32767");
    EXPECT_EQ(n["a.big.over"], "26") << "ITEMERR past the last item";
    EXPECT_EQ(n["a.big.count"], "32767");
    const std::string big =
        "SELECT count(*) FROM " + table("NONRECTSQ") + " WHERE substr(k0, 1, 3) = 'BIG'::bytea";
    EXPECT_EQ(sql(big), "32767");
    // The delete of them all is one range delete of the file.
    note("t.big=1");
    ASSERT_TRUE(eventually([&] { return notes().count("a.done") == 1; }, 120s)) << console() << symptoms();
    EXPECT_EQ(notes()["a.big.delete"], "0");
    EXPECT_EQ(sql(big), "0");
    ASSERT_TRUE(running()) << console();

    // A normal shutdown closes both files: temporary storage and the file backend say nothing amiss.
    std::set<std::string> earlier;
    std::istringstream lines(console());
    for (std::string line; std::getline(lines, line);)
        earlier.insert(line);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    std::string stop;
    std::istringstream after(console());
    for (std::string line; std::getline(after, line);)
        if (earlier.count(line) == 0) stop += line + "\n";
    EXPECT_FALSE(std::regex_search(stop, std::regex("QMV02[35][0-9]{3}[EW]"))) << stop;
}

// A recoverable queue's delete that waits for records another session holds until the deadlock time-out
// abends its task: the queue stays whole in the region and in the file, and another task reads and deletes
// it.
TEST_F(TSAuxRegion, ARecoverableDeleteThatTimesOutInTheFileKeepsTheQueue) {
    addStanza("TD", kovatest::transactionWithTimeout("TSF", "TSF", 2));
    addStanza("TD", kovatest::transactionStanza("TSFR", "TSFR"));
    startWith("TSFS", {}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("f.write")) << console() << symptoms();
    EXPECT_EQ(notes()["s.resp"], "0");
    ASSERT_EQ(notes()["f.write"], "0");
    const std::string kept = "5251462020202020200100/13 525146202020202020ff7f/56";
    ASSERT_EQ(records("RECTSQ", "RQF"), kept);
    kovatest::PgLockHolder lock(
        "SELECT 1 FROM " + table("RECTSQ") +
        " WHERE substr(k0, 1, 9) = convert_to(rpad('RQF', 9), 'SQL_ASCII') FOR KEY SHARE");
    ASSERT_EQ(lock.rows(), 2);
    note("t.locked=1");
    ASSERT_TRUE(consoleLine({messageName(0x0380F041u), "TSF", "AKCS"})) << console() << symptoms();
    EXPECT_EQ(notes().count("f.delete"), 0u);
    lock.release();
    EXPECT_EQ(records("RECTSQ", "RQF"), kept);
    note("t.read=1");
    ASSERT_TRUE(noted("r.done")) << console() << symptoms();
    EXPECT_EQ(notes()["r.read"], "0:2:f1:1");
    EXPECT_EQ(notes()["r.delete"], "0");
    EXPECT_EQ(records("RECTSQ", "RQF"), "");
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console() << symptoms();
}

TEST_F(TSAuxRegion, ARefusedUpdateOfAFullRecoverableQueueLeavesItsNameToTheNextWriter) {
    addStanza("TD", transactionStanza("TSQ", "TSQ"));
    for (const char *tran : {"TSO1", "TSO2", "TSO3"})
        addStanza("TD", kovatest::transactionWithTimeout(tran, "TSO", 5));
    startWith("TSQ", {"MinServer=2", "MaxServer=2"}, kovatest::pgEnvironment());
    // Refused inside the unit of work that filled it: the name stays with that unit of work.
    ASSERT_TRUE(eventually([&] { return notes().count("q.held") == 1; }, 300s)) << console() << symptoms();
    EXPECT_EQ(notes()["q.written"], "32766");
    EXPECT_EQ(notes()["q.held"], "26") << "ITEMERR";
    ASSERT_TRUE(consoleLine({"AKCS"})) << console() << symptoms();
    EXPECT_EQ(notes().count("o.TSO1"), 0u) << "abended in its write";
    EXPECT_NE(notes()["o.TSO1.pid"], notes()["q.pid"]) << "the other writer runs in the other server";
    note("t.akcs=1");
    // After the SYNCPOINT a refused write and a refused rewrite give it back: the next writer does not wait
    // out its 5-second deadlock time-out.
    ASSERT_TRUE(eventually([&] { return notes().count("q.done") == 1; }, 60s)) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["q.sync"], "0");
    EXPECT_EQ(n["q.full"], "26");
    EXPECT_EQ(n["o.TSO2"], "26") << "refused at once";
    EXPECT_EQ(n["q.rewrite"], "26");
    EXPECT_EQ(n["o.TSO3"], "26") << "refused at once";
    EXPECT_EQ(n["q.delete"], "0");
    EXPECT_EQ(n["q.done"], "0");
}

} // namespace damts_aux_region_test
