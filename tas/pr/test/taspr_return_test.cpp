// RETURN's terminal part, run by programs of a test application server whose task has a client terminal as
// its principal facility: what the terminal definition keeps for its next transaction (TRANSID, IMMEDIATE,
// the COMMAREA copy), INPUTMSG data in the terminal's input/output area, and the refusals.
#include "tas/pr/test/taspr_region.h"

#include "com/su/comsu_bet.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "ter/bm/terbm.h"

#include <gtest/gtest.h>

#include <string>

using namespace taspr_test;

namespace taspr_return_test {

class Return : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        define("PCRTN");
        define("PCRTL");
    }
    void TearDown() override {
        if (use_ != nullptr) RegDC_EndUseRun(use_);
        if (TasTA_TheTCA != nullptr) {
            TasTA_TheTCA->Task.PrinFacility = nullptr;
            TasTA_TheTCA->Task.TCA_ComSUBET.Flags = 0;
        }
        ProgramTest::TearDown();
    }
    // Terminal T001 (a printer when printer is 1) with an input/output area, as the task's principal
    // facility.
    void attach(uint32_t printer = 0) {
        // The terminal shell's insert check is not this test's.
        TasTA_MyTCA()->Perm.RegDC.ClassCallbacks[REGDC_CLASS_TE][REGDC_CB_PROCESSINSERT] = 0;
        RegTE_IEntry e;
        std::memset(static_cast<void *>(&e), 0, sizeof e);
        e.IsPrinter = printer;
        ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_TE, "T001", &e), QMV_OK);
        ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_TE, "T001", &use_), QMV_OK);
        void *area = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(TerBM_TIOA), nullptr, 62, &area), QMV_OK);
        std::memset(area, 0, sizeof(TerBM_TIOA));
        std::memcpy(area, "QMV62TIO", 8);
        TasTA_TheTCA->Task.PrinFacility = use_;
        terminal()->TIOA = area;
    }
    static RegTE_IEntry *terminal() { return taspr::principalTerminal(); }
    static TerBM_TIOA *tioa() { return taspr::principalTIOA(); }
    static std::string held() {
        const TerBM_TIOA *t = tioa();
        return std::string(static_cast<const char *>(t->Data.get()), t->DataLength);
    }
    static std::string keptCommArea() {
        const RegTE_IEntry *t = terminal();
        return t->NextCommArea
                   ? std::string(static_cast<const char *>(t->NextCommArea.get()), t->NextCommAreaLen)
                   : std::string();
    }
    uint32_t runMode(const char *program, char mode) {
        mode_ = mode;
        return run(program, &mode_, 1);
    }

    RegDC_UseControl_t *use_ = nullptr;
    char mode_ = 0;
};

TEST_F(Return, TheFirstLevelKeepsTheTerminalsNextTransaction) {
    attach();
    // INPUTMSG without TRANSID is refused; then TRANSID COMMAREA IMMEDIATE INPUTMSG completes.
    ASSERT_EQ(runMode("PCRTN", 'T'), QMV_OK);
    EXPECT_EQ(note("rtn.T.resp"), 16);
    EXPECT_EQ(note("rtn.came.back"), -1);
    EXPECT_STREQ(terminal()->NextTransId, "NEXT");
    EXPECT_EQ(terminal()->NextImmediate, 1);
    EXPECT_EQ(keptCommArea(), std::string("kept!", 6)) << "a copy the entry owns";
    EXPECT_EQ(held(), "hello");
    EXPECT_EQ(tioa()->State, TERBM_STATE_INPUT);
    EXPECT_EQ(tioa()->FirstInputPending, 1u);
    EXPECT_EQ(tioa()->AllocatedLength, 256);
    EXPECT_EQ(TasPR_Task()->InputMsgLevel, -1) << "for the next transaction, not a level";

    struct Case {
        char mode;
        const char *nextTransId;
        std::string commArea;
    } const cases[] = {
        {'Z', "NEXT", ""}, // LENGTH(0): the id stays, the kept COMMAREA goes
        {'T', "NEXT", std::string("kept!", 6)},
        {'N', "", ""},     // no options: the kept COMMAREA and the id go
        {'C', "CRTE", ""}, // the routing transaction gets no COMMAREA
    };
    for (const Case &c : cases) {
        ASSERT_EQ(runMode("PCRTN", c.mode), QMV_OK) << c.mode;
        EXPECT_STREQ(terminal()->NextTransId, c.nextTransId) << c.mode;
        EXPECT_EQ(keptCommArea(), c.commArea) << c.mode;
        if (c.mode != 'N') {
            EXPECT_EQ(terminal()->NextImmediate, c.mode == 'T' ? 1 : 0) << c.mode;
        }
    }
    EXPECT_EQ(note("rtn.came.back"), -1);
}

TEST_F(Return, BelowTheFirstLevelOnlyTheTransactionIdAndInputForTheCallerAreKept) {
    attach();
    ASSERT_EQ(run("PCRTL"), QMV_OK);
    EXPECT_EQ(note("rtn.l.resp"), 16) << "TRANSID COMMAREA from a linked-to level";
    EXPECT_EQ(note("rtl.l.resp"), 0);
    EXPECT_EQ(note("rtl.i.resp"), 0);
    EXPECT_STREQ(terminal()->NextTransId, "NXT2");
    EXPECT_EQ(terminal()->NextImmediate, 1);
    EXPECT_EQ(keptCommArea(), "");
    EXPECT_EQ(held(), "fromlink") << "the linking program's next RECEIVE gets it";
    EXPECT_EQ(tioa()->FirstInputPending, 1u);

    // INPUTMSG of a LINK that the linked-to program never receives goes when its level ends.
    ASSERT_EQ(runMode("PCRTL", 'U'), QMV_OK);
    EXPECT_EQ(note("rtl.unread.resp"), 0);
    EXPECT_EQ(tioa()->DataLength, 0);
    EXPECT_EQ(TasPR_Task()->InputMsgLevel, -1);
    EXPECT_EQ(note("rtn.came.back"), -1);
}

TEST_F(Return, RefusalsWithoutATerminalOnAPrinterAndInADistributedLink) {
    // No principal facility: a TRANSID has no terminal to keep it.
    ASSERT_EQ(runMode("PCRTN", 'P'), QMV_OK);
    EXPECT_EQ(note("rtn.P.resp"), 16);
    notes().clear();

    attach(1); // a printer
    ASSERT_EQ(runMode("PCRTN", 'P'), QMV_OK);
    EXPECT_EQ(note("rtn.P.resp"), 16);
    EXPECT_STREQ(terminal()->NextTransId, "");

    terminal()->IsPrinter = 0;
    TasTA_TheTCA->Task.TCA_ComSUBET.Flags = COMSU_BET_DPL_TARGET;
    ASSERT_EQ(runMode("PCRTN", 'D'), QMV_OK);
    EXPECT_EQ(note("rtn.D.resp"), 16);
    EXPECT_EQ(note("rtn.D.rcode1"), 200);
    EXPECT_EQ(tioa()->DataLength, 0) << "nothing placed";
    EXPECT_EQ(note("rtn.came.back"), -1);
}

} // namespace taspr_return_test
