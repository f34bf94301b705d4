// Thread cancellation state: state changes and their restore, a pending cancel acted on when cancellation
// comes back on, refusals, the per-thread crucial-lock record, and the delay.
#include "sup/tm/suptm.h"

#include "platform/dce/dce.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Reads the state by changing it: disabling hands back the state that held, and the second call
// puts that state back, so a check made with this leaves the thread as it was. The starting -1 is
// neither state and would show that nothing was stored.
int32_t cancelState() {
    int32_t state = -1;
    drav_SetCancel(0, &state);
    drav_SetCancel(state, nullptr);
    return state;
}

// Shared by the thread that starts a body and the toolkit thread that runs it; done is atomic
// because one writes it while the other polls.
struct Run {
    std::function<void()> body;
    std::atomic<bool> done{false};
};

void runBody(void *arg) {
    auto *run = static_cast<Run *>(arg);
    run->body();
    // Reached only when the body returns. A cancel that the body does not catch skips this store,
    // and onToolkitThread then reports false.
    run->done = true;
}

// Runs body on a toolkit thread of its own (so a cancel sent to it reaches nothing else); false when the
// thread could not start or did not finish.
bool onToolkitThread(std::function<void()> body) {
    Run run;
    run.body = std::move(body);
    drav_Thread thread = 0;
    if (drav_ThreadCreate(runBody, &run, -1, -1, &thread) != DRAV_OK) return false;
    // Waits in steps of at least 1 ms, up to 10,000 of them, so a stuck body fails the test after
    // ten seconds or a little more instead of hanging it.
    for (int i = 0; i < 10000 && !run.done.load(); ++i)
        std::this_thread::sleep_for(1ms);
    return run.done.load();
}

} // namespace

TEST(SupPRSetCancel, ASectionLeavesTheStateItFound) {
    for (int32_t before : {1, 0}) {
        for (int32_t action : {SUPTM_CANCEL_DISABLE, SUPTM_CANCEL_ENABLE}) {
            drav_SetCancel(before, nullptr);
            // Neither state is -7, so the check of saved proves that the call stored the previous
            // state.
            int32_t saved = -7;
            EXPECT_EQ(0u, SupPR_SetCancel(action, &saved));
            EXPECT_EQ(before, saved);
            EXPECT_EQ(action, cancelState());
            EXPECT_EQ(0u, SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &saved));
            EXPECT_EQ(before, cancelState()) << "before " << before << ", action " << action;
        }
    }
    // The last round starts from disabled and restores that, so cancellation is turned on again
    // for whatever runs next on this thread.
    drav_SetCancel(1, nullptr);
}

TEST(SupPRSetCancel, EnablingActsOnAPendingCancelAndRestoringDisabledDoesNot) {
    bool raisedAtRestore = false, raisedAtEnable = false, returnedFromEnable = false;
    int32_t saved = -7;
    ASSERT_TRUE(onToolkitThread([&] {
        drav_SetCancel(0, nullptr);
        // The thread cancels itself while cancellation is off, so the request stays pending and
        // the body goes on to the two TRY blocks.
        drav_ThreadCancel(drav_ThreadSelf()); // pending while disabled
        // A saved state of 0 sends the restore through its normal path but keeps cancellation off,
        // which leaves the cancel pending for the second block.
        int32_t disabled = 0;
        TRY {
            SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &disabled);
        }
        CATCH(pthread_cancel_e) {
            raisedAtRestore = true;
        }
        ENDTRY
        TRY {
            SupPR_SetCancel(SUPTM_CANCEL_ENABLE, &saved);
            returnedFromEnable = true;
        }
        // Catching the cancel here lets the body return normally, so done is set and the flags can
        // be checked on the starting thread.
        CATCH(pthread_cancel_e) {
            raisedAtEnable = true;
        }
        ENDTRY
    }));
    EXPECT_FALSE(raisedAtRestore);
    EXPECT_TRUE(raisedAtEnable);
    EXPECT_FALSE(returnedFromEnable);
    EXPECT_EQ(0, saved); // the previous state was stored before the cancel took effect
}

TEST(SupPRSetCancel, RefusedRequestsChangeNothing) {
    drav_SetCancel(0, nullptr);
    // The state is 0 but saved holds 1, so a refused call that still stored the previous state
    // would change saved to 0 and be noticed.
    int32_t saved = 1, unset = -1;
    EXPECT_EQ(DRAV_STATUS_CANCEL_REFUSED, SupPR_SetCancel(7, &saved));
    EXPECT_EQ(DRAV_STATUS_CANCEL_REFUSED, SupPR_SetCancel(-1, &saved));
    EXPECT_EQ(DRAV_STATUS_CANCEL_REFUSED, SupPR_SetCancel(SUPTM_CANCEL_RESTORE, nullptr));
    EXPECT_EQ(DRAV_STATUS_CANCEL_REFUSED, SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &unset)); // a record's -1
    EXPECT_EQ(DRAV_STATUS_CANCEL_REFUSED, SupTM_drav_SetCancel(5, &saved));
    EXPECT_EQ(1, saved);
    EXPECT_EQ(0, cancelState());
    // An accepted call without a place for the previous state; it also leaves the thread enabled.
    EXPECT_EQ(0u, SupTM_drav_SetCancel(1, nullptr));
    EXPECT_EQ(1, cancelState());
}

TEST(SupTMCancelData, OneRecordPerThreadUntilFreed) {
    bool ok = false;
    ASSERT_TRUE(onToolkitThread([&] {
        SupTM_CancelData *first = SupTM_GetThreadCancelData();
        ok = first != nullptr && first->NestingCount == 0 && first->SavedState == -1 &&
             SupTM_GetThreadCancelData() == first;
        if (!ok) return;
        // Values a new record does not have, so the later checks can tell a kept record from a
        // fresh one.
        first->NestingCount = 3;
        first->SavedState = 1;
        SupTM_CancelData *elsewhere = nullptr;
        // The first record is still in use while this thread makes and frees its own, so the two
        // addresses must differ and the count of 3 must survive the other thread's free.
        std::thread([&] {
            elsewhere = SupTM_GetThreadCancelData();
            SupTM_FreeThreadSlot();
        }).join();
        ok = elsewhere != first && SupTM_GetThreadCancelData()->NestingCount == 3;
        SupTM_FreeThreadSlot();
        // Only the contents are checked, back at 0 and -1 from 3 and 1; the new record may well
        // have the old one's address.
        SupTM_CancelData *again = SupTM_GetThreadCancelData();
        ok = ok && again != nullptr && again->NestingCount == 0 && again->SavedState == -1;
        SupTM_FreeThreadSlot();
    }));
    EXPECT_TRUE(ok);
    testing::internal::CaptureStderr();
    SupTM_FreeThreadSlot(); // none to free
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("SupTM_FreeThreadSlot : temp == NULL!"));
}

TEST(SupTMThreadSlot, SlotsHoldAThreadsValue) {
    EXPECT_EQ(0, SupTM_CreateThreadSlot());
    EXPECT_EQ(0, SupTM_CreateThreadSlot());
    pthread_key_t key;
    ASSERT_EQ(0, _pthread_key_create(&key, nullptr));
    int value = 0;
    EXPECT_EQ(nullptr, SupTM_GetThreadSlot(key));
    EXPECT_EQ(0, SupTM_SetThreadSlot(key, &value));
    EXPECT_EQ(&value, SupTM_GetThreadSlot(key));
    std::thread([&] { EXPECT_EQ(nullptr, SupTM_GetThreadSlot(key)); }).join();
    EXPECT_EQ(0, SupTM_SetThreadSlot(key, nullptr));
    pthread_key_delete(key);
    // Cleared first, so that EINVAL can only have come from the refused call below.
    errno = 0;
    EXPECT_EQ(-1, SupTM_SetThreadSlot(static_cast<pthread_key_t>(0x7FFFFFF0), &value));
    EXPECT_EQ(EINVAL, errno);
}

TEST(SupTMDelay, SleepsTheInterval) {
    struct Case {
        drav_Time interval;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {{0, 250000}, 250ms}, {{1, 1000000}, 1000ms}, // microseconds out of range count as 0
    };
    // Only a lower bound is checked, since a sleep may run longer on a busy machine; the steady
    // clock keeps changes of the system time out of the measurement.
    for (const Case &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        SupTM_Delay(&c.interval);
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast) << c.interval.tv_sec;
    }
    SupTM_Delay(nullptr); // nothing to sleep
}
