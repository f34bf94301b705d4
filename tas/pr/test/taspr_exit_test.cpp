// User exits through the sample exit program: installing programs in their exits' slots, loading them in a
// process, the calling protocol (header, user area, codes 7 and 8, an exception), program autoinstall
// through exit 13 (and SET SYSTEM switching it) and the route selection and termination calls of the
// dynamic distributed-program-link exit 50.
#include "tas/pr/test/taspr_region.h"

#include "reg/dc/test/regdc_command.h"
#include "test/support/kovatest.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace taspr_test;

namespace taspr_exit_test {

// The sample's record of one call (KOVAUEX.c).
struct Call {
    uint16_t ExitNumber;
    uint32_t Function;
    char ProgName[9];
    char TargetSysId[5];
    char UserId[9];
    uint32_t UserAreaSeen;
    uint32_t LinkAreaSeen;
    uint32_t NoPromptFinish;
};

constexpr uint32_t kFault = 0xFFFFFFFFu;

class Exits : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        std::filesystem::copy_file(KOVA_UEX_LIBRARY, region_.regionDir() + "/bin/KOVAUEX.so",
                                   std::filesystem::copy_options::overwrite_existing);
        // The task's exit area, as task control allocates it at task start.
        void *area = nullptr;
        ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 192, 1, 0, &area, 0, 14), QMV_OK);
        TasPR_Task()->ExitArea = area;
    }
    void TearDown() override {
        if (sample_ != nullptr) dlclose(sample_);
        ProgramTest::TearDown();
    }
    // Defines program name for exit exitNumber (0: none) in library path, of system remote when not empty.
    void defineExit(const char *name, uint16_t exitNumber, const char *path = "KOVAUEX",
                    const char *remote = "") {
        RegPR_IEntry e;
        std::memset(static_cast<void *>(&e), 0, sizeof e);
        e.ProgType = TASPR_PROGTYPE_PROGRAM;
        e.EnableStatus = TASPR_ENABLED;
        e.UserExitNumber = exitNumber;
        std::strncpy(e.PathName, path, sizeof e.PathName - 1);
        std::strncpy(e.RemoteSysId, remote, sizeof e.RemoteSysId - 1);
        ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_PR, name, &e), 0u) << name;
    }
    TasPR_GLUESlot &slot(uint32_t i) { return TasPR_Section()->GLUESlots.get()[i]; }
    // Loads the installed exits into this process and reaches the sample's controls.
    void load(uint32_t slotIndex) {
        TasPR_GLUECopy();
        ASSERT_EQ(TasPR_GLUEStatus(slotIndex), 1);
        sample_ = dlopen(slot(slotIndex).Path, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(sample_, nullptr) << slot(slotIndex).Path;
        answer_ = reinterpret_cast<void (*)(uint16_t, uint32_t)>(dlsym(sample_, "kovauex_answer"));
        route_ = reinterpret_cast<void (*)(const char *, const char *, const char *, const char *, int)>(
            dlsym(sample_, "kovauex_route"));
        calls_ = reinterpret_cast<int (*)(Call *, int)>(dlsym(sample_, "kovauex_calls"));
        auto *reset = reinterpret_cast<void (*)()>(dlsym(sample_, "kovauex_reset"));
        ASSERT_TRUE(answer_ && route_ && calls_ && reset);
        reset(); // a library loaded again keeps its state
    }
    uint16_t useCount(const char *name) {
        RegPR_IEntry copy;
        return RegDC_GetRun(REGDC_CLASS_PR, name, &copy) == 0 ? copy.Header.RecordUseCount : 0xFFFF;
    }
    std::vector<Call> calls() {
        std::vector<Call> out(64);
        out.resize(size_t(std::min(calls_(out.data(), 64), 64)));
        return out;
    }
    void *sample_ = nullptr;
    void (*answer_)(uint16_t, uint32_t) = nullptr;
    void (*route_)(const char *, const char *, const char *, const char *, int) = nullptr;
    int (*calls_)(Call *, int) = nullptr;
};

TEST_F(Exits, DefinitionsInstallReplaceRefuseAndLeaveTheirSlots) {
    defineExit("UEXA", 50);
    EXPECT_STREQ(slot(5).ProgramName, "UEXA");
    EXPECT_EQ(slot(5).Status, 1u);
    defineExit("UEXB", 50); // a second program for the same exit replaces the first
    EXPECT_STREQ(slot(5).ProgramName, "UEXB");
    defineExit("UEXEND", 999);
    EXPECT_EQ(slot(10).Status, 1u) << "the end row takes a program, which nothing calls";

    struct Refused {
        const char *name;
        uint16_t exitNumber;
        const char *path;
        const char *remote;
        int slot; // the known exit's slot, disabled by the refusal; -1 for none
    } refused[] = {
        {"UEXU", 77, "KOVAUEX", "", -1},    // no such exit
        {"UEXR", 13, "KOVAUEX", "RSYS", 9}, // on another system
        {"UEXL", 51, "UEXGONE", "", 6},     // no C or C++ library
    };
    for (const Refused &r : refused) {
        if (r.slot >= 0) slot(uint32_t(r.slot)).Status = 1;
        defineExit(r.name, r.exitNumber, r.path, r.remote);
        if (r.slot >= 0) {
            EXPECT_EQ(slot(uint32_t(r.slot)).Status, 0u) << r.name;
            EXPECT_STREQ(slot(uint32_t(r.slot)).ProgramName, "") << r.name;
        }
        for (uint32_t i = 0; i < TASPR_GLUE_SLOTS; ++i)
            EXPECT_STRNE(slot(i).ProgramName, r.name) << r.name;
    }

    RegPR_IEntry copy;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "UEXA", &copy), 0u);
    TasPR_GLUEUnInstall(&copy); // no longer the slot's program: nothing changes
    EXPECT_STREQ(slot(5).ProgramName, "UEXB");
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "UEXB", &copy), 0u);
    TasPR_GLUEUnInstall(&copy);
    EXPECT_EQ(slot(5).Status, 0u);
    EXPECT_STREQ(slot(5).ProgramName, "");
    EXPECT_EQ(TasPR_SetProgAutoExit("UEXA"), 1);
    EXPECT_STREQ(slot(5).ProgramName, "UEXA");
    EXPECT_EQ(TasPR_SetProgAutoExit("UEXNONE"), 0);
}

TEST_F(Exits, SlotsOfOneLibraryLoadItOnceAndAnUnloadableOneIsDisabled) {
    defineExit("UEXA", 13);
    defineExit("UEXB", 50);
    load(9);
    const auto *table = reinterpret_cast<const TasPR_ExitProcessTable *>(TasTA_MyTCA()->Perm.TasPR_TCAPerm);
    EXPECT_EQ(table->Loaded[5], 1u);
    EXPECT_EQ(table->OwnLibrary[5], 1u) << "the lower slot loads the library";
    EXPECT_EQ(table->Loaded[9], 1u);
    EXPECT_EQ(table->OwnLibrary[9], 0u) << "the higher slot shares its load";
    EXPECT_STREQ(TasPR_GLUEName(9), "UEXA");

    // A library that goes away before a process loads it disables its slot for the region.
    TasPR_GLUETerminate();
    EXPECT_STREQ(TasPR_GLUEName(9), "        ");
    std::strcpy(slot(9).Path, (region_.regionDir() + "/bin/UEXGONE.so").c_str());
    TasPR_GLUECopy();
    EXPECT_EQ(slot(9).Status, 0u);
    EXPECT_EQ(TasPR_GLUEStatus(9), 0);
    EXPECT_EQ(TasPR_GLUEStatus(5), 1);
}

TEST_F(Exits, CallFillsTheHeaderAndKeepsTheUserAreaForTheTask) {
    defineExit("UEXA", 51);
    load(6);
    uint8_t block[16] = {};
    EXPECT_EQ(TasPR_GLUECall(6, block), 0u);
    EXPECT_EQ(TasPR_GLUECall(6, block), 0u);
    const auto *h = static_cast<const KovaUE_Header *>(TasPR_Task()->ExitArea.get());
    EXPECT_EQ(h->Version, 1);
    EXPECT_EQ(h->ExitNumber, 51);
    EXPECT_STREQ(h->ExitName, "UE016051");
    EXPECT_STREQ(h->TranId, "PCTS");
    EXPECT_EQ(h->UserArea, h->UserAreaData);
    EXPECT_EQ(h->ProcessId, uint32_t(getpid()));
    const std::vector<Call> c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].UserAreaSeen, 0u);
    EXPECT_EQ(c[1].UserAreaSeen, 1u) << "the user area is not cleared between calls";

    TasPR_Task()->ExitArea = nullptr;
    EXPECT_EQ(TasPR_GLUECall(6, block), 3u) << "without an exit area the exit is not called";
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(Exits, AnswersSevenAndEightDisableTheExitForTheRegion) {
    defineExit("UEXA", 51);
    for (uint32_t code : {7u, 8u}) {
        load(6);
        answer_(51, code);
        uint8_t block[16] = {};
        EXPECT_EQ(TasPR_GLUECall(6, block), code);
        EXPECT_EQ(slot(6).Status, 0u) << code;
        EXPECT_EQ(TasPR_GLUEStatus(6), 0) << code;
        EXPECT_STREQ(TasPR_GLUEName(6), "        ") << code;
        EXPECT_EQ(TasPR_GLUECall(6, block), 3u) << "a disabled exit is not called";
        EXPECT_EQ(calls().size(), 1u);
        // Installing the program again enables it.
        RegPR_IEntry copy;
        ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "UEXA", &copy), 0u);
        TasPR_GLUEInstall(&copy);
        EXPECT_EQ(slot(6).Status, 1u);
        dlclose(sample_);
        sample_ = nullptr;
    }
}

TEST_F(Exits, TheStoreTellsExit33OfEachInstall) {
    defineExit("UEXD", 33);
    load(4);
    define("PCRES");
    const std::vector<Call> c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].ExitNumber, 33);
    EXPECT_EQ(c[0].UserAreaSeen, 0u);
}

TEST_F(Exits, AnExceptionInTheExitAbendsTheTaskA15Z) {
    defineExit("UEXA", 51);
    load(6);
    answer_(51, kFault);
    uint8_t block[16] = {};
    EXPECT_TRUE(kovatest::abends([&] { TasPR_GLUECall(6, block); }));
    EXPECT_EQ(abendCode(), "A15Z");
}

TEST_F(Exits, AutoinstallInstallsWhatTheExitDescribes) {
    defineExit("UEXA", 13);
    load(9);
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 1) << "the autoinstalled program ran";
    RegPR_IEntry e;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &e), 0u);
    EXPECT_EQ(e.ProgType, TASPR_PROGTYPE_PROGRAM);
    EXPECT_STREQ(e.PathName, "PCRES");
    std::vector<Call> c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].Function, 0u) << "a program, not a map set";
    EXPECT_STREQ(c[0].ProgName, "PCRES");

    answer_(13, 1); // refused: nothing is installed
    EXPECT_EQ(run("PCXA"), TASPR_NOT_AVAILABLE);
    EXPECT_NE(RegDC_GetRun(REGDC_CLASS_PR, "PCXA", &e), 0u);
    // A name the name rule refuses never reaches the exit.
    EXPECT_EQ(TasPR_ProgramAutoInstall("../PCRES", 1), 27u);
    EXPECT_EQ(calls().size(), 2u);
}

// SET SYSTEM PROGAUTOINST switches the autoinstall exit off and on for the region, and INQUIRE SYSTEM
// answers the state and the exit's program: switched off, a program without a definition is not offered
// to the exit.
TEST_F(Exits, SetSystemProgautoinstSwitchesTheAutoinstallExit) {
    defineExit("UEXA", 13);
    load(9);
    auto set = [](int64_t value) {
        return dctest::Command(KOVA_FN_SET_SYSTEM, {dctest::value(KOVA_OP_PROGAUTOINST, value)}).run();
    };
    auto inquired = [](uint32_t status, const char *program) {
        dctest::Command c(KOVA_FN_INQUIRE_SYSTEM,
                          {dctest::out(KOVA_OP_PROGAUTOINST), dctest::out(KOVA_OP_PROGAUTOEXIT)});
        return c.run() == QMV_OK && uint32_t(c.full(0)) == status && c.text(1, 8) == program;
    };
    EXPECT_TRUE(inquired(630, "UEXA    "));
    EXPECT_EQ(set(631), QMV_OK);
    EXPECT_EQ(slot(9).Status, 0u);
    EXPECT_TRUE(inquired(631, "        "));
    EXPECT_EQ(run("PCRES"), TASPR_NOT_AVAILABLE);
    EXPECT_TRUE(calls().empty()) << "a switched-off exit is not asked";
    RegPR_IEntry e;
    EXPECT_NE(RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &e), 0u);

    EXPECT_EQ(set(1), QMV_OK); // no change
    EXPECT_TRUE(inquired(631, "        "));
    EXPECT_EQ(set(632), QMV_CONDITION);
    EXPECT_EQ(kova_eib_word(eib(), KOVA_EIB_RESP2), 17u);
    EXPECT_EQ(slot(9).Status, 0u);

    EXPECT_EQ(set(630), QMV_OK);
    EXPECT_TRUE(inquired(630, "UEXA    "));
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 1) << "the autoinstalled program ran";
    EXPECT_EQ(calls().size(), 1u);
}

// A program LINKs (through PCDPL) while exit 50 answers and routes as a case says.
struct RouteCase {
    const char *what;
    const char *target;   // the program PCDPL links to
    uint32_t answer;      // the exit's answer at route selection
    const char *routeSys; // its choices (null: leave as filled)
    const char *routeProg;
    int wantTermination;
    uint32_t runResult;              // what running PCDPL gives
    long linkResp;                   // EIBRESP PCDPL saw after its LINK (-1: it did not come back)
    long counter;                    // PCRES's counter (-1: it did not run)
    std::vector<uint32_t> functions; // the Function of each exit call
    int exitAfter;                   // slot 5's status afterwards
};

class Routes : public Exits, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routes, RouteSelectionAndTermination) {
    const RouteCase &c = GetParam();
    define("PCDPL");
    define("PCRES");
    defineExit("PCREM", 0, "", "RSYS"); // a program of another system, no exit
    defineExit("UEXA", 50);
    load(5);
    answer_(50, c.answer);
    if (c.routeSys != nullptr || c.routeProg != nullptr)
        route_(c.routeSys, c.routeProg, nullptr, nullptr, c.wantTermination);
    char ca[14] = {};
    std::strcpy(ca, c.target);
    EXPECT_EQ(run("PCDPL", ca, sizeof ca), c.runResult);
    EXPECT_EQ(note("dpl.resp"), c.linkResp);
    EXPECT_EQ(note("counter"), c.counter);
    const std::vector<Call> got = calls();
    ASSERT_EQ(got.size(), c.functions.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Function, c.functions[i]) << i;
        if (c.functions[i] >= KOVAUE_DPL_TERM_OK) {
            EXPECT_EQ(got[i].LinkAreaSeen, 1u) << "one block per LINK";
        }
    }
    if (!got.empty() && std::strcmp(c.target, "PCREM") == 0) {
        EXPECT_STREQ(got[0].TargetSysId, "RSYS") << "the definition's system is offered";
    }
    EXPECT_EQ(TasPR_GLUEStatus(5), c.exitAfter);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Exit50, Routes,
    ::testing::Values(
        RouteCase{"UndefinedRoutedToALocalProgram", "PCNODEF", 0, "", "PCRES", 1, QMV_OK, 0, 1, {1, 2}, 1},
        RouteCase{"UndefinedRejected", "PCNODEF", 6, nullptr, nullptr, 0, QMV_OK, 27, -1, {1}, 1},
        RouteCase{"EmptyProgramName", "PCRES", 0, nullptr, "", 0, QMV_OK, 27, -1, {0}, 1},
        RouteCase{"RemoteDefinitionRunLocally", "PCREM", 0, "", "PCRES", 0, QMV_OK, 0, 1, {0}, 1},
        RouteCase{"RoutedToAnUnknownSystemAndTermination",
                  "PCRES",
                  0,
                  "RSYS",
                  nullptr,
                  1,
                  QMV_OK,
                  53,
                  -1,
                  {0, 3},
                  1},
        RouteCase{
            "StandardDisableRunsTheLinkAsRouted", "PCRES", 7, nullptr, nullptr, 0, QMV_OK, 0, 1, {0}, 0},
        RouteCase{
            "SpecificDisableOfAnUndefinedProgram", "PCNODEF", 8, nullptr, nullptr, 0, QMV_OK, 27, -1, {1}, 0},
        RouteCase{"UnknownAnswerIsPgmiderr", "PCRES", 99, nullptr, nullptr, 0, QMV_OK, 27, -1, {0}, 1},
        RouteCase{"RegionProgramsAreNotShown", "KJWNONE", 0, nullptr, nullptr, 0, QMV_OK, 27, -1, {}, 1}),
    [](const ::testing::TestParamInfo<RouteCase> &i) { return std::string(i.param.what); });

TEST_F(Exits, DisabledExitIsNotAskedByTheNextLink) {
    define("PCDPL");
    define("PCRES");
    defineExit("UEXA", 50);
    load(5);
    answer_(50, 7);
    char ca[14] = "PCRES";
    ASSERT_EQ(run("PCDPL", ca, sizeof ca), QMV_OK);
    ASSERT_EQ(run("PCDPL", ca, sizeof ca), QMV_OK);
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(note("dpl.resp"), 0);
}

TEST_F(Exits, ARemoteLinkToAnUnknownSystemEndsSysiderrAndEndsTheDefinitionUse) {
    define("PCDPL");
    defineExit("PCREM", 0, "", "RSYS"); // a program of another system, no exit
    char ca[14] = "PCREM";
    EXPECT_EQ(run("PCDPL", ca, sizeof ca), QMV_OK);
    EXPECT_EQ(note("dpl.resp"), 53);
    EXPECT_EQ(TasPR_Task()->RemoteUsePtr.get(), nullptr);
    EXPECT_EQ(useCount("PCREM"), 0) << "the definition's use was ended";
}

} // namespace taspr_exit_test
