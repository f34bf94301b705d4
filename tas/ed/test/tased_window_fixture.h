// A diagnostic session in region storage with its window set, on the test terminal region.
#pragma once

#include "tas/ed/tased_session.h"

#include "sto/re/store.h"
#include "ter/bm/terbm_window.h"
#include "ter/bm/test/terbm_region.h"

#include <gtest/gtest.h>

namespace edtest {

class TasEDWindows : public terbmtest::TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        if (HasFatalFailure()) return;
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(TasED_TCA), nullptr, 19, &p), QMV_OK);
        s_ = static_cast<TasED_TCA *>(p);
        TasED_SetSession(s_);
        ASSERT_NE(TasED_GetRCA(), nullptr);
        s_->GTILink = TasED_GetGTI_Link();
        TerBM_MapSet *set = nullptr;
        ASSERT_EQ(TerBM_CreateSet("", 2, 0, TasED_Allocate, TasED_Free, &set), QMV_OK);
        s_->WindowSet = set;
    }
    void TearDown() override {
        if (s_ != nullptr) {
            if (s_->WindowSet.get() != nullptr) {
                EXPECT_EQ(TerBM_DeleteSet(static_cast<TerBM_MapSet *>(s_->WindowSet.get()), TasED_Free),
                          QMV_OK);
            }
            TasED_SetSession(nullptr);
            StoRE_RegionDeallocate(s_, 0);
        }
        TerminalTest::TearDown();
    }
    TasED_TCA *s_ = nullptr;
};

} // namespace edtest
