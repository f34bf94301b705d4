// DELAY's monitoring: a monitored task's delay count takes the delay it planned; a task without an active
// monitoring area takes nothing.
#include "kon/ti/test/conti_queue_fixture.h"

#include "inf/ev/infev.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <map>

namespace {

// Sums by count number. It is global because the exported function below has no access to the
// fixture, so the fixture clears it before and after each test.
std::map<uint32_t, uint32_t> counts;

} // namespace

// This program's monitoring records what interval control adds.
KOVA_EXPORT void InfEV_AddCount(TCA_Task *, uint32_t count, uint32_t delta) {
    // A new key starts at zero. Even an added 0 would leave an entry, so an empty map proves that
    // no call was made.
    counts[count] += delta;
}

namespace {

class DelayMonitor : public ElementQueue {
  protected:
    void SetUp() override {
        ElementQueue::SetUp();
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
        counts.clear();
    }
    void TearDown() override {
        // The task must let go of the area before its storage is released.
        TasTA_MyTCA()->Task.MonitorArea = nullptr;
        if (area_ != nullptr) StoRE_RegionDeallocate(area_, 1);
        counts.clear();
        ElementQueue::TearDown();
    }
    // DELAY INTERVAL(000001).
    static uint32_t delayOneSecond() {
        PincaOptions o{};
        o.OpMask = 1u << KOVA_BIT_DELAY_INTERVAL;
        // The last half-byte, C, is the plus sign, so the digits are 0000001: one second.
        const uint8_t packed[4] = {0x00, 0x00, 0x00, 0x1C};
        std::memcpy(o.Values.INTERVAL.B4, packed, 4);
        return ConTI_Delay(&o);
    }
    void *area_ = nullptr;
};

} // namespace

TEST_F(DelayMonitor, AMonitoredTaskCountsThePlannedDelayAndAnotherNothing) {
    EXPECT_EQ(delayOneSecond(), QMV_OK);
    EXPECT_TRUE(counts.empty()) << "no monitoring area";
    ASSERT_EQ(StoRE_RegionAllocate(64, nullptr, 25, &area_), QMV_OK);
    std::memset(area_, 0, 64);
    TasTA_MyTCA()->Task.MonitorArea = area_;
    EXPECT_EQ(delayOneSecond(), QMV_OK);
    EXPECT_TRUE(counts.empty()) << "a monitoring area that is not active";
    // The third word marks the area as active. The total of 1 after three delays shows that only
    // this last one was counted.
    static_cast<uint32_t *>(area_)[2] = 1;
    EXPECT_EQ(delayOneSecond(), QMV_OK);
    EXPECT_EQ(counts, (std::map<uint32_t, uint32_t>{{INFEV_COUNT_DELAY_SECONDS, 1}}));
}
