// Which marker the intercept consults: a back end's connection, the task's terminal when a client's
// connection carries none, and a connection whose marker was switched off while a session used it. A marker
// whose display terminal is not defined is removed by the intercept, which shows which marker it took.
#include "tased_marker_fixture.h"

#include "tas/ed/tased_session.h"

#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tased_intercept_test {

class TasEDIntercept : public edtest::Markers {
  protected:
    void SetUp() override {
        Markers::SetUp();
        if (HasFatalFailure()) return;
        insertConnection("CED1", true);
        insertConnection("CED2", false);
        ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_TE, "TED1", &terminal_), QMV_OK);
    }
    void TearDown() override {
        if (TCA *tca = TasTA_TheTCA) {
            tca->Task.PrinFacility = nullptr;
            std::memset(static_cast<void *>(&tca->Task.TCA_ComSUBET), 0, 32);
            for (auto [t, key] : {std::pair{1, "TED1"}, std::pair{0, "CED1"}, std::pair{0, "CED2"}})
                discard(t, key);
            if (terminal_ != nullptr) RegDC_EndUseRun(terminal_);
        }
        Markers::TearDown();
    }
    // An active marker with useCount sessions whose display terminal ZZZZ is not defined.
    static void mark(int32_t isTerminal, const char *key, uint32_t useCount,
                     uint8_t flags = TASED_FLAG_ACTIVE) {
        Markers::mark(isTerminal, key, useCount, flags, "ZZZZ");
    }
    void discard(int32_t isTerminal, const char *key) {
        void *entry = nullptr;
        if (RegDC_GetPtrRun(cls(isTerminal), key, &entry, 1) != QMV_OK) return;
        TasED_DiscardMarker(isTerminal, entry);
        RegDC_DeltaIEntry(cls(isTerminal), entry, nullptr, REGDC_DELTAMODE_QUICK);
    }
    // The running task: on terminal TED1 (withTerminal) and a back end over connection sysId (or none).
    void task(bool withTerminal, const char *sysId) {
        TCA *tca = TasTA_TheTCA;
        tca->Task.PrinFacility = withTerminal ? terminal_ : nullptr;
        std::memset(tca->Task.FacilityId, 0, sizeof tca->Task.FacilityId);
        if (withTerminal) std::memcpy(tca->Task.FacilityId, "TED1", 4);
        std::memset(static_cast<void *>(&tca->Task.TCA_ComSUBET), 0, 32);
        if (sysId != nullptr) {
            tca->Task.TCA_ComSUBET.BackEnd = 1;
            std::strcpy(tca->Task.TCA_ComSUBET.SysId, sysId);
        }
    }
    RegDC_UseControl_t *terminal_ = nullptr;
};

TEST_F(TasEDIntercept,
       ABackEndIsDiagnosedThroughItsConnectionAndAClientsUnmarkedConnectionThroughItsTerminal) {
    const struct {
        bool withTerminal;
        const char *sysId;    // the back end's connection, or none
        const char *connMark; // the connection marked, or none
        bool removedTerminal; // the intercept took (and removed) the terminal's marker
        bool removedConnection;
    } rows[] = {
        {true, nullptr, nullptr, true, false},  // a terminal's task
        {true, "CED1", "CED1", false, true},    // a back end over a marked connection
        {true, "CED2", "CED2", false, true},    // also when it is no client's
        {true, "CED1", nullptr, true, false},   // a client's unmarked connection gives way to the terminal
        {true, "CED2", nullptr, false, false},  // another unmarked connection does not
        {false, "CED1", nullptr, false, false}, // and without a terminal nothing is diagnosed
        {false, nullptr, nullptr, false, false},
    };
    for (const auto &r : rows) {
        mark(1, "TED1", 0);
        if (r.connMark != nullptr) mark(0, r.connMark, 0);
        task(r.withTerminal, r.sysId);
        EXPECT_EQ(TasED_Interact(0, 0, 0, nullptr), TASED_LEFT_ALONE);
        const char *row = r.sysId != nullptr ? r.sysId : "terminal";
        EXPECT_EQ(markerOf(1, "TED1") == nullptr, r.removedTerminal) << row;
        if (r.connMark != nullptr) {
            EXPECT_EQ(markerOf(0, r.connMark) == nullptr, r.removedConnection) << row;
        }
        EXPECT_EQ(TasED_Session(), nullptr) << row;
        discard(1, "TED1");
        if (r.connMark != nullptr) discard(0, r.connMark);
    }
}

TEST_F(TasEDIntercept, AConnectionsMarkerSwitchedOffUnderASessionTakesTheSessionsShareAndEndsTheSession) {
    const auto &pool = ConCO_RCAptr->StoRE.RegionPool;
    task(false, "CED2");
    for (uint32_t useCount : {3u, 1u}) {
        mark(0, "CED2", useCount, 0);
        // The session holds a use of the connection's definition, as set-up leaves it.
        const uint32_t blocks = pool.BlockCount;
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasED_TCA), nullptr, 19, &p), QMV_OK);
        auto *s = static_cast<TasED_TCA *>(p);
        std::memcpy(s->ResourceName, "CED2", 4);
        RegDC_UseControl_t *use = nullptr;
        ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_CO, "CED2", &use), QMV_OK);
        s->ResourceUse = use;
        TasED_SetSession(s);
        EXPECT_EQ(TasED_Interact(0, 0, 0, nullptr), TASED_LEFT_ALONE);
        EXPECT_EQ(TasED_Session(), nullptr) << useCount;
        EXPECT_EQ(pool.BlockCount, blocks - (useCount == 1 ? 1 : 0)) << "the session record went";
        TasED_IEntry *m = markerOf(0, "CED2");
        if (useCount == 1) {
            EXPECT_EQ(m, nullptr) << "the last session's share took the marker with it";
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->UseCount, useCount - 1);
            discard(0, "CED2");
        }
    }
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_CO, "CED2"), QMV_OK) << "no use of the connection is left";
}

} // namespace tased_intercept_test
