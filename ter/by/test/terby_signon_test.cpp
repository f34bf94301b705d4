// SIGNON and SIGNOFF handlers at terminal DSP1 of the template, called as the dispatcher calls them: the
// command's own checks come before the security manager, the manager's codes become conditions, and the
// terminal, the task's user and its operator id follow a sign-on and a sign-off.
#include "reg/se/test/regse_signon_fixture.h"
#include "test/support/realregion.h"

#include "kova_api_codes.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta_tca.h"
#include "ter/by/terby.h"

#include <cstring>
#include <string>

using namespace dctest;

namespace terbytest {

class SignOnCommand : public setest::TerminalSignOn {
  protected:
    SignOnCommand() : TerminalSignOn({{"OpID", "\"DEF\""}}, {}) {}
    void prepareTask() override {
        giveTaskAnEIB();
        std::strcpy(TasTA_TheTCA->Task.UserId, "KOVADEF");
    }
    void clearTask() override {
        ComSU_BET &bet = TasTA_TheTCA->Task.TCA_ComSUBET;
        bet.BackEnd = bet.Kind = 0;
        bet.Flags = 0;
    }
    uint32_t resp() const { return eib().EIBRESP; }
    uint32_t resp2() const { return eib().EIBRESP2; }
    // SIGNON with the values given (nullptr: the option is left out); the console's text in *log.
    uint32_t signOn(const char *user, const char *password, const char *newPassword = nullptr,
                    std::string *log = nullptr, int32_t *esmResp = nullptr, int32_t *esmReason = nullptr) {
        PincaOptions o{};
        o.Function = KOVA_FN_SIGNON;
        auto put = [&](uint32_t bit, char *field, const char *value) {
            if (value == nullptr) return;
            o.OpMask |= 1u << bit;
            std::snprintf(field, 9, "%s", value);
        };
        put(KOVA_BIT_SIGNON_USERID, o.Values.USERID.Str, user);
        put(KOVA_BIT_SIGNON_PASSWORD, o.Values.PASSWORD.Str, password);
        put(KOVA_BIT_SIGNON_NEWPASSWORD, o.Values.NEWPASSWORD.Str, newPassword);
        if (esmResp != nullptr) o.OpMask |= 1u << KOVA_BIT_SIGNON_ESMRESP, o.Values.ESMRESP.Ptr = esmResp;
        if (esmReason != nullptr)
            o.OpMask |= 1u << KOVA_BIT_SIGNON_ESMREASON, o.Values.ESMREASON.Ptr = esmReason;
        testing::internal::CaptureStderr();
        const uint32_t rc = TerBY_SignOn(&o);
        const std::string text = testing::internal::GetCapturedStderr();
        if (log != nullptr) *log = text;
        EXPECT_EQ(o.Values.PASSWORD.Str[0], 0) << "the password left in the options";
        EXPECT_EQ(o.Values.NEWPASSWORD.Str[0], 0);
        return rc;
    }
    static uint32_t signOff() {
        PincaOptions o{};
        o.Function = KOVA_FN_SIGNOFF;
        return TerBY_SignOff(&o);
    }
};

// The security manager's codes as SIGNON's conditions: EIBRESP2 is the code itself.
TEST(SignOnResp, TheManagersCodesBecomeConditions) {
    const struct {
        uint32_t code, resp;
    } cases[] = {{0, 0},  {1, 70},  {2, 70}, {3, 70},  {4, 70},  {19, 70},
                 {8, 69}, {30, 69}, {5, 16}, {13, 16}, {18, 16}, {0xFFFFFFFFu, 16}};
    for (const auto &c : cases)
        EXPECT_EQ(TerBY_SignOnResp(c.code), c.resp) << c.code;
}

TEST_F(SignOnCommand, ASignOnIsLoggedAndTheTaskTakesTheUserASignOffGivesTheDefaultBack) {
    std::string log;
    int32_t esmResp = 77, esmReason = 77;
    ASSERT_EQ(signOn("SIGNU1", "signpw1", nullptr, &log, &esmResp, &esmReason), QMV_OK) << log;
    EXPECT_STREQ(terminal().SignedOnUser, "SIGNU1");
    EXPECT_STREQ(TasTA_TheTCA->Task.UserId, "SIGNU1");
    EXPECT_STREQ(TasTA_TheTCA->Task.OpId, "S01");
    EXPECT_EQ(esmResp, 0);
    EXPECT_EQ(esmReason, 0);
    EXPECT_NE(log.find(kovatest::messageName(0x03003008u)), std::string::npos) << log;
    EXPECT_NE(log.find("KOVADSP1"), std::string::npos) << log;
    EXPECT_EQ(log.find("signpw1"), std::string::npos) << log;

    // Signed on already: refused before the manager is asked, the user stays.
    EXPECT_EQ(signOn("KOVADEF", ""), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(resp2(), 9u);
    EXPECT_STREQ(terminal().SignedOnUser, "SIGNU1");

    ASSERT_EQ(signOff(), QMV_OK);
    EXPECT_STREQ(terminal().SignedOnUser, "KOVADEF");
    EXPECT_STREQ(TasTA_TheTCA->Task.UserId, "KOVADEF");
    EXPECT_STREQ(TasTA_TheTCA->Task.OpId, "DEF");
    EXPECT_STREQ(terminal().OperatorId, "DEF");
    // Not signed on now.
    EXPECT_EQ(signOff(), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(resp2(), 1u);
}

// Refusals: the first checks change nothing; the manager's refusals leave the default user and report its
// code; ESMRESP is set on a failure too.
TEST_F(SignOnCommand, RefusedSignOnsAnswerTheirConditionAndLeaveTheDefaultUser) {
    const struct {
        const char *what, *user, *password, *newPassword;
        uint32_t resp, resp2;
        const char
            *after; // the terminal's user: untouched by the first checks, the default after the manager
    } cases[] = {
        {"blank user id", "        ", "x", nullptr, 69, 30, ""},
        {"no user id", nullptr, "x", nullptr, 69, 30, ""},
        {"blank new password", "SIGNU1", "signpw1", "   ", 70, 4, ""},
        {"wrong password", "SIGNU1", "wrong1", nullptr, 70, 2, "KOVADEF"},
        {"user not defined: as a wrong password", "NOSUCH", "signpw1", nullptr, 70, 2, "KOVADEF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        int32_t esmResp = 77;
        EXPECT_EQ(signOn(c.user, c.password, c.newPassword, &log, &esmResp), QMV_CONDITION);
        EXPECT_EQ(resp(), c.resp);
        EXPECT_EQ(resp2(), c.resp2);
        EXPECT_STREQ(terminal().SignedOnUser, c.after);
        EXPECT_STREQ(TasTA_TheTCA->Task.UserId, "KOVADEF");
        if (c.resp2 == 2) {
            EXPECT_EQ(esmResp, 0) << "set, also on a failure";
        }
        if (c.password != nullptr) {
            EXPECT_EQ(log.find(c.password), std::string::npos) << log;
        }
    }
}

// A program run by an external call or a mirror, a routed back end, and a task without a terminal may not
// sign on or off.
TEST_F(SignOnCommand, ServerTasksRoutedBackEndsAndTasksWithoutATerminalAreRefused) {
    ComSU_BET &bet = TasTA_TheTCA->Task.TCA_ComSUBET;
    bet.Flags = COMSU_BET_DPL_TARGET;
    EXPECT_EQ(signOn("SIGNU1", "signpw1"), QMV_CONDITION);
    EXPECT_EQ(resp2(), 200u);
    bet.Flags = 0;
    bet.BackEnd = 1;
    bet.Kind = 1;
    EXPECT_EQ(signOn("SIGNU1", "signpw1"), QMV_CONDITION);
    EXPECT_EQ(resp2(), 15u);
    bet.BackEnd = bet.Kind = 0;
    ASSERT_EQ(signOn("SIGNU1", "signpw1"), QMV_OK);
    bet.Flags = COMSU_BET_DPL_TARGET;
    EXPECT_EQ(signOff(), QMV_CONDITION);
    EXPECT_EQ(resp2(), 200u);
    bet.Flags = 0;
    bet.BackEnd = 1;
    bet.Kind = 1;
    EXPECT_EQ(signOff(), QMV_CONDITION);
    EXPECT_EQ(resp2(), 4u);
    EXPECT_STREQ(terminal().SignedOnUser, "SIGNU1");
    bet.BackEnd = bet.Kind = 0;
    TasTA_TheTCA->Task.PrinFacility = nullptr;
    EXPECT_EQ(signOn("SIGNU1", "signpw1"), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(resp2(), 10u);
    EXPECT_EQ(signOff(), QMV_CONDITION);
    EXPECT_EQ(resp2(), 2u);
    TasTA_TheTCA->Task.PrinFacility = use_;
}

// A new password is set and signs the user on; the old one no longer does.
TEST_F(SignOnCommand, ANewPasswordSignsOnAndReplacesTheOldOne) {
    std::string log;
    ASSERT_EQ(signOn("SIGNU1", "signpw1", "newpw2", &log), QMV_OK) << log;
    EXPECT_STREQ(terminal().SignedOnUser, "SIGNU1");
    EXPECT_STREQ(TasTA_TheTCA->Task.UserId, "SIGNU1");
    EXPECT_NE(log.find(kovatest::messageName(0x03006014u)), std::string::npos) << log;
    EXPECT_EQ(log.find("newpw2"), std::string::npos) << log;
    ASSERT_EQ(signOff(), QMV_OK);
    EXPECT_EQ(signOn("SIGNU1", "signpw1"), QMV_CONDITION);
    EXPECT_EQ(resp2(), 2u);
    EXPECT_EQ(signOn("SIGNU1", "newpw2"), QMV_OK);
}

// SIGNOFF_PRIV of a defined terminal: without GOODNIGHT it stays in service, with it it is set out of service
// before it is uninstalled.
TEST_F(SignOnCommand, PrivilegedSignOffWithGoodnightSetsADefinedTerminalOutOfService) {
    ASSERT_EQ(terminal().AutoInstalled, 0u);
    const uint32_t inService = terminal().OutService;
    for (const bool goodnight : {false, true}) {
        SCOPED_TRACE(goodnight);
        PincaOptions o{};
        o.Function = KOVA_FN_SIGNOFF_PRIV;
        if (goodnight) o.OpMask = 1u << KOVA_BIT_SIGNOFF_PRIV_GOODNIGHT;
        testing::internal::CaptureStderr();
        EXPECT_EQ(TerBY_SignOff_Priv(&o), QMV_OK);
        testing::internal::GetCapturedStderr();
        RegTE_IEntry now{};
        ASSERT_EQ(RegTE_GetRun("DSP1", &now), QMV_OK);
        EXPECT_EQ(now.OutService, goodnight ? 74u : inService);
    }
}

} // namespace terbytest
