// File control in a started region, on both kinds of file backend (tables of the private cluster, and files
// of the structured file server on it), C programs as the start-up program and as transactions: READs by
// key (the record, LENGERR with the record's length and only the asked bytes, NOTFND) and a READ UPDATE
// that another session cannot lock until the program's SYNCPOINT; writes, rewrites and deletes that back out
// with SYNCPOINT ROLLBACK and with an abend and commit with SYNCPOINT; a browse of a thousand records both
// ways with two REQIDs; a second name of a file, a REWRITE that changes the key, relative record 0 and a
// file defined open whose file is missing; entry-sequenced writes, a padded short REWRITE, a generic DELETE,
// mass inserts and SET FILE CLOSED beside a READ UPDATE; browses of a non-unique index, a turn, two REQIDs
// and an ended browse taken over; two servers at once: one opening a file while the other waits for that
// open, and SET FILE CLOSED NOWAIT and WAIT against another server's unit of work. Then the structured-file
// kind alone: UNLOCK of a file that is not recoverable
// releasing at once, and one table of commands over keyed, variable-format, full, relative,
// entry-sequenced, non-unique and string-keyed files.
#include "dam/fi/test/damfi_kinds_region.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace damfi_started_region_test {

using namespace std::chrono_literals;

using fctest::Kind;

class FCRegion : public fctest::KindRegion, public testing::WithParamInterface<Kind> {
  protected:
    void SetUp() override {
        kind_ = GetParam();
        KindRegion::SetUp();
        if (HasFatalFailure()) return;
        keyFile("FILT", "T44R");
        if (HasFatalFailure()) return;
        numberFile("FILN", "T44S");
        if (HasFatalFailure()) return;
        addStanza("TD", kovatest::runningTransactionStanza("FCAB", "FCAB"));
    }
    std::string lockOutside(const std::string &k) const { return KindRegion::lockOutside("T44R", k); }
    std::string rowsOutside() const { return KindRegion::rowsOutside("T44R"); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, FCRegion,
                         testing::Values(Kind::Relational, Kind::Structured, Kind::Qolm, Kind::QolmOnePhase),
                         fctest::kindName);

TEST_P(FCRegion, AProgramReadsATableByKeyAndItsReadUpdateHoldsTheRowUntilSyncpoint) {
    startOn("FCRD");
    ASSERT_TRUE(noted("held")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["read.resp"], "0");
    EXPECT_EQ(n["read.data"], fctest::record(2));
    EXPECT_EQ(n["short.resp"], "22");
    EXPECT_EQ(n["short.length"], "40");
    EXPECT_EQ(n["short.data"], fctest::record(3).substr(0, 10) + std::string(30, '#'));
    EXPECT_EQ(n["missing.resp"], "13");
    EXPECT_EQ(n["update.resp"], "0");
    EXPECT_NE(lockOutside(fctest::key(1)).find("ERROR"), std::string::npos) << "the program holds the row";
    EXPECT_EQ(lockOutside(fctest::key(2)), "1");
    note("t.checked=1");
    ASSERT_TRUE(noted("released")) << console();
    EXPECT_EQ(notes()["sync.resp"], "0");
    EXPECT_EQ(lockOutside(fctest::key(1)), "1") << "SYNCPOINT released it";
    EXPECT_TRUE(running()) << console();
}

TEST_P(FCRegion, ChangesBackOutWithRollbackAndAbendAndCommitWithSyncpoint) {
    using fctest::record, fctest::rowOf;
    const std::string before = rowsOutside();
    ASSERT_EQ(before, rowOf(record(1)) + "," + rowOf(record(2)) + "," + rowOf(record(3)));
    startOn("FCWR");
    ASSERT_TRUE(noted("changed")) << console() << symptoms();
    auto n = notes();
    for (const char *step : {"back.write", "back.update", "back.rewrite", "back.delete"})
        EXPECT_EQ(n[step], "0") << step;
    EXPECT_EQ(rowsOutside(), before) << "no other session sees uncommitted changes";
    EXPECT_NE(lockOutside(fctest::key(2)).find("ERROR"), std::string::npos) << "the rewritten row is held";
    note("t.uncommitted=1");
    ASSERT_TRUE(noted("rollback.resp")) << console();
    EXPECT_EQ(notes()["rollback.resp"], "0");
    EXPECT_EQ(rowsOutside(), before) << "the backout leaves the table byte for byte as it was";
    EXPECT_EQ(lockOutside(fctest::key(2)), "1") << "and releases the rows";
    note("t.backedout=1");

    ASSERT_TRUE(noted("start.resp")) << console();
    n = notes();
    for (const char *step :
         {"commit.write", "commit.update", "commit.rewrite", "commit.delete", "syncpoint.resp", "start.resp"})
        EXPECT_EQ(n[step], "0") << step;
    const std::string committed =
        rowOf(record(1)) + "," + rowOf(fctest::key(2) + std::string(32, 'z')) + "," + rowOf(record(4));
    EXPECT_EQ(rowsOutside(), committed);

    // The next task sees the committed changes; its own die with its abend.
    ASSERT_TRUE(noted("abending")) << console();
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x03C1104Au), "FCAB", "FCAB"})) << console();
    n = notes();
    EXPECT_EQ(n["next.read.resp"], "0");
    EXPECT_EQ(n["next.read.data"], record(4));
    EXPECT_EQ(n["next.missing.resp"], "13");
    for (const char *step : {"abend.write", "abend.update", "abend.rewrite", "abend.delete"})
        EXPECT_EQ(n[step], "0") << step;
    EXPECT_EQ(n.count("abend.came.back"), 0u);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while ((lockOutside(fctest::key(1)) != "1" || lockOutside(fctest::key(4)) != "1") &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lockOutside(fctest::key(1)), "1") << "the abend's backout released the rewritten row";
    EXPECT_EQ(rowsOutside(), committed);
    EXPECT_TRUE(running()) << console();
}

TEST_P(FCRegion, ABrowseReadsAThousandRecordsBothWaysAndTwoRequestsKeepTheirPlacesUntilSyncpoint) {
    startOn("FCBR");
    ASSERT_TRUE(noted("done")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["startbr.resp"], "0");
    for (const char *pass : {"forward", "backward"}) {
        const std::string p = pass;
        EXPECT_EQ(n[p + ".count"], "1000") << pass;
        EXPECT_EQ(n[p + ".ordered"], "1") << pass << ": every record in key order, RIDFLD following them";
        EXPECT_EQ(n[p + ".resp"], "20") << pass << " ends with ENDFILE";
    }
    EXPECT_EQ(n["other.startbr.resp"], "0");
    EXPECT_EQ(n["other.first"], "500");
    EXPECT_EQ(n["resetbr.resp"], "0");
    EXPECT_EQ(n["reset.first"], "10");
    EXPECT_EQ(n["other.second"], "501") << "the second browse kept its place";
    EXPECT_EQ(n["endbr.resp"], "0");
    EXPECT_EQ(n["ended.resp"], "16") << "no browse of REQID 0 any more";
    EXPECT_EQ(n["syncpoint.resp"], "0");
    EXPECT_EQ(n["synced.resp"], "16") << "the syncpoint ended the browse of REQID 7";
    EXPECT_TRUE(running()) << console();
}

// FILU is a second name of FILT's file. Each backend answers a key change with its own condition (INVREQ
// on tables, ILLOGIC on the structured file server) and the same reason; relative record 0 is refused
// before either backend sees it.
TEST_P(FCRegion, ASecondNameSharesTheRecordsAndAKeyChangeRecordZeroAndADefinitionWithoutItsFileAreRefused) {
    using fctest::hex, fctest::key, fctest::record;
    define("FILU", "T44R", keyIndex("T44R"), true);
    define("GONE", "T44G", keyIndex("T44G"), true, true);
    relativeFile("RELF", "T44L");
    ASSERT_FALSE(HasFatalFailure());
    const auto rrn = [](uint32_t n) { return hex(std::string(reinterpret_cast<const char *>(&n), 4)); };
    const std::string before = rowsOutside();
    runSteps({
        {"other read FILU k:" + hex(key(1)), 0, {}, {{"data", hex(record(1))}}},
        {"u read FILT k:" + hex(key(1)) + " update"},
        {"twice read FILU k:" + hex(key(2)) + " update", 16},
        {"held await",
         0,
         {},
         {},
         [&] { EXPECT_NE(lockOutside(key(1)), "1") << "the first READ UPDATE holds"; }},
        {"rwk rewrite FILT f:" + hex(key(5) + std::string(32, 'q')), fctest::onTables(GetParam()) ? 16u : 21u,
         "0123900a"},
        {"ended rewrite FILT f:" + hex(record(1)), 16},
        {"s sync"},
        {"r0 read RELF k:" + rrn(0) + " rrn", 21, "01239001"},
        {"r0w write RELF k:" + rrn(0) + " rrn f:" + hex("relative-zero..."), 21, "01239001"},
        {"r1w write RELF k:" + rrn(1) + " rrn f:" + hex("relative-one....")},
        {"r1 read RELF k:" + rrn(1) + " rrn", 0, {}, {{"data", hex("relative-one....")}}},
        {"gone read GONE k:" + hex(key(1)), 19},
    });
    EXPECT_EQ(rowsOutside(), before);
    EXPECT_EQ(lockOutside(key(1)), "1");
    EXPECT_TRUE(consoleLine({"QMV021004E", "GONE"})) << messages();
    EXPECT_TRUE(running()) << console();
}

// A file defined open is open once CAIN has run, after a cold start and after the auto start that follows a
// crash; its open is made where the kind's backend is reached, so the start logs no failed open.
TEST_P(FCRegion, AFileDefinedOpenIsOpenAfterAColdStartAndAfterAnAutoStart) {
    using fctest::hex, fctest::key, fctest::record;
    define("OPNF", "T44R", keyIndex("T44R"), true, true);
    const std::vector<Step> steps = {
        {"o inquire OPNF", 0, {}, {{"open", "18"}, {"enable", "23"}}},
        {"r read OPNF k:" + hex(key(1)), 0, {}, {{"data", hex(record(1))}}},
    };
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "auto start" : "cold start");
        if (again) {
            crash();
            std::ofstream(notes_, std::ios::trunc).flush();
            autoStart_ = true;
        }
        runSteps(steps);
        if (HasFatalFailure()) return;
        EXPECT_EQ(messageCount(0, "QMV021004E"), 0u) << messages();
        EXPECT_TRUE(running()) << console();
    }
}

// RIDFLD bytes of record number or address n, as a program holds it.
std::string numberBytes(uint32_t n) {
    return std::string(reinterpret_cast<const char *>(&n), 4);
}
// FILN's key and record n: the 4-byte big-endian key and the number in 16 digits.
std::string numberKey(uint32_t n) {
    const unsigned char b[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    return std::string(reinterpret_cast<const char *>(b), 4);
}
std::string numberRecord(uint32_t n) {
    const std::string digits = std::to_string(n);
    return numberKey(n) + std::string(16 - digits.size(), '0') + digits;
}

// The record commands of one unit of work: entry-sequenced WRITEs hand back their addresses in turn, and a
// REWRITE of 60 bytes of an 80-byte fixed record is padded with zeros and answered LENGERR; a generic DELETE
// counts its records; WRITE MASSINSERT runs until UNLOCK or a duplicate key; SET FILE CLOSED is refused
// while the task holds a READ UPDATE and closes the file once its syncpoint has released it.
TEST_P(FCRegion, RecordCommandsAnswerAsTheirKindAndSetFileClosedWaitsForTheTasksUpdate) {
    using fctest::hex, fctest::key, fctest::record;
    entryFile("ESDF", "T45E");
    ASSERT_FALSE(HasFatalFailure());
    // The relational kind numbers its records from 0, the structured file server's sequence from 1.
    const uint32_t firstAddress = fctest::onTables(GetParam()) ? 0 : 1;
    const std::string first = hex(numberBytes(firstAddress)), second = hex(numberBytes(firstAddress + 1));
    const auto put = [&](const std::string &name, int n, const char *option = "") {
        return name + " write FILT k:" + hex(key(n)) + " f:" + hex(record(n)) + option;
    };
    runSteps({
        {"e1 write ESDF k:" + hex(numberBytes(0)) + " rba f:" + hex(std::string(80, '1')),
         0,
         {},
         {{"rid", first}}},
        {"e2 write ESDF k:" + hex(numberBytes(0)) + " rba f:" + hex(std::string(80, '2')),
         0,
         {},
         {{"rid", second}}},
        {"eu read ESDF k:" + second + " rba update"},
        {"er rewrite ESDF l:60 f:" + hex(std::string(60, 'x')), 22},
        {"ev read ESDF k:" + second + " rba",
         0,
         {},
         {{"data", hex(std::string(60, 'x') + std::string(20, '\0'))}}},
        {"dg delete FILT k:" + hex("KEY0") + " kl:4 generic numrec", 0, {}, {{"numrec", "3"}}},
        {put("m1", 4, " massinsert")},
        {put("m2", 5, " massinsert")},
        {put("m3", 6, " massinsert")},
        {"mu unlock FILT"},
        {put("m4", 7)},
        {put("d1", 8, " massinsert")},
        {put("d2", 8, " massinsert"), 14},
        {put("d3", 9, " massinsert")},
        {"du unlock FILT"},
        {"ru read FILT k:" + hex(key(4)) + " update"},
        {"held setfile FILT closed", 16, {}, {{"resp2", "21"}}},
        {"s sync"},
        {"closed setfile FILT closed"},
        {"open setfile FILT open"},
        {"again read FILT k:" + hex(key(9)), 0, {}, {{"data", hex(record(9))}}},
    });
    std::string rows;
    for (int n : {4, 5, 6, 7, 8, 9})
        rows += (rows.empty() ? "" : ",") + fctest::rowOf(record(n));
    EXPECT_EQ(rowsOutside(), rows) << "the generic delete and the writes committed";
    EXPECT_TRUE(running()) << console();
}

long micros() {
    return long(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

// Two servers READ the closed file at once. The first one's open is held inside the backend by another
// session's lock: the relational backend's open reads the table, the structured file server's reads the
// file's indexes. The second server, reading meanwhile, waits for that open and does not reach the backend
// itself; both reads end once the lock is gone.
TEST_P(FCRegion, TwoServersReadingAClosedFileOpenItOnceTheSecondWaitingForTheFirstsOpen) {
    using fctest::hex, fctest::key, fctest::record;
    const bool tables = fctest::onTables(GetParam());
    const std::string relation = tables ? "kova." + base("T44R") : "kova_jorv.indexes";
    // The sessions of this region's processes that wait for the lock (other regions share the cluster).
    const auto waiting = [&] {
        std::string mine = "'kova " + region_.regionName() + "%'";
        for (const auto &[pid, args] : kovatest::sessionProcesses(main_))
            mine += ", 'kova jorv " + std::to_string(pid) + "%'";
        return fctest::outside("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                               "WHERE NOT l.granted AND l.relation = '" +
                               relation + "'::regclass AND a.application_name LIKE ANY (ARRAY[" + mine +
                               "])");
    };
    const std::vector<Step> first = {
        {"ago await"},
        {"aread read FILT k:" + hex(key(1)) + " timed", 0, {}, {{"data", hex(record(1))}}},
    };
    const std::vector<Step> second = {
        {"bgo await"},
        {"bread read FILT k:" + hex(key(2)) + " timed", 0, {}, {{"data", hex(record(2))}}},
    };
    startServers({{"FCXA", first}, {"FCXB", second}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted("ago") && noted("bgo")) << console() << symptoms();
    fctest::TableLock lock(relation, "ACCESS EXCLUSIVE");
    ASSERT_TRUE(lock.held());
    note("t.ago=1");
    ASSERT_TRUE(kovatest::eventually([&] { return waiting() == "1"; }, 60s))
        << "the first server's open waits for the lock\n"
        << console();
    note("t.bgo=1");
    ASSERT_TRUE(noted("bread.begin"));
    std::this_thread::sleep_for(200ms); // while the second server waits
    EXPECT_EQ(waiting(), "1") << "the second server did not go to the backend";
    EXPECT_EQ(notes().count("bread.resp"), 0u) << "nor did its read end";
    const long released = micros();
    lock.release();
    checkSteps(first, "FCXA.done");
    checkSteps(second, "FCXB.done");
    auto n = notes();
    EXPECT_LT(std::stol(n["bread.begin"]), released);
    EXPECT_GE(std::stol(n["bread.end"]), released) << "the second read waited for the first server's open";
    EXPECT_GE(std::stol(n["aread.end"]), released);
    EXPECT_TRUE(running()) << console();
}

// SET FILE CLOSED of a file another server's unit of work uses: NOWAIT returns at once with the file
// closing, refusing new reads, and closed by that unit of work's syncpoint; WAIT returns only after the
// other unit of work's syncpoint has closed the file.
TEST_P(FCRegion, SetFileClosedNowaitEndsAtAnotherServersSyncpointAndWaitReturnsOnlyAfterIt) {
    using fctest::hex, fctest::key, fctest::record;
    const std::string closing = "22", closed = "19", open = "18";
    const std::vector<Step> user = {
        {"u1 read FILT k:" + hex(key(1)), 0, {}, {{"data", hex(record(1))}}},
        {"a1 await x1.resp"},
        {"s1 sync"},
        {"a2 await o1.resp"},
        {"u2 read FILT k:" + hex(key(3)), 0, {}, {{"data", hex(record(3))}}},
        {"held await"},
        {"s2 sync timed"},
    };
    const std::vector<Step> closer = {
        {"b1 await u1.resp"},
        {"c1 setfile FILT closed nowait"},
        {"i1 inquire FILT", 0, {}, {{"open", closing}}},
        {"x1 read FILT k:" + hex(key(2)), 19},
        {"b2 await s1.resp"},
        {"i2 inquire FILT", 0, {}, {{"open", closed}}},
        {"o1 setfile FILT open"},
        {"i3 inquire FILT", 0, {}, {{"open", open}}},
        {"b3 await held"},
        {"c2 setfile FILT closed timed"},
        {"i4 inquire FILT", 0, {}, {{"open", closed}}},
    };
    startServers({{"FCXA", user}, {"FCXB", closer}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted("held") && noted("c2.begin")) << console() << symptoms();
    std::this_thread::sleep_for(200ms); // while the close waits
    EXPECT_EQ(notes().count("c2.resp"), 0u) << "the close waits for the other unit of work";
    const long released = micros();
    note("t.held=1");
    checkSteps(user, "FCXA.done");
    checkSteps(closer, "FCXB.done");
    auto n = notes();
    EXPECT_GE(std::stol(n["c2.end"]), released);
    EXPECT_GE(std::stol(n["c2.end"]), std::stol(n["s2.begin"])) << "the close returned after the syncpoint";
    EXPECT_TRUE(running()) << console();
}

// Browses: READNEXT over a non-unique index answers DUPKEY before a twin and ENDFILE after the last record,
// RIDFLD left on the last key; a READPREV after two READNEXTs delivers the second record again; two REQIDs
// advance on their own; with "KOVA_BROWSE_FREE" a READNEXT after ENDBR gets NOTFND and the next STARTBR
// takes the ended browse over.
TEST_P(FCRegion, BrowsesAnswerDupkeyAndEndfileTurnOnTheLastRecordAndKeepEachRequestsPlace) {
    using fctest::hex;
    groupFile("GRPP", "GRPA", "T46G");
    ASSERT_FALSE(HasFatalFailure());
    const auto grouped = [](const std::string &k, const std::string &g) {
        return k + g + std::string(12, 'r');
    };
    const auto put = [&](const std::string &name, const std::string &k, const std::string &g) {
        return name + " write GRPP k:" + hex(k) + " f:" + hex(grouped(k, g));
    };
    const auto num = [](uint32_t n) { return hex(numberKey(n)); };
    const auto reads = [](uint32_t n) -> std::map<std::string, std::string> {
        return {{"data", hex(numberRecord(n))}};
    };
    runSteps(
        {
            {put("w1", "0001", "0010")},
            {put("w2", "0002", "0020")},
            {put("w3", "0003", "0020")},
            {put("w4", "0004", "0030")},
            {"s1 sync"},
            {"sb startbr GRPA k:" + hex("0010")},
            {"n1 readnext GRPA", 0, {}, {{"data", hex(grouped("0001", "0010"))}, {"rid", hex("0010")}}},
            {"n2 readnext GRPA", 15, {}, {{"data", hex(grouped("0002", "0020"))}, {"rid", hex("0020")}}},
            {"n3 readnext GRPA", 0, {}, {{"data", hex(grouped("0003", "0020"))}, {"rid", hex("0020")}}},
            {"n4 readnext GRPA", 0, {}, {{"data", hex(grouped("0004", "0030"))}, {"rid", hex("0030")}}},
            {"n5 readnext GRPA", 20, {}, {{"rid", hex("0030")}}},
            {"eb endbr GRPA"},
            {"f0 startbr FILN k:" + num(1)},
            {"f1 readnext FILN", 0, {}, reads(1)},
            {"f2 readnext FILN", 0, {}, reads(2)},
            {"f3 readprev FILN", 0, {}, reads(2)},
            {"f4 endbr FILN"},
            {"q1 startbr FILN k:" + num(10) + " r:1"},
            {"q2 startbr FILN k:" + num(500) + " r:2"},
            {"q1a readnext FILN r:1", 0, {}, reads(10)},
            {"q2a readnext FILN r:2", 0, {}, reads(500)},
            {"q1b readnext FILN r:1", 0, {}, reads(11)},
            {"q2b readnext FILN r:2", 0, {}, reads(501)},
            {"q1e endbr FILN r:1"},
            {"q1x readnext FILN r:1", 13},
            {"q2c readnext FILN r:2", 0, {}, reads(502)},
            {"q1s startbr FILN k:" + num(20) + " r:1"},
            {"q1t readnext FILN r:1", 0, {}, reads(20)},
            {"q1f endbr FILN r:1"},
            {"q2e endbr FILN r:2"},
            {"s2 sync"},
        },
        {{"KOVA_BROWSE_FREE", "1"}});
    EXPECT_TRUE(running()) << console();
}

// The structured-file kind: FILJ is not recoverable, FILR is; both hold records 1 to 3.
class FCOnePhaseRegion : public fctest::KindRegion {
  protected:
    void SetUp() override {
        kind_ = Kind::QolmOnePhase;
        KindRegion::SetUp();
        if (HasFatalFailure()) return;
        keyFile("FILT", "T44R");
    }
};

class FCJorvRegion : public fctest::KindRegion {
  protected:
    void SetUp() override {
        kind_ = Kind::Structured;
        KindRegion::SetUp();
    }
    std::string rows() const {
        return fctest::outside("SELECT encode(fixed, 'escape') FROM " + table("FJ") + " ORDER BY k0");
    }
};

TEST_F(FCJorvRegion, AProgramReadsRewritesWritesAndDeletesRecordsAndUnlockReleasesAtOnceOrAtSyncpoint) {
    keyFile("FILJ", "FJ", false);
    ASSERT_FALSE(HasFatalFailure());
    keyFile("FILR", "FR");
    ASSERT_FALSE(HasFatalFailure());
    startOn("FCJV");
    ASSERT_TRUE(noted("held")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["read.resp"], "0");
    EXPECT_EQ(n["read.data"], fctest::record(2));
    EXPECT_EQ(n["update.resp"], "0");
    // File control tells a fixed-format record of another length LENGERR and still passes it on: the
    // backend pads it with zeros.
    EXPECT_EQ(n["rewrite.resp"], "22");
    EXPECT_EQ(n["write.resp"], "22");
    EXPECT_EQ(n["duplicate.resp"], "14") << "DUPREC";
    EXPECT_EQ(console().find("QMV025"), std::string::npos) << "no backend message: " << console();
    EXPECT_EQ(n["delete.resp"], "0");
    EXPECT_EQ(n["gone.resp"], "13") << "NOTFND";
    EXPECT_EQ(n["hold.resp"], "0");
    EXPECT_EQ(rows(),
              "KEY00001rewritten-and-three-bytes-sho\\000\\000\\000\n" + fctest::record(2) +
                  "\nKEY00004written-ten-bytes-shor\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000");
    EXPECT_EQ(heldOutside("FJ"), "1") << "the READ UPDATE holds its record";
    note("t.checked=1");
    ASSERT_TRUE(noted("unlocked")) << console();
    EXPECT_EQ(notes()["unlock.resp"], "0");
    EXPECT_EQ(heldOutside("FJ"), "0") << "the UNLOCK of a file that is not recoverable releases at once";
    note("t.released=1");
    ASSERT_TRUE(noted("runlocked")) << console();
    EXPECT_EQ(notes()["rupdate.resp"], "0");
    EXPECT_EQ(notes()["runlock.resp"], "0");
    EXPECT_NE(lockOutside("FR", fctest::key(1)), "1") << "a recoverable record stays held after UNLOCK";
    note("t.rchecked=1");
    ASSERT_TRUE(noted("done")) << console();
    EXPECT_EQ(notes()["sync.resp"], "0");
    EXPECT_EQ(lockOutside("FR", fctest::key(1)), "1") << "the SYNCPOINT released it";
    EXPECT_TRUE(running()) << console();
}

// One table of commands through file control on files of every organisation, none of them recoverable:
// ACCTS keyed by 6 bytes, VARF of variable format (a 10-byte fixed part, at most 40 bytes), FULL whose
// server is out of space, RELF relative (16-byte records, numbers up to 10), ESDF entry-sequenced, NUQA a
// non-unique alternate index of NUQP, STRK keyed by a 6-byte string and 4 bytes.
TEST_F(FCJorvRegion, EveryOrganisationAnswersFileControlsCommandsAsItsKindDoes) {
    using fctest::hex;
    using namespace std::string_literals;
    const char *primary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";
    serverFile("AC", 2, R"([["K",10,6],["D",10,34]])", primary);
    serverFile("VF", 2, R"([["K",10,6],["A",10,4],["V",12,30]])", primary);
    serverFile("FU", 2, R"([["K",10,6],["D",10,34]])", primary);
    serverFile("RL", 1, R"([["N",2,4],["D",10,16]])",
               R"([{"name":"PRIMARY","unique":true,"keys":[["N",0]]}])", 10);
    serverFile("ES", 0, R"([["D",10,20]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])");
    serverFile(
        "NU", 2, R"([["K",10,4],["G",10,4],["D",10,12]])",
        R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]},{"name":"ALT","unique":false,"keys":[["G",0]]}])");
    serverFile("SK", 2, R"([["S",8,6],["N",10,4],["D",10,10]])",
               R"([{"name":"PRIMARY","unique":true,"keys":[["S",0],["N",0]]}])");
    ASSERT_FALSE(HasFatalFailure());
    fillUp("FU");
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &[fd, tag, index] : {std::tuple{"ACCTS", "AC", "PRIMARY"},
                                         {"VARF", "VF", "PRIMARY"},
                                         {"FULL", "FU", "PRIMARY"},
                                         {"RELF", "RL", "PRIMARY"},
                                         {"ESDF", "ES", "PRIMARY"},
                                         {"NUQP", "NU", "PRIMARY"},
                                         {"NUQA", "NU", "ALT"},
                                         {"STRK", "SK", "PRIMARY"}})
        define(fd, tag, index, false);

    const auto acc = [](int n, char fill, size_t length = 40) {
        return ("ACC00" + std::to_string(n) + std::string(34, fill)).substr(0, length);
    };
    const auto rrn = [](uint32_t n) { return hex(std::string(reinterpret_cast<const char *>(&n), 4)); };
    const auto nu = [](const std::string &k, const std::string &g) { return k + g + std::string(12, 'd'); };
    const std::string strKey = "AB\0\0\0\0"s + "1234", strRecord = strKey + std::string(10, 's');
    const auto put = [&](const std::string &name, const std::string &fd, const std::string &k,
                         const std::string &rec) {
        return name + " write " + fd + " k:" + hex(k) + " f:" + hex(rec);
    };
    const std::string illogic = "21", none;
    std::vector<Step> steps = {
        // Writes: whole, short (LENGERR, padded with zeros), a key in use (DUPREC, no message).
        {put("w1", "ACCTS", "ACC001", acc(1, 'a'))},
        {put("w2", "ACCTS", "ACC002", acc(2, 'b'))},
        {put("w3", "ACCTS", "ACC003", acc(3, 'c', 30)), 22},
        {put("dup", "ACCTS", "ACC002", acc(2, 'x')), 14},
        // Reads by full and generic keys: a generic key finds the first record it begins, GTEQ the first at
        // or after it; a KEYLENGTH that is the file's or longer is refused before the backend.
        {"full read ACCTS k:" + hex("ACC002") + " l:40",
         0,
         none,
         {{"data", hex(acc(2, 'b'))}, {"length", "40"}}},
        {"g4 read ACCTS k:" + hex("ACC0") + " kl:4 generic", 0, none, {{"data", hex(acc(1, 'a'))}}},
        {"g5 read ACCTS k:" + hex("ACC01") + " kl:5 generic", 13},
        {"g5gteq read ACCTS k:" + hex("ACC003") + " kl:5 generic gteq",
         0,
         none,
         {{"data", hex(acc(1, 'a'))}}},
        {"gteq read ACCTS k:" + hex("ACC002") + " gteq", 0, none, {{"data", hex(acc(2, 'b'))}}},
        {"past read ACCTS k:" + hex("ACC004") + " gteq", 13},
        {"kl6 read ACCTS k:" + hex("ACC001") + " kl:6 generic", 16},
        {"kl7 read ACCTS k:" + hex("ACC0011") + " kl:7", 16},
        {"missing read ACCTS k:" + hex("ACC009"), 13},
        // READ UPDATE and REWRITE: padded, the update ended; a second READ UPDATE refused, the first held.
        {"u1 read ACCTS k:" + hex("ACC001") + " update"},
        {"rw1 rewrite ACCTS f:" + hex(acc(1, 'r', 37)), 22},
        {"rw2 rewrite ACCTS f:" + hex(acc(1, 's')), 16},
        {"u2 read ACCTS k:" + hex("ACC002") + " update"},
        {"u3 read ACCTS k:" + hex("ACC003") + " update", 16},
        {"held await",
         0,
         none,
         {},
         [&] { EXPECT_EQ(heldOutside("AC"), "1") << "the first READ UPDATE holds"; }},
        {"ul unlock ACCTS"},
        {"ul2 unlock ACCTS"},
        {"free await", 0, none, {}, [&] { EXPECT_EQ(heldOutside("AC"), "0"); }},
        // A REWRITE that changes the key of a record read through the primary index.
        {"u4 read ACCTS k:" + hex("ACC002") + " update"},
        {"rwk rewrite ACCTS f:" + hex(acc(5, 'k')), 21, "0123900a"},
        // Variable format: a record shorter than its fixed part is refused; one between is kept as written.
        {put("v1", "VARF", "VAR001", "VAR001AAAA" + std::string(15, 'v'))},
        {put("vs", "VARF", "VAR002", "VAR002AAA"), 21, "01239009"},
        {"vr read VARF k:" + hex("VAR001") + " l:40",
         0,
         none,
         {{"length", "25"}, {"data", hex("VAR001AAAA" + std::string(15, 'v'))}}},
        {"vx read VARF k:" + hex("VAR002") + " l:40", 13},
        // A full server: NOSPACE, and the backend's message.
        {put("ns", "FULL", "ACC001", acc(1, 'a')), 18},
        // Relative: number 0, numbers out of range, an empty slot (read for update: no lock left).
        {"r0 read RELF k:" + rrn(0) + " rrn", 21, "01239001"},
        {"r4w write RELF k:" + rrn(4) + " rrn f:" + hex("relative-four..."), 0},
        {"r4 read RELF k:" + rrn(4) + " rrn", 0, none, {{"data", hex("relative-four...")}}},
        {"r5 read RELF k:" + rrn(5) + " rrn", 13},
        {"r5u read RELF k:" + rrn(5) + " rrn update", 13},
        {"rneg write RELF k:" + rrn(uint32_t(-5)) + " rrn f:" + hex("relative-neg...."), 21, "01239001"},
        // Beyond the file's limit the server is out of space: ILLOGIC with its status, no message.
        {"rbig write RELF k:" + rrn(11) + " rrn f:" + hex("relative-big...."), 21, "2aa01577"},
        {"rdel delete RELF k:" + rrn(11) + " rrn", 21, "01239002"},
        {"rfree await", 0, none, {}, [&] { EXPECT_EQ(heldOutside("RL"), "0") << "the empty slot's lock"; }},
        {"rd4 delete RELF k:" + rrn(4) + " rrn"},
        // Entry-sequenced: each write hands back its address; an address that starts no record is refused.
        {"e1 write ESDF k:" + rrn(0) + " rba f:" + hex("entry-one..........."), 0, none, {{"rid", rrn(1)}}},
        {"e2 write ESDF k:" + rrn(0) + " rba f:" + hex("entry-two..........."), 0, none, {{"rid", rrn(2)}}},
        {"er read ESDF k:" + rrn(2) + " rba", 0, none, {{"data", hex("entry-two...........")}}},
        {"ex read ESDF k:" + rrn(1000) + " rba", 21, "0123900c"},
        // A non-unique key's records: DUPKEY while another follows, then the last, then NOTFND; a generic
        // delete counts its records; through the alternate index its key may not change.
        {put("n1", "NUQP", "0001", nu("0001", "GRP1"))},
        {put("n2", "NUQP", "0002", nu("0002", "GRP1"))},
        {put("n3", "NUQP", "0003", nu("0003", "SET1"))},
        {put("n4", "NUQP", "0004", nu("0004", "SET2"))},
        {put("n5", "NUQP", "0005", nu("0005", "SET3"))},
        {put("n6", "NUQP", "0006", nu("0006", "ALT1"))},
        {"d1 delete NUQA k:" + hex("GRP1"), 15},
        {"d2 delete NUQA k:" + hex("GRP1")},
        {"d3 delete NUQA k:" + hex("GRP1"), 13},
        {"dg delete NUQA k:" + hex("SET") + " kl:3 generic numrec", 0, none, {{"numrec", "3"}}},
        {"au read NUQA k:" + hex("ALT1") + " update"},
        {"ak rewrite NUQA f:" + hex(nu("0006", "ALT2")), 21, "0123900a"},
        {"ar read NUQA k:" + hex("ALT1"), 0, none, {{"data", hex(nu("0006", "ALT1"))}}},
        // A string key is found whatever its area holds after the string's NUL.
        {put("sw", "STRK", strKey, strRecord)},
        {"sr read STRK k:" + hex("AB\0xyz"s + "1234"), 0, none, {{"data", hex(strRecord)}}},
        {"compacted await",
         0,
         none,
         {},
         [&] {
             EXPECT_EQ(fctest::outside("SELECT encode(k0, 'hex') FROM " + table("SK")), hex("AB\0"s + "1234"))
                 << "the server keeps the string key compacted";
         }},
        {"sd delete STRK k:" + hex(strKey)},
    };
    runSteps(steps);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(fctest::outside("SELECT string_agg(encode(fixed, 'hex'), ',' ORDER BY k0) FROM " + table("AC")),
              hex(acc(1, 'r', 37) + std::string(3, '\0')) + "," + hex(acc(2, 'b')) + "," +
                  hex(acc(3, 'c', 30) + std::string(10, '\0')))
        << "short records padded, the refused rewrite left the record as it was";
    EXPECT_EQ(fctest::outside("SELECT count(*) FROM " + table("NU")), "1");
    EXPECT_EQ(fctest::outside("SELECT count(*) FROM " + table("RL") + ", " + table("SK")), "0");
    const std::string messages = this->messages();
    EXPECT_EQ(kovatest::occurrences(messages, "QMV025027E"), 1u) << messages;
    EXPECT_EQ(kovatest::occurrences(messages, "QMV025"), 1u) << "no other backend message: " << messages;
    EXPECT_TRUE(running()) << console();
}

// With server-side transactions each unit of work is a transaction of the file server: a SYNCPOINT commits
// its records there, and one whose server session ended under it is backed out with the server's refusal
// on CSMT.
TEST_F(FCJorvRegion, ServerSideTransactionsCommitAtSyncpointAndARefusedCommitBacksTheUnitOfWorkOut) {
    keyFile("FILR", "FR");
    ASSERT_FALSE(HasFatalFailure());
    startWith("FCSS", {"ServerSideTran=yes"}, kovatest::pgEnvironment());
    ASSERT_TRUE(noted("committed")) << console() << symptoms();
    auto n = notes();
    EXPECT_EQ(n["write.resp"], "0");
    EXPECT_EQ(n["sync.resp"], "0");
    auto count = [&](const char *key) {
        return fctest::outside("SELECT count(*) FROM " + table("FR") + " WHERE k0 = convert_to('" + key +
                               "', 'SQL_ASCII')");
    };
    EXPECT_EQ(count("KEY00004"), "1") << "committed on the server";
    note("t.checked=1");
    ASSERT_TRUE(noted("written")) << console() << symptoms();
    EXPECT_EQ(notes()["again.resp"], "0");
    const std::string sessions =
        "SELECT pid FROM pg_stat_activity WHERE application_name = 'kova jorv " + notes()["pid"] + " rec'";
    ASSERT_EQ(fctest::outside("SELECT count(pg_terminate_backend(pid)) FROM (" + sessions + ") s"), "1");
    note("t.ended=1");
    ASSERT_TRUE(noted("done")) << console() << symptoms();
    EXPECT_EQ(notes()["refused.resp"], "82") << "ROLLEDBACK";
    EXPECT_TRUE(consoleLine({"QMV025054E"})) << console();
    EXPECT_EQ(count("KEY00005"), "0") << "backed out";
    EXPECT_TRUE(running()) << console();
}

// Without the XA definition a Qolm server's connection is the unit of work's one-phase resource: a commit
// the database refuses (a deferred check at COMMIT) answers SYNCPOINT ROLLEDBACK with the database's reason
// on CSMT and leaves nothing of the unit of work, and the next one commits.
TEST_F(FCOnePhaseRegion, ACommitTheDatabaseRefusesBacksTheUnitOfWorkOut) {
    using fctest::hex, fctest::key, fctest::record, fctest::rowOf;
    const std::string function = "public.fc_refuse_" + base("T44R");
    functions_.push_back(function);
    ASSERT_EQ(fctest::outside(
                  "CREATE FUNCTION " + function +
                  "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused' USING "
                  "ERRCODE = '23514'; END$$; CREATE CONSTRAINT TRIGGER fc_refuse AFTER INSERT ON " +
                  table("T44R") + " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.k = convert_to('" +
                  key(5) + "', 'SQL_ASCII')) EXECUTE FUNCTION " + function + "()"),
              "");
    runSteps({{"refused write FILT k:" + hex(key(5)) + " f:" + hex(record(5))},
              {"refusedsync sync", 82},
              {"kept write FILT k:" + hex(key(6)) + " f:" + hex(record(6))},
              {"keptsync sync"}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rowsOutside("T44R"),
              rowOf(record(1)) + "," + rowOf(record(2)) + "," + rowOf(record(3)) + "," + rowOf(record(6)));
    EXPECT_NE(messages().find("QMV025054E"), std::string::npos) << messages();
    EXPECT_EQ(lockOutside("T44R", key(6)), "1");
    EXPECT_TRUE(running()) << console();
}

} // namespace damfi_started_region_test
