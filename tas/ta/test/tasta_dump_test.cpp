// Task control's dump routine over a real dump file: the records of this process's area between their
// markers, the EIB and TWA when the task has them, the task-control section of the region control area,
// and the results without an area, with a damaged one and after a failed write.
#include "inf/du/test/dumpfile.h"
#include "kon/co/conco.h"
#include "reg/tr/regtr.h"
#include "tas/ta/tasta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace tasta_dump_test {

using dumptest::Record;

using dumptest::ids;

// An area of this process below 4 GiB (so its region words hold the EIB, TWA and definition), with a dump
// of the task open.
class TasTADump : public ::testing::Test {
  protected:
    void SetUp() override {
        area_ = static_cast<uint8_t *>(
            mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        ASSERT_NE(area_, MAP_FAILED);
        tca_ = reinterpret_cast<TCA *>(area_);
        std::memcpy(tca_->TCASignature, "QMV14TCA", 8);
        saved_ = TasTA_TheTCA;
        TasTA_TheTCA = tca_;
        ASSERT_EQ(dir_.open(1), 0u);
    }
    void TearDown() override {
        TasTA_TheTCA = saved_;
        munmap(area_, kSize);
    }
    static constexpr size_t kSize = 65536;
    dumptest::DumpDir dir_;
    uint8_t *area_ = nullptr;
    TCA *tca_ = nullptr;
    TCA *saved_ = nullptr;
};

TEST_F(TasTADump, KindOneWritesTheAreaItsPartsTheEIBAndTheTWA) {
    uint8_t *eib = area_ + 16384;
    std::memset(eib, 'e', 100);
    uint8_t *twa = area_ + 20480;
    std::memset(twa, 't', 24);
    auto *def = reinterpret_cast<RegTR_IEntry *>(area_ + 24576);
    def->TWASize = 24;
    tca_->Task.TCA_EIB = eib;
    tca_->Task.TWA = twa;
    tca_->Task.TranDef = def;
    EXPECT_EQ(TasTA_Dump(1), 0u);
    EXPECT_EQ(tca_->Task.DumpInProgress, 0u);
    const auto recs = dir_.records();
    ASSERT_EQ(ids(recs), (std::vector<uint16_t>{0x926, 0x921, 0x922, 0x923, 0x924, 0x925, 0x928}));
    EXPECT_EQ(recs[1].Data.size(), sizeof(TCA));
    EXPECT_EQ(recs[1].Data.substr(0, 8), "QMV14TCA");
    EXPECT_EQ(recs[1].Address, uint32_t(reinterpret_cast<uintptr_t>(tca_)));
    EXPECT_EQ(recs[2].Data, recs[1].Data.substr(0, recs[2].Data.size()));
    EXPECT_GT(recs[2].Data.size(), 288u) << "the header and the start of the per-process part";
    EXPECT_EQ(recs[3].Data.size(), sizeof(TCA_Task));
    EXPECT_EQ(recs[3].Address, uint32_t(reinterpret_cast<uintptr_t>(&tca_->Task)));
    EXPECT_EQ(recs[4].Data, std::string(100, 'e'));
    EXPECT_EQ(recs[5].Data, std::string(24, 't'));
}

TEST_F(TasTADump, KindsAndAreasThatWriteLess) {
    // Without EIB and TWA: the area's three records only.
    EXPECT_EQ(TasTA_Dump(1), 0u);
    // A damaged signature: the area is written, the EIB and TWA are not, and the result says so.
    std::memcpy(tca_->TCASignature, "QMV14XXX", 8);
    tca_->Task.TCA_EIB = area_ + 16384;
    EXPECT_EQ(TasTA_Dump(1), 0x1A200003u);
    // Another kind: the two markers.
    EXPECT_EQ(TasTA_Dump(3), 0u);
    // No area in this process.
    TasTA_TheTCA = nullptr;
    EXPECT_EQ(TasTA_Dump(1), 0x1A200003u);
    EXPECT_EQ(ids(dir_.records()), (std::vector<uint16_t>{0x926, 0x921, 0x922, 0x923, 0x928, 0x926, 0x921,
                                                          0x922, 0x923, 0x928, 0x927, 0x929, 0x926, 0x928}));
}

TEST_F(TasTADump, KindZeroWritesTheTaskControlSection) {
    auto rca = std::make_unique<RCA>();
    std::memset(static_cast<void *>(rca.get()), 0, sizeof(RCA));
    std::memset(rca->TaskStats, 's', sizeof rca->TaskStats);
    RCA *savedRCA = ConCO_RCAptr;
    ConCO_RCAptr = rca.get();
    const uint32_t rc = TasTA_Dump(0);
    ConCO_RCAptr = savedRCA;
    EXPECT_EQ(rc, 0u);
    const auto recs = dir_.records();
    ASSERT_EQ(ids(recs), (std::vector<uint16_t>{0x927, 0x92A, 0x929}));
    EXPECT_EQ(recs[1].Data.size(), size_t(offsetof(RCA, TaskStats) - offsetof(RCA, TaskMutex)));
    EXPECT_EQ(recs[1].Data.find('s'), std::string::npos) << "the statistics items are not part of it";
}

TEST_F(TasTADump, AFailedWriteEndsTheDumpWithItsCode) {
    const int fd = dir_.descriptor()->Fd;
    dir_.descriptor()->Fd = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(TasTA_Dump(1), INFDU_EWRITE);
    ::close(fd);
}

} // namespace tasta_dump_test
