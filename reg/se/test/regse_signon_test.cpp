// Sign-on at a terminal: a task whose principal facility is terminal DSP1 of the template signs users on
// and off; the terminal entry, the task's user and its keys follow.
#include "reg/se/test/regse_signon_fixture.h"

#include "reg/us/regus.h"

#include <chrono>
#include <cstring>
#include <string>

using namespace dctest;

namespace signontest {

class SignOn : public setest::TerminalSignOn {
  protected:
    SignOn() : TerminalSignOn({}, {{"TSLKeyList", "1|7"}}) {}
    const RegSE_UserCache &taskUser() const { return TasTA_TheTCA->Task.TCACache.User; }
    // A sign-on with its console text and how long it took.
    uint32_t signOn(const char *user, const char *password, int32_t *resp, int32_t *reason, std::string *log,
                    std::chrono::steady_clock::duration *took = nullptr) {
        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        const uint32_t rc = RegSE_SignOn(user, password, 1, resp, reason);
        if (took != nullptr) *took = std::chrono::steady_clock::now() - started;
        *log = testing::internal::GetCapturedStderr();
        return rc;
    }
};

TEST_F(SignOn, ASignOnSetsTheTerminalAndTheTaskAndASignOffUndoesIt) {
    int32_t resp = 77, reason = 77;
    std::string log;
    ASSERT_EQ(signOn("SIGNU1", "signpw1", &resp, &reason, &log), 0u) << log;
    EXPECT_EQ(resp, 0);
    EXPECT_EQ(reason, 0);
    EXPECT_STREQ(terminal().SignedOnUser, "SIGNU1");
    EXPECT_STREQ(terminal().OperatorId, "S01");
    EXPECT_STREQ(taskUser().UserId, "SIGNU1");
    EXPECT_NE(taskUser().TSLKeyMask[0] & (1u << 6), 0u) << "key 7 of the user";
    EXPECT_EQ(log, "");

    RegSE_SignOff();
    EXPECT_STREQ(terminal().SignedOnUser, "KOVADEF");
    EXPECT_STREQ(terminal().OperatorId, "S01") << "sign-off leaves the operator id";
    EXPECT_STREQ(taskUser().UserId, "KOVADEF");
    EXPECT_EQ(taskUser().TSLKeyMask[0] & (1u << 6), 0u);
}

TEST_F(SignOn, FailedSignOnsLeaveTheDefaultUserAndAreSlowedAndLogged) {
    int32_t resp = 77, reason = 77;
    std::string log;
    ASSERT_EQ(signOn("SIGNU1", "signpw1", &resp, &reason, &log), 0u);
    const struct {
        const char *user, *password;
        uint32_t code;
    } cases[] = {
        {"SIGNU1", "wrong1", 2},        // the definition's hash does not match
        {"SIGNU1", "signpw1longer", 2}, // longer than any stored password
        {"NOSUCH", "signpw1", 8},       // no definition, no manager
        {"KOVADEF", "x", 2},            // no password: only the empty one
    };
    for (const auto &c : cases) {
        std::chrono::steady_clock::duration took{};
        resp = reason = 77;
        EXPECT_EQ(signOn(c.user, c.password, &resp, &reason, &log, &took), c.code) << c.user;
        EXPECT_EQ(resp, 0) << c.user;
        EXPECT_STREQ(terminal().SignedOnUser, "KOVADEF") << c.user;
        EXPECT_STREQ(taskUser().UserId, "KOVADEF") << c.user;
        EXPECT_NE(log.find(kovatest::messageName(0x0B40B041u)), std::string::npos) << log;
        EXPECT_NE(log.find(c.user), std::string::npos) << log;
        EXPECT_NE(log.find("DSP1"), std::string::npos) << log;
        EXPECT_EQ(log.find(c.password), std::string::npos) << log;
        EXPECT_GE(took, std::chrono::seconds(1)) << c.user;
    }
    // An empty user id signs off and answers at once, the outputs untouched.
    resp = reason = 77;
    ASSERT_EQ(signOn("SIGNU1", "signpw1", &resp, &reason, &log), 0u);
    resp = reason = 77;
    EXPECT_EQ(signOn("", "", &resp, &reason, &log), 30u);
    EXPECT_EQ(resp, 77);
    EXPECT_STREQ(terminal().SignedOnUser, "KOVADEF");
    // The default user has no password: the empty one signs it on.
    EXPECT_EQ(signOn("KOVADEF", "", &resp, &reason, &log), 0u) << log;
}

TEST_F(SignOn, ValidationAndAChangeThatSignsOn) {
    RegTE_IEntry &te = *reinterpret_cast<RegTE_IEntry *>(use_->IEntry.get());
    EXPECT_EQ(RegSE_ValidateUserId("SIGNU1", "signpw1", &te), 1);
    EXPECT_STREQ(te.SignedOnUser, "SIGNU1");
    EXPECT_EQ(RegSE_ValidateUserId("", "", nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSE_ValidateUserId("SIGNU1", "nope", nullptr), 0);
    testing::internal::GetCapturedStderr();

    // A change with UpdateUser signs the terminal on as the user once the new hash is everywhere.
    EXPECT_EQ(RegSE_ChangePassword("SIGNU1", "signpw1", "newpw22", 1, nullptr), 0u);
    EXPECT_STREQ(terminal().SignedOnUser, "SIGNU1");
    EXPECT_STREQ(taskUser().UserId, "SIGNU1");
    EXPECT_EQ(RegSE_ValidateClientIdNoDCE("SIGNU1", "newpw22", 1, nullptr), 0u);
    EXPECT_EQ(kovatest::readFile(perm("UD")).find("newpw22"), std::string::npos);
    // A new password the region cannot hold is refused before anything is stored.
    EXPECT_EQ(RegSE_ChangePassword("SIGNU1", "newpw22", "ninechars", 0, nullptr), 13u);
    EXPECT_EQ(RegSE_ValidateClientIdNoDCE("SIGNU1", "newpw22", 1, nullptr), 0u);
    // An empty new password leaves only the empty one.
    EXPECT_EQ(RegSE_ChangePassword("SIGNU1", "newpw22", "", 0, nullptr), 0u);
    EXPECT_EQ(RegSE_ValidateClientIdNoDCE("SIGNU1", "", 1, nullptr), 0u);
    EXPECT_EQ(RegSE_ValidateClientIdNoDCE("SIGNU1", "newpw22", 1, nullptr), 2u);
}

} // namespace signontest
