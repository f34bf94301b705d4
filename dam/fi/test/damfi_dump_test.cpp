// File control in dumps and statistics: a transaction dump's file records and browse SET nodes in chain
// order, a definition's FRTEs (a short one padded, never read past), a damaged chain found again by storage
// tags, and the summary statistics record with its reset.
#include "dam/fi/test/damfi_region.h"
#include "inf/du/test/dumpfile.h"
#include "inf/st/test/statsink.h"
#include "platform/dce/dce.h"

#include <algorithm>

using namespace fctest;

namespace damfi_dump_test {

// Issues file commands as a task would, then checks what file control writes about the resulting
// control blocks and counts. The commands come first because they build the state: task file
// records hang newest first on the task's TCAList, SET browse nodes hang on their file's record,
// and FRTEs hang on the file's definition. A DumpDir is opened before the dump call and its
// records are read back after it, to be compared by id, size and address with the live chains.
// Tests that damage a link mend it straight after the dump, since later steps walk the same chain.
class DamFIDump : public FileControl {
  protected:
    // READNEXT SET of FILA's browse reqId, started first when asked.
    void setBrowse(int16_t reqId) {
        // Both commands take a pointer to these bytes, so the string has to outlive the READNEXT.
        std::string rid = key(1);
        Command s(KOVA_FN_STARTBR, "FILA");
        s.ridfld(rid.data()).reqId(reqId);
        ASSERT_EQ(run(s), QMV_OK);
        // The address returned is not looked at; the call is made for the SET node it leaves
        // chained to FILA's record.
        void *p = nullptr;
        Command n(KOVA_FN_READNEXT, "FILA");
        n.set(&p).ridfld(rid.data()).reqId(reqId);
        ASSERT_EQ(run(n), QMV_OK);
    }
    // Keeps the low 32 bits, the width of a dump record's Address, so the comparisons below match
    // on that half of a pointer.
    static uint32_t address(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
};

TEST_F(DamFIDump, ATransactionDumpWritesEachFileRecordFollowedByItsChainedBrowseNodes) {
    // Three REQIDs on one file give one task file record with three SET nodes, not three records.
    for (int16_t reqId : {1, 2, 3})
        setBrowse(reqId);
    char area[80];
    std::string rba = number(0);
    int16_t length = 80;
    // Adds a second task file record, which has no browse nodes because this READ moves the data
    // INTO the caller's area. Being newer, it goes ahead of FILA's.
    Command r(KOVA_FN_READ, "FILE");
    r.into(area).length(&length).ridfld(rba.data()).on(DAMFI_OPT_RBA);
    ASSERT_EQ(run(r), QMV_OK);

    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(DamFI_Dump(0), 0u) << "a system dump takes nothing of the task";
    ASSERT_EQ(DamFI_Dump(1), 0u);
    const auto records = dir.records();
    // An empty 2505 opens the dump. The first 2508 is FILE's record, with no nodes; the second is
    // FILA's, followed by its three 2507 nodes.
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2505, 2508, 2508, 2507, 2507, 2507}));
    std::vector<size_t> lengths;
    for (const auto &rec : records)
        lengths.push_back(rec.Data.size());
    EXPECT_EQ(lengths, (std::vector<size_t>{0, 100, 100, 20, 20, 20}));
    const DamFI_TaskFile *newest = task().TCA_DamFI.TCAList.get();
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].Address, address(newest));
    EXPECT_EQ(std::string(newest->FileName), "FILE");
    EXPECT_EQ(records[2].Address, address(newest->Next.get()));
    // BrowseSetBuffer is a head embedded in the record, so three Next steps reach the third and
    // last node, which must also be the last record dumped.
    EXPECT_EQ(records[5].Address, address(newest->Next->BrowseSetBuffer.Next->Next->Next.get()));
}

TEST_F(DamFIDump, ADamagedChainIsDumpedAgainByStorageTags) {
    dce_install_program_check_handlers(); // as every region process does at its start
    setBrowse(1);
    DamFI_TaskFile *tf = task().TCA_DamFI.TCAList.get();
    DamFI_SetBuffer *node = tf->BrowseSetBuffer.Next.get();
    // The bad link sits behind a good node, so the first pass writes the file record and that node
    // before it faults.
    node->Next = reinterpret_cast<DamFI_SetBuffer *>(uintptr_t(0x10)); // unmapped
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(2), 0u);
    const uint32_t rc = DamFI_Dump(1);
    // Mended before any check, so that nothing after the dump follows the bad address.
    node->Next = nullptr;
    EXPECT_EQ(rc, 0u) << "the second pass found every block";
    const auto records = dir.records();
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2505, 2508, 2507, 2508, 2507}))
        << "the first pass up to the damage, then every tagged block";
}

TEST_F(DamFIDump, FiveFilesRecordsShareTwoBlocksAreFoundWholeByTagsAndGoAtTaskEnd) {
    ASSERT_EQ(readKey("FILA", key(1)), QMV_OK);
    ASSERT_EQ(readKey("FILB", key(1)), QMV_OK);
    readKey("FILX", "10");
    std::string rba = number(0);
    for (const char *name : {"FILE", "ESD80"}) {
        char area[80];
        int16_t length = 80;
        Command r(KOVA_FN_READ, name);
        r.into(area).length(&length).ridfld(rba.data()).on(DAMFI_OPT_RBA);
        run(r); // a missing record makes the file's record too
    }
    std::vector<uint32_t> chained;
    std::vector<int> slots;
    DamFI_TaskFile *newest = task().TCA_DamFI.TCAList.get();
    for (const DamFI_TaskFile *tf = newest; tf != nullptr; tf = tf->Next.get()) {
        chained.push_back(address(tf));
        slots.push_back(tf->Slot);
    }
    // A block holds four records. The first four files take slots 0 to 3 and the fifth takes slot
    // 0 of a second block; read newest first, that gives 0, 3, 2, 1, 0.
    EXPECT_EQ(slots, (std::vector<int>{0, 3, 2, 1, 0}));
    EXPECT_EQ(taskFileBlocks(), 2u);
    EXPECT_EQ(DamFI_Introspect(0), QMV_OK);

    dce_install_program_check_handlers();
    // Damaging the newest record's own list head stops the first pass after one 2508. The search
    // by tags then writes all five, making 2505 and six 2508s.
    newest->BrowseSetBuffer.Next = reinterpret_cast<DamFI_SetBuffer *>(uintptr_t(0x10)); // unmapped
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(4), 0u);
    const uint32_t rc = DamFI_Dump(1);
    newest->BrowseSetBuffer.Next = nullptr;
    EXPECT_EQ(rc, 0u);
    const auto records = dir.records();
    ASSERT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2505, 2508, 2508, 2508, 2508, 2508, 2508}))
        << "the newest record, then the five in use and none of the free slot";
    std::vector<uint32_t> tagged;
    // Starts at 2 to pass over the 2505 and the first pass's copy of the newest record, which
    // would otherwise count twice.
    for (size_t n = 2; n < records.size(); ++n)
        tagged.push_back(records[n].Address);
    // The search by tags need not meet the blocks in chain order, so both lists are sorted and
    // compared as sets.
    std::sort(tagged.begin(), tagged.end());
    std::sort(chained.begin(), chained.end());
    EXPECT_EQ(tagged, chained);

    DamFI_TaskExit(1);
    EXPECT_EQ(taskFileBlocks(), 0u);
    EXPECT_FALSE(task().TCA_DamFI.TCAList);
}

// The server keeps one block for its next task, under a tag no walk of records reads: that task takes it
// cleared, and a clean-up of the server frees it with the blocks in use.
TEST_F(DamFIDump, ABlockKeptForTheServersNextTaskIsTakenClearedAndFreedByTheServersCleanUp) {
    const int32_t me = TasTA_TheTCA->AppSrvId;
    // Counts by AppSrvId, since the tag search covers the region and may find blocks kept for
    // other servers.
    auto kept = [me] {
        uint32_t n = 0;
        for (const DamFI_TaskFileBlock *b : storetest::regionBlocksTagged<DamFI_TaskFileBlock>("QMV21TCK"))
            n += b->AppSrvId == me ? 1 : 0;
        return n;
    };
    ASSERT_EQ(readKey("FILA", key(1)), QMV_OK);
    ASSERT_EQ(readKey("FILB", key(1)), QMV_OK);
    // FILB's record is the newest, so Next is FILA's. Its slot 0 matters: the next task's first
    // record also takes slot 0, so an equal address proves the same block was reused.
    const DamFI_TaskFile *first = task().TCA_DamFI.TCAList->Next.get();
    ASSERT_EQ(first->Slot, 0);
    DamFI_TaskExit(1);
    EXPECT_EQ(taskFileBlocks(), 0u) << "no record in use between tasks";
    EXPECT_EQ(kept(), 1u);

    readKey("FILX", "10"); // a missing record makes the file's record too
    const DamFI_TaskFile *taken = task().TCA_DamFI.TCAList.get();
    EXPECT_EQ(taken, first) << "the kept block";
    EXPECT_EQ(std::string(taken->FileName), "FILX");
    EXPECT_EQ(taken->Next.get(), nullptr);
    // Holds because a slot 0 record starts at its block's own address.
    const auto *b = reinterpret_cast<const DamFI_TaskFileBlock *>(taken);
    // Slot 1 held FILB's record in the last task, so a tag left there would show that the block
    // was not cleared.
    for (const DamFI_TaskFile &r : {b->Records[1], b->Records[2], b->Records[3]})
        EXPECT_EQ(std::string(r.Tag, 8), std::string(8, '\0')) << "the last task's records are gone";
    EXPECT_EQ(taskFileBlocks(), 1u);
    EXPECT_EQ(kept(), 0u);

    DamFI_TaskExit(1);
    ASSERT_EQ(kept(), 1u);
    DamFI_CleanUpServer(uint32_t(me));
    EXPECT_EQ(kept(), 0u);
    ASSERT_EQ(readKey("FILA", key(1)), QMV_OK) << "a block of its own after the clean-up";
    EXPECT_EQ(taskFileBlocks(), 1u);
    DamFI_TaskExit(1);
    EXPECT_EQ(taskFileBlocks(), 0u);
}

TEST_F(DamFIDump, ADefinitionsFRTEsAreWrittenIn56BytesAndAShortOneIsPaddedNotOverread) {
    // Both browses stay open through the loop, because the dump reads the FRTEs they leave on each
    // definition's FRTEBrowse.
    setBrowse(1);
    std::string rba = number(0);
    Command s(KOVA_FN_STARTBR, "FILE");
    s.ridfld(rba.data()).on(DAMFI_OPT_RBA);
    ASSERT_EQ(run(s), QMV_OK);
    struct Case {
        const char *file;
        // Bytes 52 to 55 of the record. For FILA they are the first four bytes of its 8-byte key;
        // FILE's FRTE, positioned by RBA, ends sooner and the rest is zeros.
        std::string tail; // the record's last 4 bytes
    };
    for (const Case &k : {Case{"FILA", key(1).substr(0, 4)}, Case{"FILE", std::string(4, '\0')}}) {
        // A new directory for each case, so that exactly one 2506 is expected each time.
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(3), 0u);
        RegFI_IEntry *e = file(k.file);
        ASSERT_EQ(DamFI_RegPrivateDump(k.file, e), 0u);
        const auto records = dir.records();
        ASSERT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2506})) << k.file;
        EXPECT_EQ(records[0].Address, address(e->FRTEBrowse.get()));
        EXPECT_EQ(records[0].Data.size(), 56u);
        EXPECT_EQ(records[0].Data.substr(0, 8), "QMV21FRT");
        EXPECT_EQ(records[0].Data.substr(52), k.tail) << k.file;
    }
}

TEST_F(DamFIDump, TheSummaryRecordShowsTheRegionCountsAndAResetClearsThem) {
    for (int n : {1, 2, 3})
        ASSERT_EQ(readKey("FILA", key(n)), QMV_OK);
    std::string rid = key(2);
    Command d(KOVA_FN_DELETE, "FILA");
    d.ridfld(rid.data());
    ASSERT_EQ(run(d), QMV_OK);
    std::vector<InfST_Record> written;
    bool failed = false;
    // Two collections in a row with no command between them: the first reports the counts and
    // resets them, so the second must show zeros.
    written = sttest::collectSummaries(2, {INFST_OUTPUTTYPE_INTERVAL, INFST_OUTPUTTYPE_REQUESTED}, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(written.size(), 2u);
    const InfST_Record &first = written[0];
    EXPECT_EQ(first.Title, DAMFI_STATCAT_FILE);
    EXPECT_EQ(first.Zero, 0u);
    EXPECT_EQ(first.ItemCount, 7u);
    // Ids and labels run in step with the item index: item 6 has Id 0x2000D and Label 0x2CC43000.
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(first.Items[i].Id, 0x20007u + i);
        EXPECT_EQ(first.Items[i].Label, 0x2CC3D000u + 0x1000u * i);
    }
    EXPECT_EQ(first.Items[DAMFI_STAT_READ].Value, 3u);
    EXPECT_EQ(first.Items[DAMFI_STAT_DELETE].Value, 1u);
    // Three READs and a DELETE count one open, as the first READ opens FILA and the others find it
    // open.
    EXPECT_EQ(first.Items[DAMFI_STAT_OPEN].Value, 1u);
    EXPECT_EQ(written[1].Items[DAMFI_STAT_READ].Value, 0u);
    EXPECT_EQ(written[1].Items[DAMFI_STAT_DELETE].Value, 0u);
    EXPECT_EQ(file("FILA")->Stats[DAMFI_STAT_READ].Value, 3u) << "the file's own counts stay";
    // A details format without an item, and then a category that is not file control's, must each
    // abend rather than return an empty record.
    EXPECT_TRUE(kovatest::abends(
        [] { DamFI_ProduceStats(DAMFI_STATCAT_FILE, INFST_FORMAT_ALL_DETAILS, nullptr, 0); }));
    EXPECT_TRUE(kovatest::abends([] { DamFI_ProduceStats(0x2CC13000u, INFST_FORMAT_SUMMARY, nullptr, 0); }));
}

} // namespace damfi_dump_test
