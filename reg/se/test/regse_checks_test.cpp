// Security in a region made from the template with two users: U1 holds resource key 5 and transaction
// keys 1 and 7, U2 only the public ones. The region's start fills the security block and the principal
// table; each test attaches a transaction for a user and runs the checks a command handler makes.
#include "reg/dc/test/regdc_region.h"

#include "inf/du/test/dumpfile.h"
#include "reg/se/regse.h"
#include "reg/se/regse_p2u.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "reg/us/regus.h"
#include "sup/pr/suppr_names.h"

#include <cstring>
#include <string>

using namespace dctest;

namespace {

const std::vector<TemplateDef> kDefs = {
    {"UD", "KOVADEF", {{"ActivateOnStartup", "yes"}, {"RSLKeyList", "none"}}},
    {"UD", "U1", {{"ActivateOnStartup", "yes"}, {"RSLKeyList", "5"}, {"TSLKeyList", "1|7"}}},
    {"UD", "U2", {{"ActivateOnStartup", "yes"}, {"RSLKeyList", "none"}, {"TSLKeyList", "1"}}},
    {"UD", "ADMIN", {{"ActivateOnStartup", "yes"}, {"RSLKeyList", "all"}, {"TSLKeyList", "all"}}},
    {"TD", "T7", {{"ActivateOnStartup", "yes"}, {"TSLKey", "7"}, {"RSLCheck", "internal"}}},
    {"TD", "TPUB", {{"ActivateOnStartup", "yes"}, {"TSLKey", "public"}, {"RSLCheck", "internal"}}},
    {"TD", "TNON", {{"ActivateOnStartup", "yes"}, {"TSLKey", "public"}, {"RSLCheck", "none"}}},
    {"TD", "TPRV", {{"ActivateOnStartup", "yes"}, {"RSLKey", "private"}}},
    {"TSD", "Q5", {{"ActivateOnStartup", "yes"}, {"RSLKey", "5"}}},
    {"TSD", "QPRIV", {{"ActivateOnStartup", "yes"}, {"RSLKey", "private"}}},
    {"TSD", "QPUB", {{"ActivateOnStartup", "yes"}, {"RSLKey", "public"}}},
    {"FD", "F5", {{"ActivateOnStartup", "yes"}, {"RSLKey", "5"}}},
    {"FD", "FPRIV", {{"ActivateOnStartup", "yes"}, {"RSLKey", "private"}}},
    {"TDD", "D5", {{"ActivateOnStartup", "yes"}, {"RSLKey", "5"}}},
    {"TDD", "DPRV", {{"ActivateOnStartup", "yes"}, {"RSLKey", "private"}}},
    {"JD", "05", {{"ActivateOnStartup", "yes"}, {"RSLKey", "5"}, {"DiskBStatus", "ready"}}},
    {"JD", "06", {{"ActivateOnStartup", "yes"}, {"RSLKey", "private"}, {"DiskBStatus", "ready"}}},
    {"PD", "P5", {{"ActivateOnStartup", "yes"}, {"RSLKey", "5"}}},
    {"PD", "PPRV", {{"ActivateOnStartup", "yes"}, {"RSLKey", "private"}}},
};

class Security : public TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        prepareTemplate({"UD", "TD", "TSD", "FD", "TDD", "JD", "PD"}, kDefs);
        startFromTemplate({"StartType=cold", "DefaultUserId=\"KOVADEF\""});
        std::strcpy(ConCO_RCAptr->Perm.RegionRecord->RegionName, region_.regionName().c_str());
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        testing::internal::CaptureStderr();
        RegSE_Init();
        initLog_ = testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) std::memset(&TasTA_TheTCA->Task.TCACache, 0, sizeof(RegSE_TCACache));
        TemplateRegion::TearDown();
    }
    // Attaches tranId for user as task control does; *allowed and the result.
    uint32_t attach(const char *tranId, const char *user, int32_t *allowed) {
        RegTR_IEntry def;
        EXPECT_EQ(RegTR_GetRun(tranId, &def), QMV_OK) << tranId;
        std::memset(TasTA_TheTCA->Task.TranId, 0, 5);
        std::memcpy(TasTA_TheTCA->Task.TranId, tranId, std::strlen(tranId));
        char userId[9] = {};
        std::strcpy(userId, user);
        return RegSE_InitTransaction(tranId, &def, userId, "", allowed);
    }
    // A check by name with its console text.
    uint32_t check(const char *name, int32_t cls, const char *sysId, int32_t *allowed, std::string *log) {
        testing::internal::CaptureStderr();
        const uint32_t rc = RegSE_IsAccessAllowed(name, cls, sysId, allowed);
        *log = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string initLog_;
};

TEST_F(Security, StartUpFillsTheRegionBlockAndMapsPrincipals) {
    const RegSE_RCA *b = RegSE_RCABlock();
    EXPECT_EQ(std::memcmp(b->Tag, "QMV45RCA", 8), 0);
    EXPECT_STREQ(b->RegionName, region_.regionName().c_str());
    EXPECT_EQ(b->Initialised, 1u);
    // No CEDF or CDCN definition in this template cut: internal transaction checks, no resource checks.
    EXPECT_EQ(b->CEDFTSLCheck, 0u);
    EXPECT_EQ(b->CEDFRSLCheck, 2u);
    EXPECT_EQ(initLog_, "") << "a normal start writes nothing";

    char user[9];
    RegSE_MapPrincipalToUserId("U1", user);
    EXPECT_STREQ(user, "U1");
    RegSE_MapPrincipalToUserId("", user);
    EXPECT_STREQ(user, "KOVADEF");
    RegSE_MapPrincipalToUserId("nobody", user);
    EXPECT_STREQ(user, "KOVADEF");
    const char *own = SupPR_GetNames(SUPPR_NAME_PRINCIPAL);
    if (own != nullptr && *own != 0) {
        RegSE_MapPrincipalToUserId(own, user);
        EXPECT_STREQ(user, region_.regionName().c_str());
    }
    // A principal from an RPC caller that is too long is an unknown one, never a halt.
    const std::string overlong(300, 'p');
    testing::internal::CaptureStderr();
    RegSE_MapPrincipalToUserId(overlong.c_str(), user);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(user, "KOVADEF");

    char principal[257];
    RegSE_GenerateDCEPrincipal("U2", principal);
    EXPECT_STREQ(principal, "U2");
    RegSE_GenerateDCEPrincipal("NOSUCH", principal);
    EXPECT_STREQ(principal, "");
}

TEST_F(Security, ThePrincipalTableKeepsOrderRefusesDuplicatesAndFollowsTheUserClass) {
    EXPECT_EQ(RegSE_Hash(10, "abc"), 9);
    EXPECT_EQ(RegSE_Hash(1, "anything"), 0);
    const std::string long300(300, 'x');
    EXPECT_EQ(RegSE_Hash(97, long300.c_str()), RegSE_Hash(97, long300.substr(0, 257).c_str()));

    // The change count moves with each add and delete of a mapping, and with nothing else.
    const uint32_t changes = RegSE_P2UChanges();
    testing::internal::CaptureStderr();
    const uint32_t dup = RegSE_AddToP2UTable("U2", "U1");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dup, REGSE_EPRINCIPAL_MAPPED);
    EXPECT_NE(log.find("QMV045085"), std::string::npos) << log;
    char user[9];
    RegSE_MapPrincipalToUserId("U1", user);
    EXPECT_STREQ(user, "U1") << "the first mapping stays";
    EXPECT_EQ(RegSE_P2UChanges(), changes);

    // A user inserted at run time is mapped; a deleted one is not any more.
    RegUS_IEntry entry;
    ASSERT_EQ(RegUS_GetRun("U2", &entry), QMV_OK);
    ASSERT_EQ(RegUS_InsertRun("U3", &entry), QMV_OK);
    EXPECT_EQ(RegSE_P2UChanges(), changes + 1);
    RegSE_MapPrincipalToUserId("U3", user);
    EXPECT_STREQ(user, "U3");
    ASSERT_EQ(RegUS_DeleteRun("U3"), QMV_OK);
    EXPECT_EQ(RegSE_P2UChanges(), changes + 2);
    RegSE_MapPrincipalToUserId("U3", user);
    EXPECT_STREQ(user, "KOVADEF");

    // Every chain descends.
    const auto *t = static_cast<const RegSE_P2UTable *>(RegSE_RCABlock()->Prin2UserTable.get());
    int elements = 0;
    for (uint16_t i = 0; i < t->ChainCount; ++i)
        for (const RegSE_P2UElement *e = t->Chains[i].Chain.get(); e != nullptr; e = e->Next.get()) {
            ++elements;
            if (e->Next.get() != nullptr) {
                EXPECT_GT(std::strcmp(e->Principal, e->Next.get()->Principal), 0);
            }
        }
    EXPECT_EQ(elements, 4); // KOVADEF, U1, U2, ADMIN
}

TEST_F(Security, ATransactionRunsOnlyForUsersHoldingItsKey) {
    int32_t allowed = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach("T7", "U2", &allowed), QMV_OK);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 0);
    EXPECT_NE(log.find("QMV045004"), std::string::npos) << log;
    EXPECT_NE(log.find("U2"), std::string::npos) << log;

    EXPECT_EQ(attach("T7", "U1", &allowed), QMV_OK);
    EXPECT_EQ(allowed, 1);
    const RegSE_TCACache &b = TasTA_TheTCA->Task.TCACache;
    EXPECT_EQ(std::memcmp(b.Tag, "QMV45TCA", 8), 0);
    EXPECT_STREQ(b.User.UserId, "U1");
    EXPECT_EQ(b.User.RSLKeyMask, 0x1000000u | (1u << 4));
    EXPECT_EQ(b.User.TSLKeyMask[0], 1u | (1u << 6));
    EXPECT_EQ(RegSE_TaskKeyMask(), uint64_t(1u | (1u << 6)));

    // A public transaction runs for a user the region does not know, with the public keys only.
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach("TPUB", "STRANGER", &allowed), REGSE_WUSER_NOTDEFINED);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 1);
    EXPECT_NE(log.find("QMV045006"), std::string::npos) << log;
    EXPECT_EQ(b.User.RSLKeyMask, 0x1000000u);
    // The message can be suppressed.
    setenv("KOVA_SUPPRESS_BAD_USER", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach("TPUB", "STRANGER", &allowed), REGSE_WUSER_NOTDEFINED);
    log = testing::internal::GetCapturedStderr();
    unsetenv("KOVA_SUPPRESS_BAD_USER");
    EXPECT_EQ(log.find("QMV045006"), std::string::npos) << log;

    // A user with the region's own name gets the public keys only.
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach("T7", region_.regionName().c_str(), &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 0);
    EXPECT_EQ(TasTA_TheTCA->Task.TCACache.User.RSLKeyMask, 0x1000000u);
    // "all" holds every key.
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach("T7", "ADMIN", &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(TasTA_TheTCA->Task.TCACache.User.RSLKeyMask, 0x1FFFFFFu);
}

// Task start reads its user's definition once: the operator id, and the key sets that the same task's attach
// then takes without a second copy (U3 is gone by the attach, and its keys still serve it). They serve only
// that task's next attach of that user: another user, another task or a second attach reads the definition.
TEST_F(Security, TaskStartsReadOfItsUserServesItsAttachOnce) {
    RegUS_IEntry entry;
    ASSERT_EQ(RegUS_GetRun("U1", &entry), QMV_OK);
    std::memcpy(entry.OpID, "OP3", 4);
    const auto defineU3 = [&] { ASSERT_EQ(RegUS_InsertRun("U3", &entry), QMV_OK); };
    int32_t allowed = -1;
    char opId[4] = "old";
    EXPECT_FALSE(RegSE_ReadTaskUser("NOSUCH", opId));
    EXPECT_STREQ(opId, "old");

    struct Case {
        const char *name, *attached;
        int32_t taskShift; // added to the task's number between its start and its attach
        uint32_t rc;
        int32_t allowed;
    };
    const Case cases[] = {
        {"the same user and task", "U3", 0, QMV_OK, 1},
        {"another user", "U2", 0, QMV_OK, 0},
        {"another task", "U3", 1, REGSE_WUSER_NOTDEFINED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defineU3();
        std::memset(opId, 0, sizeof opId);
        ASSERT_TRUE(RegSE_ReadTaskUser("U3", opId));
        EXPECT_STREQ(opId, "OP3");
        ASSERT_EQ(RegUS_DeleteRun("U3"), QMV_OK);
        TasTA_TheTCA->TaskNumber += c.taskShift;
        testing::internal::CaptureStderr();
        EXPECT_EQ(attach("T7", c.attached, &allowed), c.rc);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(allowed, c.allowed);
        // Whatever the attach took, a second one reads the definition, which is gone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(attach("T7", "U3", &allowed), REGSE_WUSER_NOTDEFINED);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("QMV045006"), std::string::npos) << log;
        EXPECT_EQ(allowed, 0);
    }
}

// Task start's read of its user follows the definition from task to task: a user defined anew under the same
// name (with other keys and operator id) is read as it is now, in its operator id and in the keys its attach
// takes, and so is another user read between; a user discarded is not found.
TEST_F(Security, TaskStartsReadOfItsUserFollowsTheDefinitionFromTaskToTask) {
    struct Round {
        const char *from; // the user whose keys U3 gets
        const char *opId;
        int32_t allowed; // T7 needs key 7, which U1 holds and U2 does not
    };
    const Round rounds[] = {{"U1", "OP3", 1}, {"U2", "OP4", 0}, {"U1", "OP5", 1}};
    int32_t allowed = -1;
    char opId[4] = {};
    for (const Round &r : rounds) {
        SCOPED_TRACE(r.opId);
        RegUS_IEntry entry;
        ASSERT_EQ(RegUS_GetRun(r.from, &entry), QMV_OK);
        std::memcpy(entry.OpID, r.opId, 4);
        ASSERT_EQ(RegUS_InsertRun("U3", &entry), QMV_OK);
        ASSERT_TRUE(RegSE_ReadTaskUser("U3", opId));
        EXPECT_STREQ(opId, r.opId);
        EXPECT_EQ(attach("T7", "U3", &allowed), QMV_OK);
        EXPECT_EQ(allowed, r.allowed);
        ASSERT_TRUE(RegSE_ReadTaskUser("U2", opId));
        ASSERT_TRUE(RegSE_ReadTaskUser("U3", opId));
        EXPECT_STREQ(opId, r.opId);
        ASSERT_EQ(RegUS_DeleteRun("U3"), QMV_OK);
        std::memcpy(opId, "old", 4);
        EXPECT_FALSE(RegSE_ReadTaskUser("U3", opId));
        EXPECT_STREQ(opId, "old");
    }
}

// Each resource kind: the user holding key 5 reaches the resource with key 5 and not the private one.
TEST_F(Security, ResourcesOfEveryKindAreReachedOnlyWithTheirKey) {
    struct Row {
        int32_t cls;
        const char *keyed, *priv, *className;
    };
    const Row rows[] = {{0, "F5", "FPRIV", "FD"}, {1, "Q5", "QPRIV", "TSD"}, {2, "D5", "DPRV", "TDD"},
                        {3, "05", "06", "JD"},    {4, "P5", "PPRV", "PD"},   {5, "TPUB", "TPRV", "TD"}};
    int32_t allowed = -1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(attach("T7", "U1", &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    for (const Row &r : rows) {
        std::string log;
        allowed = -1;
        EXPECT_EQ(check(r.keyed, r.cls, nullptr, &allowed, &log), QMV_OK) << r.keyed;
        EXPECT_EQ(allowed, 1) << r.keyed;
        EXPECT_EQ(log, "") << r.keyed;
        EXPECT_EQ(check(r.priv, r.cls, nullptr, &allowed, &log), QMV_OK) << r.priv;
        EXPECT_EQ(allowed, 0) << r.priv;
        EXPECT_NE(log.find("QMV045001"), std::string::npos) << log;
        for (const char *insert : {r.priv, r.className, "U1", "T7"})
            EXPECT_NE(log.find(insert), std::string::npos) << insert << " in " << log;
    }
    // The same under U2, who holds no key but the public one: the keyed ones are refused too.
    testing::internal::CaptureStderr();
    ASSERT_EQ(attach("TPUB", "U2", &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    for (const Row &r : rows) {
        std::string log;
        if (r.cls == 5) continue; // TPUB's resource key is public
        EXPECT_EQ(check(r.keyed, r.cls, nullptr, &allowed, &log), QMV_OK);
        EXPECT_EQ(allowed, 0) << r.keyed;
    }
}

TEST_F(Security, QuietUndefinedNamedSystemAndUncheckedTransactions) {
    int32_t allowed = -1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(attach("T7", "U1", &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    RegTS_IEntry priv;
    ASSERT_EQ(RegTS_GetRun("QPRIV", &priv), QMV_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSE_QuietIsAccessAllowed(&priv, "QPRIV", REGSE_CLASS_TSQUEUE, &allowed), QMV_OK);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 0);
    EXPECT_EQ(log, "") << "a quiet denial says nothing";
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSE_FastIsAccessAllowed(&priv, "QPRIV", REGSE_CLASS_TSQUEUE, &allowed), QMV_OK);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 0);
    EXPECT_NE(log.find("QMV045001"), std::string::npos) << log;

    allowed = 7;
    EXPECT_EQ(check("NOSUCHQ", 1, nullptr, &allowed, &log), REGSE_WRESOURCE_NOTDEFINED);
    EXPECT_EQ(allowed, 7) << "the flag is left as it was";
    EXPECT_NE(log.find("QMV045002"), std::string::npos) << log;

    // A resource of another system is refused without a look-up.
    EXPECT_EQ(check("QPUB", 1, "SYSB", &allowed, &log), QMV_OK);
    EXPECT_EQ(allowed, 0);
    EXPECT_NE(log.find("QMV045001"), std::string::npos) << log;

    // A transaction that checks no resources reaches everything, another system's too.
    testing::internal::CaptureStderr();
    ASSERT_EQ(attach("TNON", "U2", &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(check("QPRIV", 1, nullptr, &allowed, &log), QMV_OK);
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(check("QPRIV", 1, "SYSB", &allowed, &log), QMV_OK);
    EXPECT_EQ(allowed, 1);
}

// The command handlers' call-free answer never allows what the fast check refuses: a user without the key, a
// debugging user without it beside a task user who has it, no transaction attached; and it answers the
// common case, a task user holding the key, at once.
TEST_F(Security, TheCallFreeAnswerAllowsOnlyWhatTheFastCheckAllows) {
    RegTS_IEntry q5, qpriv, qpub;
    ASSERT_EQ(RegTS_GetRun("Q5", &q5), QMV_OK);
    ASSERT_EQ(RegTS_GetRun("QPRIV", &qpriv), QMV_OK);
    ASSERT_EQ(RegTS_GetRun("QPUB", &qpub), QMV_OK);
    RegSE_RCA *r = RegSE_RCABlock();
    const uint32_t cedfRSL = r->CEDFRSLCheck;
    struct Row {
        const char *tran, *user, *debugUser; // debugUser: attached as CEDF's user (null: none)
        bool attached;
        int at[3], full[3]; // Q5, QPRIV, QPUB: the call-free answer and the fast check's
    };
    const Row rows[] = {
        {"T7", "U1", nullptr, true, {1, 0, 1}, {1, 0, 1}},
        {"TPUB", "U2", nullptr, true, {0, 0, 1}, {0, 0, 1}},
        {"TNON", "U2", nullptr, true, {0, 0, 0}, {1, 1, 1}},
        {"TPUB", "U1", "U2", true, {0, 0, 0}, {0, 0, 1}},
        {"T7", "U1", nullptr, false, {0, 0, 0}, {1, 1, 1}},
    };
    for (const Row &row : rows) {
        int32_t allowed = -1;
        testing::internal::CaptureStderr();
        ASSERT_EQ(attach(row.tran, row.user, &allowed), QMV_OK) << row.tran;
        RegSE_TCACache &b = TasTA_TheTCA->Task.TCACache;
        if (row.debugUser != nullptr) {
            r->CEDFRSLCheck = b.User.RSLCheck;
            EXPECT_EQ(RegSE_InitDebug(REGSE_DEBUGTYPE_CEDF, row.debugUser, "", &allowed), QMV_OK);
            r->CEDFRSLCheck = cedfRSL;
            ASSERT_EQ(allowed, 1) << row.debugUser;
        }
        if (!row.attached) std::memset(&b, 0, sizeof b);
        int i = 0;
        for (const RegTS_IEntry *q : {&q5, &qpriv, &qpub}) {
            EXPECT_EQ(RegSE_AllowedAtOnce(b, q->RSLKey), row.at[i] != 0)
                << row.tran << " " << row.user << " " << i;
            allowed = -1;
            EXPECT_EQ(RegSE_QuietIsAccessAllowed(q, "Q", REGSE_CLASS_TSQUEUE, &allowed), QMV_OK);
            EXPECT_EQ(allowed, row.full[i]) << row.tran << " " << row.user << " " << i;
            ++i;
        }
        testing::internal::GetCapturedStderr();
        if (row.debugUser != nullptr) {
            EXPECT_EQ(RegSE_StopDebug(REGSE_DEBUGTYPE_CEDF), QMV_OK);
        }
    }
}

TEST_F(Security, StartClassificationAndDebuggingUsers) {
    RegTR_IEntry def;
    ASSERT_EQ(RegTR_GetRun("T7", &def), QMV_OK);
    def.InvocationMode = REGSE_FACILITYTYPE_INOUT_TERMINAL | REGSE_STARTTYPE_USER;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSE_CheckStart(&def, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_USER,
                               REGSE_CHECKSTART_STATE),
              1);
    EXPECT_EQ(RegSE_CheckStart(&def, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_ATI,
                               REGSE_CHECKSTART_STATE),
              0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV045003"), std::string::npos) << log;
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_NORMAL_SHUTDOWN;
    def.InvocationMode |= REGSE_STARTTYPE_ATI;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSE_CheckStart(&def, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_ATI,
                               REGSE_CHECKSTART_STATE),
              1);
    EXPECT_EQ(RegSE_CheckStart(&def, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_USER,
                               REGSE_CHECKSTART_STATE),
              0);
    EXPECT_EQ(RegSE_CheckStart(&def, REGSE_FACILITYTYPE_INOUT_TERMINAL, REGSE_STARTTYPE_USER,
                               REGSE_CHECKSTART_MODES),
              1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV045005"), std::string::npos) << log;
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;

    // Debugging: with no CEDF definition the CEDF modes are internal/none, so a transaction that checks
    // resources internally cannot be debugged; one that checks none can, by a user holding its key.
    int32_t allowed = -1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(attach("T7", "U1", &allowed), QMV_OK);
    EXPECT_EQ(RegSE_InitDebug(REGSE_DEBUGTYPE_CEDF, "U1", "", &allowed), QMV_OK);
    EXPECT_EQ(allowed, 0);
    ASSERT_EQ(attach("TNON", "U2", &allowed), QMV_OK);
    EXPECT_EQ(RegSE_InitDebug(REGSE_DEBUGTYPE_CEDF, "U1", "", &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(RegSE_StopDebug(REGSE_DEBUGTYPE_CEDF), QMV_OK);
    EXPECT_EQ(RegSE_StopDebug(REGSE_DEBUGTYPE_CEDF), REGSE_WDEBUG_NOT_ACTIVE);
    EXPECT_EQ(RegSE_StopDebug(REGSE_DEBUGTYPE_CDCN), REGSE_WDEBUG_NOT_ACTIVE);
}

// The region part holds the block, the table and one element per user; the task part the process's manager
// block and the task's security block with its user.
TEST_F(Security, DumpRecordsOfBothParts) {
    int32_t allowed = -1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(attach("T7", "U1", &allowed), QMV_OK);
    testing::internal::GetCapturedStderr();
    uint16_t number = 1;
    std::vector<dumptest::Record> parts[2];
    for (int32_t type : {0, 1}) {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(number++), 0u);
        EXPECT_EQ(RegSE_Dump(type), QMV_OK);
        parts[type] = dir.records();
    }
    std::vector<uint16_t> ids;
    for (const dumptest::Record &r : parts[0])
        ids.push_back(r.Id);
    const uint16_t users = 4;
    ASSERT_EQ(ids.size(), 4u + users);
    EXPECT_EQ(ids.front(), 3081);
    EXPECT_EQ(ids[1], 3084);
    EXPECT_EQ(ids[2], 3085);
    EXPECT_EQ(ids.back(), 3087);
    const std::string &rca = parts[0][1].Data;
    ASSERT_EQ(rca.size(), 80u);
    EXPECT_EQ(rca.substr(0, 8), "QMV45RCA");
    EXPECT_EQ(rca.substr(8, region_.regionName().size()), region_.regionName());
    const auto *t = static_cast<const RegSE_P2UTable *>(RegSE_RCABlock()->Prin2UserTable.get());
    EXPECT_EQ(parts[0][2].Data.size(), 16u + 64u * t->ChainCount);
    for (size_t i = 3; i < 3 + users; ++i) {
        EXPECT_EQ(ids[i], 3086);
        EXPECT_EQ(parts[0][i].Data.size(), 284u);
    }
    ASSERT_EQ(parts[1].size(), 4u);
    EXPECT_EQ(parts[1][1].Id, 3082);
    EXPECT_EQ(parts[1][1].Data.size(), 20u);
    EXPECT_EQ(parts[1][2].Id, 3083);
    ASSERT_EQ(parts[1][2].Data.size(), 160u);
    EXPECT_EQ(parts[1][2].Data.substr(0, 8), "QMV45TCA");
    EXPECT_EQ(parts[1][2].Data.substr(8, 3), std::string("U1\0", 3));
}

} // namespace
