// The listener section in real region memory: the shares of a small listener, synchronous calls turned
// asynchronous once the share is used up, the peak, the counters of requests and failures, an interval's
// reset of the counters only; requests refused while the region does not take work; the section in a dump.
#include "com/rl/comrl.h"
#include "com/rl/comrl_section.h"
#include "com/rl/src/comrl_managers.h"

#include "inf/du/test/dumpfile.h"
#include "inf/st/infst.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ComRLSection, AdmissionSharesPeakAndIntervalStatistics) {
    kovatest::RegionPool pool;
    ASSERT_TRUE(pool.ok());
    ComRL_RegionSection_t *s = ComRL_Section();
    ComRL_InitSection(s, 5);
    EXPECT_EQ(s->AsyncLimit, 1);
    EXPECT_EQ(s->SyncLimit, 4);

    // Four calls take the synchronous share; the fifth by the default rule is asynchronous, a sixth that
    // must wait is admitted synchronously anyway.
    int32_t admitted[6];
    for (int i = 0; i < 5; ++i)
        admitted[i] = ComRL_Admit(s, -1);
    admitted[5] = ComRL_Admit(s, 1);
    EXPECT_EQ(admitted[3], 1);
    EXPECT_EQ(admitted[4], 0);
    EXPECT_EQ(admitted[5], 1);
    EXPECT_EQ(s->SyncCalls, 5);
    EXPECT_EQ(s->AsyncCalls, 1);
    EXPECT_EQ(s->PeakCalls, 6);
    for (int i = 0; i < 6; ++i)
        ComRL_Release(s, admitted[i], i == 0 ? 3 : 0);
    EXPECT_EQ(s->SyncCalls, 0);
    EXPECT_EQ(s->AsyncCalls, 0);

    InfST_Item items[COMRL_STAT_ITEMS];
    ASSERT_EQ(ComRL_ProduceStats(COMRL_TERM_CATEGORY, INFST_FORMAT_SUMMARY, nullptr,
                                 INFST_OUTPUTTYPE_INTERVAL, items),
              0u);
    const uint32_t ids[] = {0xB0008, 0xB0009, 0xB000A, 0xB000B, 0xB000C, 0xB000D, 0xB000E};
    // Full share reached by the 4th and the 6th call; peak at or above 5 twice (5 and 6).
    const uint32_t values[] = {2, 0, 0, 6, 2, 6, 1};
    for (uint32_t i = 0; i < COMRL_STAT_ITEMS; ++i) {
        EXPECT_EQ(items[i].Id, ids[i]);
        EXPECT_EQ(items[i].Label, 0x2CD06000u + 0x1000u * i);
        EXPECT_EQ(items[i].Value, values[i]) << i;
    }
    // The interval reset the counters; the gauges and the peak stay.
    ComRL_ProduceStats(COMRL_TERM_CATEGORY, INFST_FORMAT_SUMMARY, nullptr, INFST_OUTPUTTYPE_REQUESTED, items);
    const uint32_t after[] = {0, 0, 0, 6, 0, 0, 0};
    for (uint32_t i = 0; i < COMRL_STAT_ITEMS; ++i)
        EXPECT_EQ(items[i].Value, after[i]) << i;
    SupPR_MutexTerminate(&s->Mutex);
}

// Calls of several threads at once, as the listener's call threads admit them without a lock: the default
// rule never takes more than the synchronous share, the peak is the most calls in at once (its steps up to
// the full limit each counted), every request is counted once across interval resets, and all comes back
// to zero.
TEST(ComRLSection, ConcurrentAdmissionsKeepTheShareThePeakAndTheCounts) {
    kovatest::RegionPool pool;
    ASSERT_TRUE(pool.ok());
    ComRL_RegionSection_t *s = ComRL_Section();
    ComRL_InitSection(s, 5); // 4 synchronous, 1 asynchronous
    s->PeakCalls = 0;
    constexpr int kThreads = 8, kCalls = 3000;
    std::atomic<int> in{0}, most{0}, syncIn{0}, overShare{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                // One thread in four also makes calls that must be synchronous whatever the share.
                const bool forced = t % 4 == 0 && i % 2 == 0;
                const int32_t sync = ComRL_Admit(s, forced ? 1 : -1);
                const int now = ++in;
                for (int m = most.load(); m < now && !most.compare_exchange_weak(m, now);) {
                }
                const bool byRule = !forced && sync != 0;
                if (byRule && ++syncIn > s->SyncLimit) ++overShare;
                if (byRule) --syncIn;
                --in;
                ComRL_Release(s, sync, i % 3 == 0 ? 1 : 0);
            }
        });
    // Interval output meanwhile: each reset hands over what was counted, nothing is lost between.
    uint64_t requests = 0, nonzero = 0, peakFull = 0;
    InfST_Item items[COMRL_STAT_ITEMS];
    go = true;
    for (int i = 0; i < 200; ++i) {
        ComRL_ProduceStats(COMRL_TERM_CATEGORY, INFST_FORMAT_SUMMARY, nullptr, INFST_OUTPUTTYPE_INTERVAL,
                           items);
        requests += items[COMRL_STAT_REQUESTS].Value;
        nonzero += items[COMRL_STAT_NONZERO].Value;
        peakFull += items[COMRL_STAT_PEAK_FULL].Value;
    }
    for (std::thread &t : threads)
        t.join();
    ComRL_ProduceStats(COMRL_TERM_CATEGORY, INFST_FORMAT_SUMMARY, nullptr, INFST_OUTPUTTYPE_REQUESTED, items);
    requests += items[COMRL_STAT_REQUESTS].Value;
    nonzero += items[COMRL_STAT_NONZERO].Value;
    peakFull += items[COMRL_STAT_PEAK_FULL].Value;
    EXPECT_EQ(requests, uint64_t(kThreads) * kCalls);
    EXPECT_EQ(nonzero, uint64_t(kThreads) * ((kCalls + 2) / 3));
    EXPECT_EQ(overShare.load(), 0);
    EXPECT_EQ(s->SyncCalls, 0);
    EXPECT_EQ(s->AsyncCalls, 0);
    EXPECT_EQ(s->Calls, 0);
    // The peak never passes the calls really in at once, nor falls below what a thread saw.
    EXPECT_GE(s->PeakCalls, most.load());
    EXPECT_LE(s->PeakCalls, kThreads);
    EXPECT_EQ(peakFull, uint64_t(std::max(0, s->PeakCalls - 4)));
    SupPR_MutexTerminate(&s->Mutex);
}

// Outside running (1) and normal shutdown (4) a schedule or run is refused with 4 before anything else is
// looked at, and its call is released with a failure counted.
TEST(ComRLSection, RequestsDuringAnImmediateShutdownOrStartUpAreNotAccepted) {
    kovatest::RegionPool pool;
    ASSERT_TRUE(pool.ok());
    ComRL_RegionSection_t *s = ComRL_Section();
    ComRL_InitSection(s, 200);
    char tran[] = "HELO", user[] = "", device[] = "", next[5], abend[5], option = 0;
    ComRL_Buffer_t empty{};
    static ComRL_Buffer32K_t out;
    static ComRL_Buffer1K_t out2;
    for (uint32_t regionState : {0u, 3u, 5u}) {
        ConCO_RCAptr->Perm.RegionState = regionState;
        uint32_t task = 0;
        uint8_t notWaited = 1;
        EXPECT_EQ(ComRL_ScheduleTransaction(nullptr, tran, user, device, 1, 0, &empty, &empty, &task),
                  COMRL_NOT_ACCEPTED)
            << regionState;
        EXPECT_EQ(ComRL_RunTransaction(nullptr, tran, user, device, 0, &empty, &empty, &task, &notWaited,
                                       next, &option, abend, &out, &out2),
                  COMRL_NOT_ACCEPTED)
            << regionState;
        EXPECT_EQ(notWaited, 0) << "a run admitted as synchronous";
        EXPECT_EQ(task, 0u);
    }
    EXPECT_EQ(s->SyncCalls, 0);
    EXPECT_EQ(s->AsyncCalls, 0);
    EXPECT_EQ(s->Stats[COMRL_STAT_REQUESTS].Value, 6u);
    EXPECT_EQ(s->Stats[COMRL_STAT_NONZERO].Value, 6u);
    SupPR_MutexTerminate(&s->Mutex);
}

// A system dump holds the section as it is (a listener of 200 calls: 180 synchronous, 20 asynchronous); a
// task dump this process's RPC state.
TEST(ComRLSection, DumpsHoldTheSectionAndTheProcessState) {
    kovatest::RegionPool pool;
    ASSERT_TRUE(pool.ok());
    ComRL_InitSection(ComRL_Section(), 200);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(ComRL_Dump(0), 0u);
    EXPECT_EQ(ComRL_Dump(1), 0u);
    const auto records = dir.records();
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2992, 2994, 2993, 2985, 2987, 2986}));
    ASSERT_EQ(records.size(), 6u);
    ASSERT_EQ(records[1].Data.size(), 260u);
    int32_t limits[2];
    std::memcpy(limits, records[1].Data.data() + 68, sizeof limits);
    EXPECT_EQ(limits[0], 180);
    EXPECT_EQ(limits[1], 20);
    EXPECT_EQ(records[4].Data.size(), sizeof(ComRL_ProcessState_t));
    SupPR_MutexTerminate(&ComRL_Section()->Mutex);
}

} // namespace
