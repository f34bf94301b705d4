// Starts for other systems in real region storage: descriptors added and deleted (shipped starts with them,
// started ones never, ones taken out only marked), the purge by age, and the remote scheduler's take-out
// with its found and last flags, its responses and the stop behind a queued CRSR.
#include "kon/ti/test/conti_queue_fixture.h"

#include "kon/co/conco.h"
#include "reg/re/regre.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sets the scene for the remote scheduler: aid() leaves a descriptor ready to ship and take()
// plays one scheduler call. The context and the two flags live across calls, because a NEXT call
// settles the element that the call before it took out.
class ShippedStarts : public ElementQueue {
  protected:
    // A descriptor for sysId as the interval-control process leaves it: due and waiting to be shipped.
    ConTI_ICE *aid(const char *sysId, const char *termId, const char *tranId,
                   uint32_t kind = CONTI_AIDTYPE_SCHEDULE) {
        EXPECT_EQ(ConTI_AddAID(sysId, kind, termId, tranId, nullptr, nullptr), QMV_OK);
        ConTI_ICE *made = nullptr;
        // ConTI_AddAID hands back no pointer, so the new element is found by its status. This
        // works only while no other element in the queue is EXPIRABLE, which is why the status is
        // changed below before the next one is added.
        for (ConTI_ICE *e : queue())
            if (e->Status == CONTI_ICESTATUS_EXPIRABLE) made = e;
        EXPECT_NE(made, nullptr);
        if (made != nullptr) {
            // Moves the region's next-start pointer off this element before it is marked expired,
            // so that the pointer does not stay on a start that is no longer waiting for its time.
            ConTI_AdvanceNextStart(made);
            made->Status = CONTI_ICESTATUS_EXPIRED;
        }
        return made;
    }
    // Compares addresses only and never reads through the argument, so it can be asked about an
    // element that has already been deleted.
    bool queued(const ConTI_ICE *ice) const {
        for (ConTI_ICE *e : queue())
            if (e == ice) return true;
        return false;
    }
    ConTI_ShipContext context_{};
    // 7 is neither of the flag values the tests expect, so a call that fails to set a flag shows
    // up.
    uint32_t last_ = 7, found_ = 7;
    uint32_t take(const char *sysId, uint32_t request, uint32_t response = CONTI_SHIPRESP_DONE) {
        return ConTI_GetShippableICEs(sysId, request, response, &context_, &last_, &found_);
    }
};

} // namespace

TEST_F(ShippedStarts, ADescriptorIsADueInternalElementForItsSystem) {
    ASSERT_EQ(ConTI_AddAID("REM1", CONTI_AIDTYPE_XCANCEL, "T001", "TRN1", "ORG1", "APPLID01"), QMV_OK);
    ASSERT_EQ(queue().size(), 1u);
    const ConTI_ICE *e = queue()[0];
    EXPECT_EQ(e->Type, CONTI_ICETYPE_CRSR);
    EXPECT_EQ(e->StartKind, CONTI_STARTKIND_INTERNAL);
    // Only the prefix of the generated request id is compared.
    EXPECT_EQ(std::string(e->ReqId).substr(0, 4), "KJ!N");
    EXPECT_EQ(e->Status, CONTI_ICESTATUS_EXPIRABLE);
    EXPECT_EQ(a_->NextStartICE.get(), e);
    EXPECT_EQ(std::string(e->DestSys), "REM1");
    EXPECT_EQ(std::string(e->Terminal), "T001");
    EXPECT_EQ(std::string(e->TOSApplid), "APPLID01");
    EXPECT_EQ(e->AIDType, CONTI_AIDTYPE_XCANCEL);
    ASSERT_EQ(ConTI_AddAID("REM1", CONTI_AIDTYPE_FOOTPRINT, "T001", nullptr, nullptr, nullptr), QMV_OK);
    EXPECT_EQ(queue()[1]->Type, CONTI_ICETYPE_START) << "a footprint is a start element";
}

TEST_F(ShippedStarts, DeletingAllOfATerminalTakesShippedStartsButNeverStartedOnesAndOnlyMarksOnesTakenOut) {
    ConTI_ICE *a = aid("REM1", "T001", "TRN1"), *b = aid("REM1", "T001", "TRN2", CONTI_AIDTYPE_CANCEL),
              *out = aid("REM1", "T001", "TRN3"), *started = aid("REM1", "T001", "TRN4"),
              *otherTerm = aid("REM1", "T002", "TRN1"), *otherSys = aid("REM2", "T001", "TRN1");
    // This start does not come from ConTI_AddAID; its system and terminal are filled in by hand to
    // make it a shipped start. Five bytes take the terminating null along with the four
    // characters.
    ConTI_ICE *shipped = create(50);
    std::memcpy(shipped->DestSys, "REM1", 5);
    std::memcpy(shipped->Terminal, "T001", 5);
    shipped->Status = CONTI_ICESTATUS_EXPIRED;
    out->Status = CONTI_ICESTATUS_EXTRACTED;
    started->Status = CONTI_ICESTATUS_STARTED;
    // One kind and transaction first.
    ConTI_DeleteAID("REM1", CONTI_AIDTYPE_CANCEL, "T001", "TRN2");
    // Only b has both the kind CANCEL and the transaction TRN2, so a, of another kind and
    // transaction, must stay.
    EXPECT_FALSE(queued(b));
    EXPECT_TRUE(queued(a));
    // A null transaction matches each of the terminal's transactions here, and the kind ALL covers
    // a plain shipped start as well as the descriptors.
    ConTI_DeleteAID("REM1", CONTI_AIDTYPE_ALL, "T001", nullptr);
    EXPECT_FALSE(queued(a));
    EXPECT_FALSE(queued(shipped));
    // The scheduler may still hold a pointer to an element it has taken out, so the deletion
    // leaves it in place with a mark, and the next response settles it.
    EXPECT_EQ(out->Status, CONTI_ICESTATUS_EXTRACTED_KILLED);
    EXPECT_EQ(started->Status, CONTI_ICESTATUS_STARTED);
    EXPECT_TRUE(queued(otherTerm));
    EXPECT_TRUE(queued(otherSys));
}

TEST_F(ShippedStarts, ThePurgeRemovesWhatIsOlderThanItsAgeAndAnAgeOfNoneKeepsIt) {
    const char *local = ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
    ConTI_ICE *pending = aid("REM1", "T001", "TRN1"), *young = aid("REM1", "T001", "TRN2"),
              *here = aid(local, "T001", "TRN3");
    pending->Status = CONTI_ICESTATUS_PENDING;
    const int32_t now = int32_t(ConTI_Now());
    // The purge reads the clock at this second or later, so this element is at least 3600 seconds
    // old by then and meets an age of one hour at its boundary.
    pending->ExpiryTime = now - 3600;
    here->ExpiryTime = now - 7200;
    young->ExpiryTime = now + 60; // not an hour old before the purge ends
    // The second argument is the age in hours for internal elements, which descriptors are; the 1
    // in the first place must not reach them.
    ConTI_PurgeExpiredAIDs(1, 0);
    EXPECT_TRUE(queued(pending)) << "internal elements are kept with an age of 0";
    ConTI_PurgeExpiredAIDs(0, 1);
    EXPECT_FALSE(queued(pending)) << "exactly an hour old";
    EXPECT_TRUE(queued(young));
    // At two hours it is older than the limit, so its age alone would not have kept it.
    EXPECT_TRUE(queued(here)) << "one for this region is not shipped";
}

TEST_F(ShippedStarts, TakingOutSaysWhetherOneWasFoundAndWhetherMoreFollow) {
    // With nothing queued the call still succeeds: the answer is in the flags, none found and none
    // to follow.
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_FIRST), QMV_OK);
    EXPECT_EQ(found_, 0u);
    EXPECT_EQ(last_, 1u);
    ConTI_ICE *first = aid("REM1", "T001", "TRN1");
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_FIRST), QMV_OK);
    EXPECT_EQ(found_, 1u);
    EXPECT_EQ(last_, 1u);
    EXPECT_EQ(context_.ICE, first);
    EXPECT_EQ(first->Status, CONTI_ICESTATUS_EXTRACTED);
    EXPECT_EQ(std::string(context_.TransId), "TRN1");
    EXPECT_EQ(context_.IsAID, 1u);
    // Given back with response 0 it is pending and not taken again.
    last_ = 1;
    // last_ is passed back in. When it is 1, the call is expected to settle the element in the
    // context without taking out another.
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_NEXT, CONTI_SHIPRESP_RESTORE), QMV_OK);
    EXPECT_EQ(first->Status, CONTI_ICESTATUS_PENDING);

    ConTI_ICE *second = aid("REM1", "T001", "TRN2"), *third = aid("REM1", "T001", "TRN3");
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_FIRST), QMV_OK);
    // The first element is now PENDING, so the search passes over it although it was queued
    // earlier.
    EXPECT_EQ(context_.ICE, second);
    EXPECT_EQ(found_, 1u);
    EXPECT_EQ(last_, 0u) << "the third follows";
    // Shipped: the second goes and the third is taken out; requeued, the third is due for the next run.
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_NEXT, CONTI_SHIPRESP_DONE), QMV_OK);
    EXPECT_FALSE(queued(second));
    EXPECT_EQ(context_.ICE, third);
    EXPECT_EQ(last_, 1u);
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_NEXT, CONTI_SHIPRESP_REQUEUE), QMV_OK);
    // REQUEUE leads back to EXPIRED, which a later FIRST can take, while RESTORE above led to
    // PENDING, which it cannot.
    EXPECT_EQ(third->Status, CONTI_ICESTATUS_EXPIRED);
    uint32_t found = 0;
    EXPECT_EQ(ConTI_GetShippableICEs("REM1", CONTI_SHIPREQ_ANY, 0, nullptr, nullptr, &found), QMV_OK);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(third->Status, CONTI_ICESTATUS_EXPIRED) << "asking takes nothing out";
}

TEST_F(ShippedStarts, AnElementThatEndedOrWasKilledWhileOutGoesAndOneBehindAQueuedCrsrStays) {
    ConTI_ICE *ended = aid("REM1", "T001", "TRN1");
    ASSERT_EQ(take("REM1", CONTI_SHIPREQ_FIRST), QMV_OK);
    // Stands for an element that ended while the scheduler held it. RESTORE would otherwise have
    // made it PENDING, as in the test before.
    ended->Status = CONTI_ICESTATUS_EXTRACTED_ENDED;
    last_ = 1;
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_NEXT, CONTI_SHIPRESP_RESTORE), QMV_OK);
    EXPECT_FALSE(queued(ended));
    ConTI_ICE *killed = aid("REM1", "T001", "TRN1");
    ASSERT_EQ(take("REM1", CONTI_SHIPREQ_FIRST), QMV_OK);
    ConTI_DeleteAID("REM1", CONTI_AIDTYPE_ALL, "T001", nullptr);
    EXPECT_EQ(killed->Status, CONTI_ICESTATUS_EXTRACTED_KILLED);
    last_ = 1;
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_NEXT, CONTI_SHIPRESP_REQUEUE), QMV_OK);
    EXPECT_FALSE(queued(killed)) << "settled as shipped whatever the response";

    // The CRSR descriptor is queued first and stops the search for this system, so TRN2 is not
    // taken although it is due.
    aid("REM1", "T001", "CRSR");
    ConTI_ICE *behind = aid("REM1", "T001", "TRN2");
    EXPECT_EQ(take("REM1", CONTI_SHIPREQ_FIRST), QMV_OK);
    EXPECT_EQ(found_, 0u);
    EXPECT_EQ(behind->Status, CONTI_ICESTATUS_EXPIRED);
    // Dropping everything for the system.
    EXPECT_EQ(ConTI_GetShippableICEs("REM1", CONTI_SHIPREQ_PURGE, 0, nullptr, nullptr, nullptr), QMV_OK);
    EXPECT_TRUE(queue().empty());
}
