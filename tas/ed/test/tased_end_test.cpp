// Sessions that outlive the intercept: a died process's share of its marker given back, the task-end
// function's paths, and a marker freed with the terminal entry it hangs on.
#include "tased_marker_fixture.h"

#include "tas/ed/tased_session.h"

#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tased_end_test {

class TasEDEnd : public edtest::Markers {
  protected:
    void SetUp() override {
        Markers::SetUp();
        if (HasFatalFailure()) return;
        insertConnection("CED1", false);
    }
    TasED_TCA *session(int32_t isTerminal, const char *key, bool withUse) {
        void *p = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(TasED_TCA), nullptr, 19, &p), QMV_OK);
        auto *s = static_cast<TasED_TCA *>(p);
        s->IsTerminal = isTerminal;
        std::memcpy(s->ResourceName, key, 4);
        // TerminateProcess only tests that the ended session held a use.
        if (withUse) s->ResourceUse = s;
        return s;
    }
};

TEST_F(TasEDEnd, ADiedProcessGivesBackItsSessionsShareOfTheMarkerAndNothingElse) {
    // Another process's task control area, as task control's clean-up hands it over.
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), nullptr, 14, &p), QMV_OK);
    TCA *ended = static_cast<TCA *>(p);
    auto hang = [&](TasED_TCA *s) {
        const uint32_t w = uint32_t(reinterpret_cast<uintptr_t>(s));
        std::memcpy(ended->Perm.InfEV_TCAPerm + 12, &w, 4);
    };
    const struct {
        int32_t isTerminal;
        const char *key;
        uint32_t useCount;
        bool withUse;
        bool left;
        uint32_t countAfter;
    } rows[] = {
        {0, "CED1", 3, true, true, 2},  {0, "CED1", 1, true, false, 0}, {1, "TED1", 1, true, false, 0},
        {1, "TED1", 2, true, false, 0}, {1, "TED1", 1, false, true, 1},
    };
    for (const auto &r : rows) {
        mark(r.isTerminal, r.key, r.useCount);
        TasED_TCA *s = session(r.isTerminal, r.key, r.withUse);
        hang(s);
        TasED_TerminateProcess(&ended->Task);
        TasED_IEntry *m = markerOf(r.isTerminal, r.key);
        EXPECT_EQ(m != nullptr, r.left) << r.key << " " << r.useCount;
        StoRE_RegionDeallocate(s, 0); // the ended process's records are not TerminateProcess's
        if (m != nullptr) {
            EXPECT_EQ(m->UseCount, r.countAfter) << r.key;
            void *entry = nullptr;
            ASSERT_EQ(RegDC_GetPtrRun(r.isTerminal ? REGDC_CLASS_TE : REGDC_CLASS_CO, r.key, &entry, 1),
                      QMV_OK);
            TasED_DiscardMarker(r.isTerminal, entry);
            RegDC_DeltaIEntry(r.isTerminal ? REGDC_CLASS_TE : REGDC_CLASS_CO, entry, nullptr,
                              REGDC_DELTAMODE_QUICK);
        }
    }
    // Without a session nothing is touched.
    mark(1, "TED1", 1);
    hang(nullptr);
    TasED_TerminateProcess(&ended->Task);
    ASSERT_NE(markerOf(1, "TED1"), nullptr);
    EXPECT_EQ(markerOf(1, "TED1")->UseCount, 1u);
    StoRE_RegionDeallocate(ended, 0);
}

TEST_F(TasEDEnd, TheTaskEndFunctionFreesTheRecordsAndAnOrdinaryEndReleasesASessionLeftOpen) {
    const auto &pool = ConCO_RCAptr->StoRE.RegionPool;
    // Shut down without a session, or with one that never took its definition's use: records freed.
    TasED_TaskExit(0);
    EXPECT_EQ(TasED_Session(), nullptr);
    const uint32_t blocks = pool.BlockCount;
    TasED_SetSession(session(1, "TED1", false));
    void *p = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasED_TCAPerm), nullptr, 19, &p), QMV_OK);
    TasED_SetPerm(static_cast<TasED_TCAPerm *>(p));
    TasED_TaskExit(0);
    EXPECT_EQ(TasED_Session(), nullptr);
    EXPECT_EQ(TasED_Perm(), nullptr);
    EXPECT_EQ(pool.BlockCount, blocks);

    // An ordinary end that finds a session still open (its task-end intercept found no marker) ends it:
    // the marker gets its count back and the records go.
    mark(1, "TED1", 1);
    TasED_TCA *s = session(1, "TED1", false);
    s->Flags = TASED_FLAG_ACTIVE;
    TasED_SetSession(s);
    TasED_TaskExit(1);
    EXPECT_EQ(TasED_Session(), nullptr);
    EXPECT_EQ(markerOf(1, "TED1"), nullptr) << "the session's end freed the unused marker";
}

TEST_F(TasEDEnd, AShutDownUnderASessionReleasesTheMarkerAndBothUsesThoughTheDisplayCannotBeAttached) {
    const auto &pool = ConCO_RCAptr->StoRE.RegionPool;
    const uint32_t blocks = pool.BlockCount;
    mark(1, "TED1", 1);
    TasED_TCA *s = session(1, "TED1", false);
    RegDC_UseControl_t *marked = nullptr, *display = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_TE, "TED1", &marked), QMV_OK);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_TE, "TED1", &display), QMV_OK);
    s->ResourceUse = marked;
    s->DisplayTerminal = display;
    std::memcpy(s->DisplayTermId, "TED1", 5);
    TasED_SetSession(s);
    // The terminal has no buffer to attach: no closing text, but everything else is given back.
    TasED_TaskExit(0);
    EXPECT_EQ(TasED_Session(), nullptr);
    EXPECT_EQ(markerOf(1, "TED1"), nullptr);
    EXPECT_EQ(pool.BlockCount, blocks) << "the session record, the marker and the uses went";
    EXPECT_EQ(RegTE_DeleteRun("TED1"), QMV_OK) << "no use of the terminal is left";
}

TEST_F(TasEDEnd, AMarkerGoesWithTheTerminalEntryItHangsOn) {
    const auto &pool = ConCO_RCAptr->StoRE.RegionPool;
    const uint32_t blocks = pool.BlockCount, used = pool.Used;
    insertTerminal("TED2", "NETED02");
    ASSERT_FALSE(HasFatalFailure());
    mark(1, "TED2", 0);
    ASSERT_NE(markerOf(1, "TED2"), nullptr);
    ASSERT_EQ(RegTE_DeleteRun("TED2"), QMV_OK);
    EXPECT_EQ(pool.BlockCount, blocks);
    EXPECT_EQ(pool.Used, used);
}

} // namespace tased_end_test
