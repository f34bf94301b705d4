// The data-store clock around the backend's server calls: none for a task that is not monitored, one
// closed bracket per call for a monitored one.
#include "damfs_fixture.h"

#include "inf/ev/infev.h"
#include "sto/re/store.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Tick {
    bool start;
    TCA_Task *task;
    InfEV_Timer *timer;
};
std::vector<Tick> ticks;

} // namespace

// This program's clocks record what they are asked.
KOVA_EXPORT void InfEV_StartClock(TCA_Task *task, InfEV_Timer *timer) {
    ticks.push_back({true, task, timer});
}
KOVA_EXPORT void InfEV_StopClock(TCA_Task *task, InfEV_Timer *timer) {
    ticks.push_back({false, task, timer});
}

namespace {

const char *kFields = R"([["K",10,4],["D",10,4]])";
const char *kIndexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

struct DamFSClock : damfstest::RecordTest {
    void *area = nullptr;
    void TearDown() override {
        if (r != nullptr) r->tca()->Task.MonitorArea = nullptr;
        if (area != nullptr) StoRE_RegionDeallocate(area, 1);
        ticks.clear();
        RecordTest::TearDown();
    }
    // A write, a read by key and a delete by key, each with its own server calls.
    void work() {
        std::string rec = "0002bbbb";
        ASSERT_EQ(DamFS_WriteByKey(h, uint32_t(rec.size()), rec.data(), 0, 0), QMV_OK);
        char buf[8];
        uint32_t length = 0;
        ASSERT_EQ(DamFS_ReadByKey(h, 4, "0001", 0, JORV_NOLOCK, 8, buf, &length), QMV_OK);
        ASSERT_EQ(DamFS_DeleteByKey(h, 4, "0002"), QMV_OK);
    }
};

TEST_F(DamFSClock, AnUnmonitoredTaskTakesNoClockAndAMonitoredOneBracketsEachServerCall) {
    make("CK", 2, kFields, kIndexes, "PRIMARY", {"0001aaaa"});
    TCA_Task *task = &r->tca()->Task;
    ticks.clear();
    work();
    EXPECT_TRUE(ticks.empty()) << "no monitoring area";

    ASSERT_EQ(StoRE_RegionAllocate(1024, nullptr, 25, &area), 0u);
    std::memset(area, 0, 1024); // a whole monitoring area
    task->MonitorArea = area;
    work();
    EXPECT_TRUE(ticks.empty()) << "a monitoring area that is not active";

    static_cast<uint32_t *>(area)[2] = 1;
    work();
    ASSERT_GE(ticks.size(), 6u) << "three operations, each with a server call";
    ASSERT_EQ(ticks.size() % 2, 0u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].start, i % 2 == 0) << i;
        EXPECT_EQ(ticks[i].task, task) << i;
        EXPECT_EQ(ticks[i].timer, InfEV_FieldTimer(task, INFEV_F_DATA_STORE)) << i;
    }
}

} // namespace
