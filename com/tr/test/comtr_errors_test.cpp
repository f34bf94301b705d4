// Routing's conversation failures on both sides: the result and message of each code, the abend of a code
// not expected, and the commit or backout a received flow asks for.
#include "com/tr/test/comtr_region.h"

#include "com/dl/comdl.h"

#include <string>

namespace {

class RoutingErrors : public comtrtest::RoutingRegion {};

// One failure as the conversation reports it (code and reason), with the result and message id the
// handler must give for it.
struct Case {
    uint32_t code, reason, rc;
    const char *message;
};

TEST_F(RoutingErrors, EachSideTurnsACodeIntoItsMessageAndResult) {
    // For COMDL_CONV_FAILURE the reason decides, down to its last digit: 0x08640001 means the
    // partner is gone, while 0x08640003 falls to the general QMV028002E.
    const Case terminalSide[] = {
        {COMDL_ALLOCATE_FAILURE, 0, COMTR_RC_CONVERSATION, "QMV028001E"},
        {COMDL_CONV_FAILURE, 0x08640001u, COMTR_RC_PARTNER_GONE, "QMV028006E"},
        {COMDL_CONV_FAILURE, 0x084C0000u, COMTR_RC_REJECTED, "QMV028012E"},
        {COMDL_CONV_FAILURE, 0xA0000100u, COMTR_RC_CONVERSATION, "QMV028007E"},
        {COMDL_CONV_FAILURE, 0x08640003u, COMTR_RC_CONVERSATION, "QMV028002E"},
        {COMDL_BACKED_OUT, 0, COMTR_RC_CONVERSATION, "QMV028002E"},
    };
    // The same reason can differ by side: 0x084C0000 is a rejection with QMV028012E on the
    // terminal side, but a plain conversation failure with QMV028002E here.
    const Case applicationSide[] = {
        {COMDL_CONV_FAILURE, 0x08640000u, COMTR_RC_PARTNER_GONE, "QMV028010E"},
        {COMDL_CONV_FAILURE, 0xA0000100u, COMTR_RC_CONVERSATION, "QMV028007E"},
        {COMDL_CONV_FAILURE, 0x084C0000u, COMTR_RC_CONVERSATION, "QMV028002E"},
        {COMDL_PROGRAM_ERROR, 7, COMTR_RC_CONVERSATION, "QMV028002E"},
        {COMDL_DEALLOCATED, 0, COMTR_RC_CONVERSATION, "QMV028002E"},
    };
    for (const Case &c : terminalSide) {
        // Capturing anew for each case keeps a message written for an earlier one from satisfying
        // this one.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComTR_TORErrorHandling(c.code, c.reason, "RGB", "TRN1"), c.rc) << std::hex << c.reason;
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_NE(lines.find(c.message), std::string::npos) << lines;
    }
    for (const Case &c : applicationSide) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComTR_ErrorHandling(c.code, c.reason, "RGA", "TRN1"), c.rc) << std::hex << c.code;
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_NE(lines.find(c.message), std::string::npos) << lines;
    }
}

TEST_F(RoutingErrors, CodeNotExpectedAbendsTheTask) {
    testing::internal::CaptureStderr();
    // The handler itself returns with QMV_ABEND after storing the abend code, so the test can go
    // on and read it.
    EXPECT_EQ(ComTR_TORErrorHandling(0x15A0000Au, 1, "RGB", "TRN1"), QMV_ABEND);
    EXPECT_EQ(latestAbend(), "A28M");
    SupER_StoreAbend(SupER_StrToAb("AAAA", 0));
    // The application-owning side allocates nothing: an allocation failure is not expected there.
    EXPECT_EQ(ComTR_ErrorHandling(COMDL_ALLOCATE_FAILURE, 2, "RGA", "TRN1"), QMV_ABEND);
    // AAAA was stored between the two calls, so finding A28M again shows that the second call
    // stored its own abend.
    EXPECT_EQ(latestAbend(), "A28M");
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("QMV028038E"), std::string::npos) << lines;
}

// Neither flag word carries a request to commit or back out: one is empty, the other has just the
// turn and data. Both must return QMV_OK.
TEST_F(RoutingErrors, FlowWithoutASyncpointRequestLeavesTheUnitOfWork) {
    EXPECT_EQ(ComTR_Syncpoint(0), QMV_OK);
    EXPECT_EQ(ComTR_Syncpoint(COMSU_RCV_SEND | COMSU_RCV_DATA), QMV_OK);
}

} // namespace
