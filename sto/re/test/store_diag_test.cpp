// The storage manager's and the definition store's dump records at their lengths, the STOR, STOT and RTDB
// statistics records with their items, and the dump parts that meet a broken pointer.
#include "inf/du/test/dumpfile.h"
#include "inf/st/test/statsink.h"
#include "platform/dce/dce.h"
#include "sto/re/store_blockcache.h"
#include "sto/re/src/store_loadint.h"
#include "sto/re/src/store_taskshkeep.h"
#include "sto/re/test/store_load.h"
#include "sto/ta/stota.h"
#include "sto/ta/test/stota_region.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

using namespace loadtest;

namespace store_diag_test {

// The records of one production of category's summary (output type outputType).
std::vector<InfST_Record> collect(uint32_t category, uint32_t outputType = INFST_OUTPUTTYPE_REQUESTED,
                                  uint32_t format = INFST_FORMAT_SUMMARY) {
    // The return code starts at 1, so a collection that never sets it fails the check below.
    uint32_t rc = 1;
    std::vector<InfST_Record> out =
        sttest::collect(sttest::category(category), format, nullptr, outputType, &rc);
    EXPECT_EQ(rc, 0u);
    return out;
}

// Records with the same id keep their order from the dump, so index 0 is the one written first.
// Looking up an id that was not written gives an empty list, which the size checks rely on.
std::map<uint16_t, std::vector<dumptest::Record>> byId(const std::vector<dumptest::Record> &records) {
    std::map<uint16_t, std::vector<dumptest::Record>> m;
    for (const dumptest::Record &r : records)
        m[r.Id].push_back(r);
    return m;
}

} // namespace store_diag_test

using namespace store_diag_test;

// Sets up a started region with a published region definition and task storage on top, so that the
// dump and statistics routines of both storage layers have something to report.
class Diagnostics : public dctest::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        stotatest::publishDefinition();
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    }
    // Task storage ends before the region under it is taken down, the reverse of the set-up.
    void TearDown() override {
        stotatest::endTaskStorage();
        StoreTest::TearDown();
    }
};

TEST_F(Diagnostics, ADumpHoldsTheStorageManagersAndTheStoresRecordsAtTheirLengths) {
    // One program of 300 bytes is loaded, one task block is allocated and one program use is held,
    // so that the records for loads, task blocks and uses appear and can be counted.
    ASSERT_EQ(installProgram("TAB1", TABLE, writeImage(region_.regionDir(), "tab1.tbl", 300)), QMV_OK);
    void *point = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(StoRE_LoadProg("TAB1", 2, 0, &point, nullptr, &size), QMV_OK);
    void *block = nullptr;
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 50, 0, 0, &block, 0, 17), QMV_OK);
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegPR_UseRun("TAB1", &use), QMV_OK);

    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(StoRE_Dump(0), 0u);
    EXPECT_EQ(StoRE_Dump(1), 0u);
    // Levels 0 and 1 are the ones that write records here; level 2 is refused with this code.
    EXPECT_EQ(StoRE_Dump(2), 0x1A200003u);
    EXPECT_EQ(StoTA_Dump(0), 0u);
    EXPECT_EQ(StoTA_Dump(1), 0u);
    EXPECT_EQ(RegDC_DCDump(0), 0u);
    EXPECT_EQ(RegDC_DCDump(1), 0u);
    EXPECT_EQ(RegDC_Dump(REGDC_CLASS_PR, 0, ""), 0u);
    const auto records = dir.records();
    auto r = byId(records);
    const StoRE_RCA &s = section();
    struct Fixed {
        uint16_t id;
        size_t length;
    } fixed[] = {{0xC50, 8},
                 {0xC63, 4},
                 {0xC51, 288},
                 {0xC52, 8},
                 {0xC53, 24},
                 {0xC54, 480},
                 {0xC5A, 8},
                 {0xC5B, 8},
                 {0xC55, 20},
                 {0xC57, 128},
                 {0xC5C, 8},
                 {0xC5D, 8},
                 {0xC58, 88},
                 {0xC5E, 8},
                 {0xC5F, 16},
                 {0xC3C, 160},
                 {0xC3A, 36},
                 {0xC39, 36},
                 {0xB01, 132},
                 {0xB04, 4},
                 {0xB06, 100},
                 {0xB09, 4},
                 {0x1E, sizeof(RegPR_IEntry)}};
    for (const Fixed &f : fixed) {
        // An id without records has to fail here, because the length loop below would pass over an
        // empty list without checking anything.
        ASSERT_FALSE(r[f.id].empty()) << std::hex << f.id;
        for (const dumptest::Record &rec : r[f.id])
            EXPECT_EQ(rec.Data.size(), f.length) << std::hex << f.id;
    }
    EXPECT_EQ(r[0xC50][0].Data, "QMV48RCA");
    // Two kinds of record are written once for each block on the region pool's chain, so their
    // numbers must both equal the pool's own count.
    EXPECT_EQ(r[0xC52].size(), s.RegionPool.BlockCount);
    EXPECT_EQ(r[0xC61].size(), s.RegionPool.BlockCount);
    // Bucket records are written for empty buckets too, so their number is the size of the table
    // and not the number of entries in it.
    EXPECT_EQ(r[0xC5A].size(), s.TaskShPool.NumBuckets);
    EXPECT_EQ(r[0xC5C].size(), s.LoadDataNumBuckets);
    ASSERT_EQ(r[0xC58].size(), 1u);
    ASSERT_EQ(r[0xC60].size(), 1u);
    EXPECT_EQ(r[0xC60][0].Data.size(), 300u);
    // A dump record carries a 32-bit address, so the pointer is cut to that width before the
    // comparison.
    EXPECT_EQ(r[0xC60][0].Address, uint32_t(reinterpret_cast<uintptr_t>(point)));
    EXPECT_EQ(r[0xC5F].size(), 1u);
    EXPECT_EQ(r[0xC3B].size(), 1u);
    EXPECT_EQ(r[0xC3B][0].Data.size(), 58u); // the length and the end tag
    EXPECT_EQ(r[0xB02][0].Data, "PD");
    // The table record is a 16-byte head followed by 344 bytes for each table entry, so its length
    // follows the size of the class's table.
    EXPECT_EQ(r[0xB03][0].Data.size(),
              16u + 344u * ConCO_RCAptr->RegDC_RCARunControl.ClassDB[2]->TableEntries);
    EXPECT_EQ(
        r[0x1E].size(),
        8u); // the template's SGON, SGONMAP, KJWINFO, KJWINFO0, AUTOINST, KJWCCINX, KJWLU0EV and the program
    EXPECT_EQ(r[0xB06].size(), 1u);

    EXPECT_EQ(RegPR_EndUseRun(use), QMV_OK);
    EXPECT_EQ(StoRE_CollectGarbage(), QMV_OK);
    EXPECT_EQ(StoTA_Deallocate(block), QMV_OK);
}

TEST_F(Diagnostics, ADumpPartThatMeetsABrokenPointerEndsAndTheNextGoesOn) {
    // With the handlers in place a fault inside a dump part ends that part with a return code;
    // without them the bad address below would end the process.
    dce_install_program_check_handlers(); // as every region process does at its start
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(2), 0u);
    StoRE_TCA &uses = TasTA_TheTCA->Perm.StoRE;
    // A task without loads writes the list head only.
    EXPECT_EQ(StoRE_Dump(1), 0u);
    uses.ProgUseHead = reinterpret_cast<StoRE_ProgUse *>(uintptr_t(0x1000)); // nothing is mapped there
    uses.ProgUseCount = 1;
    EXPECT_EQ(StoRE_Dump(1), 0x1A200008u);
    // The list is emptied again before the next part is tried, so the bad pointer cannot be met a
    // second time by the later dumps or the tear-down.
    uses.ProgUseHead = nullptr;
    uses.ProgUseCount = 0;
    // A use list that leads outside the pools ends the store's part the same way.
    RegDC_TCATask &task = TasTA_TheTCA->Task.RegDC;
    task.UseList = reinterpret_cast<RegDC_UseControl_t *>(uintptr_t(0x1000));
    EXPECT_EQ(RegDC_DCDump(1), 0x1A200008u);
    task.UseList = nullptr;
    // After two parts ended early in this same task, the dump of task storage still runs through
    // normally.
    EXPECT_EQ(StoTA_Dump(1), 0u);
    auto r = byId(dir.records());
    // One list head comes from the task without loads and one from the broken list, since the head
    // is written before the pointer is followed. No use record was written in either dump.
    EXPECT_EQ(r[0xC5E].size(), 2u);
    EXPECT_EQ(r[0xC5F].size(), 0u);
    EXPECT_EQ(r[0xC39].size(), 1u) << "a task without task storage blocks writes its section only";
    EXPECT_EQ(r[0xC3B].size(), 0u);
}

TEST_F(Diagnostics, ADumpShowsAKeptDescriptorAsACachedRegionBlockAndNotInItsBucket) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(64, "QMV17DK", &block, 0, 17), QMV_OK);
    ASSERT_EQ(StoRE_TaskSHFree(block), QMV_OK);
    // The free leaves the descriptor on a separate kept list, and its first element is the one
    // looked for in the dump.
    const StoRE_HashBucket &kept = StoRE_TaskShKept(section().TaskShPool);
    ASSERT_EQ(kept.Count, 1u);
    const uint32_t descriptor = kept.First.word();
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(3), 0u);
    EXPECT_EQ(StoRE_Dump(0), 0u);
    auto r = byId(dir.records());
    int headers = 0;
    for (const dumptest::Record &rec : r[0xC53]) {
        // The descriptor is the user area of a region block, and the dump records the block under
        // its header's address, one header size lower.
        if (rec.Address != descriptor - sizeof(StoRE_BlockHeader)) continue;
        StoRE_BlockHeader h;
        // The record's bytes are copied into a real header, because the data in a dump string need
        // not be aligned for one.
        std::memcpy(&h, rec.Data.data(), sizeof h);
        EXPECT_EQ(h.Owner, STORE_OWNER_CACHED);
        EXPECT_EQ(h.Guard, STORE_GUARD);
        ++headers;
    }
    // The count proves that the header was met exactly once; without it the checks in the loop
    // could pass by never running.
    EXPECT_EQ(headers, 1);
    for (const dumptest::Record &rec : r[0xC55])
        EXPECT_NE(rec.Address, descriptor) << "a kept descriptor is in no bucket";
}

TEST_F(Diagnostics, StorAndStotRecordsAndTheirIntervalReset) {
    void *block = nullptr;
    // One allocation and one free give the task storage counters something to show.
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 10, 0, 0, &block, 0, 17), QMV_OK);
    ASSERT_EQ(StoTA_Deallocate(block), QMV_OK);
    auto stor = collect(8);
    ASSERT_EQ(stor.size(), 2u);
    for (const InfST_Record &rec : stor) {
        EXPECT_EQ(rec.Title, QMV51_STOR_CATEGORY);
        EXPECT_EQ(rec.ItemCount, 13u);
    }
    EXPECT_EQ(stor[0].Items[0].Id, 0x00080000u);
    EXPECT_EQ(stor[0].Items[0].Value, section().RegionPool.Stats[0].Value);
    // The two records share one numbering: the first, for the region pool, starts at item 0 and
    // the second, for the task-shared pool, goes on at 9.
    EXPECT_EQ(stor[1].Items[0].Id, 0x00080009u);
    EXPECT_EQ(stor[1].Items[12].Label, 0x2CCA5000u);
    EXPECT_GT(stor[0].Items[6].Value, 0u) << "region allocations";
    EXPECT_EQ(collect(8, INFST_OUTPUTTYPE_REQUESTED, INFST_FORMAT_ALL_DETAILS).size(), 2u)
        << "the summary's records alone: region storage has no detail records";

    // Interval collections reset the counters (keep 0) and leave the gauges.
    const uint32_t inUse = section().RegionPool.Stats[STORE_STAT_CURRENT].Value;
    // The first interval collection reports what has gathered so far and resets it. The second
    // then shows the counters at zero, as nothing was allocated in between.
    collect(8, INFST_OUTPUTTYPE_INTERVAL);
    stor = collect(8, INFST_OUTPUTTYPE_INTERVAL);
    ASSERT_EQ(stor.size(), 2u);
    for (uint32_t i = 4; i <= 10; ++i)
        EXPECT_EQ(stor[0].Items[i].Value, 0u) << i;
    EXPECT_EQ(stor[0].Items[2].Value, inUse);

    auto stot = collect(9);
    ASSERT_EQ(stot.size(), 1u);
    EXPECT_EQ(stot[0].Title, QMV51_STOT_CATEGORY);
    EXPECT_EQ(stot[0].ItemCount, 6u);
    EXPECT_EQ(stot[0].Items[0].Id, 0x00090000u);
    EXPECT_GE(stot[0].Items[0].Value, 1u);
    EXPECT_EQ(stot[0].Items[5].Value, 1u) << "processes with task storage";
    // This interval collection is made for its reset alone. The requested one after it reads the
    // values without depending on a further reset.
    collect(9, INFST_OUTPUTTYPE_INTERVAL);
    stot = collect(9);
    ASSERT_EQ(stot.size(), 1u);
    EXPECT_EQ(stot[0].Items[0].Value, 0u);
    EXPECT_EQ(stot[0].Items[5].Value, 1u) << "a gauge is not reset";
}

class OneBucket : public Diagnostics {
  protected:
    // With a single bucket all entries of a class fall into one chain, so the chain figures do not
    // depend on how names hash.
    uint16_t buckets() const override { return 1; }
};

TEST_F(OneBucket, RtdbRecordsCountEveryClassAndItsChains) {
    for (const char *name : {"P1", "P2", "P3"})
        ASSERT_EQ(installProgram(name, TABLE, "x.tbl"), QMV_OK);
    RegPR_IEntry copy;
    // A read by copy makes the count of copies out at least one.
    ASSERT_EQ(RegPR_GetRun("P2", &copy), QMV_OK);
    auto rtdb = collect(7, INFST_OUTPUTTYPE_INTERVAL);
    ASSERT_EQ(rtdb.size(), 15u);
    const InfST_Record &pd = rtdb[REGDC_CLASS_PR];
    EXPECT_STREQ(pd.Key, "PD");
    EXPECT_STREQ(rtdb[0].Key, "CD");
    EXPECT_EQ(pd.ItemCount, 15u);
    EXPECT_EQ(pd.Items[0].Id, 0x70000u);
    // The template's SGON, SGONMAP, KJWINFO, KJWINFO0, AUTOINST, KJWCCINX and KJWLU0EV and the three.
    EXPECT_EQ(pd.Items[0].Value, 10u) << "inserts";
    EXPECT_GE(pd.Items[1].Value, 1u) << "copies out";
    // The position in the record is not the item number: position 11 carries item 0x0D. Checks by
    // position must follow the record's layout.
    EXPECT_EQ(pd.Items[11].Id, 0x7000Du);
    EXPECT_EQ(pd.Items[11].Value, 10u) << "entries";
    // Ten entries lie in one bucket. The first shares with nobody before it, so nine count as
    // sharing, and the chain is ten long.
    EXPECT_EQ(pd.Items[12].Value, 9u) << "entries sharing a bucket with an earlier one";
    EXPECT_EQ(pd.Items[13].Value, 10u) << "longest chain";
    EXPECT_EQ(pd.Items[14].Value, 10u) << "highest high water";
    // The reset cleared the counts; the levels stay.
    rtdb = collect(7);
    ASSERT_EQ(rtdb.size(), 15u);
    EXPECT_EQ(rtdb[REGDC_CLASS_PR].Items[0].Value, 0u);
    EXPECT_EQ(rtdb[REGDC_CLASS_PR].Items[11].Value, 10u);
}

TEST_F(Diagnostics, TheStorageSelfCheckMendsCountsAndEndTags) {
    EXPECT_EQ(StoRE_Introspect(0), 0u);
    StoRE_RCA &s = section();
    // Level 1 checks nothing, whatever is wrong.
    s.RegionPool.BlockCount += 1;
    EXPECT_EQ(StoRE_Introspect(1), 0u);
    // The right value is worked out before the repair, because afterwards the field alone could
    // not show what it should have been.
    const uint16_t counted = s.RegionPool.BlockCount - 1;
    EXPECT_EQ(StoRE_Introspect(0), STORE_REPAIRED);
    EXPECT_EQ(s.RegionPool.BlockCount, counted);

    void *shared = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(16, nullptr, &shared, 0, 99), QMV_OK);
    char *block = static_cast<char *>(shared);
    // The end tag follows the 16 requested bytes directly, so writing at offset 16 acts like a
    // caller that runs over its block.
    std::memcpy(block + 16, "OVERRUN!", 8); // the end tag
    block[0] = 'k';
    EXPECT_EQ(StoRE_Introspect(0), STORE_REPAIRED);
    EXPECT_EQ(std::memcmp(block + 16, "QMV48END", 8), 0);
    EXPECT_EQ(block[0], 'k') << "the contents are left as they are";

    ASSERT_EQ(installProgram("TAB9", TABLE, writeImage(region_.regionDir(), "tab9.tbl", 10)), QMV_OK);
    void *point = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(StoRE_LoadProg("TAB9", 2, 0, &point, nullptr, &size), QMV_OK);
    StoRE_HashBucket &b = s.LoadDataHashTable[StoRE_LoadBucketOf("TAB9")];
    // One program is loaded, so the true chain length is 1. The check has to recount the chain and
    // replace the 3.
    b.Count = 3;
    EXPECT_EQ(StoRE_Introspect(0), STORE_REPAIRED);
    EXPECT_EQ(b.Count, 1u);
    // A second run that finds nothing proves the first one really repaired the counts and did not
    // just report them.
    EXPECT_EQ(StoRE_Introspect(0), 0u);
    EXPECT_EQ(StoRE_CollectGarbage(), QMV_OK);
    EXPECT_EQ(StoRE_TaskSHFree(shared), QMV_OK);
}

TEST_F(Diagnostics, ABrokenGuardHaltsTheRegion) {
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(32, nullptr, 99, &p), QMV_OK);
    expectHalt(
        [p] {
            storetest::headerOf(p)->Guard2 = 0;
            StoRE_Introspect(0);
        },
        "StoRE Region PDB corrupt");
    storetest::headerOf(p)->Guard2 = STORE_GUARD; // the halted child wrote the shared pool
    EXPECT_EQ(StoRE_RegionDeallocate(p, 0), QMV_OK);
}

TEST_F(Diagnostics, TheStoreSelfCheckReportsADamagedSignatureAndGoesOn) {
    // Every class's check is built: the whole store checks clean.
    EXPECT_EQ(RegDC_DCIntrospect(0), 0u);
    ASSERT_EQ(installProgram("SIG1", TABLE, "x.tbl"), QMV_OK);
    EXPECT_EQ(RegDC_Introspect(REGDC_CLASS_PR, 0), 0u);
    RegDC_Private_t *entry = dctest::liveEntry(REGDC_CLASS_PR, "SIG1");
    ASSERT_NE(entry, nullptr);
    char saved[8];
    // The signature is saved so that the entry can be made whole again; the later checks and the
    // tear-down work on the same store.
    std::memcpy(saved, entry->Signature, 8);
    std::memcpy(entry->Signature, "BROKEN!!", 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegDC_Introspect(REGDC_CLASS_PR, 0), SUPER_RC_SIGNATURE);
    EXPECT_EQ(RegDC_DCIntrospect(0), SUPER_RC_SIGNATURE);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("QMV034078E"), std::string::npos) << logged;
    // A check that finds damage must still let go of the entry and of its bucket pins, or later
    // users of the class would wait on them.
    EXPECT_EQ(entry->HoldingThread, 0u);
    std::memcpy(entry->Signature, saved, 8);
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_PR), 0u) << "every bucket pin was dropped";

    RegDC_RCARunControl &rc = ConCO_RCAptr->RegDC_RCARunControl;
    // Now the store's own signature is damaged while the entry's is whole again, so the code
    // returned can come from the control block alone.
    rc.Signature[0] = 'X';
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegDC_DCIntrospect(0), SUPER_RC_SIGNATURE);
    // The text is not looked at, but fetching it ends the capture, which must be closed before
    // another one can start.
    testing::internal::GetCapturedStderr();
    rc.Signature[0] = 'Q';
}
