// The listener's schedule results as a session meets them: which run, which end the session and why, which
// only tell the emulator.
#include "com/rl/comrl_rpc.h"
#include "com/tn/comtn.h"

#include <gtest/gtest.h>

namespace {

TEST(ComTNAnswer, EachScheduleResultRunsEndsTheSessionOrTellsTheEmulator) {
    struct Case {
        int result;
        bool scheduled;
        const char *endReason; // a part of it; null: the session goes on
        const char *message;   // a part of it; null: no message
    };
    const Case cases[] = {
        {COMRL_OK, true, nullptr, nullptr},
        {COMRL_NOT_WAITED, true, nullptr, nullptr},
        {COMRL_NO_USER, false, "user is not defined", nullptr},
        {COMRL_FAILED, false, "no longer knows the terminal", nullptr},
        {COMRL_NO_TRANSACTION, false, nullptr, "Transaction ACCT is not defined in region R1."},
        {COMRL_NOT_ACCEPTED, false, nullptr, "ACCT cannot run now"},
        {COMRL_NO_REQUEST_STORAGE, false, nullptr, "the region answered 7"},
        {99, false, nullptr, "the region answered 99"},
    };
    for (const Case &c : cases) {
        const ComTN_Answer a = ComTN_ScheduleAnswer(c.result, "ACCT", "R1");
        EXPECT_EQ(a.scheduled, c.scheduled) << c.result;
        if (c.endReason == nullptr)
            EXPECT_TRUE(a.endReason.empty()) << c.result << ": " << a.endReason;
        else
            EXPECT_NE(a.endReason.find(c.endReason), std::string::npos) << c.result << ": " << a.endReason;
        if (c.message == nullptr)
            EXPECT_TRUE(a.message.empty()) << c.result << ": " << a.message;
        else
            EXPECT_NE(a.message.find(c.message), std::string::npos) << c.result << ": " << a.message;
    }
}

} // namespace
