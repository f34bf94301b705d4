// Who an attach speaks for: the user a back-end task runs under by the connection's RemoteSysSecurity (a
// partner never runs as a user the connection does not let it name; a wrong password is refused with
// QMV030051W), and the user, password and level an outbound attach carries by OutboundUserIds. A region
// started from the template with the default user KOVADEF and SECU1, whose password is "secpw1".
#include "com/dl/comdl.h"
#include "com/su/comsu.h"

#include "reg/co/regco.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/se/regse.h"
#include "sup/pr/suppr_pwhash.h"
#include "tas/ta/tasta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class AttachSecurity : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("secpw1", hash), 0u);
        const std::vector<dctest::TemplateDef> defs = {
            {"UD", "KOVADEF", {{"ActivateOnStartup", "yes"}, {"RSLKeyList", "none"}}},
            {"UD", "LINKU", {{"ActivateOnStartup", "yes"}, {"OpID", "\"LNK\""}}},
            {"UD",
             "SECU1",
             {{"ActivateOnStartup", "yes"},
              {"OpID", "\"S01\""},
              {"KOVAPassword", std::string("\"") + hash + "\""}}},
        };
        prepareTemplate({"UD"}, defs);
        startFromTemplate({"StartType=cold", "DefaultUserId=\"KOVADEF\""});
        testing::internal::CaptureStderr();
        RegSE_Init();
        testing::internal::GetCapturedStderr();
    }
    static ComDL_Attributes_t attach(const char *user, const char *password) {
        ComDL_Attributes_t a{};
        std::strcpy(a.UserId, user);
        std::strcpy(a.Password, password);
        return a;
    }
    // The task's user after a back-end start over a connection of security (0 local, 1 verify, 2 trusted),
    // with what the console said.
    static std::string runsAs(uint32_t security, const char *link, uint32_t clientSecurity,
                              ComDL_Attributes_t *a, std::string *said) {
        RegCO_IEntry cd{};
        std::strcpy(cd.Key, "RGA");
        cd.RemoteSysSecurity = security;
        std::strcpy(cd.LinkUserId, link);
        cd.ClientSecurity = clientSecurity;
        std::memset(TasTA_TheTCA->Task.UserId, 0, sizeof TasTA_TheTCA->Task.UserId);
        testing::internal::CaptureStderr();
        ComSU_SetBETSecurity(a, &cd);
        *said = testing::internal::GetCapturedStderr();
        return TasTA_TheTCA->Task.UserId;
    }
};

TEST_F(AttachSecurity, TheBackEndRunsAsTheConnectionLetsThePartnerSay) {
    struct Row {
        const char *name;
        uint32_t security;
        const char *link;
        uint32_t clientSecurity;
        const char *user, *password;
        const char *runsAs;
        const char *message; // with the msn after the slash, or none
        bool keepsPassword;
    };
    const Row rows[] = {
        // local: the link user (or the default user), whatever the partner claims
        {"LocalLinkUser", 0, "LINKU", 0, "SECU1", "secpw1", "LINKU", nullptr, false},
        {"LocalNoLinkUser", 0, "", 0, "SECU1", "secpw1", "KOVADEF", nullptr, false},
        // verify: a user with its right password; a wrong or missing one refused with QMV030051W
        {"VerifyRightPassword", 1, "LINKU", 0, "SECU1", "secpw1", "SECU1", nullptr, false},
        {"VerifyWrongPassword", 1, "LINKU", 0, "SECU1", "nope", "KOVADEF", "QMV030051W/5002", false},
        {"VerifyNoPassword", 1, "LINKU", 0, "SECU1", "", "KOVADEF", "QMV030051W/5004", false},
        {"VerifyNoUser", 1, "LINKU", 0, "", "", "KOVADEF", nullptr, false},
        {"VerifyKeepsAVerifiedPassword", 1, "", 2, "SECU1", "secpw1", "SECU1", nullptr, true},
        {"VerifyWrongPasswordNotKept", 1, "", 2, "SECU1", "nope", "KOVADEF", "QMV030051W/5002", false},
        // trusted: the user as sent, the default user for none
        {"Trusted", 2, "LINKU", 0, "SECU1", "", "SECU1", nullptr, false},
        {"TrustedNoUser", 2, "LINKU", 0, "", "", "KOVADEF", nullptr, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ComDL_Attributes_t a = attach(r.user, r.password);
        std::string said;
        EXPECT_EQ(runsAs(r.security, r.link, r.clientSecurity, &a, &said), r.runsAs);
        if (r.message != nullptr)
            EXPECT_NE(said.find(r.message), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("QMV030051W"), std::string::npos) << said;
        EXPECT_EQ(a.Password[0] != '\0', r.keepsPassword);
    }
    // The user's definition gives the task its operator id.
    ComDL_Attributes_t a = attach("SECU1", "secpw1");
    std::string said;
    runsAs(1, "", 0, &a, &said);
    EXPECT_EQ(std::string(TasTA_TheTCA->Task.OpId, 3), "S01");
}

TEST_F(AttachSecurity, AnOutboundAttachCarriesWhatOutboundUserIdsSays) {
    std::strcpy(TasTA_TheTCA->Task.UserId, "SECU1");
    struct Row {
        uint32_t outbound;
        const char *user;
        uint32_t level;
    };
    // No principal facility: the task's user, without a password.
    const Row rows[] = {{0, "", COMDL_SECURITYLEVEL_NONE},
                        {1, "", COMDL_SECURITYLEVEL_NONE},
                        {2, "SECU1", COMDL_SECURITYLEVEL_SAME},
                        {3, "SECU1", COMDL_SECURITYLEVEL_SAME}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.outbound);
        RegCO_IEntry cd{};
        cd.OutboundUserIds = r.outbound;
        cd.RemoteSysEncrypt = 2;
        ComDL_Attributes_t a{};
        ComSU_SetSecurity(&a, &cd);
        EXPECT_STREQ(a.UserId, r.user);
        EXPECT_STREQ(a.Password, "");
        EXPECT_EQ(a.SecurityLevel, r.level);
        EXPECT_EQ(a.Encrypt, 2u);
    }
    // A task without a user of its own speaks for the region's default user.
    std::memset(TasTA_TheTCA->Task.UserId, 0, sizeof TasTA_TheTCA->Task.UserId);
    RegCO_IEntry cd{};
    cd.OutboundUserIds = 3;
    ComDL_Attributes_t a{};
    ComSU_SetSecurity(&a, &cd);
    EXPECT_STREQ(a.UserId, "KOVADEF");
}

} // namespace
