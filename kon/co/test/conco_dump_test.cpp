// Region control's dump over a real dump file: the region's records with and without a common work area
// and listener tables, the PIBs of the table's buckets up to its count, the task's records, a failed write
// and a scope it does not know.
#include "inf/du/test/dumpfile.h"
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "reg/re/regre.h"
#include "tas/ta/tasta.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace conco_dump_test {

using dumptest::ids;

// A region control area, its control section, the region's definition and a common work area below 4 GiB
// (where region pointers reach), made current, with a dump open.
class ConCODump : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(area_.base(), nullptr);
        rca_ = at<RCA>(0);
        std::memcpy(rca_->Perm.Signature, "QMV10RCA", 8);
        control_ = at<ConCO_RCA>(32768);
        rca_->Perm.ControlSection = control_;
        region_ = at<RegRE_IEntry>(36864);
        rca_->Perm.RegionRecord = region_;
        cwa_ = at<uint8_t>(40960);
        std::memset(cwa_, 'c', 64);
        rca_->Perm.CWA = cwa_;
        saved_ = ConCO_RCAptr;
        ConCO_RCAptr = rca_;
        ASSERT_EQ(dir_.open(1), 0u);
    }
    void TearDown() override { ConCO_RCAptr = saved_; }
    template <class T> T *at(size_t offset) { return area_.at<T>(offset); }

    // The listener-manager block and its table, hung on the control section.
    ConCO_PIBTable *listenerTables() {
        auto *block = at<ConCO_LMBlock>(45056);
        auto *table = at<ConCO_PIBTable>(46080);
        block->Table = table;
        control_->PIBTable = block;
        return table;
    }
    ConCO_PIB *pib(int index, uint32_t pid, const char *program) {
        auto *p = at<ConCO_PIB>(49152 + size_t(index) * 512);
        p->ProcessId = pid;
        std::strncpy(p->ProgramName, program, sizeof p->ProgramName);
        return p;
    }

    dumptest::LowArea area_{65536};
    dumptest::DumpDir dir_;
    RCA *rca_ = nullptr;
    ConCO_RCA *control_ = nullptr;
    RegRE_IEntry *region_ = nullptr;
    uint8_t *cwa_ = nullptr;
    RCA *saved_ = nullptr;
};

TEST_F(ConCODump, RegionScopeWritesHeadSectionCommonWorkAreaAndProcessWords) {
    region_->CWASize = 64;
    ConCO_MemKey = 7;
    EXPECT_EQ(ConCO_Dump(0), 0u);
    ConCO_MemKey = -1;
    region_->CWASize = 0; // without a common work area: no record of it
    EXPECT_EQ(ConCO_Dump(0), 0u);
    const auto recs = dir_.records();
    ASSERT_EQ(ids(recs),
              (std::vector<uint16_t>{0x8C0, 0x8C1, 0x8C2, 0x8C4, 0x8C5, 0x8C0, 0x8C1, 0x8C2, 0x8C5}));
    EXPECT_EQ(recs[1].Data.size(), 152u);
    EXPECT_EQ(recs[1].Data.substr(0, 8), "QMV10RCA");
    EXPECT_EQ(recs[1].Address, uint32_t(reinterpret_cast<uintptr_t>(rca_)));
    EXPECT_EQ(recs[2].Data.size(), 692u);
    EXPECT_EQ(recs[2].Address, uint32_t(reinterpret_cast<uintptr_t>(control_)));
    EXPECT_EQ(recs[3].Data, std::string(64, 'c'));
    ASSERT_EQ(recs[4].Data.size(), 144u);
    int32_t key = 0;
    std::memcpy(&key, recs[4].Data.data(), 4);
    EXPECT_EQ(key, 7);
    EXPECT_EQ(recs[4].Data.compare(12, 24, reinterpret_cast<const char *>(&ConCO_AttachMutex), 24), 0);
    EXPECT_EQ(std::string(recs[4].Data.data() + 60), std::string(ConCO_ProcessName));
}

TEST_F(ConCODump, ListenerTablesWriteEveryBucketsPIBsUpToTheCount) {
    ConCO_PIBTable *table = listenerTables();
    // No PIB counted: the block and the table only.
    EXPECT_EQ(ConCO_Dump(0), 0u);
    // Two in bucket 1 (the second with an empty name), one in bucket 5.
    ConCO_PIB *a = pib(0, 101, "kovaip"), *b = pib(1, 201, ""), *c = pib(2, 105, "kovanp");
    table->Buckets[1] = a;
    a->Next = b;
    table->Buckets[5] = c;
    table->Count = 3;
    EXPECT_EQ(ConCO_DumpLMBlocks(static_cast<ConCO_LMBlock *>(control_->PIBTable.get())), 0u);
    // A count short of the chains (a change in flight): no bucket is begun once it is reached.
    table->Count = 2;
    EXPECT_EQ(ConCO_DumpLMBlocks(static_cast<ConCO_LMBlock *>(control_->PIBTable.get())), 0u);
    const auto recs = dir_.records();
    ASSERT_EQ(ids(recs), (std::vector<uint16_t>{0x8C0, 0x8C1, 0x8C2, 0x8C9, 0x8C7, 0x8C5, 0x8C9, 0x8C7, 0x8C6,
                                                0x8C6, 0x8C6, 0x8C9, 0x8C7, 0x8C6, 0x8C6}));
    EXPECT_EQ(recs[3].Data.size(), sizeof(ConCO_LMBlock));
    EXPECT_EQ(recs[4].Data.size(), sizeof(ConCO_PIBTable));
    const struct {
        size_t rec;
        const ConCO_PIB *pib;
        std::string name;
    } cases[] = {{8, a, "kovaip"}, {9, b, ""}, {10, c, "kovanp"}};
    for (const auto &k : cases) {
        const std::string &d = recs[k.rec].Data;
        ASSERT_EQ(d.size(), sizeof(ConCO_PIB) + 4 + k.name.size()) << k.name;
        EXPECT_EQ(d.compare(0, sizeof(ConCO_PIB), reinterpret_cast<const char *>(k.pib), sizeof(ConCO_PIB)),
                  0);
        uint32_t n = 0;
        std::memcpy(&n, d.data() + sizeof(ConCO_PIB), 4);
        EXPECT_EQ(n, k.name.size());
        EXPECT_EQ(d.substr(sizeof(ConCO_PIB) + 4), k.name);
    }
}

TEST_F(ConCODump, TaskScopeWritesTheTasksRegionControlPartAndTheProcessWords) {
    TCA *tca = TasTA_MyTCA();
    EXPECT_EQ(ConCO_Dump(1), 0u);
    EXPECT_EQ(tca->Task.DumpInProgress, 0u);
    const auto recs = dir_.records();
    ASSERT_EQ(ids(recs), (std::vector<uint16_t>{0x8C0, 0x8C3, 0x8C5}));
    EXPECT_EQ(recs[1].Data.size(), 16u);
    EXPECT_EQ(recs[1].Data, std::string(reinterpret_cast<const char *>(&tca->Perm.Control), 16));
}

TEST_F(ConCODump, AFailedWriteEndsTheDumpWithItsCodeAndAnUnknownScopeAbends) {
    EXPECT_TRUE(kovatest::abends([] { ConCO_Dump(2); }));
    EXPECT_EQ(ids(dir_.records()), (std::vector<uint16_t>{0x8C0}));
    const int fd = dir_.descriptor()->Fd;
    dir_.descriptor()->Fd = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(ConCO_Dump(0), INFDU_EWRITE);
    ::close(fd);
}

} // namespace conco_dump_test
