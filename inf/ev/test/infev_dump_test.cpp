// Monitoring in a dump: the system part is the region's control area whole, the task part the task's area
// header and system fields between their start and end records; a task without an area writes the two
// records alone.
#include "base/procwords.h"
#include "inf/du/test/dumpfile.h"
#include "inf/ev/src/infev_int.h"
#include "kon/co/conco_rca.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace infev_dump_test {

// Builds a monitoring control area, a TCA and a task's monitoring area by hand in pool storage,
// and checks the records InfEV_Dump writes from them. SetUp hooks them into the region's section
// and TasTA_TheTCA, which outlive the test, so TearDown puts the former values back. The test
// dumps the system part, the task part, then the task part with the area unhooked.
class MonitorDump : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pool_.ok());
        control_ = reinterpret_cast<InfEV_MonitorRCA *>(pool_.at(1u << 17));
        // With a non-zero fill, bytes that the dump left out or zeroed would show up in the later
        // comparison.
        std::memset(static_cast<void *>(control_), 0x5A, sizeof *control_);
        std::memcpy(control_->Tag, "QMV50RCA", 8);
        section_ = reinterpret_cast<InfEV_RCASection *>(ConCO_RCAptr->InfEV_RCA);
        // The copy must be taken before Control is redirected, or TearDown would restore the
        // test's own pointer.
        kept_ = *section_;
        section_->Control = control_;
        tca_ = reinterpret_cast<TCA *>(pool_.at(1u << 18));
        std::memset(static_cast<void *>(tca_), 0, sizeof *tca_);
        area_ = reinterpret_cast<InfEV_TaskArea *>(pool_.at(1u << 16));
        std::memset(area_, 0, sizeof *area_);
        area_->State = 1;
        area_->UserWord = 7;
        InfEV_TypeTimers(area_);
        tca_->Task.MonitorArea = area_;
        oldTCA_ = TasTA_TheTCA;
        TasTA_TheTCA = tca_;
    }
    void TearDown() override {
        TasTA_TheTCA = oldTCA_;
        // TearDown also runs when SetUp stopped at its first assertion; section_ is then still
        // null.
        if (section_ != nullptr) *section_ = kept_;
    }

    kovatest::RegionPool pool_;
    InfEV_MonitorRCA *control_ = nullptr;
    InfEV_RCASection *section_ = nullptr;
    InfEV_RCASection kept_{};
    TCA *tca_ = nullptr;
    TCA *oldTCA_ = nullptr;
    InfEV_TaskArea *area_ = nullptr;
};

TEST_F(MonitorDump, TheSystemPartIsTheControlAreaAndTheTaskPartItsAreasHeaderAndFields) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(InfEV_Dump(0), 0u);
    ASSERT_EQ(InfEV_Dump(1), 0u);
    tca_->Task.MonitorArea = nullptr;
    ASSERT_EQ(InfEV_Dump(1), 0u);
    const auto recs = dir.records();
    // Argument 0 gives 3200, 3204, 3201; argument 1 gives 3202, 3205, 3206, 3203, then 3202, 3203
    // without an area. The records with data are therefore at indexes 1, 4 and 5.
    ASSERT_EQ(dumptest::ids(recs),
              (std::vector<uint16_t>{3200, 3204, 3201, 3202, 3205, 3206, 3203, 3202, 3203}));
    ASSERT_EQ(recs[1].Data.size(), 860u);
    EXPECT_EQ(std::memcmp(recs[1].Data.data(), control_, 860), 0);
    ASSERT_EQ(recs[4].Data.size(), 28u);
    EXPECT_EQ(std::memcmp(recs[4].Data.data(), area_, 28), 0);
    ASSERT_EQ(recs[5].Data.size(), 956u);
    EXPECT_EQ(std::memcmp(recs[5].Data.data(), area_->Fields, 956), 0);
    EXPECT_EQ(recs[5].Address, uint32_t(reinterpret_cast<uintptr_t>(area_->Fields)));
}

} // namespace infev_dump_test
