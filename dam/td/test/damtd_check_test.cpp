// Transient data's self-checks: the region area's tag, a queue record's signature (reported, not counted as
// broken), and an enabled intrapartition queue whose read position passed its write position (reported,
// disabled, broken); the definition class's walk reaches every queue.
#include "dam/td/test/damtd_ipqueues.h"

#include "kon/co/conco.h"
#include "reg/dc/regdc.h"
#include "test/support/realregion.h"

#include <cstring>
#include <functional>

namespace {

using namespace damtdtest;
using kovatest::messageName;

class TDChecks : public IPQueues {};

// Each case damages one field, runs a check, compares its return code, console messages and effect
// on the disabled flag, then repairs the field. The cases share one region and one queue, so each
// must leave both as it found them.
TEST_F(TDChecks, TheChecksReportADamagedAreaOrRecordAndDisableAQueueReadPastItsEnd) {
    EXPECT_EQ(DamTD_Introspect(0), QMV_OK);
    EXPECT_EQ(RegDC_Introspect(REGDC_CLASS_TD, 0), QMV_OK) << "every queue as it is after the start";
    DamTD_Private *q1 = privateOf("Q1");
    ASSERT_NE(q1, nullptr);
    // The cases write the Intra fields, so the queue must be known to be intrapartition before any
    // of them runs.
    ASSERT_EQ(q1->DestType, DAMTD_DESTTYPE_INTRA);
    struct Case {
        const char *what;
        // With true it damages the field; with false it writes back a literal, not a saved value,
        // so the literal must equal what the field holds after the start.
        std::function<void(bool damage)> change;
        std::function<uint32_t()> check;
        uint32_t result;
        std::vector<uint32_t> messages;
        bool disabled;
    };
    const Case cases[] = {
        {"the area's tag",
         [](bool d) { DamTD_Area()->Tag[7] = d ? 'X' : 'A'; },
         [] { return DamTD_Introspect(0); },
         CONCO_RC_INTROSPECT_BROKEN,
         {0x05813061},
         false},
        {"a record's signature",
         [q1](bool d) { q1->Tag[7] = d ? 'X' : 'V'; },
         [q1] { return DamTD_IntrospectRegData("Q1", entry("Q1"), 0); },
         QMV_OK,
         {0x058541B9, 0x0581506D},
         false},
        {"a read position past the write position",
         [q1](bool d) {
             // Read position 5 against write position 4 is past the end by one. The repair sets
             // both to 0, which is right only because this test never writes to Q1.
             q1->Intra.ReadPointer = d ? 5 : 0;
             q1->Intra.WritePointer = d ? 4 : 0;
         },
         [] { return DamTD_IntrospectRegData("Q1", entry("Q1"), 0); },
         CONCO_RC_INTROSPECT_BROKEN,
         {0x058541B9, 0x05814065},
         true},
        {"the same, found by the class's walk",
         [q1](bool d) {
             q1->Intra.ReadPointer = d ? 5 : 0;
             q1->Intra.WritePointer = d ? 4 : 0;
         },
         [] { return RegDC_Introspect(REGDC_CLASS_TD, 0); },
         CONCO_RC_INTROSPECT_BROKEN,
         {0x05814065},
         true},
    };
    // The damage must last until both checks have run, so the repair comes last in the loop.
    for (const Case &c : cases) {
        c.change(true);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.check(), c.result) << c.what;
        const std::string console = testing::internal::GetCapturedStderr();
        // Each message is searched for by name, so further console output does not fail the case.
        for (uint32_t m : c.messages)
            EXPECT_NE(console.find(messageName(m)), std::string::npos) << c.what << ": " << console;
        EXPECT_EQ((q1->TDFlags & DAMTD_FLAG_DISABLED) != 0, c.disabled) << c.what;
        // The positions are still wrong here, yet the second check answers QMV_OK: a queue already
        // disabled is not counted as broken again.
        if (c.disabled) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(DamTD_IntrospectRegData("Q1", entry("Q1"), 0), QMV_OK)
                << c.what << ": a disabled queue";
            testing::internal::GetCapturedStderr();
        }
        // The check set this flag, and change(false) does not clear it. Left on, it would let the
        // next case's damage pass as a disabled queue.
        q1->TDFlags &= uint16_t(~DAMTD_FLAG_DISABLED);
        c.change(false);
    }
    EXPECT_EQ(DamTD_Introspect(0), QMV_OK);
    EXPECT_EQ(RegDC_Introspect(REGDC_CLASS_TD, 0), QMV_OK);

    // Before transient data starts its area is empty, and there is nothing to check yet.
    DamTD_RCA saved;
    // The whole area is saved because both the tag and the module state are changed below, and the
    // copy at the end puts them back together.
    std::memcpy(static_cast<void *>(&saved), DamTD_Area(), sizeof saved);
    std::memset(DamTD_Area()->Tag, 0, 8);
    DamTD_Area()->ModuleState = DAMTD_MODULESTATE_STARTING;
    EXPECT_EQ(DamTD_Introspect(0), QMV_OK);
    // Only the module state differs from the check before: the same zeroed tag is accepted while
    // starting and broken once enabled.
    DamTD_Area()->ModuleState = DAMTD_MODULESTATE_ENABLED;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamTD_Introspect(0), CONCO_RC_INTROSPECT_BROKEN) << "an empty tag once it started";
    testing::internal::GetCapturedStderr();
    std::memcpy(static_cast<void *>(DamTD_Area()), &saved, sizeof saved);
}

} // namespace
