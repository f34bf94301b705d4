// Sign-on at a terminal: a task whose principal facility is terminal DSP1 of the template signs users on
// and off; the terminal entry, the task's user and its keys follow.
#include "reg/se/test/regse_signon_fixture.h"

#include "reg/se/src/regse_int.h"
#include "reg/us/regus.h"

#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"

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

// Each failure is logged; the second in a row holds its user id for a while: an attempt meanwhile is refused
// as a wrong password, the right one too, without a check, a line or a wait in the server. An unknown user
// id answers as a wrong password.
TEST_F(SignOn, FailedSignOnsLeaveTheDefaultUserAndHoldTheirUserIdAndAreLogged) {
    int32_t resp = 77, reason = 77;
    std::string log;
    ASSERT_EQ(signOn("SIGNU1", "signpw1", &resp, &reason, &log), 0u);
    const struct {
        const char *user, *first, *second, *right;
    } cases[] = {
        // the definition's hash does not match; longer than any stored password
        {"SIGNU1", "wrong1", "signpw1longer", "signpw1"},
        {"NOSUCH", "signpw1", "x", "signpw1"}, // no definition, no manager
        {"KOVADEF", "x", "y", ""},             // no password: only the empty one
    };
    for (const auto &c : cases) {
        for (const char *password : {c.first, c.second}) {
            resp = reason = 77;
            EXPECT_FALSE(RegSE_AttemptHeld(c.user)) << c.user << ": one slip is not held";
            EXPECT_EQ(signOn(c.user, password, &resp, &reason, &log), 2u) << c.user;
            EXPECT_EQ(resp, 0) << c.user;
            EXPECT_STREQ(terminal().SignedOnUser, "KOVADEF") << c.user;
            EXPECT_STREQ(taskUser().UserId, "KOVADEF") << c.user;
            EXPECT_NE(log.find(kovatest::messageName(0x0B40B041u)), std::string::npos) << log;
            EXPECT_NE(log.find(c.user), std::string::npos) << log;
            EXPECT_NE(log.find("DSP1"), std::string::npos) << log;
            EXPECT_EQ(log.find(password), std::string::npos) << log;
        }
        EXPECT_TRUE(RegSE_AttemptHeld(c.user)) << c.user;
        // Twenty tries at once, the right password among them, are all refused unlooked-at; the server
        // waits for none of them.
        std::chrono::steady_clock::duration all{};
        for (int i = 0; i < 20; ++i) {
            std::chrono::steady_clock::duration took{};
            EXPECT_EQ(signOn(c.user, i % 2 == 0 ? c.right : c.first, &resp, &reason, &log, &took), 2u);
            EXPECT_EQ(log, "") << c.user;
            all += took;
        }
        EXPECT_LT(all, std::chrono::seconds(2)) << c.user;
        EXPECT_STREQ(terminal().SignedOnUser, "KOVADEF") << c.user;
        // Once the hold is over the right password signs on, which forgets the failures.
        ASSERT_TRUE(
            kovatest::eventually([&] { return !RegSE_AttemptHeld(c.user); }, std::chrono::seconds(10)));
        if (std::strcmp(c.user, "NOSUCH") != 0) {
            EXPECT_EQ(signOn(c.user, c.right, &resp, &reason, &log), 0u) << log;
            RegSE_SignOff();
        }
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

// The region definition's limit of failures in a row locks a user id, known or not, for its time: logged
// once, and the right password is refused long after a failure's own hold is over. After the lock the right
// password signs on, and a success starts the count again.
TEST_F(SignOn, FailuresInARowLockAUserIdForItsTime) {
    RegRE_IEntry &region = *ConCO_RCAptr->Perm.RegionRecord;
    region.SignOnFailureLimit = 3;
    const std::string locked = kovatest::messageName(0x0B4C9326u);
    int32_t resp = 0, reason = 0;
    std::string log;
    // Three failures of user: their lines.
    auto fail3 = [&](const char *user, const char *password) {
        std::string all;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(
                kovatest::eventually([&] { return !RegSE_AttemptHeld(user); }, std::chrono::seconds(10)));
            EXPECT_EQ(signOn(user, password, &resp, &reason, &log), 2u) << user;
            all += log;
        }
        return all;
    };
    region.SignOnLockSeconds = 600;
    for (const char *user : {"SIGNU1", "NOSUCH"}) {
        const std::string all = fail3(user, "wrong1");
        EXPECT_NE(all.find("User id " + std::string(user) + " is locked for 600 s after 3 failed"),
                  std::string::npos)
            << all;
        EXPECT_EQ(all.find(locked), all.rfind(locked)) << "logged once: " << all;
    }
    // Well past the second that a failure holds its user id.
    const auto lockedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(kovatest::eventually(
        [&] { return std::chrono::steady_clock::now() - lockedAt > std::chrono::seconds(2); },
        std::chrono::seconds(10)));
    for (const char *user : {"SIGNU1", "NOSUCH"}) {
        EXPECT_TRUE(RegSE_AttemptHeld(user)) << user;
        EXPECT_EQ(signOn(user, "signpw1", &resp, &reason, &log), 2u) << user;
        EXPECT_EQ(log, "") << user;
    }
    EXPECT_STREQ(terminal().SignedOnUser, "KOVADEF");

    // A lock of a second: over, the right (empty) password signs on.
    region.SignOnLockSeconds = 1;
    EXPECT_NE(fail3("KOVADEF", "x").find(locked), std::string::npos);
    ASSERT_TRUE(
        kovatest::eventually([&] { return !RegSE_AttemptHeld("KOVADEF"); }, std::chrono::seconds(10)));
    EXPECT_EQ(signOn("KOVADEF", "", &resp, &reason, &log), 0u) << log;
    // Two failures after the success do not lock.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(
            kovatest::eventually([&] { return !RegSE_AttemptHeld("KOVADEF"); }, std::chrono::seconds(10)));
        EXPECT_EQ(signOn("KOVADEF", "x", &resp, &reason, &log), 2u);
        EXPECT_EQ(log.find(locked), std::string::npos) << log;
    }
}

} // namespace signontest
