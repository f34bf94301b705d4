// Intrapartition queues over the test switch, in a region whose file system is the structured file server:
// the three queue files opened and checked, records written under their keys, read back INTO and SET,
// saved read pointers, DELETEQ TD, CTDP's clean-up and the units of work of recoverable queues.
#include "dam/td/test/damtd_ipqueues.h"

#include "kon/ti/conti.h"
#include "kon/ti/src/conti_area.h"
#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "test/support/kovaswtest.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace damtdtest;

// Whether every message of transient data in text is an information.
bool onlyInformation(const std::string &text) {
    // A message name carries its severity letter at offset 9, so a name of the form QMV022nnnI
    // passes. Text that ends before that offset counts as not informational, and text without such
    // a name gives true.
    for (size_t i = text.find("QMV022"); i != std::string::npos; i = text.find("QMV022", i + 1))
        if (i + 9 >= text.size() || text[i + 9] != 'I') return false;
    return true;
}

// Builds the twelve-byte key of a queue's saved read pointer: eight bytes of value 1, then the
// name filled with blanks to four. For QP that is the eight bytes followed by "QP" and two blanks.
// Record keys begin with the queue name instead, so a search by name does not meet the saved
// pointers.
std::string savedKey(const char *name) {
    std::string k(8, '\x01');
    k += name;
    k.resize(12, ' ');
    return k;
}

// Runs the start twice over: first through the whole recovery of a cold start, then through
// DamTD_OpenIPFiles alone with the restart flags set by hand, so that the effect of each flag on
// the three files can be seen apart.
TEST_F(IPQueues, AColdStartOpensTheThreeFilesEmptiedAndALaterOpenEmptiesOnlyWhatItsRestartAsks) {
    // The files are closed before the old records are put in, so that the recovery has to open
    // them itself and its open arguments are the last ones noted.
    closeFiles();
    for (const char *f : {LGFILE, PHFILE, NRFILE})
        put(f, key("Q1", 0), "left from the last run");
    testing::internal::CaptureStderr();
    recoverAtStart();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(onlyInformation(console)) << console;
    DamTD_RCA *a = DamTD_Area();
    EXPECT_TRUE(a->LGMasterHandle && a->PHMasterHandle && a->NRMasterHandle);
    // Consistency, isolation, empty, pre-allocation pages, protection, error isolation, operation force.
    const struct {
        const char *File;
        std::vector<int32_t> Args;
    } opens[] = {
        {LGFILE, {0, 0, 1, 0, 1, 1, 0}}, {PHFILE, {1, 2, 1, 7, 1, 1, 1}}, {NRFILE, {1, 2, 1, 0, 1, 1, 0}}};
    for (const auto &o : opens) {
        int32_t args[7] = {};
        // The backend of the test switch hands out the seven arguments of the latest open of the
        // file, and the comparison below takes them in the order named above the table.
        ASSERT_EQ(KovaSwTest_LastOpen(o.File, args), 1);
        EXPECT_EQ(std::vector<int32_t>(args, args + 7), o.Args) << o.File;
        // A record was put into each file before the start, so a count of 0 shows that the empty
        // argument, the third one, took effect.
        EXPECT_EQ(KovaSwTest_RecordCount(o.File), 0u) << o.File;
    }

    // An auto start after a failure empties the non-recoverable file only, and nothing in a region whose
    // queues are all logical.
    const struct {
        int32_t AllLogical;
        uint32_t NonRecLeft;
    } restarts[] = {{0, 0}, {1, 1}};
    // With AllLogical 0 the non-recoverable file loses its record; with 1 it keeps it. The same
    // key is put again in the second round, so the other two files still count one record each.
    for (const auto &r : restarts) {
        for (const char *f : {LGFILE, PHFILE, NRFILE})
            put(f, key("Q1", 0), "kept?");
        closeFiles();
        a->RestartFlag = 1;
        a->AllLogical = r.AllLogical;
        DamTD_OpenIPFiles(1);
        EXPECT_EQ(KovaSwTest_RecordCount(LGFILE), 1u);
        EXPECT_EQ(KovaSwTest_RecordCount(PHFILE), 1u);
        EXPECT_EQ(KovaSwTest_RecordCount(NRFILE), r.NonRecLeft) << "AllLogical " << r.AllLogical;
    }
    // Both flags lie in the area shared by the region's code, so they go back to 0 once the
    // restarts have been tried.
    a->AllLogical = 0;
    a->RestartFlag = 0;
}

// Follows the write pointer of a queue into the record keys and counts the backend calls behind
// the writes, since a task is meant to take its handles once and use them again.
TEST_F(IPQueues, RecordsAreKeyedByNameAndNumberAndEachTaskHoldsOneHandlePerFile) {
    EXPECT_EQ(writeq("Q1", "a"), 0u);
    EXPECT_EQ(writeq("Q1", "bb"), 0u);
    EXPECT_EQ(writeq("Q1", "ccc"), 0u);
    // The key is the name filled with blanks to four characters and the record number as eight
    // hexadecimal digits; the user's data follows it directly in the same record.
    EXPECT_EQ(record(NRFILE, "Q1  00000000"), "Q1  00000000a");
    EXPECT_EQ(record(NRFILE, "Q1  00000001"), "Q1  00000001bb");
    EXPECT_EQ(record(NRFILE, "Q1  00000002"), "Q1  00000002ccc");
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 3u) << "the first use opens every file";
    // Three writes to Q1 need one duplicate, the one for the non-recoverable file; the write to QP
    // in the physical file brings the second.
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 1u);
    EXPECT_EQ(writeq("QP", "p"), 0u);
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 2u);
    EXPECT_EQ(privateOf("Q1")->Intra.WritePointer, 3u);

    // The last record number is 7ffffffe; then NOSPACE without a call of the backend.
    privateOf("Q1")->Intra.WritePointer = 0x7FFFFFFEu;
    // The write pointer is the number the next record gets, so this write uses 7ffffffe, and the
    // one after it finds no number left.
    EXPECT_EQ(writeq("Q1", "last"), 0u);
    EXPECT_EQ(record(NRFILE, "Q1  7ffffffe"), "Q1  7ffffffelast");
    // The count is taken after the last good write; an unchanged count after the refused one shows
    // that the limit is checked before the backend is called.
    const uint32_t writes = KovaSwTest_Count("WriteByKey");
    EXPECT_EQ(writeq("Q1", "over"), uint32_t(KOVA_RESP_NOSPACE));
    EXPECT_EQ(KovaSwTest_Count("WriteByKey"), writes);

    // The task end gives every handle back.
    DamTD_CallOnExit(1);
    EXPECT_EQ(KovaSwTest_LiveHandles(), 0u);
    // DamTD_CallOnExit has ended transient data's part of the task, so it is set up again for
    // whatever the fixture still does with that task.
    DamTD_TaskInit(1);
}

// Describes the physical file wrongly in one attribute at a time and opens the files anew. The
// check must cost that file alone its handle, while the other two open as usual.
TEST_F(IPQueues, AFileNotLaidOutForQueueRecordsStaysClosedAndOnlyItsQueuesAbendA22B) {
    struct Case {
        const char *Name;
        void (*Change)(DamFS_FileInfo *);
        std::vector<uint32_t> Messages;
    };
    // Each case changes one field of an otherwise right description. The first message listed is
    // also the first one the console may show, which the position check below relies on.
    const Case cases[] = {
        {"non-unique index", [](DamFS_FileInfo *f) { f->UniqueIndex = 0; }, {0x058511ADu}},
        {"fixed records",
         [](DamFS_FileInfo *f) { f->RecordFormat = DAMFS_RECORD_FORMAT_FIXED; },
         {0x0584E1A1u, 0x058511ADu}},
        {"not key-sequenced",
         [](DamFS_FileInfo *f) { f->BaseOrg = DAMFS_ACCESSORG_ESDS; },
         {0x0584B191u, 0x058511ADu}},
        {"a shorter key", [](DamFS_FileInfo *f) { f->KeyLen = 8; }, {0x058511ADu}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        DamTD_RCA *a = DamTD_Area();
        // The files must be closed first, because the description is examined when a file is
        // opened and a file still open would keep its handle from the round before.
        closeFiles();
        DamFS_FileInfo fi = queueFileInfo();
        c.Change(&fi);
        KovaSwTest_DescribeFile(PHFILE, &fi);
        const uint32_t closes = KovaSwTest_Count("CloseMasterHandle");
        testing::internal::CaptureStderr();
        DamTD_OpenIPFiles(0);
        const std::string console = testing::internal::GetCapturedStderr();
        for (uint32_t id : c.Messages)
            EXPECT_NE(console.find(kovatest::messageName(id)), std::string::npos) << console;
        // The first place where any message of transient data appears must be the place of the
        // first expected one, so nothing was logged ahead of it.
        EXPECT_EQ(console.find("QMV022"), console.find(kovatest::messageName(c.Messages[0])))
            << "no other message: " << console;
        // One more close than before: the file is opened to learn its layout and closed again when
        // the layout does not fit.
        EXPECT_EQ(KovaSwTest_Count("CloseMasterHandle"), closes + 1);
        EXPECT_TRUE(a->LGMasterHandle && a->NRMasterHandle);
        EXPECT_FALSE(a->PHMasterHandle);
    }
    testing::internal::CaptureStderr();
    // The response is not looked at, because the write ends in an abend; branch_ and the abend
    // code tell the outcome.
    writeq("QP", "lost");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(branch_, 1);
    EXPECT_EQ(abendCode(), "A22B");
    EXPECT_EQ(writeq("Q1", "kept"), 0u) << "the other files work";
}

// Sets a failure that disables the queue against two that do not: a full file and a lock wait that
// fails. The difference decides whether later commands on the queue still work.
TEST_F(IPQueues, AFailedWriteDisablesTheQueueAndARecordUnderItsNumberIsNeverReplaced) {
    put(NRFILE, key("Q1", 0), "unread");
    // The write pointer is 0 while record 0 exists already, so the write meets a duplicate key.
    // Writing over it would lose a record nobody has read, hence IOERR and the queue disabled.
    EXPECT_EQ(writeq("Q1", "new"), uint32_t(KOVA_RESP_IOERR));
    EXPECT_EQ(record(NRFILE, key("Q1", 0)), key("Q1", 0) + "unread");
    EXPECT_EQ(KovaSwTest_Count("DeleteByKey"), 0u);
    EXPECT_NE(csmt().find(kovatest::messageName(0x0580E041u)), std::string::npos) << csmt();
    EXPECT_NE(csmt().find("Record 0 of transient-data queue Q1"), std::string::npos) << csmt();
    // The failed write has not used up its number, so the write pointer stays where it was.
    EXPECT_EQ(privateOf("Q1")->Intra.WritePointer, 0u);
    EXPECT_EQ(writeq("Q1", "more"), uint32_t(KOVA_RESP_DISABLED));
    EXPECT_EQ(readq("Q1"), uint32_t(KOVA_RESP_DISABLED));

    // A full file answers NOSPACE and the queue goes on; a failed record-lock wait abends AKCS.
    KovaSwTest_Script("WriteByKey", 0x0CA00009u);
    EXPECT_EQ(writeq("QT", "x"), uint32_t(KOVA_RESP_NOSPACE));
    // The scripted answer serves one call, so this write reaches the file and shows that NOSPACE
    // left the queue enabled.
    EXPECT_EQ(writeq("QT", "x"), 0u);
    KovaSwTest_Script("WriteByKey", 0x0CC00001u);
    testing::internal::CaptureStderr();
    writeq("QT", "x");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(branch_, 1);
    EXPECT_EQ(abendCode(), "AKCS");
    // After the abend the queue must be enabled and its write lock free, or the next writer would
    // be refused or would wait for a holder that is gone.
    EXPECT_EQ(privateOf("QT")->TDFlags & DAMTD_FLAG_DISABLED, 0);
    EXPECT_EQ(privateOf("QT")->Intra.WriteLock.Id, 0u);
}

// A start that fails must neither fail the WRITEQ that caused it nor leave the trigger marked as
// pending, since a pending trigger would keep later writes from asking again.
TEST_F(IPQueues, ATriggerThatCannotStartLeavesTheRecordWrittenAndTriesAgainOnTheNextWrite) {
    // TRG1 is not defined, and NOTE is neither a terminal nor a connection.
    EXPECT_EQ(writeq("QT", "1"), 0u);
    EXPECT_EQ(writeq("QT", "2"), 0u);
    // The trigger level of QT is 3, so after two records no start has been asked for and no
    // message can be there.
    EXPECT_EQ(csmt().find(kovatest::messageName(0x058270BDu)), std::string::npos);
    EXPECT_EQ(writeq("QT", "3"), 0u) << "the failed request answers normally";
    EXPECT_NE(csmt().find(kovatest::messageName(0x058270BDu)), std::string::npos) << csmt();
    EXPECT_EQ(writeq("QT", "4"), 0u);
    // The flag is 0 although the level is passed: it was cleared on the failed start, and so the
    // fourth write could ask once more.
    EXPECT_EQ(privateOf("QT")->Intra.TriggerPending, 0u);
    EXPECT_EQ(privateOf("QT")->Intra.WritePointer, 4u);
    size_t lines = 0;
    for (size_t at = csmt().find(kovatest::messageName(0x058270BDu)); at != std::string::npos;
         at = csmt().find(kovatest::messageName(0x058270BDu), at + 1))
        ++lines;
    // The third and the fourth write each log the failure once, which makes two.
    EXPECT_EQ(lines, 2u) << "each further write tries again";

    EXPECT_EQ(writeq("QF", "1"), 0u);
    EXPECT_NE(csmt().find("TRG1 of the trigger of transient-data queue QF is not started: NOTE"),
              std::string::npos)
        << csmt();
    EXPECT_EQ(privateOf("QF")->Intra.TriggerPending, 0u);
}

// Moves one read pointer through short, fitting and long records. The pointer goes on after
// LENGERR as well, so a program cannot read the rest of a cut record with a second command.
TEST_F(IPQueues, ReadsDeliverEachRecordOnceIntoOrSetAndLengerrConsumesTheRecord) {
    EXPECT_EQ(readq("Q1"), uint32_t(KOVA_RESP_QZERO));
    const std::string long1(3000, 'L'), data25(25, 'x');
    EXPECT_EQ(writeq("Q1", data25), 0u);
    EXPECT_EQ(writeq("Q1", "next"), 0u);
    put(NRFILE, key("Q1", 2), long1); // the task's set buffer has not grown for it
    privateOf("Q1")->Intra.WritePointer = 3;
    // Ten bytes are asked for and the record has 25: ten arrive, the length field is set to the
    // full 25, and the eleventh byte of the area stays untouched.
    EXPECT_EQ(readq("Q1", 10), uint32_t(KOVA_RESP_LENGERR));
    EXPECT_EQ(length_, 25);
    EXPECT_EQ(std::string(into_, 11), std::string(10, 'x') + '\0');
    // This read brings the second record, which proves that the cut one was consumed.
    EXPECT_EQ(readq("Q1"), 0u);
    EXPECT_EQ(read(), "next");
    const uint32_t reads = KovaSwTest_Count("ReadByKey");
    EXPECT_EQ(readq("Q1", 0, true), 0u);
    // The first call finds that the record does not fit the buffer of the task, and the second
    // reads it again once there is room for all 3000 bytes.
    EXPECT_EQ(KovaSwTest_Count("ReadByKey"), reads + 2) << "a record above 2048 bytes is read twice";
    EXPECT_EQ(length_, 3000);
    EXPECT_EQ(std::string(static_cast<const char *>(set_), 3000), long1);
    // The read pointer has reached the write pointer, 3, so the queue is empty to readers although
    // the file still holds its three records.
    EXPECT_EQ(readq("Q1"), uint32_t(KOVA_RESP_QZERO));
    EXPECT_EQ(KovaSwTest_RecordCount(NRFILE), 3u) << "records read stay for CTDP";

    // An empty read ends a pending trigger.
    privateOf("Q1")->Intra.TriggerPending = 1;
    EXPECT_EQ(readq("Q1"), uint32_t(KOVA_RESP_QZERO));
    EXPECT_EQ(privateOf("Q1")->Intra.TriggerPending, 0u);
    // Two reads above also found the queue empty, but no trigger was pending then, so the
    // statistic counts this one alone.
    EXPECT_EQ(DamTD_Area()->GlobalStats[DAMTD_STAT_EMPTY_TRIGGER_PENDING].Count, 1u);
}

TEST_F(IPQueues, WithTdqCleanARecordReadGoesAtOnceButForTheTwoNewest) {
    setenv("KOVA_TDQ_CLEAN", "", 1);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(writeq("Q1", std::to_string(i)), 0u);
    privateOf("Q1")->Intra.ReadPointer = 7;
    // With the write pointer at 10, reading record 7 deletes it, while 8 and 9 are the two newest
    // and stay even after they have been read.
    for (int i = 7; i < 10; ++i)
        ASSERT_EQ(readq("Q1"), 0u);
    EXPECT_EQ(record(NRFILE, key("Q1", 7)), "<none>");
    EXPECT_NE(record(NRFILE, key("Q1", 8)), "<none>");
    EXPECT_NE(record(NRFILE, key("Q1", 9)), "<none>");
    ASSERT_EQ(writeq("QT", "only"), 0u);
    // The one record of QT is among its two newest, so it stays after the read.
    ASSERT_EQ(readq("QT"), 0u);
    EXPECT_NE(record(NRFILE, key("QT", 0)), "<none>");
}

// The saved pointer changes twice per read: at the read to the number just read, at the syncpoint
// to the next. A region that fails in between therefore reads the record once more instead of
// losing it.
TEST_F(IPQueues, APhysicalReadSavesTheRecordJustReadAndItsCommitTheNextNumber) {
    for (const char *d : {"p0", "p1", "p2"})
        ASSERT_EQ(writeq("QP", d), 0u);
    ASSERT_EQ(readq("QP"), 0u);
    EXPECT_EQ(read(), "p0");
    const std::string k = savedKey("QP");
    // The value is four bytes with the lowest first, so the 0 stored here is the number of the
    // record just read and not the count of records read.
    EXPECT_EQ(record(PHFILE, k), k + std::string("\0\0\0\0", 4)) << "a restart reads record 0 again";
    EXPECT_EQ(privateOf("QP")->Intra.PHReadHolder, 101u);
    EXPECT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(record(PHFILE, k), k + std::string("\x01\0\0\0", 4));
    EXPECT_EQ(privateOf("QP")->Intra.PHReadHolder, 0u);
    ASSERT_EQ(readq("QP"), 0u);
    EXPECT_EQ(syncpoint(true), QMV_OK);
    // Record 1 was read and the work backed out, yet 2 is saved: a physical queue does not give a
    // read record back.
    EXPECT_EQ(record(PHFILE, k), k + std::string("\x02\0\0\0", 4)) << "a back-out saves it too";

    // DELETEQ TD saves 0 at once.
    EXPECT_EQ(deleteq("QP"), 0u);
    EXPECT_EQ(record(PHFILE, k), k + std::string(4, '\0'));
    EXPECT_EQ(KovaSwTest_RecordCount(PHFILE), 1u) << "only the saved read pointer is left";
}

// A logical queue has two sets of pointers. The unit of work moves the shadow ones and others see
// the committed ones; a commit copies shadow to committed, and a back-out copies the other way.
TEST_F(IPQueues, ALogicalQueueMovesItsPointersAtCommitAndBacksThemOut) {
    ASSERT_EQ(writeq("QL", "l0"), 0u);
    ASSERT_EQ(writeq("QL", "l1"), 0u) << "no wait on the task's own write lock";
    DamTD_Private *p = privateOf("QL");
    // Two records are written but not committed, so the committed pointer is still 0 while the
    // shadow pointer has moved to 2.
    EXPECT_EQ(p->Intra.WritePointer, 0u);
    EXPECT_EQ(p->Intra.ShadowWritePointer, 2u);
    ASSERT_EQ(readq("QL"), 0u);
    EXPECT_EQ(read(), "l0") << "a task reads its own uncommitted records";
    EXPECT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(p->Intra.WritePointer, 2u);
    EXPECT_EQ(p->Intra.ReadPointer, 1u);
    // Both locks last until the syncpoint, since the shadow pointers belong to one unit of work at
    // a time; an Id of 0 means that nobody holds the lock.
    EXPECT_EQ(p->Intra.ReadLock.Id, 0u);
    EXPECT_EQ(p->Intra.WriteLock.Id, 0u);
    const std::string k = savedKey("QL");
    EXPECT_EQ(record(LGFILE, k), k + std::string("\x01\0\0\0", 4)) << "saved in the syncpoint's batch";
    // The flag says that a saved record exists in the file, so the next commit has to update it
    // rather than add a second one under the same key.
    EXPECT_EQ(p->Intra.ReadPointerSaved, 1u);

    ASSERT_EQ(readq("QL"), 0u);
    ASSERT_EQ(writeq("QL", "l2"), 0u);
    EXPECT_EQ(syncpoint(true), QMV_OK);
    // The read had moved the shadow read pointer to 2 and the write had moved the shadow write
    // pointer to 3; both return to the committed 1 and 2.
    EXPECT_EQ(p->Intra.ShadowReadPointer, 1u);
    EXPECT_EQ(p->Intra.ShadowWritePointer, 2u);
    ASSERT_EQ(readq("QL"), 0u);
    EXPECT_EQ(read(), "l1") << "the backed-out read is read again";
    EXPECT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(record(LGFILE, k), k + std::string("\x02\0\0\0", 4)) << "updated the second time";
}

// The other unit of work is played by setting the lock holder and the shadow write pointer by
// hand: one committed record has been read, and a second one exists only as a pending write.
TEST_F(IPQueues, ALogicalReadBehindAnotherUnitOfWorksWriteIsBusyOrWaits) {
    ASSERT_EQ(writeq("QL", "l0"), 0u);
    ASSERT_EQ(syncpoint(), QMV_OK);
    ASSERT_EQ(readq("QL"), 0u);
    // Committed records all read, another unit of work's write pending: NOSUSPEND answers QBUSY, a wait
    // ends at the task's deadlock time-out.
    DamTD_Private *p = privateOf("QL");
    // Id 202 differs from the running task, so the reader cannot take the pending record for its
    // own.
    p->Intra.WriteLock.Id = 202;
    p->Intra.ShadowWritePointer = 2;
    EXPECT_EQ(readNoSuspend("QL"), uint32_t(KOVA_RESP_QBUSY));
    // Commits the read of the first record, so the waiting read below starts in a unit of work of
    // its own.
    EXPECT_EQ(syncpoint(), QMV_OK);
    testing::internal::CaptureStderr();
    readq("QL");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(branch_, 1);
    EXPECT_EQ(abendCode(), "AKCS");
    // No task stands behind the lock that was set by hand, so nothing else would free it; the
    // pointers are made to agree again too.
    p->Intra.WriteLock.Id = 0;
    p->Intra.ShadowWritePointer = 1;
}

// Checks deletion for a non-recoverable queue, where it acts at once, and for a logical one, where
// it waits for the syncpoint; then a backend failure.
TEST_F(IPQueues, DeleteqRemovesEveryRecordAndTheNextWriteIsRecordZero) {
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(writeq("Q1", std::to_string(i)), 0u);
    // The read pointer stands in the middle, so the count of 0 below covers records already read
    // as well as those still unread.
    privateOf("Q1")->Intra.ReadPointer = 4;
    EXPECT_EQ(deleteq("Q1"), 0u);
    EXPECT_EQ(KovaSwTest_RecordCount(NRFILE), 0u);
    EXPECT_EQ(privateOf("Q1")->Intra.ReadPointer, 0u);
    EXPECT_EQ(privateOf("Q1")->Intra.WritePointer, 0u);
    EXPECT_EQ(writeq("Q1", "again"), 0u);
    EXPECT_EQ(record(NRFILE, key("Q1", 0)), key("Q1", 0) + "again");
    EXPECT_EQ(deleteq("QT"), 0u) << "a queue without records";

    // Logical: the shadow pointers are 0 at once, the committed ones at commit, and a back-out restores.
    ASSERT_EQ(writeq("QL", "a"), 0u);
    ASSERT_EQ(writeq("QL", "b"), 0u);
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(deleteq("QL"), 0u);
    EXPECT_EQ(deleteq("QL"), 0u) << "no wait on the task's own locks";
    EXPECT_EQ(privateOf("QL")->Intra.ShadowWritePointer, 0u);
    // Other tasks still see both records through the committed pointer until the unit of work
    // ends.
    EXPECT_EQ(privateOf("QL")->Intra.WritePointer, 2u);
    ASSERT_EQ(syncpoint(true), QMV_OK);
    EXPECT_EQ(privateOf("QL")->Intra.ShadowWritePointer, 2u);

    // A backend failure disables the queue.
    KovaSwTest_Script("DeleteGeneric", 0x0CA00001u);
    EXPECT_EQ(deleteq("Q1"), uint32_t(KOVA_RESP_IOERR));
    EXPECT_NE(csmt().find(kovatest::messageName(0x0580F045u)), std::string::npos) << csmt();
    EXPECT_EQ(writeq("Q1", "x"), uint32_t(KOVA_RESP_DISABLED));
}

// The clean-up deletes up to, but not including, the last record read: with a read pointer of 5,
// records 0 to 3 go and 4 stays. Four queues differ in pointer, file or state, so that one run
// covers each case.
TEST_F(IPQueues, CleanUpDeletesAllButTheLastRecordReadAndSkipsWhatItCannotUse) {
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(writeq("Q1", std::to_string(i)), 0u);
        ASSERT_EQ(writeq("QT", std::to_string(i)), 0u);
        ASSERT_EQ(writeq("QF", std::to_string(i)), 0u);
        ASSERT_EQ(writeq("QP", std::to_string(i)), 0u);
    }
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(readq("QP"), 0u);
    // The reads of QP made this task its read holder; the syncpoint ends that and saves the
    // pointer before the clean-up runs.
    ASSERT_EQ(syncpoint(), QMV_OK);
    privateOf("Q1")->Intra.ReadPointer = 5;
    privateOf("QT")->Intra.ReadPointer = 1;
    privateOf("QF")->Intra.ReadPointer = 5;
    privateOf("QF")->TDFlags |= DAMTD_FLAG_DISABLED;
    DamTD_CleanUp();
    for (uint32_t n = 0; n < 8; ++n) {
        EXPECT_EQ(record(NRFILE, key("Q1", n)) == "<none>", n < 4) << n;
        EXPECT_EQ(record(PHFILE, key("QP", n)) == "<none>", n < 4) << n;
        // With a read pointer of 1 the last record read is number 0, so there is nothing below it
        // to delete.
        EXPECT_NE(record(NRFILE, key("QT", n)), "<none>") << "read pointer 1: " << n;
        EXPECT_NE(record(NRFILE, key("QF", n)), "<none>") << "disabled: " << n;
    }
    // The saved pointer lies in the same file as the records of QP and must outlive their
    // deletion, or a restart would not know where to read on.
    EXPECT_NE(record(PHFILE, savedKey("QP")), "<none>");

    // A queue whose read lock another task holds waits for the next run.
    privateOf("QF")->TDFlags &= uint16_t(~DAMTD_FLAG_DISABLED);
    privateOf("QF")->Intra.ReadLock.Id = 202;
    DamTD_CleanUp();
    EXPECT_NE(record(NRFILE, key("QF", 0)), "<none>");
    // Once the lock is free, the same call deletes records 0 to 3 of QF and leaves 4, the last one
    // read.
    privateOf("QF")->Intra.ReadLock.Id = 0;
    DamTD_CleanUp();
    EXPECT_EQ(record(NRFILE, key("QF", 3)), "<none>");
    EXPECT_NE(record(NRFILE, key("QF", 4)), "<none>");
}

// The internal starts of CTDP waiting in interval control: their expiry times.
std::vector<int32_t> ctdpStarts() {
    std::vector<int32_t> out;
    // Walks the chain of interval control elements from its head. The status test leaves out
    // elements that carry the name but no longer wait, which would otherwise be counted as starts
    // still to come.
    for (ConTI_ICE *e = ConTI_Area()->ICQHead; e != nullptr; e = e->Next)
        if (std::string(e->Transid) == "CTDP" &&
            (e->Status == CONTI_ICESTATUS_NOT_EXPIRABLE || e->Status == CONTI_ICESTATUS_EXPIRABLE))
            out.push_back(e->ExpiryTime);
    return out;
}

// One queue's entry in the checkpoint data, copied out so that it can be examined after the block
// itself has been freed.
struct Entry {
    std::string Name;
    uint16_t Code;
    uint32_t Read, Write, Saved;
};
// Takes the checkpoint data apart: the tag fills bytes 0 to 7, the count stands at 8, and entries
// of 20 bytes begin at 12. Within an entry the name is at 0, the recovery code at 6, and the read
// pointer, write pointer and saved flag at 8, 12 and 16.
std::vector<Entry> entries(const void *data, uint32_t length) {
    std::vector<Entry> out;
    const auto *b = static_cast<const uint8_t *>(data);
    uint16_t count = 0;
    std::memcpy(&count, b + 8, 2);
    // The loop also stops at the length given, so a count larger than the data cannot lead past
    // its end. Five entries end at 12 + 20 * 5 = 112, within the 132 bytes of the test below.
    for (uint16_t i = 0; i < count && 12u + 20u * (i + 1u) <= length; ++i) {
        const uint8_t *e = b + 12 + 20 * i;
        Entry x;
        x.Name = reinterpret_cast<const char *>(e);
        std::memcpy(&x.Code, e + 6, 2);
        std::memcpy(&x.Read, e + 8, 4);
        std::memcpy(&x.Write, e + 12, 4);
        std::memcpy(&x.Saved, e + 16, 4);
        out.push_back(x);
    }
    return out;
}
// The result points into the given vector and is usable only as long as that vector lives; a name
// that is not there gives null.
const Entry *find(const std::vector<Entry> &all, const char *name) {
    for (const Entry &e : all)
        if (e.Name == name) return &e;
    return nullptr;
}

// Follows the checkpoint data from its making to its restoring. Who owns the block depends on the
// call: freeIt 1 leaves it to the caller, freeIt 0 means that the area keeps it.
TEST_F(IPQueues, CheckpointsCarryThePointersAndTheRestoreEmptiesNonRecoverableQueuesAfterAPeriodicOne) {
    EXPECT_EQ(DamTD_Area()->IPQueueCount, 5u) << "region start counted the queues";
    EXPECT_EQ(ctdpStarts().size(), 1u) << "and asked for CTDP";
    for (const char *d : {"a", "b", "c"}) {
        ASSERT_EQ(writeq("Q1", d), 0u);
        ASSERT_EQ(writeq("QP", d), 0u);
    }
    ASSERT_EQ(readq("Q1"), 0u);
    ASSERT_EQ(readq("QP"), 0u);
    ASSERT_EQ(syncpoint(), QMV_OK);

    void *first = nullptr;
    uint32_t length = 0;
    int32_t freeIt = 1;
    ASSERT_EQ(DamTD_Checkpoint(&first, &length, 0, &freeIt), QMV_OK);
    // The data is 32 bytes and 20 for each of the five queues, 132 in all.
    EXPECT_EQ(length, 32u + 20u * 5);
    EXPECT_EQ(freeIt, 1);
    EXPECT_EQ(std::string(static_cast<const char *>(first), 8), "QMV22CHK");
    // A copy is taken because the block is freed below, while its bytes are needed again for the
    // comparison and the restore.
    const std::string periodic(static_cast<const char *>(first), length);
    std::vector<Entry> all = entries(first, length);
    ASSERT_EQ(all.size(), 5u);
    ASSERT_NE(find(all, "Q1"), nullptr);
    // The code gives the recovery type: 4 for the non-recoverable Q1, 2 for the physical QP and 1
    // for the logical QL.
    EXPECT_EQ(find(all, "Q1")->Code, 4);
    EXPECT_EQ(find(all, "Q1")->Read, 1u);
    EXPECT_EQ(find(all, "Q1")->Write, 3u);
    EXPECT_EQ(find(all, "QP")->Code, 2);
    EXPECT_EQ(find(all, "QP")->Saved, 1u);
    EXPECT_EQ(find(all, "QL")->Code, 1);
    StoTA_Deallocate(first);

    // A later periodic checkpoint hands back the first one's data, kept in region storage.
    ASSERT_EQ(writeq("Q1", "d"), 0u);
    void *again = nullptr;
    ASSERT_EQ(DamTD_Checkpoint(&again, &length, 0, &freeIt), QMV_OK);
    EXPECT_EQ(freeIt, 0);
    EXPECT_EQ(again, DamTD_Area()->CheckpointData.get());
    // The write in between moved the pointer of Q1 to 4, yet the data is byte for byte the earlier
    // one, which says 3.
    EXPECT_EQ(std::string(static_cast<const char *>(again), length), periodic);
    // The final checkpoint is built afresh and frees the kept copy.
    void *last = nullptr;
    ASSERT_EQ(DamTD_Checkpoint(&last, &length, 1, &freeIt), QMV_OK);
    EXPECT_EQ(freeIt, 1);
    EXPECT_FALSE(DamTD_Area()->CheckpointData);
    const std::string final(static_cast<const char *>(last), length);
    // The vector made here lives until the comparison is done, so the pointer that find returns
    // into it can still be used.
    EXPECT_EQ(find(entries(last, length), "Q1")->Write, 4u);
    StoTA_Deallocate(last);

    // After a periodic checkpoint the non-recoverable queue starts empty; the others take the entries.
    DamTD_Private *q1 = privateOf("Q1"), *qp = privateOf("QP");
    // A wrong value is set on purpose, so that the 3 found after the restore can only have come
    // from the entry.
    qp->Intra.WritePointer = 9;
    DamTD_RestoreCheckpoint(periodic.data(), uint32_t(periodic.size()), 0);
    EXPECT_EQ(q1->Intra.ReadPointer, 0u);
    EXPECT_EQ(q1->Intra.WritePointer, 0u);
    EXPECT_EQ(qp->Intra.WritePointer, 3u);
    EXPECT_EQ(DamTD_Area()->RestartFlag, 1);
    DamTD_RestoreCheckpoint(final.data(), uint32_t(final.size()), 1);
    EXPECT_EQ(q1->Intra.ReadPointer, 1u);
    EXPECT_EQ(q1->Intra.WritePointer, 4u) << "after the final checkpoint it keeps its pointers";
    EXPECT_EQ(DamTD_Area()->RestartFlag, 0);

    // Entries of a queue no longer defined, or of another recovery type, change nothing.
    std::string changed = final;
    // Steps through the five entries at 12, 32, 52, 72 and 92; the last 20 bytes of the 132 are no
    // entry and are left alone.
    for (size_t at = 12; at + 20 <= changed.size() - 20; at += 20) {
        // Byte 6 is the low byte of the recovery code, so QP now claims to be logical. The
        // comparison takes in the zero byte after the name, so a longer name starting with QP
        // would not match.
        if (changed.compare(at, 3, "QP\0", 3) == 0) changed[at + 6] = 1;
        if (changed.compare(at, 3, "QT\0", 3) == 0) changed.replace(at, 4, "ZZZZ");
    }
    qp->Intra.WritePointer = 9;
    testing::internal::CaptureStderr();
    DamTD_RestoreCheckpoint(changed.data(), uint32_t(changed.size()), 1);
    const std::string console = testing::internal::GetCapturedStderr();
    // The entry for QP was refused because its type differs, so the 9 set beforehand is still
    // there.
    EXPECT_EQ(qp->Intra.WritePointer, 9u);
    EXPECT_NE(console.find(kovatest::messageName(0x0582C0DEu)), std::string::npos) << console;
    EXPECT_NE(console.find(kovatest::messageName(0x0582B0DAu)), std::string::npos) << console;
    qp->Intra.WritePointer = 3;

    // No queue: the tag and a count of 0; no data at all reads as a periodic checkpoint.
    const std::string empty = std::string("QMV22CHK") + std::string(24, '\0');
    DamTD_RestoreCheckpoint(empty.data(), uint32_t(empty.size()), 1);
    EXPECT_EQ(DamTD_Area()->RestartFlag, 0);
    DamTD_RestoreCheckpoint(nullptr, 0, 0);
    EXPECT_EQ(DamTD_Area()->RestartFlag, 1);
    DamTD_Area()->RestartFlag = 0;
    // Runs in a child process, since a wrong tag ends the process. An exit status keeps eight
    // bits, so 666 arrives as 154; the exit with 0 is reached only if the restore returns, and
    // then the test fails.
    EXPECT_EXIT(
        {
            DamTD_RestoreCheckpoint("QMV22CHX", 8, 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(666 & 0xFF), "");
}

// Prepares the files as an ended region would leave them and lets the recovery work out the
// pointers: the write pointer from the highest record number, the read pointer of a physical queue
// from its saved record.
TEST_F(IPQueues, AnAutoStartRebuildsThePointersFromTheFilesAndDeletesWhatWasRead) {
    for (uint32_t n = 0; n < 0x20; ++n)
        put(PHFILE, key("QP", n), "p");
    put(PHFILE, savedKey("QP"), std::string("\x0a\0\0\0", 4));
    put(PHFILE, savedKey("GONE"), std::string("\x01\0\0\0", 4));
    for (uint32_t n = 0; n < 4; ++n)
        put(NRFILE, key("QT", n), "t");
    // A queue without records goes back to record 0; its read pointer is left as it was.
    privateOf("QL")->Intra.WritePointer = 5;
    privateOf("QL")->Intra.ReadPointer = 2;
    EXPECT_EQ(DamTD_ResetQPointers(216), QMV_OK);
    EXPECT_EQ(privateOf("QL")->Intra.WritePointer, 0u);
    EXPECT_EQ(privateOf("QL")->Intra.ReadPointer, 2u);
    privateOf("QL")->Intra.ReadPointer = 0;
    privateOf("QL")->Intra.WritePointer = 5;
    // RestartFlag marks a start after a failure, which would empty the non-recoverable file on
    // opening; AllLogical prevents that, so the four records of QT are still there to be counted.
    DamTD_Area()->RestartFlag = 1;
    DamTD_Area()->AllLogical = 1; // the non-recoverable file is rebuilt too
    ConCO_RCAptr->Perm.RegionRecord->StartType = REGRE_START_AUTO;
    testing::internal::CaptureStderr();
    recoverAtStart();
    const std::string console = testing::internal::GetCapturedStderr();
    // The region record is shared, so the start type goes back to cold before any check can end
    // the test early.
    ConCO_RCAptr->Perm.RegionRecord->StartType = REGRE_START_COLD;
    DamTD_Area()->AllLogical = 0;
    EXPECT_NE(console.find(kovatest::messageName(0x058631F4u)), std::string::npos) << console;
    EXPECT_NE(console.find(kovatest::messageName(0x058571C4u)), std::string::npos) << console;
    EXPECT_NE(console.find(kovatest::messageName(0x05801004u)), std::string::npos)
        << "before transient data is enabled, its line for CSMT goes to the console: " << console;
    // CAIN run again later recovers nothing.
    testing::internal::CaptureStderr();
    DamTD_Recover();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(kovatest::messageName(0x05801004u)),
              std::string::npos);
    const DamTD_Private *qp = privateOf("QP");
    EXPECT_EQ(qp->Intra.WritePointer, 0x20u) << "the last record is 0x1F";
    EXPECT_EQ(qp->Intra.ReadPointer, 10u) << "from the saved record";
    EXPECT_EQ(qp->Intra.ReadPointerSaved, 1u);
    EXPECT_EQ(privateOf("QL")->Intra.WritePointer, 0u);
    EXPECT_EQ(privateOf("QT")->Intra.WritePointer, 4u);
    EXPECT_EQ(record(PHFILE, savedKey("GONE")), "<none>")
        << "the saved pointer of a queue no longer defined goes";
    // The read pointer is 10, so record 9 is the last one read and stays, while 0 to 8 are
    // deleted.
    for (uint32_t n = 0; n < 0x20; ++n)
        EXPECT_EQ(record(PHFILE, key("QP", n)) == "<none>", n < 9) << n;
    EXPECT_EQ(DamTD_Area()->IPQueueCount, 5u);
    // QT's four records reach its trigger level of 3: its transaction (not defined) is asked for.
    EXPECT_NE((console + csmt()).find(kovatest::messageName(0x058270BDu)), std::string::npos)
        << console << csmt();
    DamTD_Area()->RestartFlag = 0;
}

// Checks the interval calculation by itself, then two runs of CTDP with the start that each leaves
// in interval control.
TEST_F(IPQueues, CTDPRequestsItsNextRunBeforeItCleansUpAndTakesNoIntervalBelowFifteenMinutes) {
    // An interval of 0 means the next midnight: at 23:30 that is 30 minutes away, at 0:00 a whole
    // day of 1440. Configured values from 1 to 14 are raised to 15, but the time to midnight is
    // not, as the 1 at 23:59 shows.
    const struct {
        uint32_t Configured;
        int Hours, Minutes;
        uint32_t Interval;
    } cases[] = {{0, 23, 30, 30}, {0, 0, 0, 1440}, {0, 23, 59, 1}, {14, 9, 0, 15},
                 {15, 9, 0, 15},  {1, 9, 0, 15},   {90, 9, 0, 90}};
    for (const auto &c : cases)
        EXPECT_EQ(damtd::ctdpInterval(c.Configured, c.Hours, c.Minutes), c.Interval)
            << c.Configured << " at " << c.Hours << ":" << c.Minutes;

    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(writeq("Q1", std::to_string(i)), 0u);
    privateOf("Q1")->Intra.ReadPointer = 5;
    RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    // The expected seconds are the interval in minutes times 60: 90 gives 5400, and 14 is raised
    // to 15 and gives 900 together with the message about it.
    const struct {
        uint32_t Configured;
        int32_t Seconds;
        bool Message;
    } runs[] = {{90, 5400, false}, {14, 900, true}};
    for (const auto &r : runs) {
        def->TDPurgeInterval = r.Configured;
        // The clock is read before the call and again after it, so the expiry time has a bound on
        // both sides however long the run takes.
        const int64_t before = ConTI_Now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(DamTD_CTDP(0, nullptr), 0);
        const std::string console = testing::internal::GetCapturedStderr();
        const std::vector<int32_t> starts = ctdpStarts();
        ASSERT_EQ(starts.size(), 1u) << "the pending start was cancelled";
        EXPECT_GE(starts[0], before + r.Seconds);
        EXPECT_LE(starts[0], ConTI_Now() + r.Seconds);
        EXPECT_EQ(console.find(kovatest::messageName(0x0586C21Au)) != std::string::npos, r.Message)
            << console;
        EXPECT_NE(console.find(kovatest::messageName(0x0586F224u)), std::string::npos) << console;
    }
    def->TDPurgeInterval = 0;
    // Both runs worked with a read pointer of 5, so the second found nothing more to delete and
    // record 4 is still there.
    for (uint32_t n = 0; n < 6; ++n)
        EXPECT_EQ(record(NRFILE, key("Q1", n)) == "<none>", n < 4) << n;
}

// The saved pointer lies in the file before QX exists, as if an earlier queue of that name had
// left it. Installing the queue must notice the record, because its first read would otherwise try
// to add a second one under the same key.
TEST_F(IPQueues, AQueueInstalledLaterFindsItsSavedReadPointerAndUpdatesIt) {
    put(PHFILE, savedKey("QX"), std::string("\x07\0\0\0", 4));
    RegTD_IEntry e{};
    void *found = nullptr;
    ASSERT_EQ(RegTD_GetPtrRun("QP", &found, REGDC_DELTAMODE_QUICK), QMV_OK);
    // The definition of QP serves as a pattern. It is copied before RegTD_DeltaIEntry is called
    // for the entry found, and the copy is what gets changed and inserted.
    std::memcpy(static_cast<void *>(&e), found, sizeof e);
    RegTD_DeltaIEntry(found, nullptr, REGDC_DELTAMODE_QUICK);
    // The private part holds the pointers and locks of QP at this moment; without clearing it QX
    // would start with the state of another queue.
    std::memset(e.DamTDPrivate, 0, sizeof e.DamTDPrivate);
    ASSERT_EQ(RegTD_InsertRun("QX", &e), QMV_OK);
    EXPECT_EQ(privateOf("QX")->Intra.ReadPointerSaved, 1u);
    EXPECT_EQ(DamTD_Area()->IPQueueCount, 6u);
    ASSERT_EQ(writeq("QX", "x"), 0u);
    ASSERT_EQ(readq("QX"), 0u);
    // The first read of QX delivers record 0, so 0 takes the place of the 7 left in the saved
    // record.
    EXPECT_EQ(record(PHFILE, savedKey("QX")), savedKey("QX") + std::string(4, '\0'))
        << "the record of the earlier queue is updated";
}

} // namespace
