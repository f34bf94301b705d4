// The task's claim on its region code between real threads of one process: one holder at a time, a holder
// claims deeper and gives back level by level, a non-holder's release changes nothing, and a waiting claim
// comes back only once the holder has let go.
#include "tas/ta/tasta_inregion.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tasta_inregion_test {

// An area of its own: only the claim's word is read or written.
struct Area {
    alignas(8) unsigned char room[sizeof(TCA)] = {};
    TCA *operator->() { return reinterpret_cast<TCA *>(room); }
    operator TCA *() { return reinterpret_cast<TCA *>(room); }
};

int32_t tryFromAnotherThread(TCA *tca, bool giveBack = true) {
    int32_t got = -1;
    std::thread([&] {
        got = TasTA_TryClaimRegionCode(tca);
        if (got == 1 && giveBack) TasTA_ReleaseRegionCode(tca);
    }).join();
    return got;
}

TEST(TasTAInRegion, OneThreadHoldsTheClaimAtATimeAndGivesItBackLevelByLevel) {
    Area area;
    ASSERT_EQ(TasTA_TryClaimRegionCode(area), 1);
    ASSERT_EQ(TasTA_TryClaimRegionCode(area), 1) << "the holder claims again, one level deeper";
    EXPECT_TRUE(TasTA_RegionCodeIsMine(area));
    EXPECT_EQ(tryFromAnotherThread(area), 0);
    TasTA_ReleaseRegionCode(area);
    EXPECT_EQ(tryFromAnotherThread(area), 0) << "one level is still held";
    TasTA_ReleaseRegionCode(area);
    EXPECT_EQ(area->InRegionOwner, 0u);

    // Another thread's claim: this thread's release and end leave it; a seize takes it over.
    ASSERT_EQ(tryFromAnotherThread(area, false), 1);
    EXPECT_EQ(TasTA_TryClaimRegionCode(area), 0);
    TasTA_ReleaseRegionCode(area);
    TasTA_EndRegionCode(area);
    EXPECT_NE(area->InRegionOwner, 0u);
    EXPECT_FALSE(TasTA_RegionCodeIsMine(area));
    TasTA_SeizeRegionCode(area);
    EXPECT_TRUE(TasTA_RegionCodeIsMine(area));
    ASSERT_EQ(TasTA_TryClaimRegionCode(area), 1);
    TasTA_EndRegionCode(area); // whole, however deep
    EXPECT_EQ(area->InRegionOwner, 0u);
    EXPECT_EQ(tryFromAnotherThread(area), 1);
}

// A task thread goes in and out of region code while a responder tries to claim the task: the responder
// never finds the task inside region code once its claim is taken, and a waiting claim is served after it.
TEST(TasTAInRegion, AResponderThatHoldsTheClaimNeverFindsTheTaskInsideRegionCode) {
    Area area;
    std::atomic<bool> inside{false}, stop{false};
    std::atomic<long> taken{0}, entries{0}, crossed{0};
    // Until both have held it often enough, within a bound.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto enough = [&] {
        return (entries >= 100000 && taken >= 1000) || std::chrono::steady_clock::now() > until;
    };
    std::thread task([&] {
        while (!enough()) {
            if (TasTA_TryClaimRegionCode(area) == 0) continue; // the responder holds it: not entered
            inside.store(true, std::memory_order_relaxed);
            ++entries;
            inside.store(false, std::memory_order_relaxed);
            TasTA_ReleaseRegionCode(area);
        }
        stop = true;
    });
    std::thread responder([&] {
        while (!stop) {
            if (TasTA_TryClaimRegionCode(area) == 0) continue;
            ++taken;
            if (inside.load(std::memory_order_relaxed)) ++crossed;
            TasTA_ReleaseRegionCode(area);
            std::this_thread::yield();
        }
    });
    task.join();
    responder.join();
    EXPECT_EQ(crossed.load(), 0) << "the responder held the claim while the task was inside";
    EXPECT_GE(entries.load(), 100000);
    EXPECT_GE(taken.load(), 1000);
    EXPECT_EQ(area->InRegionOwner, 0u);

    // A claim that waits: back only after the holder let go.
    std::atomic<bool> released{false};
    ASSERT_EQ(TasTA_TryClaimRegionCode(area), 1);
    std::thread waiter([&] {
        TasTA_ClaimRegionCode(area);
        EXPECT_TRUE(released.load()) << "the waiting claim came back while the holder held it";
        TasTA_ReleaseRegionCode(area);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    TasTA_ReleaseRegionCode(area);
    waiter.join();
    EXPECT_EQ(area->InRegionOwner, 0u);
}

} // namespace tasta_inregion_test
