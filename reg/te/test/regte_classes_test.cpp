// The terminal, user, listener, gateway and object classes at region start and after: this process, as the
// main region process, starts the store on the region template (its own definitions of the five classes and
// the test's, Groups=DEMO), cold and then auto. What each class installs and keeps in its recovery image, the
// console messages, the hidden fields, a terminal stanza that halts the start, the terminal rules of the
// class's own insert, access from a second process, and the statistics records of connections and terminals.
#include "reg/dc/test/regdc_region.h"

#include "com/cb/comcb.h"
#include "inf/du/test/dumpfile.h"
#include "inf/st/test/statsink.h"
#include "reg/co/regco.h"
#include "reg/ga/regga.h"
#include "reg/od/regod.h"
#include "reg/te/regte.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "ter/bm/terbm.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace dctest;

namespace regte_classes_test {

using Def = TemplateDef;

struct ClassOf {
    const char *Name;
    int32_t Number;
    const char *Installed; // the class-installed message as the console shows it, without its site
    uint32_t Component;    // its site is the component's number times 100 plus 35 (cold) or 40 (auto)
};
const ClassOf kClasses[] = {{"WD", REGDC_CLASS_TE, "QMV076020I", 76},
                            {"UD", REGDC_CLASS_US, "QMV079020I", 79},
                            {"LD", REGDC_CLASS_LI, "QMV087020I", 87},
                            {"GD", REGDC_CLASS_GA, "QMV081020I", 81},
                            {"OD", REGDC_CLASS_OD, "QMV066020I", 66}};
std::string installedLine(const ClassOf &c, uint32_t site) {
    return std::string(c.Installed) + "/" + std::to_string(c.Component * 100 + site);
}

// Beside the template's own: one of each class in DEMO, one installed by ActivateOnStartup whatever its
// group, and ones whose group is DEMO in other letter case or a longer name, never installed.
const std::vector<Def> kDefs = {
    {"WD", "TIN", {{"GroupName", "\"DEMO\""}, {"NetName", "\"NETTIN\""}}},
    {"WD", "TAOS", {{"GroupName", "\"OTHER\""}, {"ActivateOnStartup", "yes"}, {"NetName", "\"NETTAOS\""}}},
    {"WD", "TOUT", {{"GroupName", "\"demo\""}, {"NetName", "\"NETTOUT\""}}},
    {"UD", "USERIN", {{"GroupName", "\"DEMO\""}, {"KOVAPassword", "\"t4abcdefghi\""}}},
    {"UD", "UserAos", {{"GroupName", "\"OTHER\""}, {"ActivateOnStartup", "yes"}}},
    {"UD", "USEROUT", {{"GroupName", "\"demo\""}}},
    {"LD",
     "LISTIN",
     {{"GroupName", "\"DEMO\""},
      {"TCPProcessCount", "2"},
      {"TCPService", "\"IIOP/PORT=9100/U=USERIN/P=svc-word\""},
      {"SSLKeyPassword", "\"pass-phrase\""}}},
    {"LD", "LISTOUT", {{"GroupName", "\"DEMO1\""}}},
    {"GD", "GWIN", {{"GroupName", "\"DEMO\""}, {"GatewayCDSName", "\"GWX\""}}},
    {"GD", "GWOT", {{"GroupName", "\"DEM\""}}},
    {"OD",
     "OBJIN",
     {{"GroupName", "\"DEMO\""},
      {"Module", "\"m\""},
      {"Interface", "\"I1\""},
      {"OrbAdapterDllName", "\"orb\""}}},
    {"OD",
     "ObjAos",
     {{"ActivateOnStartup", "yes"},
      {"Module", "\"m\""},
      {"Interface", "\"I2\""},
      {"OrbAdapterDllName", "\"o\""}}},
    {"OD", "OBJOUT", {{"GroupName", "\"demo\""}}},
};

// A stanza of a permanent file: its key and text (key line to the blank line that closes it).
struct Stanza {
    std::string Key, Text;
};

// A cold start selects by activation flag or by group DEMO, compared whole with case kept.
bool selected(const std::string &text) {
    return text.find("\nActivateOnStartup=yes\n") != std::string::npos ||
           text.find("\nGroupName=\"DEMO\"\n") != std::string::npos;
}

std::string upper(std::string s) {
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class RegTEClasses : public TemplateRegion {
  protected:
    // The template's whole files of the five classes, with the test's definitions appended.
    void SetUp() override {
        RegionStorageTest::SetUp();
        ASSERT_TRUE(region_.copyTemplateDatabase());
        mkdir((region_.regionDir() + "/data").c_str(), 0700);
        for (const ClassOf &c : kClasses) {
            const std::string text = kovatest::readFile(perm(c.Name));
            default_[c.Name] = text.substr(0, text.find("\n\n", text.find(":ml13\n")) + 2);
        }
        for (const Def &d : kDefs)
            append(d);
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }
    // The region's start in this process as region start makes it: the object cache's mutex first, the
    // install without class callbacks (the main process copies them after the store's start-up).
    void startRegion(const char *startType, bool captureConsole = true) {
        startFromTemplate(
            {startType, "Groups=DEMO"},
            [] {
                ComCB_Startup();
                auto &copy = TasTA_MyTCA()->Perm.RegDC.ClassCallbacks;
                std::memset(&copy, 0, sizeof copy);
            },
            captureConsole);
        if (!HasFatalFailure()) RegDC_CallInitialise();
    }
    void stopRegion() {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
        started_ = false;
    }
    // The keyed stanzas of a permanent file, in file order.
    std::vector<Stanza> stanzas(const char *cls) const {
        const std::string text = kovatest::readFile(perm(cls));
        std::vector<Stanza> out;
        size_t at = text.find("\n\n", text.find(":ml13\n")) + 2;
        while (at < text.size()) {
            const size_t end = text.find("\n\n", at);
            const std::string block =
                text.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
            out.push_back({block.substr(0, block.find(':')), block});
            if (end == std::string::npos) break;
            at = end + 2;
        }
        return out;
    }
    std::set<std::string> selectedKeys(const ClassOf &c) const {
        std::set<std::string> keys;
        for (const Stanza &s : stanzas(c.Name))
            if (selected(s.Text))
                keys.insert(c.Number == REGDC_CLASS_LI || c.Number == REGDC_CLASS_GA ? upper(s.Key) : s.Key);
        return keys;
    }
    // What a cold start leaves in the class's image: the header, the default stanza and the selected ones.
    std::string trimmedImage(const char *cls) const {
        std::string text = REGDC_AUTO_HEADER1 + default_.at(cls);
        for (const Stanza &s : stanzas(cls))
            if (selected(s.Text)) text += s.Text;
        return text;
    }
    // The installed entries of a class, behind their headers, by key; the object's install time left out.
    static std::map<std::string, std::string> entries(int32_t Class) {
        std::map<std::string, std::string> out;
        std::vector<char> entry(RegDC_LargestEntrySize());
        const size_t size = RegDC_ClassEntrySize(uint32_t(Class));
        char key[REGDC_KEY_MAX + 1];
        EXPECT_EQ(RegDC_StartBrowseRun(Class), QMV_OK);
        while (RegDC_NextBrowseRun(Class, key, entry.data()) == QMV_OK) {
            if (Class == REGDC_CLASS_OD) reinterpret_cast<RegOD_IEntry *>(entry.data())->InsertTime = 0;
            out[key] = std::string(entry.data() + sizeof(RegDC_Private_t), entry.data() + size);
        }
        EXPECT_EQ(RegDC_EndBrowseRun(Class), QMV_OK);
        return out;
    }
};

TEST_F(RegTEClasses, ColdStartInstallsEachClassesSelectionAndTrimsItsImage) {
    startRegion("StartType=cold");
    for (const ClassOf &c : kClasses) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(installed(c.Number), selectedKeys(c));
        EXPECT_EQ(kovatest::readFile(image(c.Name)), trimmedImage(c.Name));
        EXPECT_NE(console_.find(installedLine(c, 35)), std::string::npos) << console_;
    }
    // The template's own: four terminals, the default user; its listener, gateway and object are in groups
    // of their own.
    EXPECT_EQ(installed(REGDC_CLASS_TE),
              std::set<std::string>({"DSP1", "PRT1", "M782", "M783", "M784", "M785", "M792", "M793", "M794",
                                     "M795", "TIN", "TAOS"}));
    EXPECT_EQ(installed(REGDC_CLASS_US), std::set<std::string>({"KOVADEF", "USERIN", "UserAos"}));
    for (const char *failed : {"QMV076021E", "QMV079021E", "QMV087021E", "QMV081021E", "QMV066021E"})
        EXPECT_EQ(console_.find(failed), std::string::npos) << failed << " in\n" << console_;

    // The fields no stanza sets.
    RegTE_IEntry te{};
    ASSERT_EQ(RegTE_GetRun("M792", &te), QMV_OK);
    EXPECT_EQ(te.Defined, 1u);
    EXPECT_STREQ(te.ModelId, "3279-2");
    EXPECT_EQ(te.Stats[0].Kind, 0xB0000u);
    EXPECT_EQ(te.Stats[4].Label, 0x2CCC5000u);
    RegGA_IEntry ga{};
    ASSERT_EQ(RegGA_GetRun("GWIN", &ga), QMV_OK);
    EXPECT_STREQ(ga.DCECell, "/.:/");
    ASSERT_EQ(RegGA_GetPerm("GWOT", &ga), QMV_OK);
    EXPECT_STREQ(ga.DCECell, "/.:/");
    RegUS_IEntry us{};
    std::memset(us.Principal, 'x', sizeof us.Principal - 1);
    ASSERT_EQ(RegUS_GetPerm("USERIN", &us), QMV_OK);
    EXPECT_STREQ(us.Principal, "");
    EXPECT_STREQ(us.KOVAPassword, "t4abcdefghi");
    RegOD_IEntry od{};
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_OD, "OBJIN", &od), QMV_OK);
    EXPECT_NE(od.InsertTime, 0u) << "the object cache's insert stamped it";
}

TEST_F(RegTEClasses, AutoStartInstallsFromTheImageTheEntriesTheColdStartInstalled) {
    startRegion("StartType=cold");
    std::map<std::string, std::map<std::string, std::string>> cold;
    for (const ClassOf &c : kClasses)
        cold[c.Name] = entries(c.Number);
    stopRegion();
    // Definitions added to the permanent files meanwhile are not the recovery images'.
    for (const Def &d :
         std::vector<Def>{{"WD", "TNEW", {{"ActivateOnStartup", "yes"}, {"NetName", "\"NETNEW\""}}},
                          {"UD", "USERNEW", {{"ActivateOnStartup", "yes"}}},
                          {"LD", "LISTNEW", {{"ActivateOnStartup", "yes"}}},
                          {"GD", "GWNW", {{"ActivateOnStartup", "yes"}}}})
        append(d);
    startRegion("StartType=auto");
    for (const ClassOf &c : kClasses) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(entries(c.Number), cold[c.Name]);
        EXPECT_NE(console_.find(installedLine(c, 40)), std::string::npos) << console_;
    }
}

// A terminal stanza whose insert fails with severity 1, or that does not convert, fails the class's install,
// and the store halts the start after the other classes.
TEST_F(RegTEClasses, ABadTerminalStanzaHaltsTheColdStart) {
    struct Case {
        const char *name;
        Def def;
        const char *console;
    };
    const Case cases[] = {
        {"a display of 80 x 25",
         {"WD", "T825", {{"ActivateOnStartup", "yes"}, {"NumLines", "25"}, {"NetName", "\"NET825\""}}},
         "QMV076012E/7632[^\n]*T825.*QMV076002E/0762[^\n]*T825.*QMV076021E/7634.*QMV034021E"},
        {"a display of 100 columns",
         {"WD", "T100", {{"ActivateOnStartup", "yes"}, {"NumColumns", "100"}, {"NetName", "\"NET100\""}}},
         "QMV076013E/7633[^\n]*T100.*QMV076002E/0762[^\n]*T100.*QMV076021E/7634.*QMV034021E"},
        {"a net name of 9 characters",
         {"WD", "TLNG", {{"ActivateOnStartup", "yes"}, {"NetName", "\"NINECHARS\""}}},
         "QMV034038E[^\n]*TLNG.*QMV076021E/7634.*QMV034021E"},
    };
    const std::string template_ = kovatest::readFile(perm("WD"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kovatest::writeFile(perm("WD"), template_);
        append(c.def);
        EXPECT_EXIT(startRegion("StartType=cold", false), ::testing::ExitedWithCode(666 % 256), c.console);
    }
    EXPECT_NE(symptoms().find("U3411"), std::string::npos) << symptoms();
}

TEST_F(RegTEClasses, AFailedInstallOfTheClassKeepsWhatIsInstalled) {
    startRegion("StartType=cold");
    const auto before = entries(REGDC_CLASS_TE);
    append({"WD", "T100", {{"ActivateOnStartup", "yes"}, {"NumColumns", "100"}, {"NetName", "\"NET100\""}}});
    SelectCriteria criteria = {nullptr, 0, 0, 0};
    testing::internal::CaptureStderr();
    const uint32_t rc = RegTE_Install(REGDC_INSTMODE_COLD, &criteria);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, uint32_t(REGTE_EINSTALL_FAILED));
    EXPECT_NE(console.find("QMV076013E"), std::string::npos) << console;
    EXPECT_NE(console.find("QMV076021E"), std::string::npos) << console;
    EXPECT_EQ(entries(REGDC_CLASS_TE), before);
}

uint32_t acceptInsert(const char *, void *) {
    return QMV_OK;
}

TEST_F(RegTEClasses, TheTerminalRulesOfTheInsert) {
    startRegion("StartType=cold");
    installCallback(REGDC_CLASS_TE, REGDC_CB_PROCESSINSERT, acceptInsert);
    RegTE_IEntry display{};
    ASSERT_EQ(RegTE_GetRun("DSP1", &display), QMV_OK);
    struct Case {
        const char *name;
        void (*change)(RegTE_IEntry &);
        uint32_t rc;
        const char *message; // as the console shows it, or null
    };
    const Case cases[] = {
        {"display with model id and net name", [](RegTE_IEntry &e) { std::strcpy(e.ModelId, "M"); },
         REGTE_WDISPLAY_KIND, "QMV076008W"},
        {"display with neither", [](RegTE_IEntry &e) { e.NetName[0] = '\0'; }, REGTE_WDISPLAY_KIND,
         "QMV076008W"},
        {"printer without net name",
         [](RegTE_IEntry &e) {
             e.IsPrinter = 1;
             e.NetName[0] = '\0';
         },
         REGTE_WPRINTER_NO_NETNAME, "QMV076010W"},
        {"printer that is a model",
         [](RegTE_IEntry &e) {
             e.IsPrinter = 1;
             std::strcpy(e.ModelId, "M");
         },
         REGTE_WPRINTER_MODEL, "QMV076011W"},
        {"display of 100 columns", [](RegTE_IEntry &e) { e.NumColumns = 100; }, REGTE_ENUM_COLUMNS,
         "QMV076013E"},
        {"display of 80 x 25", [](RegTE_IEntry &e) { e.NumLines = 25; }, REGTE_ENUM_LINES, "QMV076012E"},
        {"display of 132 x 24", [](RegTE_IEntry &e) { e.NumColumns = 132; }, REGTE_ENUM_LINES, "QMV076012E"},
        {"printer of 63 lines",
         [](RegTE_IEntry &e) {
             e.IsPrinter = 1;
             e.NumLines = 63;
             e.NumColumns = 132;
         },
         REGTE_ENUM_LINES, "QMV076015E"},
        {"printer of 80 columns",
         [](RegTE_IEntry &e) {
             e.IsPrinter = 1;
             e.NumLines = 64;
         },
         REGTE_ENUM_COLUMNS, "QMV076016E"},
        {"a terminal id installed already", [](RegTE_IEntry &) {}, REGTE_WNOT_UNIQUE, nullptr},
        {"display of 132 x 27",
         [](RegTE_IEntry &e) {
             e.NumColumns = 132;
             e.NumLines = 27;
         },
         QMV_OK, nullptr},
        {"remote terminal of any size",
         [](RegTE_IEntry &e) {
             std::strcpy(e.RemoteSysId, "REMT");
             e.NumLines = 25;
         },
         QMV_OK, nullptr},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegTE_IEntry e = display;
        c.change(e);
        const std::string key = c.rc == REGTE_WNOT_UNIQUE ? "DSP1" : "X" + std::to_string(n++);
        std::snprintf(e.NetName, sizeof e.NetName, "%s", e.NetName[0] != '\0' ? ("NET" + key).c_str() : "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(RegTE_InsertRun(key.c_str(), &e), c.rc);
        const std::string console = testing::internal::GetCapturedStderr();
        if (c.message != nullptr) {
            EXPECT_NE(console.find(c.message), std::string::npos) << console;
            EXPECT_NE(console.find(key), std::string::npos) << console;
        }
        EXPECT_EQ(installed(REGDC_CLASS_TE).count(key), c.rc == QMV_OK || key == "DSP1" ? 1u : 0u);
    }
    // Models pass by the gets and browse steps of the inquiry commands.
    EXPECT_EQ(RegTE_GetNoModelRun("M794", &display), uint32_t(REGTE_WENTRY_NOTFOUND));
    EXPECT_EQ(RegTE_GetNoModelRun("PRT1", &display), QMV_OK);
    std::set<std::string> seen, models;
    char key[REGDC_KEY_MAX + 1];
    ASSERT_EQ(RegTE_StartBrowseRun(), QMV_OK);
    for (uint32_t rc = RegTE_NextBrowseNoModelRun(key, &display); rc != REGTE_WEND_BROWSE;
         rc = RegTE_NextBrowseNoModelRun(key, &display)) {
        ASSERT_TRUE(rc == QMV_OK || rc == REGTE_WENTRY_NOTFOUND) << std::hex << rc;
        (rc == QMV_OK ? seen : models).insert(key);
    }
    EXPECT_EQ(RegTE_EndBrowseRun(), QMV_OK);
    EXPECT_EQ(models,
              std::set<std::string>({"M782", "M783", "M784", "M785", "M792", "M793", "M794", "M795"}));
    EXPECT_EQ(seen.count("DSP1"), 1u);
    // The net-name scan stops at the terminal whose net name it is.
    RegTE_NetnameRequest request{0, "KOVAPRT1", ""};
    RegDC_Scan(REGDC_CLASS_TE, &request, RegTE_GetNetnameIEntryKey);
    EXPECT_EQ(request.Found, 1u);
    EXPECT_STREQ(request.TermId, "PRT1");
    RegTE_NetnameRequest none{0, "NOSUCH", ""};
    RegDC_Scan(REGDC_CLASS_TE, &none, RegTE_GetNetnameIEntryKey);
    EXPECT_EQ(none.Found, 0u);
    // A delete of an installed terminal, then of one that is not there.
    installCallback(REGDC_CLASS_TE, REGDC_CB_VALIDDELETE, acceptInsert);
    installCallback(REGDC_CLASS_TE, REGDC_CB_PROCESSDELETE, acceptInsert);
    EXPECT_EQ(RegTE_DeleteRun("X9"), QMV_OK);
    EXPECT_EQ(RegTE_DeleteRun("X9"), uint32_t(REGTE_WENTRY_NOTFOUND));
    EXPECT_EQ(installed(REGDC_CLASS_TE).count("X9"), 0u);
}

TEST_F(RegTEClasses, InNoNetNameCheckModeAConnectionsIdIsRefused) {
    setenv("KOVAAUTOINSTALLMODE", "4", 1); // the region's mode word is taken at its start
    startRegion("StartType=cold");
    installCallback(REGDC_CLASS_TE, REGDC_CB_PROCESSINSERT, acceptInsert);
    installCallback(REGDC_CLASS_CO, REGDC_CB_PROCESSINSERT, acceptInsert);
    std::vector<char> connection(sizeof(RegCO_IEntry));
    ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_CO, "CONN", connection.data()), QMV_OK);
    RegTE_IEntry e{};
    ASSERT_EQ(RegTE_GetRun("DSP1", &e), QMV_OK);
    std::strcpy(e.NetName, "NETCONN");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegTE_InsertRun("CONN", &e), uint32_t(REGTE_WCONNECTION_ID));
    const std::string console = testing::internal::GetCapturedStderr();
    unsetenv("KOVAAUTOINSTALLMODE");
    EXPECT_NE(console.find("QMV076006W"), std::string::npos) << console;
    EXPECT_EQ(installed(REGDC_CLASS_TE).count("CONN"), 0u);
    // The same while another thread holds the other class's entry of that id: the look under the run-control
    // mutex still finds it, held or not, so neither insert goes in.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dctest::whileHeldElsewhere(REGDC_CLASS_CO, "CONN", [&] { return RegTE_InsertRun("CONN", &e); }),
              uint32_t(REGTE_WCONNECTION_ID));
    RegCO_IEntry co{};
    EXPECT_EQ(
        dctest::whileHeldElsewhere(REGDC_CLASS_TE, "DSP1", [&] { return RegCO_InsertRun("DSP1", &co); }),
        uint32_t(REGCO_WTERMINAL_ID));
    const std::string held = testing::internal::GetCapturedStderr();
    EXPECT_NE(held.find("QMV069005W"), std::string::npos) << held;
    EXPECT_EQ(installed(REGDC_CLASS_TE).count("CONN"), 0u);
    EXPECT_EQ(installed(REGDC_CLASS_CO).count("DSP1"), 0u);
}

enum : uint32_t {
    B_CHECKED = 1, // B made its changes, refused and cancelled
    A_PINNED = 2,
};

uint32_t refuseDelta(const char *, void *, void *, RegDC_WaitControl_t *, void *) {
    return 1;
}

// B: an application server of the region. args: the shared words.
KOVATEST_CHILD(regte_second) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    if (joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    RegTE_IEntry copy{};
    KOVATEST_CHILD_CHECK(RegTE_GetRun("M792", &copy) == QMV_OK);
    KOVATEST_CHILD_CHECK(RegTE_GetNoModelRun("M792", &copy) == REGTE_WENTRY_NOTFOUND);
    // A commit-mode pin released in cancel mode leaves the fields of pin time.
    void *pinned = nullptr;
    KOVATEST_CHILD_CHECK(RegTE_GetPtrRun("DSP1", &pinned, REGDC_DELTAMODE_COMMIT) == QMV_OK);
    static_cast<RegTE_IEntry *>(pinned)->Priority = 99;
    KOVATEST_CHILD_CHECK(RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_CANCEL) == QMV_OK);
    KOVATEST_CHILD_CHECK(RegTE_GetRun("DSP1", &copy) == QMV_OK && copy.Priority == 0);
    // A commit the class's change callback refuses.
    installCallback(REGDC_CLASS_TE, REGDC_CB_PROCESSDELTA, refuseDelta);
    KOVATEST_CHILD_CHECK(RegTE_GetPtrRun("DSP1", &pinned, REGDC_DELTAMODE_COMMIT) == QMV_OK);
    static_cast<RegTE_IEntry *>(pinned)->Priority = 98;
    KOVATEST_CHILD_CHECK(RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_COMMIT) == REGTE_WDELTA_REJECTED);
    KOVATEST_CHILD_CHECK(RegTE_GetRun("DSP1", &copy) == QMV_OK && copy.Priority == 0);
    // The user and listener classes from this process too.
    RegUS_IEntry user{};
    KOVATEST_CHILD_CHECK(RegUS_GetRun("KOVADEF", &user) == QMV_OK && user.RSLKeyList == 0);
    KOVATEST_CHILD_CHECK(RegUS_GetRun("kovadef", &user) == REGUS_WENTRY_NOTFOUND);
    RegLI_IEntry listener{};
    KOVATEST_CHILD_CHECK(RegLI_GetRun("listin", &listener) == QMV_OK && listener.TCPProcessCount == 2);
    word(shared->Step).store(B_CHECKED);
    if (!awaitStep(shared->Step, A_PINNED)) return 11;
    return 0;
}

TEST_F(RegTEClasses, ASecondProcessReadsPinsAndIsRefusedACommit) {
    startRegion("StartType=cold");
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Shared), nullptr, 99, &block), 0u);
    std::memset(block, 0, sizeof(Shared));
    Shared *shared = static_cast<Shared *>(block);
    const pid_t b = kovatest::spawnChild("regte_second", {storetest::addressArg(shared)});
    ASSERT_TRUE(awaitStep(shared->Step, B_CHECKED));
    // B's refused commit left the entry free while B lives on.
    void *pinned = nullptr;
    EXPECT_EQ(RegTE_GetPtrRun("DSP1", &pinned, REGDC_DELTAMODE_CANCEL), QMV_OK);
    if (pinned != nullptr) {
        EXPECT_EQ(RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
    word(shared->Step).store(A_PINNED);
    EXPECT_EQ(kovatest::waitChild(b), 0);
}

TEST_F(RegTEClasses, StatisticsOfConnectionsAndTerminals) {
    startRegion("StartType=cold");
    // No connection definition: beside the summary, one detail record that says so.
    std::vector<InfST_Record> written;
    for (const InfST_Record &r : sttest::collect(sttest::category(3), INFST_FORMAT_ALL_DETAILS, ""))
        if (r.Key[0] != '\0') written.push_back(r);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_STREQ(written[0].Key, "NONE");
    EXPECT_EQ(written[0].ItemCount, 0u);
    // Every terminal, models included, with its five items; an unknown one writes nothing.
    written = sttest::collect(sttest::category(11), INFST_FORMAT_ALL_DETAILS, "");
    std::set<std::string> keys;
    for (const InfST_Record &record : written) {
        if (record.Key[0] == '\0') continue; // the terminal shell's summary
        keys.insert(record.Key);
        EXPECT_EQ(record.ItemCount, 5u);
        EXPECT_EQ(record.Title, REGTE_STATS_TITLE);
        EXPECT_EQ(record.Items[2].Id, 0xB0002u);
    }
    EXPECT_EQ(keys, installed(REGDC_CLASS_TE));
    EXPECT_TRUE(sttest::collect(sttest::category(11), INFST_FORMAT_ONE_DETAIL, "NONE").empty());
}

// The classes' dump-table routines: the whole class, with secrets masked, and the task's part, which names no
// entry while the task has no principal facility.
TEST_F(RegTEClasses, DumpsOfTheClassesMaskTheirSecrets) {
    startRegion("StartType=cold");
    // A client terminal whose sign-on password the region keeps.
    RegTE_IEntry terminal{};
    ASSERT_EQ(RegTE_GetRun("DSP1", &terminal), QMV_OK);
    std::strcpy(terminal.NetName, "PWNET1");
    terminal.ClientPassword.Keep = 1;
    std::strcpy(terminal.ClientPassword.Password, "clientpw10");
    ASSERT_EQ(RegTE_InsertRun("PWT1", &terminal), QMV_OK);
    struct Case {
        uint32_t (*dump)(int32_t);
        const char *key;    // an entry the whole-class dump holds
        const char *secret; // what it never shows, or null
    };
    const Case cases[] = {{RegTE_Dump, "M792", nullptr},         {RegTE_Dump, "PWT1", "clientpw10"},
                          {RegUS_Dump, "USERIN", "t4abcdefghi"}, {RegLI_Dump, "LISTIN", "pass-phrase"},
                          {RegLI_Dump, "LISTIN", "svc-word"},    {RegGA_Dump, "GWIN", nullptr},
                          {RegOD_Dump, "OBJIN", nullptr},        {RegCO_Dump, nullptr, nullptr}};
    uint16_t number = 1;
    for (const Case &c : cases) {
        for (int32_t kind : {0, 1}) {
            SCOPED_TRACE(std::string(c.key != nullptr ? c.key : "CD") + " kind " + std::to_string(kind));
            dumptest::DumpDir dir;
            ASSERT_EQ(dir.open(number++), 0u);
            EXPECT_EQ(c.dump(kind), QMV_OK);
            std::string all;
            for (const dumptest::Record &r : dir.records())
                all += r.Data;
            if (c.key != nullptr) {
                EXPECT_EQ(all.find(c.key) != std::string::npos, kind == 0) << c.key;
            }
            if (c.secret != nullptr) {
                EXPECT_EQ(all.find(c.secret), std::string::npos);
            }
        }
    }
}

// Run-time inserts of the classes with hidden fields and of objects: what a caller puts in the hidden fields
// never stays; an incomplete object is refused before the store and leaves the cache mutex free.
TEST_F(RegTEClasses, RunTimeInsertsSetTheHiddenFieldsAndCheckObjects) {
    startRegion("StartType=cold");
    RegUS_IEntry user{};
    ASSERT_EQ(RegUS_GetRun("KOVADEF", &user), QMV_OK);
    std::strcpy(user.Principal, "/.:/someone");
    std::strcpy(user.Reserved_OpID, "left behind");
    ASSERT_EQ(RegUS_InsertRun("NewUser", &user), QMV_OK);
    ASSERT_EQ(RegUS_GetRun("NewUser", &user), QMV_OK);
    EXPECT_STREQ(user.Principal, "NewUser");
    EXPECT_STREQ(user.Reserved_OpID, "");
    EXPECT_EQ(RegUS_InsertRun("BAD USER", &user), uint32_t(REGUS_EKEY_INVALID));

    RegGA_IEntry gateway{};
    std::strcpy(gateway.DCECell, "/.:/elsewhere");
    std::strcpy(gateway.GatewayCDSName, "GW9");
    ASSERT_EQ(RegGA_InsertRun("gw9", &gateway), QMV_OK);
    ASSERT_EQ(RegGA_GetRun("GW9", &gateway), QMV_OK);
    EXPECT_STREQ(gateway.DCECell, "/.:/");

    RegOD_IEntry object{};
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_OD, "OBJIN", &object), QMV_OK);
    std::strcpy(object.Interface, "Inew"); // the copy of OBJIN's own interface would clash with it
    struct Case {
        const char *name;
        void (*change)(RegOD_IEntry &);
        uint32_t rc;
    };
    const Case cases[] = {
        {"no adapter", [](RegOD_IEntry &e) { e.OrbAdapterDllName[0] = '\0'; }, REGOD_EINVALID},
        {"no interface", [](RegOD_IEntry &e) { e.Interface[0] = '\0'; }, REGOD_EINVALID},
        {"a java object without module", [](RegOD_IEntry &e) { e.Module[0] = '\0'; }, REGOD_EINVALID},
        {"a key with a percent sign", [](RegOD_IEntry &) {}, uint32_t(REGOD_EKEY_INVALID)},
        {"complete", [](RegOD_IEntry &) {}, QMV_OK},
        {"a clash", [](RegOD_IEntry &) {}, REGOD_EINVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegOD_IEntry e = object;
        e.InsertTime = 0;
        c.change(e);
        const char *key = c.rc == REGOD_EKEY_INVALID            ? "OBJ%1"
                          : std::strcmp(c.name, "a clash") == 0 ? "objTwo"
                                                                : "objNew";
        EXPECT_EQ(RegOD_InsertRun(key, &e), c.rc);
        EXPECT_EQ(ComCB_Section()->CacheMutex.OwnerProcess, 0u) << "the cache mutex is free again";
    }
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_OD, "objNew", &object), QMV_OK) << "the key keeps its case";
    EXPECT_NE(object.InsertTime, 0u);
    EXPECT_EQ(RegOD_DeleteRun("objNew"), QMV_OK);
    EXPECT_EQ(RegOD_DeleteRun("objNew"), uint32_t(RegDC_Restamp(66, REGDC_WENTRY_NOTFOUND)));
}

TEST_F(RegTEClasses, AListenersExclusivePinOfATerminalsUseAbends) {
    startRegion("StartType=cold");
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTE_UseRun("DSP1", &use), QMV_OK);
    char key[REGDC_KEY_MAX + 1] = {};
    void *entry = nullptr;
    EXPECT_TRUE(kovatest::abends([&] { RegLI_ExclusivePtrRun(use, key, &entry, REGDC_DELTAMODE_QUICK); }));
    ASSERT_EQ(RegTE_ExclusivePtrRun(use, key, &entry, REGDC_DELTAMODE_COMMIT), QMV_OK);
    EXPECT_STREQ(key, "DSP1");
    EXPECT_EQ(RegTE_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_CANCEL), QMV_OK);
}

} // namespace regte_classes_test

namespace regte_classes_test {

// Net names are one name space for terminals and connections, and ids of connections and models are no
// terminal's; a refusal and a loop of inserts and deletes leave the cache, the store and region storage as
// they were.
TEST_F(RegTEClasses, NetNamesAndIdsAreUniqueAcrossTerminalsAndConnections) {
    startRegion("StartType=cold");
    RegTE_IEntry display{};
    ASSERT_EQ(RegTE_GetRun("DSP1", &display), QMV_OK);
    const uint32_t cached = TerSH_NetNameCount();
    const auto &pool = ConCO_RCAptr->StoRE.RegionPool;
    const uint32_t blocks = pool.BlockCount, used = pool.Used;
    const size_t terminals = installed(REGDC_CLASS_TE).size();
    auto terminal = [&](const char *netName) {
        RegTE_IEntry e = display;
        std::snprintf(e.NetName, sizeof e.NetName, "%s", netName);
        return e;
    };
    auto connection = [](const char *luName) {
        RegCO_IEntry c;
        std::memset(static_cast<void *>(&c), 0, sizeof c);
        std::snprintf(c.RemoteLUName, sizeof c.RemoteLUName, "%s", luName);
        return c;
    };
    RegTE_IEntry e = terminal("NETX");
    ASSERT_EQ(RegTE_InsertRun("TX1", &e), QMV_OK);
    e = terminal("NETX");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegTE_InsertRun("TX2", &e), uint32_t(REGTE_WNETNAME_IN_USE));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("QMV076095E"), std::string::npos) << console;
    EXPECT_NE(console.find("NETX"), std::string::npos) << console;
    RegCO_IEntry c = connection("NETX");
    EXPECT_EQ(RegCO_InsertRun("CNX1", &c), REGCO_WNETNAME_IN_USE);
    c = connection("NETY");
    EXPECT_EQ(RegCO_InsertRun("TX1", &c), REGCO_WNOT_UNIQUE);  // a terminal's id
    EXPECT_EQ(RegCO_InsertRun("M792", &c), REGCO_WNOT_UNIQUE); // a model's id
    ASSERT_EQ(RegCO_InsertRun("CNX1", &c), QMV_OK);
    e = terminal("NETZ");
    EXPECT_EQ(RegTE_InsertRun("CNX1", &e), uint32_t(REGTE_WNOT_UNIQUE)); // a connection's id
    e = terminal("NETY");
    EXPECT_EQ(RegTE_InsertRun("TX3", &e), uint32_t(REGTE_WNETNAME_IN_USE));
    // Gone, each frees its names for the other kind.
    ASSERT_EQ(RegCO_DeleteRun("CNX1"), QMV_OK);
    ASSERT_EQ(RegTE_DeleteRun("TX1"), QMV_OK);
    c = connection("NETX");
    ASSERT_EQ(RegCO_InsertRun("TX1", &c), QMV_OK);
    ASSERT_EQ(RegCO_DeleteRun("TX1"), QMV_OK);
    // 200 terminals in and out.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 200; ++i) {
            char id[5], net[9];
            std::snprintf(id, sizeof id, "L%03d", i);
            std::snprintf(net, sizeof net, "LNET%03d", i);
            e = terminal(net);
            ASSERT_EQ(RegTE_InsertRun(id, &e), QMV_OK) << id;
        }
        EXPECT_EQ(TerSH_NetNameCount(), cached + 200);
        for (int i = 0; i < 200; ++i) {
            char id[5];
            std::snprintf(id, sizeof id, "L%03d", i);
            ASSERT_EQ(RegTE_DeleteRun(id), QMV_OK) << id;
        }
    }
    EXPECT_EQ(TerSH_NetNameCount(), cached);
    EXPECT_EQ(installed(REGDC_CLASS_TE).size(), terminals);
    EXPECT_EQ(pool.BlockCount, blocks);
    EXPECT_EQ(pool.Used, used);
}

} // namespace regte_classes_test

namespace regte_classes_test {

// A cold start installs the connections its selections name; their partner LU names are cached beside the
// terminals' net names ('S' connections share one), so a connection and a terminal of one net name do not
// both come in.
TEST_F(RegTEClasses, AColdStartInstallsTheSelectedConnectionsAndCachesTheirNetNames) {
    const std::string text = kovatest::readFile(perm("CD"));
    default_["CD"] = text.substr(0, text.find("\n\n", text.find(":ml13\n")) + 2);
    append({"CD", "CONA", {{"GroupName", "\"DEMO\""}, {"RemoteLUName", "\"SHARED\""}}});
    append({"CD", "CONB", {{"ActivateOnStartup", "yes"}, {"RemoteLUName", "\"SHARED\""}}});
    append({"CD", "CONC", {{"GroupName", "\"OTHER\""}, {"RemoteLUName", "\"LUC\""}}});
    append({"CD", "CONT", {{"ActivateOnStartup", "yes"}, {"RemoteLUName", "\"NETTAOS\""}}});
    startRegion("StartType=cold");
    const std::set<std::string> connections = installed(REGDC_CLASS_CO);
    EXPECT_EQ(connections.count("CONA"), 1u);
    EXPECT_EQ(connections.count("CONB"), 1u);
    EXPECT_EQ(connections.count("CONC"), 0u);
    EXPECT_NE(console_.find("QMV069020I"), std::string::npos) << console_;
    EXPECT_EQ(console_.find("QMV069021E"), std::string::npos) << console_;
    // Whichever class came first has the net name.
    EXPECT_EQ(connections.count("CONT") + installed(REGDC_CLASS_TE).count("TAOS"), 1u);
    char id[5] = {};
    ASSERT_EQ(TerSH_TermIdFromNetName(id, "SHARED", 'c'), QMV_OK);
    EXPECT_TRUE(std::string(id) == "CONA" || std::string(id) == "CONB") << id;
    ASSERT_EQ(RegCO_DeleteRun(id), QMV_OK);
    ASSERT_EQ(TerSH_TermIdFromNetName(id, "SHARED", 'S'), QMV_OK); // the other sharer takes its place
    EXPECT_TRUE(std::string(id) == "CONA" || std::string(id) == "CONB") << id;
}

} // namespace regte_classes_test

namespace regte_classes_test {

// Taking a client terminal away: a predefined one is reset with its areas freed, an autoinstalled one is
// deleted, one a task holds is left as it is.
TEST_F(RegTEClasses, DeleteTermResetsPredefinedAndDeletesAutoinstalledTerminals) {
    startRegion("StartType=cold");
    EXPECT_EQ(TerSH_DeleteTerm("NONE"), TERSH_ENO_TERMINAL);
    RegTE_IEntry display{};
    ASSERT_EQ(RegTE_GetRun("DSP1", &display), QMV_OK);
    auto insert = [&](const char *key, const char *net, uint32_t autoInstalled, uint32_t state) {
        RegTE_IEntry e = display;
        std::snprintf(e.NetName, sizeof e.NetName, "%s", net);
        ASSERT_EQ(RegTE_InsertRun(key, &e), QMV_OK);
        void *pinned = nullptr;
        ASSERT_EQ(RegTE_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL), QMV_OK);
        auto *p = static_cast<RegTE_IEntry *>(pinned);
        p->AutoInstalled = autoInstalled;
        p->AcqState = state;
        ASSERT_EQ(RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    };
    insert("TWRM", "NETWRM", 1, TERSH_STATE_DEFINED); // the store's first insert and delete make its cells
    ASSERT_EQ(TerSH_DeleteTerm("TWRM"), QMV_OK);
    const uint32_t cached = TerSH_NetNameCount();
    insert("TPRE", "NETPRE", 0, TERSH_STATE_DEFINED);
    // The areas screen mapping leaves on an installed terminal.
    void *pinned = nullptr;
    ASSERT_EQ(RegTE_GetPtrRun("TPRE", &pinned, REGDC_DELTAMODE_CANCEL), QMV_OK);
    void *cache = nullptr, *copy = nullptr, *screen = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(12, nullptr, 62, &cache), QMV_OK);
    ASSERT_EQ(StoRE_TaskSharedAllocate(64, nullptr, &copy, 0, 62), QMV_OK);
    ASSERT_EQ(StoRE_TaskSharedAllocate(4000, nullptr, &screen, 0, 62), QMV_OK);
    *static_cast<RegionAddr *>(cache) = copy;
    static_cast<RegTE_IEntry *>(pinned)->MapCache = cache;
    static_cast<RegTE_IEntry *>(pinned)->ScreenImage = screen;
    ASSERT_EQ(RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    ASSERT_EQ(TerSH_DeleteTerm("TPRE"), QMV_OK);
    RegTE_IEntry after{};
    ASSERT_EQ(RegTE_GetRun("TPRE", &after), QMV_OK); // kept for its next hard install
    EXPECT_EQ(after.AcqState, uint32_t(TERSH_STATE_DEFINED));
    EXPECT_FALSE(after.MapCache);
    EXPECT_FALSE(after.ScreenImage);
    // An autoinstalled terminal goes, unless a task holds its TIOA.
    insert("TAUT", "NETAUT", 1, TERSH_STATE_DEFINED);
    ASSERT_EQ(RegTE_GetPtrRun("TAUT", &pinned, REGDC_DELTAMODE_CANCEL), QMV_OK);
    auto *tioa = static_cast<TerBM_TIOA *>(static_cast<RegTE_IEntry *>(pinned)->TIOA.get());
    ASSERT_EQ(RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    ASSERT_NE(tioa, nullptr) << "made at the install";
    tioa->Owner = 7;
    ASSERT_EQ(TerSH_DeleteTerm("TAUT"), QMV_OK);
    EXPECT_EQ(RegTE_GetRun("TAUT", &after), QMV_OK);
    tioa->Owner = 0;
    ASSERT_EQ(TerSH_DeleteTerm("TAUT"), QMV_OK);
    EXPECT_EQ(RegTE_GetRun("TAUT", &after), uint32_t(REGTE_WENTRY_NOTFOUND));
    // The net name is free again, and the cache holds what it held before.
    insert("TAU2", "NETAUT", 1, TERSH_STATE_DEFINED);
    ASSERT_EQ(TerSH_DeleteTerm("TAU2"), QMV_OK);
    ASSERT_EQ(RegTE_DeleteRun("TPRE"), QMV_OK);
    EXPECT_EQ(TerSH_NetNameCount(), cached);
}

} // namespace regte_classes_test
