// Start requests of interval control: a transaction and an interval below 100 hours are taken; anything
// else is refused.
#include "kon/ti/conti.h"

#include <gtest/gtest.h>

TEST(ConTIRequestRun, TakesATransactionAndAnIntervalBelowTheLimit) {
    struct Case {
        const char *tran;
        int32_t hours, minutes, seconds;
        uint32_t rc;
    };
    const Case cases[] = {
        {"CLAM", 0, 5, 0, 0},
        {"CLAM", 0, 0, 0, 0},
        {"CLAM", 99, 59, 59, 0},
        {"CLAM", 100, 0, 0, CONTI_RC_REFUSED},
        {"CLAM", 0, 6000, 0, CONTI_RC_REFUSED},
        {"CLAM", 0, -1, 0, CONTI_RC_REFUSED},
        {"", 0, 5, 0, CONTI_RC_REFUSED},
        {nullptr, 0, 5, 0, CONTI_RC_REFUSED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConTI_RequestRun(c.tran, c.hours, c.minutes, c.seconds, 2), c.rc)
            << (c.tran ? c.tran : "null") << " " << c.hours << ":" << c.minutes << ":" << c.seconds;
}
