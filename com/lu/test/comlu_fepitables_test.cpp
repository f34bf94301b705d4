// The interface's six tables: created once with their keys, the unique keys that keep one connection per
// node and target and one target per APPL name, and the tables in a dump.
#include "com/lu/comlu_fepi.h"
#include "com/lu/comlu.h"
#include "com/lu/test/comlu_fixture.h"
#include "inf/du/test/dumpfile.h"
#include "kon/co/conco_rca.h"

using namespace comlutest;

namespace {

// Checks the catalogue, key rules, reported states and dump output of the interface's tables
// against a real table manager. The fixture's SetUp starts region storage, makes the test process
// a task and builds the anchor, and the FEPI tables exist only after a test has called
// ComLU_CreateFEPITables. Records then go in and out through the table manager by table id, while
// layout checks read the descriptors straight from the anchor. The dump test also drives the
// Installed word in the shared region section, which decides how much gets dumped.
class ComLUFEPITables : public TableEngineTest {};

} // namespace

TEST_F(ComLUFEPITables, SixTablesWithTheirRecordsAndKeys) {
    ASSERT_EQ(ComLU_CreateFEPITables(), FAATMN_OK);
    // keyLength describes key 0 alone: 8 is one blank-padded name, while the connection's 16 is
    // two, target and node.
    const struct {
        uint32_t id, length, keys, keyLength;
    } tables[] = {{FEPI_TABLE_PROPERTYSET, 68, 1, 8},  {FEPI_TABLE_POOL, 160, 1, 8},
                  {FEPI_TABLE_NODE, 100, 1, 8},        {FEPI_TABLE_TARGET, 88, 2, 8},
                  {FEPI_TABLE_CONNECTION, 156, 4, 16}, {FEPI_TABLE_STARTINFO, 220, 2, 8}};
    for (const auto &t : tables) {
        ComLU_TableDesc *d = anchor_->Tables[t.id];
        ASSERT_NE(d, nullptr) << t.id;
        EXPECT_EQ(d->RecordLen, t.length) << t.id;
        EXPECT_EQ(d->KeyCount, t.keys) << t.id;
        EXPECT_EQ(d->Index[0].KeyLen, t.keyLength) << t.id;
        EXPECT_EQ(d->TaskDataLen, 0u);
        EXPECT_FALSE(d->TaskData);
    }
    EXPECT_EQ(anchor_->Tables[FEPI_TABLE_CONNECTION]->Index[1].EntrySize, 28u);
    // Key offsets count from 1, as in twoKeys, so 65 means the key starts 64 bytes into the
    // record.
    EXPECT_EQ(anchor_->Tables[FEPI_TABLE_STARTINFO]->Index[0].Key.Offset[0], 65u);
    EXPECT_EQ(ComLU_CreateFEPITables(), FAATMN_TABLE_EXISTS);
}

TEST_F(ComLUFEPITables, ANodeAndTargetHaveOneConnectionAndAnApplNameOneTarget) {
    ASSERT_EQ(ComLU_CreateFEPITables(), FAATMN_OK);
    const FEPIConnection first = connection("N1", "T1", "P1", "C1");
    ASSERT_EQ(ComLU_FaaTmnPutRecord(FEPI_TABLE_CONNECTION, &first, sizeof first), FAATMN_OK);
    // Pool and conversation differ from the first record, so the clash can come from key 0 alone.
    const FEPIConnection again = connection("N1", "T1", "P2", "C2");
    EXPECT_EQ(ComLU_FaaTmnPutRecord(FEPI_TABLE_CONNECTION, &again, sizeof again), FAATMN_NOT_LOCKED)
        << "key 0 (target, node) is taken: only its holder may replace it";
    // A new node makes key 0 new, although target, pool and conversation id all repeat those of
    // the first record.
    const FEPIConnection other = connection("N2", "T1", "P1", "C1");
    EXPECT_EQ(ComLU_FaaTmnPutRecord(FEPI_TABLE_CONNECTION, &other, sizeof other), FAATMN_OK);
    // Browsing one pool: its name and binary zeros, then greater.
    char key[24] = {};
    std::memcpy(key, name8("P1").data(), 8);
    FEPIConnection c{};
    uint32_t len = sizeof c, n = 0;
    // The loop never changes key itself: each successful call moves it on to the record found,
    // otherwise the same record would come back forever. The name comparison ends the browse at
    // the first record of another pool.
    while (ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, 1, key, &c, &len, FAATMN_MODE_COPY, FAATMN_GT_GREATER,
                                 0) == FAATMN_OK &&
           std::memcmp(c.PoolName, name8("P1").data(), 8) == 0)
        ++n;
    // N1 and N2 to T1. Had the refused put replaced the first record, its pool would now be P2 and
    // the count 1.
    EXPECT_EQ(n, 2u);

    FEPITarget t1{}, t2{};
    std::memcpy(t1.TargetName, name8("T1").data(), 8);
    std::memcpy(t1.ApplName, name8("APPL1").data(), 8);
    t2 = t1;
    // With its own target name t2 is a new record under key 0, so the refusal is for the repeated
    // APPL name and reads as a duplicate key, not as a missing lock.
    std::memcpy(t2.TargetName, name8("T2").data(), 8);
    ASSERT_EQ(ComLU_FaaTmnPutRecord(FEPI_TABLE_TARGET, &t1, sizeof t1), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnPutRecord(FEPI_TABLE_TARGET, &t2, sizeof t2), FAATMN_DUPLICATE_KEY);
}

// These functions work from their arguments alone, so no region is started. A pending request
// overrides the stored state: an acquired connection with an acquire required reports acquiring.
TEST(ComLUFEPIStatus, WhatARecordReportsFollowsItsRequiredState) {
    EXPECT_EQ(ComLU_EffectiveAcqStatus(FEPI_ACQUIRED, FEPI_REQUIRED_NONE), FEPI_ACQUIRED);
    EXPECT_EQ(ComLU_EffectiveAcqStatus(FEPI_ACQUIRED, FEPI_REQUIRED_ACQUIRE), FEPI_ACQUIRING);
    EXPECT_EQ(ComLU_EffectiveAcqStatus(FEPI_RELEASED, FEPI_REQUIRED_RELEASE), FEPI_RELEASING);
    // A discard has to release first, so the acquire status shows releasing while the install
    // status shows discarding.
    EXPECT_EQ(ComLU_EffectiveAcqStatus(FEPI_ACQUIRED, FEPI_REQUIRED_DISCARD), FEPI_RELEASING);
    EXPECT_EQ(ComLU_InstallStatus(FEPI_REQUIRED_DISCARD), FEPI_DISCARDING);
    EXPECT_EQ(ComLU_InstallStatus(FEPI_REQUIRED_NONE), FEPI_INSTALLED);
}

// The interface's part of a dump: nothing when its class is not asked for; only its section while it never
// started; then every table's one segment in table order, and nothing from an LU0 runtime that has none.
TEST_F(ComLUFEPITables, ADumpShowsTheSectionThenEveryTablesSegments) {
    const auto ids = [](const std::vector<dumptest::Record> &records) {
        std::vector<uint16_t> out;
        for (const dumptest::Record &r : records)
            out.push_back(r.Id);
        return out;
    };
    FEPIRegionSection &section = ConCO_RCAptr->TasFE_RCA.Section;
    // Kept because the test overwrites this word twice and puts it back at the end.
    const uint32_t installed = section.Installed;
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(1), 0u);
        EXPECT_EQ(ComLU_Dump(1), 0u);
        EXPECT_TRUE(dir.records().empty());
    }
    section.Installed = 0;
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(2), 0u);
        EXPECT_EQ(ComLU_Dump(0), 0u);
        const auto records = dir.records();
        // 64 and 66 enclose the part, and 65 is the section itself.
        EXPECT_EQ(ids(records), (std::vector<uint16_t>{64, 65, 66}));
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[1].Data.size(), 4872u);
        // A dump record holds a 32-bit address, so the pointer is cut to its low half before
        // comparing.
        EXPECT_EQ(records[1].Address, uint32_t(reinterpret_cast<uintptr_t>(&section)));
    }
    ASSERT_EQ(ComLU_CreateFEPITables(), FAATMN_OK);
    const FEPIConnection c = connection("N1", "T1", "P1", "C1");
    ASSERT_EQ(ComLU_FaaTmnPutRecord(FEPI_TABLE_CONNECTION, &c, sizeof c), FAATMN_OK);
    // With the word set, the dump goes on from the section to the tables, which therefore have to
    // exist by now.
    section.Installed = 1;
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(3), 0u);
        EXPECT_EQ(ComLU_Dump(0), 0u);
        const auto records = dir.records();
        EXPECT_EQ(ids(records), (std::vector<uint16_t>{64, 65, 67, 68, 69, 70, 71, 72, 66}));
        ASSERT_EQ(records.size(), 9u);
        // Positions 2 to 7 hold ids 67 to 72, one per table, so records[6] is id 71, the
        // connections. The length is the same for the tables that hold no records.
        for (size_t i = 2; i < 8; ++i)
            EXPECT_EQ(records[i].Data.size(), 65535u) << records[i].Id;
        // The connection's record lies in its table's segment.
        EXPECT_NE(records[6].Data.find(std::string(reinterpret_cast<const char *>(&c), 24)),
                  std::string::npos);
    }
    section.Installed = installed;
    EXPECT_STREQ(InfDU_RecordName(65), "comlu section");
    EXPECT_STREQ(InfDU_RecordName(71), "comlu connections");
}
