// Program files and languages, the COBOL switch and level blocks, without running a program.
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "tas/pr/test/taspr_region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace taspr_test;

namespace taspr_files_test {

class Files : public ProgramTest {
  protected:
    void touch(const std::string &path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    std::string bin() const { return region_.regionDir() + "/bin"; }
};

TEST_F(Files, NamesResolveToFilesAndLanguages) {
    touch(bin() + "/PAYROLL.so");
    touch(bin() + "/LEDGER.gnt");
    touch(region_.regionDir() + "/sub/NESTED.so");
    struct Case {
        const char *name;
        int32_t code;
        std::string path; // expected buffer, "" not checked
    };
    const Case cases[] = {
        {"PAYROLL", 0, bin() + "/PAYROLL.so"},
        {"LEDGER", 8, bin() + "/LEDGER.gnt"},     // found through the COBOL extension list
        {"LEDGER.gnt", 1, bin() + "/LEDGER.gnt"}, // given with its extension
        {"Some.class", 7, "Some.class"},          // no file test
        {"sub/NESTED", 0, region_.regionDir() + "/sub/NESTED.so"},
        {"", 10, ""},
    };
    for (const Case &c : cases) {
        char name[256];
        std::strcpy(name, c.name);
        EXPECT_EQ(PinCA_GetProgPath(name), c.code) << c.name;
        if (!c.path.empty()) {
            EXPECT_EQ(std::string(name), c.path) << c.name;
        }
    }
    char name[256] = "PAYROLL", library[256];
    EXPECT_EQ(PinCA_GetMethod(name, library), TASPR_METHOD_C);
    EXPECT_TRUE(std::string(library).ends_with("/bin/kovaprC.so")) << library;
    std::strcpy(name, "Some.class");
    EXPECT_EQ(PinCA_GetMethod(name, library), TASPR_METHOD_JAVA);
    EXPECT_EQ(PinCA_WhatLang("PAYROLL"), 0);
}

TEST_F(Files, ProgramPathIsSearchedLastAndSkipsOverlongEntries) {
    const std::string extra = region_.dataPath() + "/extra";
    touch(extra + "/FARAWAY.so");
    const std::string longDir = "/" + std::string(250, 'd');
    const std::string value = longDir + ";" + extra + ";" + region_.dataPath() + "/last";
    ASSERT_EQ(setenv("KOVA_PROGRAM_PATH", value.c_str(), 1), 0);
    char name[256] = "FARAWAY";
    EXPECT_EQ(PinCA_GetProgPath(name), 0);
    EXPECT_EQ(std::string(name), extra + "/FARAWAY.so");
    std::strcpy(name, "NOWHERE");
    EXPECT_EQ(PinCA_GetProgPath(name), 10);
    EXPECT_EQ(std::string(name), region_.dataPath() + "/last/NOWHERE") << "the last candidate tried";
    unsetenv("KOVA_PROGRAM_PATH");
}

TEST(CobolSwitch, TrackingTurnsOffOnlyForTheTokenZero) {
    const char *saved = std::getenv("COBSW");
    const std::string keep = saved != nullptr ? saved : "";
    struct Case {
        const char *value; // null: no COBSW
        uint32_t on;
    };
    const Case cases[] = {{nullptr, 1}, {"-l0", 0},     {"+l0", 0}, {"-l00", 1},
                          {"-l1", 1},   {"+l0 -l1", 1}, {"-l", 1},  {"x -l0 y", 0}};
    for (const Case &c : cases) {
        if (c.value == nullptr)
            unsetenv("COBSW");
        else
            setenv("COBSW", c.value, 1);
        EXPECT_EQ(taspr::cobolSwitchForTest(), c.on) << (c.value ? c.value : "(none)");
    }
    if (saved != nullptr)
        setenv("COBSW", keep.c_str(), 1);
    else
        unsetenv("COBSW");
}

TEST_F(Files, LevelsKeepTheRunFrameWordAndTheCallersCommareaLength) {
    TasPR_ProgInfo outer = {};
    std::strcpy(outer.ProgName, "OUTER");
    outer.CommAreaLen = 40;
    ASSERT_EQ(TasPR_IncLevel(&outer), QMV_OK);
    TasPR_ProgramLevel *first = TasPR_Task()->CurrentLevel.get();
    EXPECT_EQ(kova_eib_word(eib(), KOVA_EIB_RUNFRAME), RegionWord(first->RunFrame.get()));
    TasPR_ProgInfo inner = {};
    std::strcpy(inner.ProgName, "INNER");
    ASSERT_EQ(TasPR_IncLevel(&inner), QMV_OK);
    EXPECT_EQ(TasPR_Task()->LevelCount, 2);
    EXPECT_EQ(TasPR_Introspect(0), QMV_OK);
    TasPR_Terminate();
    EXPECT_EQ(kova_eib_word(eib(), KOVA_EIB_RUNFRAME), RegionWord(first->RunFrame.get()));
    uint16_t calen = 0;
    std::memcpy(&calen, eib() + 24, 2);
    EXPECT_EQ(calen, 40);
    TasPR_Terminate();
    EXPECT_EQ(kova_eib_word(eib(), KOVA_EIB_RUNFRAME), 0u);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

TEST_F(Files, ChainLongerThanItsCountHaltsTheRegion) {
    TasPR_ProgInfo info = {};
    std::strcpy(info.ProgName, "OUTER");
    ASSERT_EQ(TasPR_IncLevel(&info), QMV_OK);
    ASSERT_EQ(TasPR_IncLevel(&info), QMV_OK);
    --TasPR_Task()->LevelCount;
    expectHalt([] { TasPR_Introspect(0); }, "PCI count: 1");
    ++TasPR_Task()->LevelCount;
    TasPR_Terminate();
    TasPR_Terminate();
}

TEST_F(Files, CacheIndexesNeverWrap) {
    TasPR_Section()->NextCacheIndex = 0xFFFE;
    define("PCRES");
    define("PCTOP");
    define("PCXA");
    RegPR_IEntry copy;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCRES", &copy), 0u);
    EXPECT_EQ(copy.ProgramNumber, 0xFFFE);
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCXA", &copy), 0u);
    EXPECT_EQ(copy.ProgramNumber, 0xFFFF);
    EXPECT_EQ(TasPR_Section()->NextCacheIndex, 0xFFFF);
    // A program at the last index runs, uncached.
    TasPR_Section()->ProgramCacheSize = 4;
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_PR, "PCTOP", &copy), 0u);
    EXPECT_EQ(copy.ProgramNumber, 0xFFFF);
}

} // namespace taspr_files_test
