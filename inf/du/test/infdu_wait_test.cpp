// Tasks wait at their waiting points while system dumps run: over the hand-on from one dump to the one
// queued behind it, until the last has ended; a hand-on that no dump takes (the queued dumper's process
// ended) holds them only for its bound.
#include "inf/du/src/infdu_int.h"
#include "kon/ts/test/sched_region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace infdu_wait_test {

using schedtest::RegionHostTest;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

KOVATEST_CHILD(infdu_wait_host) {
    KOVATEST_CHILD_CHECK(schedtest::startRegion(schedtest::definition()));
    if (infdu::control() == nullptr || infdu::control()->Initialised != 1) InfDU_Initialise();
    InfDU_DumpControl *c = infdu::control();
    InfDU_DumpBody *b = infdu::body();
    KOVATEST_CHILD_CHECK(c != nullptr && b != nullptr);
    InfDU_DumpD *area = InfDU_TaskDumpD();
    auto set = [&](uint32_t active, InfDU_DumpD *dumping, uint16_t count) {
        SupPR_MutexLockFP(&c->Mutex);
        c->SystemDumpActive = active;
        b->DumpingArea = dumping;
        c->CollectingTasks = count;
        SupPR_MutexUnlockFP(&c->Mutex);
    };

    // The first dump has ended and handed on; the second takes over after 0.3 s and ends 0.5 s later.
    set(1, nullptr, 1);
    std::thread second([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        set(1, area, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        set(0, nullptr, 0);
    });
    Clock::time_point began = Clock::now();
    InfDU_TaskWait();
    const double waited = secondsSince(began);
    second.join();
    KOVATEST_CHILD_CHECK(waited >= 0.75);

    // Handed on to nobody: the wait ends after its bound and leaves the region without a running dump.
    set(1, nullptr, 1);
    began = Clock::now();
    InfDU_TaskWait();
    const double bounded = secondsSince(began);
    KOVATEST_CHILD_CHECK(bounded >= 1.9 && bounded < 10);
    KOVATEST_CHILD_CHECK(c->SystemDumpActive == 0 && c->CollectingTasks == 0);
    return 0;
}

TEST_F(RegionHostTest, ATaskWaitsOverTheHandOnToTheNextDumpAndNotForOneThatNeverComes) {
    EXPECT_EQ(kovatest::runChild("infdu_wait_host"), 0);
}

} // namespace infdu_wait_test
