// Start-up installation of program, transaction and XA definitions on a template with groups: this process,
// as the main region process, builds the region definition (Groups=DEMO) and starts the store, once cold and
// once auto. What is installed, what each recovery image holds afterwards, the console messages, program
// numbers, and the XA reload of the recovery manager in another process.
#include "reg/dc/test/regdc_region.h"

#include "reg/dc/regdc_stanza.h"
#include "reg/fi/regfi.h"
#include "reg/pr/regpr.h"
#include "reg/tr/regtr.h"
#include "reg/se/regse.h"
#include "reg/xa/regxa.h"
#include "tas/pr/taspr.h"

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace dctest;

namespace regdc_startinstall_test {

using Def = TemplateDef;

const std::vector<Def> kDefs = {
    {"PD", "PROGIN", {{"GroupName", "\"DEMO\""}}},
    {"PD", "PROGAOS", {{"GroupName", "\"OTHER\""}, {"ActivateOnStartup", "yes"}}},
    {"PD", "PROGOUT", {{"GroupName", "\"OTHER\""}}},
    {"PD", "PROGCASE", {{"GroupName", "\"demo\""}}}, // group names keep their case
    {"PD", "MAPIN", {{"GroupName", "\"DEMO\""}, {"ProgType", "map"}}},
    {"PD", "TABIN", {{"GroupName", "\"DEMO\""}, {"ProgType", "table"}}},
    {"TD", "TRIN", {{"GroupName", "\"DEMO\""}, {"ProgName", "\"PROGIN\""}}},
    {"TD", "TRAO", {{"ActivateOnStartup", "yes"}}},
    {"TD", "TROT", {{"GroupName", "\"OTHER\""}}},
    {"XAD", "XAIN", {{"GroupName", "\"DEMO\""}, {"SwitchLoadFile", "\"xasw1\""}}},
    {"XAD", "XAOUT", {{"GroupName", "\"OTHER\""}}},
};
const std::set<std::string> kSelected = {"PROGIN", "PROGAOS", "MAPIN", "TABIN", "TRIN", "TRAO", "XAIN"};

class RegDCStartInstall : public TemplateRegion {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({"PD", "TD", "XAD"}, kDefs);
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }

    // The region's start in this process: the record from the template with overrides, storage, a task
    // control area, the store's start-up (its console messages into console_), the region control area's
    // record pointer, and program control's numbering of the installed programs.
    void startRegion(const char *startType, bool captureConsole = true) {
        startFromTemplate({startType, "Groups=DEMO"}, {}, captureConsole);
        if (HasFatalFailure()) return;
        TasPR_Startup();
    }
    // Ends the region as the tear-down does, so that the test can start it again.
    void stopRegion() {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
        started_ = false;
    }

    // The keys of kDefs of class cls that keep(key) selects.
    template <typename F> static std::set<std::string> keysOf(const char *cls, F keep) {
        std::set<std::string> keys;
        for (const Def &d : kDefs)
            if (std::string(d.cls) == cls && keep(std::string(d.key))) keys.insert(d.key);
        return keys;
    }
    static bool selected(const std::string &key) { return kSelected.count(key) != 0; }
    // What a cold start leaves in the class's image: the header, the default stanza and the selected ones.
    std::string trimmedImage(const char *cls) const {
        std::string text = REGDC_AUTO_HEADER1 + default_.at(cls);
        for (const Def &d : kDefs)
            if (std::string(d.cls) == cls && selected(d.key)) text += stanzaOf(d);
        return text;
    }
    static RegPR_IEntry program(const char *key) {
        RegPR_IEntry e{};
        EXPECT_EQ(RegPR_GetRun(key, &e), QMV_OK) << key;
        return e;
    }
};

TEST_F(RegDCStartInstall, ColdStartInstallsTheSelectedDefinitionsAndTrimsTheImages) {
    startRegion("StartType=cold");
    EXPECT_EQ(installed(REGDC_CLASS_PR), keysOf("PD", selected));
    EXPECT_EQ(installed(REGDC_CLASS_TR), keysOf("TD", selected));
    EXPECT_EQ(installed(REGDC_CLASS_XA), keysOf("XAD", selected));
    for (const char *cls : {"PD", "TD", "XAD"})
        EXPECT_EQ(kovatest::readFile(image(cls)), trimmedImage(cls)) << cls;
    for (const char *message : {"QMV070020I", "QMV071020I", "QMV073020I", "QMV077020I", "QMV080020I"})
        EXPECT_NE(console_.find(message), std::string::npos) << message << " in\n" << console_;
    EXPECT_EQ(console_.find("QMV073021E"), std::string::npos) << console_;

    // Programs are numbered in browse order at start; maps and tables are not programs.
    const RegPR_IEntry in = program("PROGIN"), aos = program("PROGAOS");
    EXPECT_EQ(std::set<uint16_t>({in.ProgramNumber, aos.ProgramNumber}), std::set<uint16_t>({0, 1}));
    EXPECT_EQ(in.ProgCopyGeneration, 1);
    for (const char *key : {"MAPIN", "TABIN"}) {
        const RegPR_IEntry e = program(key);
        EXPECT_EQ(e.ProgramNumber, 0) << key;
        EXPECT_EQ(e.ProgCopyGeneration, 0) << key;
    }
    // A program installed while the region runs gets the next number; its key is upper-cased.
    RegPR_IEntry late = in;
    EXPECT_EQ(RegPR_InsertRun("late1", &late), QMV_OK);
    EXPECT_EQ(program("LATE1").ProgramNumber, 2);
    EXPECT_EQ(RegPR_InsertRun("LATE1", &late), REGPR_WENTRY_EXISTS);
}

// The recovery manager's reload, in another process with a task control area of its own. args: the mode.
KOVATEST_CHILD(regxa_reload) {
    if (joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    return RegXA_DeleyedLoad(std::stoi(args.at(0))) == QMV_OK ? 0 : 1;
}

enum : uint32_t {
    C_USES = 1, // C holds a use of the key it was given
    A_TRIED = 2,
};

// C: an application server that has one XA product loaded. args: the shared words, the key.
KOVATEST_CHILD(regxa_user) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    if (joinStore(3, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    RegDC_UseControl_t *use = nullptr;
    KOVATEST_CHILD_CHECK(RegXA_UseRun(args.at(1).c_str(), &use) == QMV_OK);
    word(shared->Step).store(C_USES);
    if (!awaitStep(shared->Step, A_TRIED)) return 11;
    KOVATEST_CHILD_CHECK(RegXA_EndUseRun(use) == QMV_OK);
    return 0;
}

TEST_F(RegDCStartInstall, AutoStartKeepsTheImagesAndTheRecoveryManagerReloadsTheXADefinitions) {
    startRegion("StartType=cold");
    std::map<std::string, std::string> images;
    for (const char *cls : {"PD", "TD", "XAD"})
        images[cls] = kovatest::readFile(image(cls));
    stopRegion();

    const Def added = {"XAD", "XANEW", {{"ActivateOnStartup", "yes"}}};
    append(added);
    startRegion("StartType=auto");
    EXPECT_EQ(installed(REGDC_CLASS_PR), keysOf("PD", selected));
    EXPECT_EQ(installed(REGDC_CLASS_TR), keysOf("TD", selected));
    EXPECT_EQ(installed(REGDC_CLASS_XA), std::set<std::string>({"XAIN", "XANEW"}))
        << "mode 6: the permanent file";
    for (const char *cls : {"PD", "TD", "XAD"})
        EXPECT_EQ(kovatest::readFile(image(cls)), images[cls]) << cls;
    EXPECT_NE(console_.find("QMV073020I"), std::string::npos) << console_;
    EXPECT_NE(console_.find("QMV080020I"), std::string::npos) << console_;

    // An emergency restart: the definitions of the previous run's image replace those of the permanent file.
    EXPECT_EQ(kovatest::runChild("regxa_reload", {"3"}), 0);
    EXPECT_EQ(installed(REGDC_CLASS_XA), std::set<std::string>({"XAIN"}));
    EXPECT_EQ(kovatest::readFile(image("XAD")), images["XAD"]);

    // A warm start: the installed definitions stay and the image is written from them.
    RegXA_IEntry extra{};
    std::strcpy(extra.SwitchLoadFile, "xasw2");
    ASSERT_EQ(RegXA_InsertRun("XARUN", &extra), QMV_OK);
    EXPECT_EQ(kovatest::runChild("regxa_reload", {"2"}), 0);
    const std::string rewritten = kovatest::readFile(image("XAD"));
    EXPECT_NE(rewritten.find("\nXAIN:\n"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("\nXARUN:\n"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("SwitchLoadFile=\"xasw2\""), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("XANEW:"), std::string::npos) << rewritten;
}

TEST_F(RegDCStartInstall, DeletingEveryXADefinitionStopsAtOneInUse) {
    startRegion("StartType=cold");
    RegXA_IEntry e{};
    for (const char *key : {"XA1", "XA2", "XA3"})
        ASSERT_EQ(RegXA_InsertRun(key, &e), QMV_OK);
    std::vector<std::string> order; // browse order
    std::vector<char> buffer(sizeof(RegXA_IEntry));
    char key[REGDC_KEY_MAX + 1];
    ASSERT_EQ(RegXA_StartBrowseRun(), QMV_OK);
    while (RegXA_NextBrowseRun(key, buffer.data()) == QMV_OK)
        order.push_back(key);
    ASSERT_EQ(RegXA_EndBrowseRun(), QMV_OK);
    ASSERT_EQ(order.size(), 4u);

    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Shared), nullptr, 99, &block), 0u);
    Shared *shared = static_cast<Shared *>(block);
    const pid_t c = kovatest::spawnChild("regxa_user", {storetest::addressArg(shared), order[1]});
    ASSERT_TRUE(awaitStep(shared->Step, C_USES));
    EXPECT_EQ(RegXA_DeleteAllRunTime(), REGXA_WENTRY_INUSE);
    EXPECT_EQ(installed(REGDC_CLASS_XA), std::set<std::string>(order.begin() + 1, order.end()))
        << "deleted up to the one in use";
    word(shared->Step).store(A_TRIED);
    EXPECT_EQ(kovatest::waitChild(c), 0);

    EXPECT_EQ(RegXA_DeleteAllRunTime(), QMV_OK);
    EXPECT_TRUE(installed(REGDC_CLASS_XA).empty());
    EXPECT_EQ(RegXA_DeleteAllRunTime(), QMV_OK) << "nothing to delete";
}

TEST_F(RegDCStartInstall, ATransactionInUseIsNotDeletedAndAReinsertStartsItsStatisticsAtZero) {
    startRegion("StartType=cold");
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTR_UseRun("TRIN", &use), QMV_OK);
    void *held = nullptr;
    ASSERT_EQ(RegTR_GetPtrRun("TRIN", &held, REGDC_DELTAMODE_CANCEL), QMV_OK);
    static_cast<RegTR_IEntry *>(held)->Stats[0].Value = 5;
    ASSERT_EQ(RegTR_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    RegTR_IEntry copy{};
    ASSERT_EQ(RegTR_GetRun("TRIN", &copy), QMV_OK);
    ASSERT_EQ(copy.Stats[0].Value, 5u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(RegTR_DeleteRun("TRIN"), 0x26C0000Cu);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV034114E"), std::string::npos) << log;
    ASSERT_EQ(RegTR_EndUseRun(use), QMV_OK);
    EXPECT_EQ(RegTR_DeleteRun("TRIN"), QMV_OK);
    EXPECT_EQ(RegTR_DeleteRun("TRIN"), REGTR_WENTRY_NOTFOUND);

    EXPECT_EQ(RegTR_InsertRun("TRIN", &copy), QMV_OK);
    RegTR_IEntry again{};
    ASSERT_EQ(RegTR_GetRun("TRIN", &again), QMV_OK);
    for (const StoRE_StatsItem &item : again.Stats)
        EXPECT_EQ(item.Value, 0u) << std::hex << item.Kind;
    EXPECT_EQ(again.Stats[0].Kind, 0xD0001u);
    EXPECT_STREQ(again.ProgName, "PROGIN");
}

// B: amends the program definition after reading it. args: the key.
KOVATEST_CHILD(regpr_amender) {
    if (SupPR_InitNames(nullptr) != 0) return 10;
    RegPR_IEntry e{};
    KOVATEST_CHILD_CHECK(RegPR_GetPerm(args.at(0).c_str(), &e) == QMV_OK);
    std::strcpy(e.ResourceDescription, "amended by B");
    KOVATEST_CHILD_CHECK(RegPR_AmendPerm(args.at(0).c_str(), &e) == QMV_OK);
    return 0;
}

TEST_F(RegDCStartInstall, TheSecondOfTwoAmendsOfOneReadGetsTheFirstOnesDefinition) {
    RegPR_IEntry mine{};
    ASSERT_EQ(RegPR_GetPerm("PROGIN", &mine), QMV_OK);
    const uint16_t read = mine.AmendCounter;
    EXPECT_EQ(kovatest::runChild("regpr_amender", {"PROGIN"}), 0);
    std::strcpy(mine.ResourceDescription, "amended by A");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegPR_AmendPerm("PROGIN", &mine), REGPR_EAMEND_CONFLICT);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(mine.ResourceDescription, "amended by B");
    EXPECT_EQ(mine.AmendCounter, read + 1);
    EXPECT_NE(log.find("QMV034083"), std::string::npos) << log;
    const std::string text = kovatest::readFile(perm("PD"));
    EXPECT_NE(text.find("amended by B"), std::string::npos);
    EXPECT_EQ(text.find("amended by A"), std::string::npos);
    // With the stored definition in hand, the amend goes through.
    std::strcpy(mine.ResourceDescription, "amended by A");
    EXPECT_EQ(RegPR_AmendPerm("PROGIN", &mine), QMV_OK);
    EXPECT_NE(kovatest::readFile(perm("PD")).find("amended by A"), std::string::npos);
}

uint32_t refuseInsert(const char *, void *) {
    return 1;
}

TEST_F(RegDCStartInstall, GroupAndActivationModesOnlyAddAndCount) {
    startRegion("StartType=cold");
    const std::string pdImage = kovatest::readFile(image("PD"));
    const char groups[1][9] = {"OTHER"};
    struct Case {
        const char *name;
        uint32_t (*install)(int32_t, void *);
        int32_t cls;
        const char *module; // the module's messages, "QMV073" for RegPR
        int32_t mode;
        uint32_t countBefore, countAfter;
        std::set<std::string> added; // to the installed keys of the class
        const char *message;         // on the console, or null for none of the module's
    };
    const Case cases[] = {
        {"programs by group from the permanent file, one already installed",
         RegPR_Install,
         REGDC_CLASS_PR,
         "QMV073",
         REGDC_INSTMODE_PERM_GROUPS,
         0,
         1,
         {"PROGOUT"},
         "QMV073007I"},
        {"by activation: the only one is installed already",
         RegPR_Install,
         REGDC_CLASS_PR,
         "QMV073",
         REGDC_INSTMODE_PERM_AOS,
         0,
         0,
         {},
         nullptr},
        {"the count stays at its top",
         RegTR_Install,
         REGDC_CLASS_TR,
         "QMV077",
         REGDC_INSTMODE_PERM_GROUPS,
         0xFFFFFFFFu,
         0xFFFFFFFFu,
         {"TROT"},
         "QMV077007I"},
        {"XA definitions are never installed by group",
         RegXA_Install,
         REGDC_CLASS_XA,
         "QMV080",
         REGDC_INSTMODE_PERM_GROUPS,
         0,
         0,
         {},
         "QMV080003W"},
        {"mode 6 is XAD's alone",
         RegFI_Install,
         REGDC_CLASS_FI,
         "QMV070",
         REGDC_INSTMODE_XA_PERM,
         0,
         0,
         {},
         nullptr},
        {"an unknown mode", RegPR_Install, REGDC_CLASS_PR, "QMV073", 7, 0, 0, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> expected = installed(c.cls);
        expected.insert(c.added.begin(), c.added.end());
        SelectCriteria criteria = {groups, 1, 1, c.countBefore};
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.install(c.mode, &criteria), QMV_OK);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(installed(c.cls), expected);
        EXPECT_EQ(criteria.InstalledCount, c.countAfter);
        if (c.message != nullptr)
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        else
            EXPECT_EQ(log.find(c.module), std::string::npos) << log;
    }
    EXPECT_EQ(kovatest::readFile(image("PD")), pdImage) << "these modes never touch an image";

    // A definition that the class's insert callback refuses is passed over; the install goes on.
    ASSERT_EQ(RegPR_DeleteRun("PROGOUT"), QMV_OK);
    installCallback(REGDC_CLASS_PR, REGDC_CB_PROCESSINSERT, refuseInsert);
    SelectCriteria criteria = {groups, 1, 0, 0};
    EXPECT_EQ(RegPR_Install(REGDC_INSTMODE_PERM_GROUPS, &criteria), QMV_OK);
    EXPECT_EQ(criteria.InstalledCount, 0u);
    EXPECT_EQ(installed(REGDC_CLASS_PR).count("PROGOUT"), 0u);
}

TEST_F(RegDCStartInstall, AKeyTooLongStopsTheColdStart) {
    append({"PD", "PROGTOOLONG", {{"GroupName", "\"DEMO\""}}});
    EXPECT_EXIT(startRegion("StartType=cold", false), ::testing::ExitedWithCode(666 & 0xFF),
                "QMV073021E.*QMV034021E");
}

TEST_F(RegDCStartInstall, PermanentStanzaOperations) {
    RegPR_IEntry e{};
    ASSERT_EQ(RegPR_GetPerm("", &e), QMV_OK) << "the default stanza";
    e.AmendCounter = 9;
    e.Permanent = 1;
    std::strcpy(e.PathName, "/opt/newprog");
    EXPECT_EQ(RegPR_InsertPerm("NEWPROG", &e), QMV_OK);
    EXPECT_EQ(RegPR_InsertPerm("NEWPROG", &e), REGPR_WENTRY_EXISTS);
    RegPR_IEntry stored{};
    ASSERT_EQ(RegPR_GetPerm("newprog", &stored), QMV_OK);
    EXPECT_EQ(stored.AmendCounter, 0);
    EXPECT_STREQ(stored.PathName, "/opt/newprog");
    EXPECT_EQ(RegPR_DeletePerm("NEWPROG"), REGPR_WNOT_UPDATABLE);
    stored.Permanent = 0;
    EXPECT_EQ(RegPR_AmendPerm("NEWPROG", &stored), QMV_OK) << "the new definition lifts the protection";
    EXPECT_EQ(RegPR_DeletePerm("NEWPROG"), QMV_OK);
    EXPECT_EQ(RegPR_GetPerm("NEWPROG", &stored), REGPR_WENTRY_NOTFOUND);
    EXPECT_EQ(RegPR_InsertPerm("TOOLONGKEY", &e), REGPR_EKEY_TOO_LONG);
    RegXA_IEntry xa{};
    EXPECT_EQ(RegXA_GetPerm("NOSUCHXA", &xa), 0x28400003u);

    // The hidden fields that readers see at 1.
    RegRE_IEntry def{};
    ASSERT_EQ(RegRE_GetPerm(&def), QMV_OK);
    EXPECT_EQ(def.FileServerProtection[7], 1u);
    EXPECT_EQ(def.NameService, 1u);
    RegFI_IEntry file{};
    ASSERT_EQ(RegFI_GetPerm("", &file), QMV_OK);
    EXPECT_EQ(file.Protection, 1u);
}

TEST_F(RegDCStartInstall, TransactionInsertsTellSecurity) {
    startRegion("StartType=cold");
    RegTR_IEntry e{};
    ASSERT_EQ(RegTR_GetRun("TRIN", &e), QMV_OK);
    e.TSLCheck = 1; // external, in a region that loads no external security manager
    e.RSLCheck = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(RegTR_InsertRun("CEDF", &e), QMV_OK);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV045081W"), std::string::npos) << log;
    EXPECT_NE(log.find("CEDF"), std::string::npos) << log;
    EXPECT_EQ(RegSE_RCABlock()->CEDFTSLCheck, 1u);
    EXPECT_EQ(RegSE_RCABlock()->CEDFRSLCheck, 2u);

    e.TSLCheck = 0;
    e.RSLCheck = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(RegTR_InsertRun("CEDG", &e), QMV_OK);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("QMV045081W"), std::string::npos) << log;
    EXPECT_EQ(RegSE_RCABlock()->CEDFTSLCheck, 1u) << "only CEDF itself records";
    EXPECT_EQ(RegSE_RCABlock()->CDCNTSLCheck, 0u);
}

} // namespace regdc_startinstall_test
