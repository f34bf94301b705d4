// Cancellation of pending starts in real region storage: an unprotected or internal start goes at once
// with its data, another unit of work's uncommitted protected start is not found, a protected one waits for
// the end of the unit of work (backout makes it due again), the clean-up deletion, and where a CANCEL runs.
#include "kon/ti/test/conti_queue_fixture.h"

#include "kon/co/conco.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <string>

namespace {

class Cancel : public ElementQueue {
  protected:
    void SetUp() override {
        ElementQueue::SetUp();
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
    }
    void TearDown() override {
        for (uint32_t type : {CONTI_TIDETYPE_START, CONTI_TIDETYPE_RETCAN}) {
            ConTI_TideList *list = ConTI_TaskTideList(type);
            while (list != nullptr && list->Head)
                ConTI_DeleteTIDE(list->Head, list);
        }
        uow().CurrentTidValid = 0;
        ElementQueue::TearDown();
    }
    static TasLU_TCATask &uow() { return TasTA_MyTCA()->Task.TCA_TasLU; }
    // The task's unit of work, whose lists are registered already (by a TIDE of another unit of work that
    // stays behind).
    ConTI_TideList *openUnitOfWork(uint32_t type) {
        uow().CurrentTid = Tid{1, 77};
        uow().CurrentTidValid = 1;
        ConTI_TideList *list = ConTI_TaskTideList(type);
        void *block = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(ConTI_TIDE), nullptr, KOVA_COMP_IC, &block), QMV_OK);
        auto *other = static_cast<ConTI_TIDE *>(block);
        other->ICE = nullptr;
        other->Tid = Tid{1, 99};
        other->Next = list->Head;
        list->Head = other;
        ++list->Count;
        return list;
    }
    // A START of reqId with its start-data queue.
    ConTI_ICE *startWithData(const char *reqId, uint32_t kind) {
        ConTI_ICE *ice = create(100, reqId, kind);
        uint16_t item = 0;
        EXPECT_EQ(DamTS_LocalWrite(reqId, ice, sizeof *ice, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DO, 0,
                                   KOVA_COMP_IC, &item),
                  QMV_OK);
        return ice;
    }
    static bool hasData(const char *reqId) {
        ConTI_ICE image;
        uint16_t length = 0, items = 0;
        return DamTS_LocalRead(reqId, 1, sizeof image, 0, &image, &length, &items) == QMV_OK;
    }
    uint32_t cancel(ConTI_ICE *ice) {
        SupPR_MutexLockFP(&a_->ICQMutex);
        const uint32_t rc = ConTI_StartCancel(ice);
        SupPR_MutexUnlockFP(&a_->ICQMutex);
        return rc;
    }
    bool queued(const ConTI_ICE *ice) const {
        for (ConTI_ICE *e : queue())
            if (e == ice) return true;
        return false;
    }
};

} // namespace

TEST_F(Cancel, AnUnprotectedOrInternalStartGoesAtOnceAndAnotherUnitsUncommittedOneIsNotFound) {
    ConTI_ICE *plain = startWithData("TICAN001", CONTI_STARTKIND_UNPROTECTED);
    ConTI_ExpirableICE(plain);
    EXPECT_EQ(cancel(plain), QMV_OK);
    EXPECT_EQ(ConTI_GetICE("TICAN001"), nullptr);
    EXPECT_EQ(a_->NextStartICE.get(), nullptr);
    EXPECT_FALSE(hasData("TICAN001"));

    ConTI_ICE *internal = nullptr;
    ASSERT_EQ(ConTI_CreateICE(nullptr, CONTI_STARTKIND_INTERNAL, 100, CONTI_ICETYPE_INTERNAL, &internal),
              QMV_OK);
    ConTI_ExpirableICE(internal);
    EXPECT_EQ(cancel(internal), QMV_OK);
    EXPECT_TRUE(queue().empty());

    // Another unit of work's protected start before its commit.
    ConTI_ICE *theirs = startWithData("TICAN002", CONTI_STARTKIND_PROTECTED);
    theirs->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
    EXPECT_EQ(cancel(theirs), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 13u);
    EXPECT_TRUE(queued(theirs));
    EXPECT_EQ(theirs->Status, CONTI_ICESTATUS_NOT_EXPIRABLE);
    EXPECT_TRUE(hasData("TICAN002")) << "nothing of it is touched";

    // A start whose data went: the cancel is refused, the clean-up deletion still takes it.
    ConTI_ICE *lost = create(100, "TICAN003");
    ConTI_ExpirableICE(lost);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cancel(lost), QMV_CONDITION);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(eib().EIBRESP, 17u);
    EXPECT_TRUE(queued(lost));
    SupPR_MutexLockFP(&a_->ICQMutex);
    EXPECT_EQ(ConTI_DeleteICEAndTSQ(lost), QMV_OK);
    SupPR_MutexUnlockFP(&a_->ICQMutex);
    EXPECT_FALSE(queued(lost));
}

TEST_F(Cancel, ACancelledProtectedStartGoesWithItsUnitOfWorkAndABackoutMakesItDueAgain) {
    ConTI_TideList *retcan = openUnitOfWork(CONTI_TIDETYPE_RETCAN);
    ConTI_ICE *committed = startWithData("TICAN010", CONTI_STARTKIND_PROTECTED);
    ConTI_ExpirableICE(committed);
    ASSERT_EQ(a_->NextStartICE.get(), committed);
    for (bool backout : {true, false}) {
        EXPECT_EQ(cancel(committed), QMV_OK) << backout;
        EXPECT_EQ(committed->Status, CONTI_ICESTATUS_DELETED);
        EXPECT_EQ(a_->NextStartICE.get(), nullptr) << "the process must not start it meanwhile";
        EXPECT_EQ(retcan->Count, 2u);
        EXPECT_FALSE(hasData("TICAN010"));
        Tid tid = uow().CurrentTid;
        if (backout) {
            ConTI_AbortRetCan(&tid, RegionWordChecked(retcan));
            EXPECT_EQ(committed->Status, CONTI_ICESTATUS_EXPIRABLE);
            EXPECT_EQ(a_->NextStartICE.get(), committed);
            // A recoverable queue's backout brings the data back; this one is written again.
            uint16_t item = 0;
            EXPECT_EQ(DamTS_LocalWrite("TICAN010", committed, sizeof *committed, DAMTS_STORAGE_MAIN,
                                       DAMTS_CREATE_DO, 0, KOVA_COMP_IC, &item),
                      QMV_OK);
        } else {
            ConTI_CommitRetCan(&tid, RegionWordChecked(retcan));
            EXPECT_FALSE(queued(committed));
        }
        EXPECT_EQ(retcan->Count, 1u) << "the other unit of work's TIDE stays";
    }

    // Its own protected start before the commit: gone at the commit.
    ConTI_TideList *starts = openUnitOfWork(CONTI_TIDETYPE_START);
    ConTI_ICE *own = startWithData("TICAN011", CONTI_STARTKIND_PROTECTED);
    own->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
    ASSERT_EQ(ConTI_CreateTIDE(CONTI_TIDETYPE_START, own, &uow().CurrentTid, nullptr), QMV_OK);
    EXPECT_EQ(cancel(own), QMV_OK);
    EXPECT_EQ(own->Status, CONTI_ICESTATUS_DELETED);
    Tid tid = uow().CurrentTid;
    ConTI_CommitStart(&tid, RegionWordChecked(starts));
    EXPECT_FALSE(queued(own));
}

TEST_F(Cancel, ABackoutThatDeletesARetrievedStartFlagsTheTaskAndTheNextBackoutThatDeletesNoneClearsIt) {
    ConTI_TideList *retcan = openUnitOfWork(CONTI_TIDETYPE_RETCAN);
    ConTI_ICE *retrieved = startWithData("TICAN020", CONTI_STARTKIND_PROTECTED);
    retrieved->Status = CONTI_ICESTATUS_RETRIEVED;
    ASSERT_EQ(ConTI_CreateTIDE(CONTI_TIDETYPE_RETCAN, retrieved, &uow().CurrentTid, nullptr), QMV_OK);
    Tid tid = uow().CurrentTid;
    ConTI_AbortRetCan(&tid, RegionWordChecked(retcan));
    EXPECT_FALSE(queued(retrieved));
    EXPECT_EQ(ConTI_ProtectedRetrieveBackedOut(), 1) << "its start data is left for the task's end";

    // The next unit of work backs out a cancel: the start is due again and nothing is left to delete.
    uow().CurrentTid = Tid{1, 78};
    ConTI_ICE *cancelled = startWithData("TICAN021", CONTI_STARTKIND_PROTECTED);
    cancelled->Status = CONTI_ICESTATUS_DELETED;
    ASSERT_EQ(ConTI_CreateTIDE(CONTI_TIDETYPE_RETCAN, cancelled, &uow().CurrentTid, nullptr), QMV_OK);
    tid = uow().CurrentTid;
    ConTI_AbortRetCan(&tid, RegionWordChecked(retcan));
    EXPECT_EQ(cancelled->Status, CONTI_ICESTATUS_EXPIRABLE);
    EXPECT_EQ(ConTI_ProtectedRetrieveBackedOut(), 0) << "the flag tells of the last backout only";
    EXPECT_EQ(retcan->Count, 1u);
    DamTS_LocalDelete("TICAN020", 0);
    DamTS_LocalDelete("TICAN021", 0);
}

TEST_F(Cancel, ACancelForThisRegionsSystemOrAnUndefinedOrLocalTransactionIsDoneHere) {
    PincaOptions o{};
    o.OpMask = 1u << KOVA_BIT_CANCEL_SYSID;
    std::memcpy(o.Values.SYSID.Str, ConCO_RCAptr->Perm.RegionRecord->LocalSysId, 4);
    EXPECT_EQ(ConTI_ShipCancel(&o), CONTI_WLOCAL_REQUEST);
    for (const char *tran : {"ZZZZ", "CICE"}) {
        o = PincaOptions{};
        o.OpMask = 1u << KOVA_BIT_CANCEL_TRANSID;
        std::strcpy(o.Values.TRANSID.Str, tran);
        EXPECT_EQ(ConTI_ShipCancel(&o), CONTI_WLOCAL_REQUEST) << tran;
        EXPECT_EQ(std::string(o.Values.TRANSID.Str), tran);
    }
}
