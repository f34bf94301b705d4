// Event posting and task event queues, in this process: its task control area is on the region's chain and
// this thread stands in for its event responder (its mailbox gets the wake-ups, the test receives). Reserved
// events are pending once, events come back in order, a post nobody queues takes nothing, the queue ends
// clean, and while this process writes a dump a locked queue is still served.
#include "sup/pr/suppr_event.h"

#include "tas/ta/test/tca_region.h"

#include <gtest/gtest.h>
#include <thread>

using namespace tcatest;
using namespace std::chrono_literals;

namespace {

constexpr int32_t SELF_ID = 1; // the test process's application-server id (mutextest)

class SupPREventQueue : public TaskRegionTest {
  protected:
    void SetUp() override {
        TaskRegionTest::SetUp();
        self_ = buildTCA(0, SELF_ID, 0, getpid());
        ASSERT_EQ(SupOS_ThreadMsgCreate(nullptr), 0u);
        self_->ERTThreadId = static_cast<uint32_t>(gettid());
        self_->TCAReady = 1;
        TasTA_TheTCA = self_;
    }
    // One pending wake-up of this thread's mailbox.
    void expectWakeup() {
        SupOS_ThreadMessage m = {};
        ASSERT_EQ(SupOS_ThreadMsgGet(&m, nullptr), 0u);
        EXPECT_EQ(m.Message, uint32_t(TASTA_WAKEUP_MESSAGE));
    }
    struct Received {
        uint32_t event = 0, data2 = 0, data1 = 0;
    };
    static Received receive() {
        Received r;
        SupPR_ReceiveEvent(&r.event, &r.data2, &r.data1);
        return r;
    }
    static bool free(const SupPR_EventElement &e) {
        return e.EventNumber == 0 && e.TaskId == 0 && e.Data1 == 0 && e.Data2 == 0 && !e.Next &&
               e.Static == 1;
    }
    TCA *self_ = nullptr;
};

} // namespace

TEST_F(SupPREventQueue, ReservedEventIsPendingOnceUntilReceived) {
    ASSERT_EQ(SupPR_PostEventByTCA(self_, 7, SUPPR_EVENT_FORCE_PURGE, 0xAB), 0u);
    expectWakeup();
    EXPECT_EQ(SupPR_PostEventByTCA(self_, 7, SUPPR_EVENT_FORCE_PURGE, 0xCD), SUPPR_EVENT_PENDING);
    const SupPR_EventElement &slot = self_->Perm.EventElements[SUPPR_EVENT_FORCE_PURGE];
    EXPECT_EQ(self_->Perm.EventQueue.First.get(), &slot);
    EXPECT_EQ(self_->Perm.EventQueue.Last.get(), &slot);
    EXPECT_EQ(slot.TaskId, SELF_ID);

    const Received r = receive();
    EXPECT_EQ(r.event, uint32_t(SUPPR_EVENT_FORCE_PURGE));
    EXPECT_EQ(r.data2, 0xABu);
    EXPECT_EQ(r.data1, 7u);
    EXPECT_TRUE(free(slot));
    EXPECT_FALSE(self_->Perm.EventQueue.First);
    EXPECT_EQ(SupPR_PostEvent(SELF_ID, 7, SUPPR_EVENT_FORCE_PURGE, 0xCD), 0u);
    expectWakeup();
    EXPECT_EQ(receive().data2, 0xCDu);
}

TEST_F(SupPREventQueue, EventsComeBackInTheOrderPostedAndThenNothing) {
    const uint32_t events[] = {4, 1, 3};
    for (uint32_t e : events)
        ASSERT_EQ(SupPR_PostEventByTCA(self_, e * 10, e, e * 100), 0u);
    for (uint32_t e : events) {
        const Received r = receive();
        EXPECT_EQ(r.event, e);
        EXPECT_EQ(r.data2, e * 100);
        EXPECT_EQ(r.data1, e * 10);
    }
    uint32_t event = 99, data2 = 98, data1 = 97;
    SupPR_ReceiveEvent(&event, &data2, &data1);
    EXPECT_EQ(event, 0u);
    EXPECT_EQ(data2, 98u); // nothing pending: the data outputs stay as they were
    EXPECT_EQ(data1, 97u);
    for (const SupPR_EventElement &e : self_->Perm.EventElements)
        EXPECT_TRUE(free(e));
}

TEST_F(SupPREventQueue, PostsThatCannotBeQueuedTakeNothing) {
    EXPECT_EQ(SupPR_PostEvent(99, 0, SUPPR_EVENT_SOFT_PURGE, 0), SUPPR_EVENT_NO_TASK);
    EXPECT_EQ(SupPR_PostEventByTCA(nullptr, 0, SUPPR_EVENT_SOFT_PURGE, 0), SUPPR_EVENT_EINVAL);
    EXPECT_EQ(SupPR_PostEventByTCA(self_, 0, SUPPR_EVENT_NONE, 0), SUPPR_EVENT_EINVAL);
    EXPECT_EQ(SupPR_PostEventByTCA(self_, 0, SUPPR_EVENT_COUNT, 0), SUPPR_EVENT_EINVAL);
    EXPECT_FALSE(self_->Perm.EventQueue.First);

    // An area that takes no events refuses the post; its reserved slot is free again at once, so the area
    // gets the event once it takes events.
    self_->TCAReady = 0;
    EXPECT_EQ(SupPR_PostEventByTCA(self_, 0, SUPPR_EVENT_SOFT_PURGE, 1), SUPPR_EVENT_NO_TASK);
    EXPECT_FALSE(self_->Perm.EventQueue.First);
    EXPECT_TRUE(free(self_->Perm.EventElements[SUPPR_EVENT_SOFT_PURGE]));
    self_->TCAReady = 1;
    EXPECT_EQ(SupPR_PostEventByTCA(self_, 0, SUPPR_EVENT_SOFT_PURGE, 2), 0u);
    EXPECT_EQ(receive().data2, 2u);
}

TEST_F(SupPREventQueue, TerminateClearsTheQueueWithoutFreeingRecordElements) {
    ASSERT_EQ(SupPR_PostEventByTCA(self_, 0, SUPPR_EVENT_DUMP, 5), 0u);
    // An element inside another record, queued as a poster of a later event would.
    SupPR_EventElement *inRecord = staticElement(0);
    inRecord->EventNumber = 9;
    inRecord->TaskId = SELF_ID;
    SupPR_AddToEventQueue(self_, inRecord);

    SupPR_TerminateEventQueue(self_);
    EXPECT_FALSE(self_->Perm.EventQueue.First);
    EXPECT_FALSE(self_->Perm.EventQueue.Last);
    EXPECT_TRUE(free(self_->Perm.EventElements[SUPPR_EVENT_DUMP]));
    EXPECT_TRUE(free(*inRecord));
    EXPECT_EQ(receive().event, 0u);
}

TEST_F(SupPREventQueue, WhileDumpingALockedQueueIsServedWithoutItsMutex) {
    // Another thread holds the queue's mutex for the whole test, as a process stopped by the dump would.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        SupPR_MutexLockFP(&self_->TCAMutex);
        held = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        SupPR_MutexUnlockFP(&self_->TCAMutex);
    });
    while (!held)
        std::this_thread::sleep_for(1ms);
    self_->Task.DumpLock = 1;
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t posted = SupPR_PostEventByTCA(self_, 0, SUPPR_EVENT_DUMP, 3);
    const Received r = receive();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = ::testing::internal::GetCapturedStderr();
    self_->Task.DumpLock = 0;
    release = true;
    holder.join();

    EXPECT_EQ(posted, 0u);
    EXPECT_EQ(r.event, uint32_t(SUPPR_EVENT_DUMP));
    EXPECT_EQ(r.data2, 3u);
    EXPECT_NE(log.find("Dump without lock ("), std::string::npos) << log;
    // Three lockings (take the slot, queue it, receive it), each giving up after six tries 0.25 s apart.
    EXPECT_GE(took, 3 * 1250ms - 100ms);
}
