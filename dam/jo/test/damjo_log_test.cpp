// The log-file manager on a temporary log directory: a new log's files, records and their checks, the end
// of the log found again after a killed writer and a cut extent, extent switches read by both cursors, the
// restart slots, truncation, and the files a damaged or half-made log leaves.
#include "dam/jo/test/damjo_log_fixture.h"
#include "inf/du/test/dumpfile.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>

using namespace damjologtest;

namespace {

// Values are written as extent number, then byte offset within that extent's file, so lsn(1, 140)
// is byte 140 of extent 1. Extents count from 1: lsn(0, 0) names no record and stands for "none"
// in LastLSN of an empty log and in PrevLSN of the first record.
constexpr DamJO_LSN lsn(uint32_t extent, uint32_t offset) {
    return {extent, offset};
}

// Returns what the command prints on standard output and leaves pclose's raw wait status in
// status, to be taken apart with WIFEXITED and WEXITSTATUS. When popen fails, status stays
// untouched, so callers set it to -1 first and a command that never ran can't pass for exit 0.
std::string runTool(const std::string &command, int *status) {
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return "";
    // The output is drained to its end before pclose waits; in the other order a command that
    // fills the pipe would block while pclose waits for it.
    const std::string out = kovatest::readToEnd(fileno(p));
    *status = pclose(p);
    return out;
}

// Follows the control record on disk, not the one in memory, to show which writes reach it: the
// create, the first record though it is only buffered, and then the tenth buffered record after
// that.
TEST_F(LogTest, ANewLogsControlFileAndFirstRecordWhichIsForced) {
    int32_t created = 0;
    DamJO_LogHandle log = open("L", &created);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(fileSize(control()), off_t(DAMJO_CONTROL_SIZE));
    DamJO_ControlRecord c = controlOnDisk(control());
    // The empty state: no last record, and tail and next both at the place where the first record
    // will go.
    EXPECT_TRUE(c.LastLSN == lsn(0, 0) && c.TailLSN == lsn(1, 0) && c.NextLSN == lsn(1, 0));
    // The create makes the control file only; extent 1 comes with the first record.
    EXPECT_FALSE(exists(extent(1)));
    DamJO_LSN first;
    ASSERT_EQ(writeRecord(log, std::string(100, 'a'), DAMJO_LOG_BUFFER, &first), 0u);
    EXPECT_TRUE(first == lsn(1, 0));
    c = controlOnDisk(control());
    // A record takes 40 bytes beside its data, so 100 bytes written at offset 0 put the next
    // record at 0 + 40 + 100 = 140.
    EXPECT_TRUE(c.LastLSN == lsn(1, 0) && c.TailLSN == lsn(1, 0) && c.NextLSN == lsn(1, 140));
    const DamJO_RecordHeader h = headerOnDisk(extent(1), 0);
    EXPECT_EQ(h.RecordType, 7u);
    EXPECT_TRUE(h.PrevLSN == lsn(0, 0) && h.NextLSN == lsn(1, 140));
    EXPECT_EQ(h.DataLength, 100u);
    // Nine buffered records leave the control record as it was; the tenth writes it.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(writeRecord(log, "b"), 0u);
    // Still the first record's LSN, although nine more follow it in the extent. An open can
    // therefore not take LastLSN on disk for the end of the log and has to look further.
    EXPECT_TRUE(controlOnDisk(control()).LastLSN == lsn(1, 0));
    DamJO_LSN tenth;
    ASSERT_EQ(writeRecord(log, "c", DAMJO_LOG_BUFFER, &tenth), 0u);
    // The count runs from the forced first record, so this is the eleventh record of the log and
    // the tenth since the last write of the control record.
    EXPECT_TRUE(controlOnDisk(control()).LastLSN == tenth);
    EXPECT_EQ(DamJO_LogClose(log), 0u);
}

// Each refused call has its own status, and none may leave bytes in an extent. The log is new, so
// a first extent with any content would show that a check came after the write.
TEST_F(LogTest, RefusalsComeBeforeAnythingIsWritten) {
    DamJO_LogHandle log = open();
    std::string data = "x";
    // One buffer more than a call may pass; the cases with a count of 1 use just the first entry.
    const void *buffers[21];
    uint32_t lengths[21];
    for (int i = 0; i < 21; ++i) {
        buffers[i] = data.data();
        lengths[i] = 1;
    }
    DamJO_LSN at;
    struct Case {
        uint32_t count, type, mode, status;
    };
    // One argument is out of range in each case, the others valid: 21 buffers give 9, type 65536
    // gives 24 (65535 is still accepted), and mode 2 gives 25.
    for (const Case &k : {Case{21, 7, 0, 9}, Case{1, 65536, 0, 24}, Case{1, 7, 2, 25}})
        EXPECT_EQ(DamJO_WriteLog(log, k.count, buffers, lengths, k.type, 0, k.mode, &at), k.status);
    // With the 40 bytes a record adds, this data makes DAMJO_MAX_RECORD_TOTAL - 39 + 40, one byte
    // over the limit.
    std::vector<char> big(DAMJO_MAX_RECORD_TOTAL - 39);
    const void *one[1] = {big.data()};
    const uint32_t bigLength[1] = {uint32_t(big.size())};
    EXPECT_EQ(DamJO_WriteLog(log, 1, one, bigLength, 7, 0, 0, &at), 10u);
    // Holds for an extent file that is missing as well as for one that is there but empty.
    EXPECT_FALSE(exists(extent(1)) && fileSize(extent(1)) > 0);
    // An all-zero descriptor is refused with the same status 5 as a null handle: the handle's
    // content is checked before it is used.
    DamJO_LogDescriptor forged{};
    EXPECT_EQ(DamJO_WriteLog(&forged, 1, buffers, lengths, 7, 0, 0, &at), 5u);
    EXPECT_EQ(DamJO_LogClose(nullptr), 5u);
    EXPECT_EQ(DamJO_LogCloseCursor(nullptr), 20u);
    EXPECT_STREQ(DamJO_LogStatusToString(27), "LOG-027: Invalid status specified");
    EXPECT_STREQ(DamJO_LogStatusToString(0xFFFFFFFFu), "LOG-027: Invalid status specified");
    EXPECT_STREQ(DamJO_LogStatusToString(26), "LOG-026: Invalid write mode specified");
    // A name that would leave the directory is no log name.
    DamJO_LogHandle other = nullptr;
    int32_t created = 0;
    EXPECT_EQ(DamJO_LogOpen("../L", nullptr, &created, &other), 2u);
    EXPECT_EQ(DamJO_LogClose(log), 0u);
}

// The two records have different types and lengths, so a read that took the wrong one would show
// in either value.
TEST_F(LogTest, ReadsByLsnWithTheBufferAndLsnChecks) {
    DamJO_LogHandle log = open();
    DamJO_LSN a, b;
    ASSERT_EQ(writeRecord(log, "first", DAMJO_LOG_BUFFER, &a, 1), 0u);
    ASSERT_EQ(writeRecord(log, "second", DAMJO_LOG_BUFFER, &b, 2), 0u);
    char buffer[16];
    uint32_t length = 0, type = 0;
    EXPECT_EQ(DamJO_LogReadRecord(log, DAMJO_LSN_LAST, buffer, sizeof buffer, &length, &type), 0u);
    EXPECT_EQ(std::string(buffer, length), "second");
    EXPECT_EQ(type, 2u);
    // With too small a buffer the call fails with 10 but still reports the length needed, 5 for
    // "first", so that a caller can try again with enough room.
    EXPECT_EQ(DamJO_LogReadRecord(log, DAMJO_LSN_TAIL, buffer, 4, &length, &type), 10u);
    EXPECT_EQ(length, 5u);
    // Offset 1 lies inside the first record, where no record begins. Offset 4096 in the next check
    // lies beyond the last one, since the two records end at 45 + 46 = 91. Both give 14.
    EXPECT_EQ(DamJO_LogReadRecord(log, lsn(1, 1), buffer, sizeof buffer, &length, &type), 14u);
    EXPECT_EQ(DamJO_LogReadRecord(log, lsn(1, 4096), buffer, sizeof buffer, &length, &type), 14u);
    EXPECT_EQ(DamJO_LogCheckLSN(log, DAMJO_LSN_LAST), 0u);
    EXPECT_EQ(DamJO_LogClose(log), 0u);
}

// Writes its records buffered, reports, and then waits to be killed. It must not close the log, as
// a close would bring the control record up to date and leave the open nothing to find.
KOVATEST_CHILD(damjo_log_writer) {
    // args: directory, records, fd to say "written" on
    KOVATEST_CHILD_CHECK(startManager(args.at(0), false) == 0);
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    KOVATEST_CHILD_CHECK(DamJO_LogOpen("L", nullptr, &created, &log) == 0);
    const int count = std::stoi(args.at(1));
    // Counts from 1, so the record at index i of the parent's list must read "record i + 1".
    for (int i = 1; i <= count; ++i)
        KOVATEST_CHILD_CHECK(writeRecord(log, "record " + std::to_string(i)) == 0);
    const int fd = std::stoi(args.at(2));
    // Sent only after the last write has returned, so the parent's kill can't come in the middle
    // of a record.
    KOVATEST_CHILD_CHECK(write(fd, "w", 1) == 1);
    // Keeps the process alive with the log open until SIGKILL ends it; returning would end it in
    // an ordinary way.
    pause();
    return 0;
}

// Works on the same killed writer's files twice: first whole, when all 25 records must be found,
// then with the extent cut inside the last record. Its later cuts fall behind a complete record
// and must cost nothing.
TEST_F(LogTest, AKilledWritersRecordsAreFoundAndACutExtentEndsTheLogAtTheWholeRecord) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = kovatest::spawnChild("damjo_log_writer", {dir_, "25", std::to_string(pipeFds[1])});
    // The parent's copy of the write end has to go before the read. With it open, a child that
    // failed early would leave the read waiting forever instead of returning 0.
    close(pipeFds[1]);
    char said = 0;
    ASSERT_EQ(read(pipeFds[0], &said, 1), 1);
    close(pipeFds[0]);
    kill(child, SIGKILL);
    EXPECT_EQ(kovatest::waitChild(child), 128 + SIGKILL);
    // The control record was last written at the tenth and the twentieth record.
    EXPECT_LT(controlOnDisk(control()).LastLSN.Offset, fileSize(extent(1)));
    // The files as the killed writer left them (a close after the open makes them durable and says so).
    const std::string leftControl = fileBytes(control(), 0, DAMJO_CONTROL_SIZE);
    // Taken before the first open, since that open and its close change both files and the second
    // half needs the state the kill left.
    const std::string leftExtent = fileBytes(extent(1), 0, size_t(fileSize(extent(1))));
    DamJO_LogHandle log = open();
    uint32_t status = 0;
    std::vector<Read> records = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
    EXPECT_EQ(status, 21u);
    ASSERT_EQ(records.size(), 25u);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].data, "record " + std::to_string(i + 1));
    EXPECT_TRUE(log->Control.LastLSN == records[24].lsn);
    ASSERT_EQ(DamJO_LogClose(log), 0u);

    // A cut inside record 25: record 24 is the last, and the next record takes 25's place.
    const DamJO_LSN r25 = records[24].lsn;
    // Both files go back together: a control record from after the close would already name record
    // 25 and no longer match what a killed writer leaves.
    for (const auto &[path, bytes] : {std::pair{control(), leftControl}, std::pair{extent(1), leftExtent}}) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Twenty bytes are half of the 40 a record adds to its data, so not even record 25's header is
    // whole. Records 1 to 9 take 48 bytes and 10 to 24 take 49, which puts record 25 at 432 + 735
    // = 1167 and the cut at 1187.
    ASSERT_EQ(truncate(extent(1).c_str(), off_t(r25.Offset) + 20), 0);
    log = open();
    EXPECT_TRUE(log->Control.LastLSN == records[23].lsn);
    DamJO_LSN next;
    ASSERT_EQ(writeRecord(log, "again", DAMJO_LOG_FORCE, &next), 0u);
    // The remains of the cut record are overwritten, not skipped, so the records stay adjacent.
    EXPECT_TRUE(next == r25);
    const DamJO_LSN end = log->Control.NextLSN;
    ASSERT_EQ(DamJO_LogClose(log), 0u);

    // Cuts in the reserved room behind the last record, and a cut right at its end: the scan stops there.
    for (off_t cut : {off_t(end.Offset) + 5000, off_t(end.Offset) + 31, off_t(end.Offset)}) {
        // The three cuts leave room for a whole header, 31 bytes of one, and nothing behind the
        // last record. They go from long to short because truncate to a greater length would
        // extend the file rather than cut it.
        ASSERT_EQ(truncate(extent(1).c_str(), cut), 0);
        log = open();
        EXPECT_TRUE(log->Control.LastLSN == r25) << cut;
        ASSERT_EQ(DamJO_LogClose(log), 0u);
    }
}

// Checks the buffering from inside the writing process, where the extent descriptor can be seen,
// and then waits for the kill like the other writer.
KOVATEST_CHILD(damjo_log_reopener) {
    // args: directory, fd to say "forced" on. The log exists: its extent opens buffered, as a new one does.
    KOVATEST_CHILD_CHECK(startManager(args.at(0), false) == 0);
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    KOVATEST_CHILD_CHECK(DamJO_LogOpen("L", nullptr, &created, &log) == 0 && created == 0);
    // The descriptor is kept for the checks of Dirty before and after the force.
    DamJO_ExtentDescriptor *e = DamJO_LogLocateExtent(log, 1);
    // Without O_DSYNC a write returns before its data is on the disk, so a forced record depends
    // on an explicit flush, which Dirty keeps track of.
    KOVATEST_CHILD_CHECK(e != nullptr && (fcntl(e->Fd, F_GETFL) & O_DSYNC) == 0);
    // Three buffered records wait in the cache (the extent dirty, the control record as the open left it);
    // the forced one flushes them.
    const DamJO_LSN opened = controlOnDisk(args.at(0) + "/L.control").LastLSN;
    // Three records stay below the ten after which the control record is written anyway; with
    // more, the check that it is unchanged would fail.
    for (int i = 1; i <= 3; ++i)
        KOVATEST_CHILD_CHECK(writeRecord(log, "after " + std::to_string(i)) == 0);
    KOVATEST_CHILD_CHECK(e->Dirty == 1 && controlOnDisk(args.at(0) + "/L.control").LastLSN == opened);
    KOVATEST_CHILD_CHECK(writeRecord(log, "forced", DAMJO_LOG_FORCE) == 0);
    // The force covers the whole extent: the three buffered records before it are flushed along
    // with it, not just the forced one.
    KOVATEST_CHILD_CHECK(e->Dirty == 0);
    KOVATEST_CHILD_CHECK(write(std::stoi(args.at(1)), "f", 1) == 1);
    pause();
    return 0;
}

// The parent makes the log and closes it, so the child's open finds an existing one. After the
// kill, all five records must be there in the order written.
TEST_F(LogTest, AReopenedLogBuffersItsRecordsUntilTheForceWhichSurvivesAKill) {
    DamJO_LogHandle log = open();
    ASSERT_EQ(writeRecord(log, "before"), 0u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = kovatest::spawnChild("damjo_log_reopener", {dir_, std::to_string(pipeFds[1])});
    close(pipeFds[1]);
    char said = 0;
    // Kept in a variable and asserted only after the child is killed and reaped. An ASSERT here
    // would leave the test at once and the child waiting in pause().
    const bool forced = read(pipeFds[0], &said, 1) == 1;
    close(pipeFds[0]);
    kill(child, SIGKILL);
    ASSERT_EQ(kovatest::waitChild(child), 128 + SIGKILL);
    ASSERT_TRUE(forced) << "the reopened log's writer failed a check";
    log = open();
    uint32_t status = 0;
    std::vector<std::string> data;
    for (const Read &r : readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status))
        data.push_back(r.data);
    EXPECT_EQ(status, 21u);
    EXPECT_EQ(data, (std::vector<std::string>{"before", "after 1", "after 2", "after 3", "forced"}));
    ASSERT_EQ(DamJO_LogClose(log), 0u);
}

// Builds the state by hand: the extent with all its forced records beside an old control record.
// The open must then follow the records past the stale LastLSN up to the last whole one.
TEST_F(LogTest, ForcedRecordsWhoseControlRecordNeverReachedTheDiskAreFoundByTheOpen) {
    DamJO_LogHandle log = open();
    ASSERT_EQ(writeRecord(log, "first"), 0u);
    // What a power loss leaves: the control record as the first record flushed it, the later forces' control
    // writes lost with the cache, their records flushed.
    const std::string flushed = fileBytes(control(), 0, sizeof(DamJO_ControlRecord));
    EXPECT_TRUE(controlOnDisk(control()).LastLSN == lsn(1, 0)) << "a log's first record flushes it";
    DamJO_LSN last;
    for (const char *data : {"forced 1", "forced 2", "forced 3"})
        ASSERT_EQ(writeRecord(log, data, DAMJO_LOG_FORCE, &last), 0u);
    // The descriptors are closed directly, as DamJO_LogClose would write the control record this
    // test needs to be out of date.
    close(DamJO_LogLocateExtent(log, 1)->Fd);
    close(log->ControlFd);
    ASSERT_TRUE(patchFile(control(), 0, flushed.data(), flushed.size()));
    // Resets the process area, which still lists the abandoned log, and starts warm because a cold
    // start would delete the files.
    ASSERT_EQ(startManager(dir_, false), 0u);
    log = open();
    EXPECT_TRUE(log->Control.LastLSN == last);
    uint32_t status = 0;
    std::vector<std::string> data;
    for (const Read &r : readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status))
        data.push_back(r.data);
    EXPECT_EQ(data, (std::vector<std::string>{"first", "forced 1", "forced 2", "forced 3"}));
    DamJO_LSN next;
    ASSERT_EQ(writeRecord(log, "next", DAMJO_LOG_FORCE, &next), 0u);
    // The new record must go after the ones found. Had the open trusted the stale control record,
    // it would have landed on "forced 1".
    EXPECT_TRUE(next == log->Control.LastLSN && lsn(1, 0) < next);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
}

// Fifty records of a little over 100,000 bytes don't fit one extent, so a switch record is written
// between two of them. Cursors step over it, and an open follows it to find the end.
TEST_F(LogTest, RecordsCrossingAnExtentEndAreReadOnceByBothCursorsWithoutTheSwitch) {
    DamJO_LogHandle log = open();
    std::vector<DamJO_LSN> written;
    const std::string data(100000, 'd');
    for (int i = 0; i < 50; ++i) {
        DamJO_LSN at;
        ASSERT_EQ(writeRecord(log, data + std::to_string(i), DAMJO_LOG_BUFFER, &at), 0u);
        written.push_back(at);
    }
    // Index of the first record outside extent 1; the one before it is the last of extent 1.
    size_t firstOf2 = 0;
    while (written[firstOf2].Extent == 1)
        ++firstOf2;
    EXPECT_TRUE(written[firstOf2] == lsn(2, 0));
    // Records longer than the reserve step are reserved whole: the count left never wraps.
    EXPECT_LT(log->Preallocated, 2 * 32768u);
    EXPECT_TRUE(exists(extent(2)));
    const DamJO_RecordHeader second = headerOnDisk(extent(2), 0);
    // The first record of extent 2 leads back to the switch, not to a data record. The chain is
    // last record of extent 1, switch, lsn(2, 0), linked in both directions.
    const DamJO_RecordHeader sw = headerOnDisk(extent(1), second.PrevLSN.Offset);
    EXPECT_EQ(second.PrevLSN.Extent, 1u);
    EXPECT_EQ(sw.RecordType, DAMJO_REC_EXTENT_SWITCH);
    EXPECT_TRUE(sw.PrevLSN == written[firstOf2 - 1] && sw.NextLSN == lsn(2, 0));
    char buffer[8];
    uint32_t length = 0, type = 0;
    // A switch is no record to a reader, so its LSN gives 14, the status of an LSN where no record
    // starts, and not the 10 of a small buffer.
    EXPECT_EQ(DamJO_LogReadRecord(log, sw.Lsn, buffer, sizeof buffer, &length, &type), 14u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    log = open(); // the end is found again across the switch
    EXPECT_TRUE(log->Control.LastLSN == written.back());
    uint32_t status = 0;
    const std::vector<Read> forward = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
    EXPECT_EQ(status, 21u);
    std::vector<Read> backward = readAll(log, DAMJO_LSN_LAST, DAMJO_LSN_TAIL, &status);
    EXPECT_EQ(status, 21u);
    ASSERT_EQ(forward.size(), written.size());
    ASSERT_EQ(backward.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_TRUE(forward[i].lsn == written[i]) << i;
        EXPECT_EQ(forward[i].data, data + std::to_string(i));
        // Mirrors the index: with 50 records, written[0] is compared with backward[49].
        EXPECT_TRUE(backward[written.size() - 1 - i].lsn == written[i]) << i;
    }
    ASSERT_EQ(DamJO_LogClose(log), 0u);
}

// A damaged link that would take a walk back to a record it has passed is corrupted data: the walk ends
// there, as does the log reader's.
TEST_F(LogTest, ALinkThatDoesNotMoveTheWalkOnEndsItAsCorruptedData) {
    // Three small records whose links get damaged, then enough large ones to reach extent 2, so
    // that a switch record exists to be damaged as well.
    DamJO_LogHandle log = open();
    std::vector<DamJO_LSN> at(3);
    for (size_t i = 0; i < at.size(); ++i)
        ASSERT_EQ(writeRecord(log, "record " + std::to_string(i), DAMJO_LOG_FORCE, &at[i]), 0u);
    const std::string big(1000000, 'b');
    while (log->Control.NextLSN.Extent < 2)
        ASSERT_EQ(writeRecord(log, big, DAMJO_LOG_FORCE), 0u);
    // Gives extent 2 a record, whose header is read next to find the switch through its PrevLSN.
    ASSERT_EQ(writeRecord(log, "end", DAMJO_LOG_FORCE), 0u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    const DamJO_LSN switchAt = headerOnDisk(extent(2), 0).PrevLSN;
    ASSERT_EQ(headerOnDisk(extent(1), switchAt.Offset).RecordType, DAMJO_REC_EXTENT_SWITCH);
    // The log reader is run from the staged tree this variable names; without it the test fails
    // rather than leaving out that part.
    const char *stage = std::getenv("KOVAPATH");
    ASSERT_NE(stage, nullptr);

    // One damaged link, the walk that meets it, and what that walk may still return.
    struct Case {
        const char *what;
        DamJO_LSN record;
        bool next;        // the link changed: NextLSN, else PrevLSN
        DamJO_LSN target; // what it is made to name
        bool forward;     // the walk that follows it
        size_t before;    // records the walk returns before the damage
    };
    // No target lies ahead in the direction of its walk. Forward from the tail, at[0] is returned
    // and at[1], whose own link is bad, is not, hence 1. Backward walks start on the damaged
    // record itself, hence 0. The switch cases' counts are not compared, as the check below covers
    // at[1] only.
    const Case cases[] = {
        {"next names itself", at[1], true, at[1], true, 1},
        {"next names the record before", at[1], true, at[0], true, 1},
        {"prev names itself", at[1], false, at[1], false, 0},
        {"prev names the record after", at[1], false, at[2], false, 0},
        {"a switch's next names itself", switchAt, true, switchAt, true, 0},
        {"a switch's prev names the next extent", switchAt, false, lsn(2, 0), false, 0},
    };
    for (const Case &c : cases) {
        const std::string file = extent(c.record.Extent);
        const DamJO_RecordHeader saved = headerOnDisk(file, c.record.Offset);
        // Everything but the one link stays as written, so the link's direction is the only thing
        // wrong with the header.
        DamJO_RecordHeader damaged = saved;
        (c.next ? damaged.NextLSN : damaged.PrevLSN) = c.target;
        ASSERT_TRUE(patchFile(file, c.record.Offset, &damaged, sizeof damaged)) << c.what;
        log = open();
        uint32_t status = 0;
        // The limit of 100 is far above the records in the log. A walk caught in a loop would stop
        // there with status 0, and the status check would fail instead of the test hanging.
        const std::vector<Read> read = c.forward ? readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status, 100)
                                                 : readAll(log, c.record, lsn(1, 0), &status, 100);
        EXPECT_EQ(status, DAMJO_LOG_DATA_CORRUPTED) << c.what;
        if (c.record == at[1]) {
            EXPECT_EQ(read.size(), c.before) << c.what;
        }
        ASSERT_EQ(DamJO_LogClose(log), 0u);
        if (c.forward && c.record == at[1]) {
            // Bounded in time and output: a reader that went round would be cut off, not awaited.
            int exitStatus = -1;
            // With pipefail the pipeline ends with the tool's own exit code instead of head's.
            // Exit 1 is thus the reader's refusal, while a run stopped by timeout would give 124.
            // The error text is folded into the output by 2>&1 so that both can be searched.
            const std::string out = runTool("bash -c 'set -o pipefail; timeout 30 " + std::string(stage) +
                                                "/bin/kovalog " + dir_ + " L 2>&1 | head -c 100000'",
                                            &exitStatus);
            EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 1) << c.what << " " << exitStatus;
            // The reader must agree with the cursor: it counts the one record before the damage
            // and then reports that it can't go on.
            EXPECT_NE(out.find("\nrecords 1\n"), std::string::npos) << c.what << out.substr(0, 400);
            EXPECT_NE(out.find("kovalog cannot read the records of log L"), std::string::npos)
                << c.what << out.substr(0, 400);
        }
        // Each case starts from a sound log; damage left behind would stop a later walk early at
        // the wrong record.
        ASSERT_TRUE(patchFile(file, c.record.Offset, &saved, sizeof saved)) << c.what;
    }
}

// Covers an empty log, a start equal to the end, a buffer that is too small, and a cursor that has
// already reached the end.
TEST_F(LogTest, CursorsEdgeCases) {
    DamJO_LogHandle log = open();
    uint32_t status = 0;
    EXPECT_TRUE(readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status).empty());
    EXPECT_EQ(status, 21u);
    DamJO_LSN a, b;
    ASSERT_EQ(writeRecord(log, "one", DAMJO_LOG_BUFFER, &a), 0u);
    ASSERT_EQ(writeRecord(log, "two", DAMJO_LOG_BUFFER, &b), 0u);
    // Start equal to end reads backward.
    const std::vector<Read> same = readAll(log, b, b, &status);
    // The end LSN doesn't stop this walk: it returns "two" and goes on back to "one".
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].data, "two");
    DamJO_LogCursor *c = nullptr;
    ASSERT_EQ(DamJO_LogOpenCursor(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &c), 0u);
    char buffer[8];
    uint32_t length = 0, type = 0;
    DamJO_LSN at;
    // A failed read doesn't move the cursor: it reports length 3, and the next call with enough
    // room returns the same record "one".
    EXPECT_EQ(DamJO_LogReadCursor(c, buffer, 2, &length, &type, &at), 10u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(DamJO_LogReadCursor(c, buffer, sizeof buffer, &length, &type, &at), 0u);
    EXPECT_EQ(std::string(buffer, length), "one");
    EXPECT_EQ(DamJO_LogReadCursor(c, buffer, sizeof buffer, &length, &type, &at), 0u);
    EXPECT_EQ(DamJO_LogReadCursor(c, buffer, sizeof buffer, &length, &type, &at), 21u);
    // A cursor at the end returns the next record once one is written.
    ASSERT_EQ(writeRecord(log, "three"), 0u);
    EXPECT_EQ(DamJO_LogReadCursor(c, buffer, sizeof buffer, &length, &type, &at), 0u);
    EXPECT_EQ(std::string(buffer, length), "three");
    EXPECT_EQ(DamJO_LogCloseCursor(c), 0u);
    EXPECT_EQ(DamJO_LogCloseCursor(c), 20u);
    EXPECT_EQ(DamJO_LogClose(log), 0u);
}

// Slots lie at bytes 4096 and 8192 of the control file, each holding a 16-byte header, the data,
// and a copy of the header. The offsets patched below follow from that layout.
TEST_F(LogTest, RestartWritesAlternateSlotsAndTheLaterValidSlotIsCurrent) {
    DamJO_LogHandle log = open();
    char buffer[64];
    uint32_t length = 0;
    // Status 19 tells a log with no restart record from a failed read.
    EXPECT_EQ(DamJO_LogReadRestart(log, buffer, sizeof buffer, &length), 19u);
    for (const char *text : {"first", "second", "third"})
        ASSERT_EQ(DamJO_LogWriteRestart(log, text, uint32_t(std::strlen(text))), 0u);
    // Three writes go to slots 1, 2 and 1, so "third" has replaced "first" while "second" is still
    // whole in the other slot. The previous record thus outlives a write that is cut short.
    EXPECT_EQ(fileBytes(control(), 4096 + 16, 5), "third");
    EXPECT_EQ(fileBytes(control(), 8192 + 16, 6), "second");
    EXPECT_EQ(DamJO_LogReadRestart(log, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, length), "third");
    EXPECT_EQ(DamJO_LogReadRestart(log, buffer, 2, &length), 10u);
    std::vector<char> tooLong(DAMJO_MAX_RESTART + 1);
    EXPECT_EQ(DamJO_LogWriteRestart(log, tooLong.data(), uint32_t(tooLong.size())), 10u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    log = open();
    EXPECT_EQ(DamJO_LogReadRestart(log, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, length), "third");
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    // A write after a record stamped later than the clock (a clock set back) is still the current one.
    {
        const int fd = ::open(control().c_str(), O_WRONLY | O_CLOEXEC);
        const int32_t future[2] = {0x7FFFFFF0, 0};
        ASSERT_EQ(pwrite(fd, future, sizeof future, 4096 + 8), ssize_t(sizeof future));
        // The same stamp goes into the header copy, 16 + 5 bytes into the slot because "third" has
        // five characters. With only one of the two changed, header and copy would differ and the
        // slot would count as damaged.
        ASSERT_EQ(pwrite(fd, future, sizeof future, 4096 + 16 + 5 + 8), ssize_t(sizeof future));
        close(fd);
    }
    log = open();
    // Must go to slot 2 and still rank above the future stamp in slot 1, so the order can't rest
    // on the clock alone.
    ASSERT_EQ(DamJO_LogWriteRestart(log, "fourth", 6), 0u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    log = open();
    EXPECT_EQ(DamJO_LogReadRestart(log, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, length), "fourth");
    ASSERT_EQ(DamJO_LogWriteRestart(log, "third", 5), 0u); // slot 1 again, "fourth" stays in slot 2
    ASSERT_EQ(DamJO_LogWriteRestart(log, "second", 6), 0u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    // A damaged slot 1 (its header copy differs) leaves slot 2's record current.
    const int fd = ::open(control().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Byte 4096 + 16 + 5 + 4 = 4121 is in the header copy behind "third", which starts at 4117.
    // The header in front and the data stay as they were.
    ASSERT_EQ(pwrite(fd, "X", 1, 4096 + 16 + 5 + 4), 1);
    close(fd);
    log = open();
    EXPECT_EQ(DamJO_LogReadRestart(log, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, length), "second");
    ASSERT_EQ(DamJO_LogClose(log), 0u);
}

// Each refusal has its own status: 15 for an inclusive truncation of an empty log, 16 for an LSN
// below the tail, 17 for a switch record. Extent files go only once the tail has left them.
TEST_F(LogTest, TruncationMovesTheTailAndDeletesWholeExtentsBelowIt) {
    DamJO_LogHandle log = open();
    EXPECT_EQ(DamJO_LogTruncate(log, lsn(1, 0), DAMJO_TAIL_INCLUSIVE), 15u);
    EXPECT_EQ(DamJO_LogTruncate(log, DAMJO_LSN_LAST, DAMJO_TAIL_NOT_INCLUSIVE), 0u);
    const std::string data(1300000, 't');
    std::vector<DamJO_LSN> written;
    // Runs until a record lies in extent 5, which leaves several whole extents to delete in one
    // later step.
    while (written.empty() || written.back().Extent < 5) {
        DamJO_LSN at;
        ASSERT_EQ(writeRecord(log, data, DAMJO_LOG_BUFFER, &at), 0u);
        written.push_back(at);
    }
    // Finds where an extent's records begin, which makes that extent the tail's and all lower ones
    // deletable. An extent without a record gives lsn(0, 0).
    const auto firstOf = [&](uint32_t extentNo) {
        for (const DamJO_LSN &at : written)
            if (at.Extent == extentNo) return at;
        return lsn(0, 0);
    };
    ASSERT_EQ(DamJO_LogTruncate(log, firstOf(2), DAMJO_TAIL_INCLUSIVE), 0u);
    EXPECT_FALSE(exists(extent(1)));
    EXPECT_TRUE(controlOnDisk(control()).TailLSN == firstOf(2));
    // The tail itself is a valid target and moves nothing.
    EXPECT_EQ(DamJO_LogTruncate(log, DAMJO_LSN_TAIL, DAMJO_TAIL_INCLUSIVE), 0u);
    EXPECT_EQ(DamJO_LogTruncate(log, written[0], DAMJO_TAIL_INCLUSIVE), 16u);
    // The switch at the end of extent 2, reached through the first header of extent 3. It is above
    // the tail, so its kind is the only reason to refuse it.
    const DamJO_LSN sw = headerOnDisk(extent(3), 0).PrevLSN;
    EXPECT_EQ(DamJO_LogTruncate(log, sw, DAMJO_TAIL_INCLUSIVE), 17u);
    ASSERT_EQ(DamJO_LogTruncate(log, firstOf(5), DAMJO_TAIL_INCLUSIVE), 0u);
    for (uint32_t n : {2u, 3u, 4u})
        EXPECT_FALSE(exists(extent(n))) << n;
    EXPECT_TRUE(exists(extent(5)));
    // Emptied: the next record is forced at the unchanged NextLSN, and only it is read from the tail.
    const DamJO_LSN next = log->Control.NextLSN;
    // Dropping the last record too empties the log: LastLSN becomes lsn(0, 0), but NextLSN keeps
    // its place, so LSNs are not used a second time.
    ASSERT_EQ(DamJO_LogTruncate(log, DAMJO_LSN_LAST, DAMJO_TAIL_NOT_INCLUSIVE), 0u);
    EXPECT_TRUE(controlOnDisk(control()).LastLSN == lsn(0, 0));
    DamJO_LSN fresh;
    ASSERT_EQ(writeRecord(log, "fresh", DAMJO_LOG_BUFFER, &fresh), 0u);
    EXPECT_TRUE(fresh == next);
    // Written in buffer mode and yet on disk at once, as with a new log: the first record of an
    // empty log is forced.
    EXPECT_TRUE(controlOnDisk(control()).LastLSN == fresh);
    uint32_t status = 0;
    const std::vector<Read> left = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].data, "fresh");
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    log = open();
    EXPECT_TRUE(log->Control.LastLSN == fresh);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
}

// Tells damage, which must be refused with 4, from a create that never finished, which may be
// started over. Files with open write rights are refused with 2.
TEST_F(LogTest, DamagedAndHalfMadeLogs) {
    DamJO_LogHandle log = open();
    const std::string data(1300000, 'm');
    while (log->Control.NextLSN.Extent < 3)
        ASSERT_EQ(writeRecord(log, data), 0u);
    ASSERT_EQ(writeRecord(log, "end", DAMJO_LOG_FORCE), 0u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    // A lost extent below the end is damage, not an empty file.
    ASSERT_EQ(rename(extent(2).c_str(), (dir_ + "/saved").c_str()), 0);
    int32_t created = 0;
    EXPECT_EQ(DamJO_LogOpen("L", nullptr, &created, &log), 4u);
    // The failed open must not have made an empty extent in place of the lost one, which would
    // hide the loss and block the rename back.
    EXPECT_FALSE(exists(extent(2)));
    ASSERT_EQ(rename((dir_ + "/saved").c_str(), extent(2).c_str()), 0);

    // A control file whose create stopped after the reserve (its words the reserve's pattern) is new.
    {
        std::ofstream half(control("H"), std::ios::binary);
        std::string pattern(DAMJO_CONTROL_SIZE, '\0');
        pattern[0] = 0x01;
        pattern[4095] = char(0xFF);
        half << pattern;
    }
    // Fixes the rights whatever the umask, since a control file that others may write is refused,
    // as the last case here shows.
    chmod(control("H").c_str(), 0640);
    DamJO_LogHandle half = open("H", &created);
    EXPECT_EQ(created, 1);
    ASSERT_EQ(writeRecord(half, "h"), 0u);
    ASSERT_EQ(DamJO_LogClose(half), 0u);
    // The same words with a restart record are a damaged log.
    half = open("H");
    ASSERT_EQ(DamJO_LogWriteRestart(half, "r", 1), 0u);
    ASSERT_EQ(DamJO_LogClose(half), 0u);
    {
        const int fd = ::open(control("H").c_str(), O_WRONLY | O_CLOEXEC);
        // Puts back a first word of 1 followed by zeros, as in the unfinished create, but the
        // restart record written before remains. That record proves the log was in use, so it is
        // not made anew.
        const uint32_t words[6] = {1, 0, 0, 0, 0, 0};
        ASSERT_EQ(pwrite(fd, words, sizeof words, 0), ssize_t(sizeof words));
        close(fd);
    }
    EXPECT_EQ(DamJO_LogOpen("H", nullptr, &created, &half), 4u);

    // A file of another user's rights is not used: others may write it.
    { std::ofstream planted(control("P"), std::ios::binary); }
    chmod(control("P").c_str(), 0666);
    EXPECT_EQ(DamJO_LogOpen("P", nullptr, &created, &half), 2u);
}

// Starts read-only first and writable afterwards, both cold, on the same directory: the first must
// leave log L readable, the second must delete it.
TEST_F(LogTest, AColdStartClearsOnlyTheLogFilesAndReadOnlyOpensChangeNothing) {
    DamJO_LogHandle log = open();
    ASSERT_EQ(writeRecord(log, "x"), 0u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    {
        std::ofstream keep(dir_ + "/notes.txt");
        keep << "kept";
    }
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    EXPECT_TRUE(exists(dir_ + "/cushion"));
    // Read-only: no cushion made, a missing log gives 2, writes give 26.
    ASSERT_EQ(startManager(dir_, true, true), 0u);
    int32_t created = 0;
    DamJO_LogHandle missing = nullptr;
    EXPECT_EQ(DamJO_LogOpen("M", nullptr, &created, &missing), 2u);
    EXPECT_FALSE(exists(control("M")));
    { std::ofstream empty(control("E")); }
    // An empty control file counts as a new log even when nothing may be written: created is 1,
    // while the file keeps its size of 0.
    DamJO_LogHandle fresh = open("E", &created);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(fileSize(control("E")), 0);
    ASSERT_EQ(DamJO_LogClose(fresh), 0u);
    // The cold flag had no effect in the read-only start, so the log is still there and created is
    // 0.
    log = open("L", &created);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(writeRecord(log, "y"), 26u);
    EXPECT_EQ(DamJO_LogTruncate(log, DAMJO_LSN_LAST, 1), 26u);
    EXPECT_EQ(DamJO_LogWriteRestart(log, "r", 1), 26u);
    uint32_t status = 0;
    EXPECT_EQ(readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status).size(), 1u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    ASSERT_TRUE(exists(control()));

    // This start may write: the log's files go, while a foreign file and a subdirectory stay.
    ASSERT_EQ(startManager(dir_, true), 0u);
    EXPECT_FALSE(exists(control()));
    EXPECT_FALSE(exists(extent(1)));
    EXPECT_TRUE(exists(dir_ + "/notes.txt"));
    EXPECT_TRUE(exists(dir_ + "/sub"));
    EXPECT_EQ(fileSize(dir_ + "/cushion"), off_t(DAMJO_CUSHION_SIZE));
}

// Every thread writes its own length and letter, thread 2 for example 102 times 'c', so a record
// mixed from two writers matches no thread.
TEST_F(LogTest, ThreadsOfTheOwnerWriteWholeRecordsInTurn) {
    DamJO_LogHandle log = open();
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([log, t] {
            // Every seventh record, from i = 0 to 196, uses mode 1, 29 of the 200, so both modes
            // run side by side. An ASSERT that fails here ends only its own thread; the totals
            // below then fall short.
            for (int i = 0; i < kEach; ++i)
                ASSERT_EQ(writeRecord(log, std::string(100 + t, char('a' + t)), i % 7 == 0 ? 1 : 0), 0u);
        });
    // The handle is shared, so all writers must be done before the log is closed.
    for (std::thread &w : writers)
        w.join();
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    log = open();
    uint32_t status = 0;
    const std::vector<Read> all = readAll(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &status);
    EXPECT_EQ(status, 21u);
    ASSERT_EQ(all.size(), size_t(kThreads * kEach));
    int per[kThreads] = {};
    for (const Read &r : all) {
        // The length gives the writer back: 102 - 100 = 2. The range check comes before the
        // letters are compared and before t is used as an index.
        const int t = int(r.data.size()) - 100;
        ASSERT_TRUE(t >= 0 && t < kThreads && r.data == std::string(100 + t, char('a' + t)));
        ++per[t];
    }
    for (int n : per)
        EXPECT_EQ(n, kEach);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
}

// A rewritten or replaced cushion would show in its inode or modification time; a second start
// with the size already right must change neither.
TEST_F(LogTest, AnExistingCushionOfTheRightSizeIsKeptAndAnotherIsFilledUp) {
    struct stat was, is;
    ASSERT_EQ(lstat((dir_ + "/cushion").c_str(), &was), 0);
    ASSERT_EQ(startManager(dir_, false), 0u);
    ASSERT_EQ(lstat((dir_ + "/cushion").c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    ASSERT_EQ(truncate((dir_ + "/cushion").c_str(), 100), 0);
    ASSERT_EQ(startManager(dir_, false), 0u);
    EXPECT_EQ(fileSize(dir_ + "/cushion"), off_t(DAMJO_CUSHION_SIZE));
    // These rights come from the lstat before the truncation, so they are those of the cushion
    // that was kept.
    EXPECT_EQ(is.st_mode & 0007, 0u); // nothing for others
}

// One log with one extent and one cursor gives a record of each kind. The ids are compared as a
// list, so their order counts as well as their number.
TEST_F(LogTest, TheDumpHoldsTheAreaEachOpenLogItsExtentsAndCursors) {
    DamJO_LogHandle log = open();
    ASSERT_EQ(writeRecord(log, "dumped"), 0u);
    DamJO_LogCursor *c = nullptr;
    ASSERT_EQ(DamJO_LogOpenCursor(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &c), 0u);
    dumptest::DumpDir dump;
    // The dump file must be open before DamJO_LogDump, whose records are then read back from it.
    ASSERT_EQ(dump.open(1), 0u);
    ASSERT_EQ(DamJO_LogDump(), 0u);
    size_t size = 0;
    std::vector<uint16_t> ids;
    for (const auto &r : dump.records(&size))
        ids.push_back(r.Id);
    EXPECT_EQ(ids, (std::vector<uint16_t>{2591, 2588, 2592, 2593, 2589}));
    EXPECT_EQ(DamJO_LogCloseCursor(c), 0u);
    EXPECT_EQ(DamJO_LogClose(log), 0u);
}

// A forked child has the handle and the manager's memory as copies, so only the owner's process id
// can tell it apart; both calls must give 23.
TEST_F(LogTest, AnotherProcessMayNotUseTheLog) {
    DamJO_LogHandle log = open();
    const pid_t child = fork();
    if (child == 0) {
        const uint32_t close = DamJO_LogClose(log);
        const uint32_t write = writeRecord(log, "z");
        // The result goes back as an exit code, since a failed EXPECT would be recorded only in
        // the child's copy of the test. _exit skips the exit handlers and buffered output
        // inherited from the parent.
        _exit(close == 23 && write == 23 ? 0 : 1);
    }
    EXPECT_EQ(kovatest::waitChild(child), 0);
    // The owner can still close the log: the child's refused close didn't give back anything of
    // it.
    EXPECT_EQ(DamJO_LogClose(log), 0u);
}

} // namespace

namespace {

TEST_F(LogTest, TheLogReaderToolPrintsALogAndChangesNothing) {
    DamJO_LogHandle log = open();
    ASSERT_EQ(writeRecord(log, "AB", DAMJO_LOG_BUFFER, nullptr, 3), 0u);
    // The highest type allowed, with a single zero byte as data. The length is given explicitly,
    // as a literal would end at that byte and make an empty record.
    ASSERT_EQ(writeRecord(log, std::string(1, '\0'), DAMJO_LOG_BUFFER, nullptr, 65535), 0u);
    ASSERT_EQ(DamJO_LogWriteRestart(log, "R", 1), 0u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    // Removed so that a reader that started the manager with write access would give itself away
    // by making it again.
    ASSERT_EQ(unlink((dir_ + "/cushion").c_str()), 0);
    const std::string before = fileBytes(control(), 0, DAMJO_CONTROL_SIZE);
    const char *stage = std::getenv("KOVAPATH");
    ASSERT_NE(stage, nullptr);
    int status = -1;
    const std::string out = runTool(std::string(stage) + "/bin/kovalog " + dir_ + " L", &status);
    EXPECT_EQ(status, 0);
    // Offsets are printed in hexadecimal: "AB" takes 40 + 2 = 42 bytes, so the second record is at
    // 2a, and its 40 + 1 bytes put the next at 83, or 53. Data is in hexadecimal too, with "AB" as
    // 4142 and the restart data "R" as 52.
    EXPECT_EQ(out, "control last 00000001.0000002a tail 00000001.00000000 next 00000001.00000053\n"
                   "restart length 1 52\n"
                   "00000001.00000000 type 3 length 2 4142\n"
                   "00000001.0000002a type 65535 length 1 00\n"
                   "records 2\n");
    EXPECT_EQ(fileBytes(control(), 0, DAMJO_CONTROL_SIZE), before);
    EXPECT_FALSE(exists(dir_ + "/cushion"));
    // A log that isn't there must end in a failure, without the control file that a writable open
    // would create.
    runTool(std::string(stage) + "/bin/kovalog " + dir_ + " NONE 2>/dev/null", &status);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(exists(control("NONE")));
}

} // namespace
