// Interval control after a restart, its self-check and its dump, and the task notifications and terminal
// events on the element queue, in a region started from the template: elements rebuilt from their start-data
// queues, unreadable queues left to one CUBS, an element out of order moved back, the dump's records.
#include "kon/ti/test/conti_queue_fixture.h"

#include "dam/ts/damts.h"
#include "inf/du/test/dumpfile.h"
#include "kon/ti/src/conti_lock.h"
#include "pin/ca/pinca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes item 1 of start-data queue reqId as a START writes it: the element's image, its links stale.
void writeImage(const char *reqId, int32_t expiry, uint32_t kind = CONTI_STARTKIND_UNPROTECTED) {
    ConTI_ICE image;
    // Bytes not set below stay 0xAB, the links among them, so a link that the rebuild took over
    // from the image would be non-null and show up in the checks.
    std::memset(static_cast<void *>(&image), 0xAB, sizeof image);
    std::memcpy(image.Signature, "QMV07ICE", 8);
    std::memcpy(image.ReqId, reqId, 8);
    image.ReqId[8] = '\0';
    std::memcpy(image.Transid, "TIT1", 5);
    image.Terminal[0] = '\0';
    image.Type = CONTI_ICETYPE_START;
    // A START writes the image while its element is still being set up, so this is the status a
    // restart finds. The rebuilt element has to get another one, EXPIRABLE, or it could not become
    // the next start.
    image.Status = CONTI_ICESTATUS_INITIALISING;
    image.StartKind = kind;
    image.DataFlags = 0;
    image.Unhashed = 0;
    image.ExpiryTime = expiry;
    uint16_t item = 0;
    char queue[9] = {};
    std::memcpy(queue, reqId, 8);
    ASSERT_EQ(DamTS_LocalWrite(queue, &image, sizeof image, DAMTS_STORAGE_REC_MAIN, DAMTS_CREATE_DO, 0,
                               KOVA_COMP_IC, &item),
              QMV_OK);
}

} // namespace

TEST_F(ElementQueue, ARestartRebuildsEachStartDataQueuesElementAndUnreadableOnesWaitForOneCubs) {
    writeImage("TIRS0001", 100);
    testing::internal::CaptureStderr();
    ConTI_RestoreICE("TIRS0001");
    ConTI_ICE *rebuilt = ConTI_GetICE("TIRS0001");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->Status, CONTI_ICESTATUS_EXPIRABLE);
    EXPECT_EQ(a_->NextStartICE.get(), rebuilt);
    EXPECT_FALSE(rebuilt->DelayWait) << "no link of the run that wrote the image";
    EXPECT_FALSE(rebuilt->WaitBlock);
    EXPECT_FALSE(rebuilt->HashNext);
    // A second call for a queue whose element exists leaves it alone.
    ConTI_RestoreICE("TIRS0001");
    EXPECT_EQ(queue(), std::vector<ConTI_ICE *>{rebuilt});

    // Neither name has a queue, so both become elements with status RETRY that hold their reqids
    // until the queues can be read. The first call schedules the CUBS start and the second finds
    // it scheduled.
    ConTI_RestoreICE("TIMISS01");
    ConTI_RestoreICE("TIMISS02");
    const auto count = [&](auto pick) {
        size_t n = 0;
        for (ConTI_ICE *e : queue())
            n += pick(e) ? 1 : 0;
        return n;
    };
    const auto retry = [](ConTI_ICE *e) { return e->Status == CONTI_ICESTATUS_RETRY; };
    const auto cubs = [](ConTI_ICE *e) {
        return e->Type == CONTI_ICETYPE_INTERNAL && std::string(e->Transid) == "CUBS";
    };
    EXPECT_EQ(count(retry), 2u);
    EXPECT_EQ(count(cubs), 1u) << "one run for every unreadable queue";
    EXPECT_EQ(a_->CUBSScheduled, 1u);

    // CUBS: the first queue can be read now, the second still not.
    writeImage("TIMISS01", 200);
    // CUBS is called directly here, not as the task of the queued CUBS element, so that element
    // stays. TIMISS02 still cannot be read, which makes the run schedule another, and the count
    // rises to two.
    EXPECT_EQ(ConTI_CUBS(0, nullptr), 0);
    ASSERT_NE(ConTI_GetICE("TIMISS01"), nullptr);
    EXPECT_EQ(ConTI_GetICE("TIMISS01")->Status, CONTI_ICESTATUS_EXPIRABLE);
    ASSERT_NE(ConTI_GetICE("TIMISS02"), nullptr);
    EXPECT_EQ(ConTI_GetICE("TIMISS02")->Status, CONTI_ICESTATUS_RETRY);
    EXPECT_EQ(count(retry), 1u);
    EXPECT_EQ(count(cubs), 2u) << "the next run is scheduled";
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("QMV007033E"), std::string::npos) << said;
    // The queues written by this test are separate from the elements and are deleted by name.
    // TIMISS02 has none to delete.
    for (const char *q : {"TIRS0001", "TIMISS01"})
        EXPECT_EQ(DamTS_LocalDelete(q, 0), QMV_OK) << q;
}

TEST_F(ElementQueue, TheSelfCheckMovesAnElementOutOfOrderBackWarnsOnceAndCallsABadTagAnError) {
    ConTI_ICE *a = create(10), *b = create(20), *c = create(30);
    ConTI_ExpirableICE(c);
    // Changing the expiry in place leaves b where it stood, so the chain now reads 10, 40, 30. c
    // was made the next start above and must still be that, at 30, once b has moved behind it.
    b->ExpiryTime = 40;
    EXPECT_EQ(ConTI_IntrospectICQ(1), 0u) << "only level 0 checks";
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{a, b, c}));
    testing::internal::CaptureStderr();
    // One call both warns and repairs: the chain reads 10, 30, 40 afterwards, and the same call
    // made again returns 0.
    EXPECT_EQ(ConTI_Introspect(0), 0x5400001u);
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{a, c, b}));
    EXPECT_EQ(a_->NextStartICE.get(), c);
    EXPECT_EQ(a_->NextStartTime, 30);
    EXPECT_EQ(ConTI_Introspect(0), 0u) << "repaired";
    std::memcpy(a->Signature, "QMV07XXX", 8);
    EXPECT_EQ(ConTI_Introspect(0), 0x5200001u);
    // The tag is put back so that later walks of the queue meet a whole element.
    std::memcpy(a->Signature, "QMV07ICE", 8);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("QMV007042E"), std::string::npos) << said;
    EXPECT_NE(said.find("QMV007037E"), std::string::npos) << said;
}

TEST_F(ElementQueue, ADumpWritesTheAreaAndEachElementOrTheTasksBlockAndItsEnqLocks) {
    ConTI_ICE *a = create(10), *b = create(20);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    // This call accounts for the first four records: an empty 0x87E, the area as 0x87F, and a
    // 0x879 for each of the two elements in queue order.
    EXPECT_EQ(ConTI_Dump(0), 0u);
    // An internal lock is no ENQ: a task's dump leaves it out.
    ASSERT_EQ(ConTI_LockOnce("TIDUMP", 6, CONTI_LOCKOPT_WAIT, 0), QMV_OK);
    // The task's dump adds the last two records, 0x87E and 0x87A. The lock is held while it runs,
    // so its absence from the records shows that it was left out, not that there was none.
    EXPECT_EQ(ConTI_Dump(1), 0u);
    ASSERT_EQ(ConTI_Unlock("TIDUMP", 6), QMV_OK);
    const auto records = dir.records();
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{0x87E, 0x87F, 0x879, 0x879, 0x87E, 0x87A}));
    // Records are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].Data.size(), 0u);
    EXPECT_EQ(records[1].Data.size(), 1920u);
    EXPECT_EQ(records[2].Address, RegionWordChecked(a));
    EXPECT_EQ(records[3].Address, RegionWordChecked(b));
    EXPECT_EQ(records[3].Data.substr(32, 8), std::string(b->ReqId, 8));
    EXPECT_EQ(records[5].Data.size(), 76u);
}

TEST_F(ElementQueue, TerminalEventsReleaseWaitingStartsAndTakeThoseOfAnUninstalledTerminal) {
    ConTI_ICE *waiting = create(10), *expirable = create(20), *next = create(30), *behind = create(40);
    for (ConTI_ICE *e : {waiting, expirable, next, behind})
        std::memcpy(e->Terminal, "TRM1", 5);
    ConTI_ExpirableICE(next);
    ConTI_ExpirableICE(behind);
    waiting->Status = CONTI_ICESTATUS_PENDING;
    expirable->Status = CONTI_ICESTATUS_EXPIRED;
    expirable->StartKind = CONTI_STARTKIND_PROTECTED;
    EXPECT_EQ(ConTI_ATIsQueued("TRM1"), 1);
    EXPECT_EQ(ConTI_ATIsQueued("TRM2"), 0);
    // next and behind are expirable but unprotected, and expirable is protected but has expired,
    // so no element meets both conditions until the terminal is ready.
    EXPECT_EQ(ConTI_ATIsProtected("TRM1"), 0) << "the protected one is not expirable yet";
    // The event turns both the pending and the expired element back to EXPIRABLE. The next start
    // then moves forward from next at 30 to waiting at 10.
    ConTI_TerminalReady("TRM1");
    EXPECT_EQ(waiting->Status, CONTI_ICESTATUS_EXPIRABLE);
    EXPECT_EQ(expirable->Status, CONTI_ICESTATUS_EXPIRABLE);
    EXPECT_EQ(a_->NextStartICE.get(), waiting);
    EXPECT_EQ(ConTI_ATIsProtected("TRM1"), 1);
    // The uninstall takes what stands in front of the next start only.
    expirable->StartKind = CONTI_STARTKIND_UNPROTECTED;
    // The pointer and the time belong together and are set as a pair. Moving them back to next
    // leaves waiting and expirable in front of it, so the uninstall takes those two, while behind
    // stays although it has the same terminal.
    a_->NextStartICE = next;
    a_->NextStartTime = next->ExpiryTime;
    for (const char *q : {waiting->ReqId, expirable->ReqId}) {
        uint16_t item = 0;
        ASSERT_EQ(
            DamTS_LocalWrite(q, "x", 1, DAMTS_STORAGE_REC_MAIN, DAMTS_CREATE_DO, 0, KOVA_COMP_IC, &item),
            QMV_OK);
    }
    ConTI_TerminalUninstalled("TRM1");
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{next, behind}));
    // The names are written out because the elements that held them are gone. waiting and
    // expirable were created first and so drew 0000 and 0001.
    for (const char *q : {"KJ!U0000", "KJ!U0001"})
        EXPECT_EQ(DamTS_LocalDelete(q, 0), DAMTS_QUEUE_NOT_FOUND) << "their data went with them";
}

TEST_F(ElementQueue, ATaskStartedWithoutDataReleasesItsQueueAtOnceAndATriggeredOneTellsItsQueue) {
    ConTI_ICE *ice = create(10, "TINODATA");
    uint16_t item = 0;
    // The one item is the element's image, with no data item after it, so the start type is 2 and
    // the task has nothing to retrieve. The queue and the hash entry go at the start, while the
    // element stays in the chain, marked by Unhashed, until the task ends.
    ASSERT_EQ(DamTS_LocalWrite("TINODATA", ice, sizeof *ice, DAMTS_STORAGE_REC_MAIN, DAMTS_CREATE_DO, 0,
                               KOVA_COMP_IC, &item),
              QMV_OK);
    ice->Status = CONTI_ICESTATUS_EXPIRED;
    TCA *tca = TasTA_MyTCA();
    std::memcpy(tca->Task.ReqId, "TINODATA", 8);
    ASSERT_EQ(ConTI_NotifyAsyncStart(), 0u);
    EXPECT_EQ(ConTI_GetStartType(), 2);
    EXPECT_EQ(ice->Unhashed, 1u);
    EXPECT_EQ(ConTI_GetICE("TINODATA"), nullptr) << "out of the reqid hash";
    EXPECT_EQ(DamTS_LocalDelete("TINODATA", 0), DAMTS_QUEUE_NOT_FOUND) << "its queue went at the start";
    ConTI_NotifyAsyncEnding(tca, 1);
    EXPECT_TRUE(queue().empty());

    // A trigger's task.
    ASSERT_EQ(ConTI_RequestRun("CHAT", nullptr, "TQ01", 0, 0, 0, CONTI_STARTKIND_INTERNAL, "TITRIG01"),
              QMV_OK);
    // The queue name TQ01 given to the request makes this a triggered start: its task gets start
    // type 3, and ConTI_GetQueueName returns that name until the task ends.
    ConTI_ICE *trigger = ConTI_GetICE("TITRIG01");
    ASSERT_NE(trigger, nullptr);
    trigger->Status = CONTI_ICESTATUS_EXPIRED;
    std::memcpy(tca->Task.ReqId, "TITRIG01", 8);
    ASSERT_EQ(ConTI_NotifyAsyncStart(), 0u);
    EXPECT_EQ(ConTI_GetStartType(), 3);
    char name[9] = {};
    EXPECT_EQ(ConTI_GetQueueName(tca, name), 0u);
    EXPECT_EQ(std::string(name), "TQ01");
    // The task can report its own queue only; another name is answered with 0x3C00007.
    EXPECT_EQ(ConTI_NotifyQueueZero("TQ02"), 0x3C00007u);
    EXPECT_EQ(ConTI_NotifyQueueZero("TQ01"), 0u);
    ConTI_NotifyAsyncEnding(tca, 1);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(ConTI_GetQueueName(tca, name), CONTI_RC_NOT_TRIGGERED);
    std::memset(tca->Task.ReqId, 0, 8);
}

TEST_F(ElementQueue, TheInternalCancelDropsAPendingRunAndLeavesARunningOne) {
    EXPECT_EQ(ConTI_CancelRun("CLAM"), 0x3A0000Fu) << "none";
    ASSERT_EQ(ConTI_RequestRun("CLAM", nullptr, nullptr, 0, 5, 0, CONTI_STARTKIND_INTERNAL, nullptr), QMV_OK);
    ASSERT_EQ(queue().size(), 1u);
    // The status is set by hand, first to a run in progress and then to a pending one. The same
    // cancel answers 0x3A00012 for the first and drops the second.
    queue()[0]->Status = CONTI_ICESTATUS_STARTED;
    EXPECT_EQ(ConTI_CancelRun("CLAM"), 0x3A00012u);
    EXPECT_EQ(queue().size(), 1u) << "a running start is left";
    queue()[0]->Status = CONTI_ICESTATUS_EXPIRABLE;
    EXPECT_EQ(ConTI_CancelRun("CLAM"), 0u);
    EXPECT_TRUE(queue().empty());
}

TEST(ConTIShipRequest, AStartOfAnotherSystemGoesWithTheIntervalLeftAndItsRemoteName) {
    PincaOptions o{};
    // HOURS and SECONDS are in the mask but their values stay zero. The interval shipped is
    // reckoned from the two times passed, 4725 - 1000 = 3725 seconds, which is 1:02:05 and packs
    // as 0 01 02 05 C.
    o.OpMask = 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_AFTER | 1u << KOVA_BIT_START_HOURS |
               1u << KOVA_BIT_START_SECONDS;
    std::memcpy(o.Values.TRANSID.Str, "TIT1", 5);
    // OTHR is no connection of this region: function shipping answers SYSIDERR.
    EXPECT_EQ(ConTI_ShipRequest(&o, 1000 + 3725, 1000, "OTHR", "RMT1"), QMV_CONDITION);
    // The options are rewritten in place, and stay so although the call ends in a condition:
    // INTERVAL replaces AFTER, HOURS and SECONDS, and the remote name replaces TIT1, which is kept
    // in SavedTranId.
    EXPECT_EQ(o.OpMask, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_INTERVAL);
    const uint8_t packed[4] = {0x00, 0x10, 0x20, 0x5C}; // 01:02:05
    EXPECT_EQ(std::memcmp(o.Values.INTERVAL.B4, packed, 4), 0);
    EXPECT_EQ(std::string(o.SavedTranId), "TIT1");
    EXPECT_EQ(std::string(o.Values.TRANSID.Str), "RMT1");
}

TEST_F(ElementQueue, TheEndOfADeadProcessTakesItsDelayAndTheElementsItWasSettingUp) {
    constexpr int32_t kDead = 4242;
    ConTI_ICE *settingUp = create(10), *delay = nullptr, *other = create(20);
    ASSERT_EQ(ConTI_CreateICE(nullptr, CONTI_STARTKIND_INTERNAL, 30, CONTI_ICETYPE_DELAY, &delay), QMV_OK);
    settingUp->Status = CONTI_ICESTATUS_INITIALISING;
    other->Status = CONTI_ICESTATUS_INITIALISING;
    // Two elements now belong to the dead process; other keeps the process that created it, this
    // one, and so must not be touched.
    settingUp->OwnerProcess = delay->OwnerProcess = kDead;
    delay->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
    void *area = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), nullptr, KOVA_COMP_IC, &area), QMV_OK);
    // In a zeroed block the process id is the one thing that ties the dead task to its elements.
    std::memset(area, 0, sizeof(TCA));
    auto *dead = static_cast<TCA *>(area);
    dead->ProcessId = kDead;
    ConTI_DeleteDelay(&dead->Task);
    // The delay goes at once, while the element being set up stays in the chain, marked for the
    // scan.
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{settingUp, other}));
    EXPECT_EQ(settingUp->Status, CONTI_ICESTATUS_MARKED_FOR_DELETE) << "CICE takes it with its data";
    EXPECT_EQ(other->Status, CONTI_ICESTATUS_INITIALISING) << "a live creator's";
    StoRE_RegionDeallocate(area, 1);
}
