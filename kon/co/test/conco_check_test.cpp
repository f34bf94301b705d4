// Region control's small services: environment-file lines, the environment file itself (in a child, so
// this process's environment stays as it was), the server-count and pool-base checks, the base name of a
// program and the Java version check against stand-in runtimes.
#include "kon/co/conco.h"

#include "reg/re/regre.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace conco_check_test {

// Runs region control's checks against tables of inputs and expected results. Line parsing is
// tested directly in this process, while loading a whole environment file happens in a child
// started by name, whose exit code carries the verdict back. The record checks start from a
// default region record and vary only the fields under test. The Java check runs against small
// shell scripts written to a temporary directory.
struct LineCase {
    const char *line;
    // 0 for an entry to set, 1 for a line with nothing to set, -1 for an invalid line; entry is
    // compared only for 0.
    int32_t kind;
    const char *entry;
};

// The sizes decide which bases collide: the region pool spans 0x02000000 bytes and the task-shared
// pool 0x01000000, so a region pool at 0x70000000 ends at 0x72000000.
RegRE_IEntry definition(uint32_t region, uint32_t tasksh) {
    RegRE_IEntry def;
    RegRE_DefaultRecord(&def);
    def.MaxRegionPool = 32u << 20;
    def.MaxTSHPool = 16u << 20;
    def.RegionPoolBase = region;
    def.TaskSharedPoolBase = tasksh;
    return def;
}

// The script prints its version line to standard error, as java -version does, and needs the
// execute bit to be run as a program.
void writeJava(const std::string &dir, const std::string &version) {
    kovatest::writeFile(dir + "/bin/java", "#!/bin/sh\necho 'java version \"" + version + "\"' >&2\n");
    chmod((dir + "/bin/java").c_str(), 0700);
}

} // namespace conco_check_test

using namespace conco_check_test;

// Started by runChild from FileLinesGoIntoTheProcessEnvironment, which writes the environment file
// beforehand.
KOVATEST_CHILD(conco_environment) {
    KOVATEST_CHILD_CHECK(SupPR_InitNames(nullptr) == 0);
    ConCO_Environment();
    // The null test comes first because building a std::string from a null pointer is undefined.
    KOVATEST_CHILD_CHECK(std::getenv("KOVA_T_ONE") != nullptr &&
                         std::string(std::getenv("KOVA_T_ONE")) == "first value");
    // Holds only if KOVA_T_ONE was already set when the later line was expanded, so lines take
    // effect in file order.
    KOVATEST_CHILD_CHECK(std::getenv("KOVA_T_TWO") != nullptr &&
                         std::string(std::getenv("KOVA_T_TWO")) == "first value/two");
    // The blank before the equals sign makes this line invalid. The lines after it still count, as
    // KOVA_T_TWO and KOVA_T_NUM show.
    KOVATEST_CHILD_CHECK(std::getenv("KOVA_T_BAD") == nullptr);
    KOVATEST_CHILD_CHECK(ConCO_GetEnvironmentValue("KOVA_T_NUM", 5) == 42);
    // A name that is not set gives the caller's default, here 5.
    KOVATEST_CHILD_CHECK(ConCO_GetEnvironmentValue("KOVA_T_NONE", 5) == 5);
    return 0;
}

TEST(ConCOEnvironment, LinesAreNamesValuesCommentsOrInvalid) {
    // Both names are fixed here so that the environment the test was started in cannot change the
    // expected expansions.
    setenv("KOVA_T_REF", "ref", 1);
    unsetenv("KOVA_T_UNSET");
    const LineCase cases[] = {
        {"A=1\n", 0, "A=1"},
        {"   B_2=two  \n", 0, "B_2=two"},
        {"# comment", 1, ""},
        {"", 1, ""},
        {"  \t ", 1, ""},
        {"C = 3", -1, ""}, // the name ends at the blank
        {"D-1=4", -1, ""},
        {"=5", -1, ""},
        {"noequals", -1, ""},
        {"E=\"quoted value\"", 0, "E=quoted value"},
        {"F='single'", 0, "F=single"},
        {"G=\"mixed'", 0, "G=\"mixed'"},
        {"H=%KOVA_T_REF%/x", 0, "H=ref/x"},
        {"I=%KOVA_T_UNSET%", 0, "I=%KOVA_T_UNSET%"},
        {"J=100%", 0, "J=100%"},
    };
    for (const LineCase &c : cases) {
        char out[4097] = {};
        EXPECT_EQ(ConCO_EnvironmentLine(c.line, out, sizeof out), c.kind) << c.line;
        if (c.kind == 0) {
            EXPECT_STREQ(out, c.entry) << c.line;
        }
    }
    // One expansion makes 2 + 3000 = 3002 characters and fits the buffer; two make 6002 and the
    // line is refused rather than cut short.
    setenv("KOVA_T_REF", std::string(3000, 'x').c_str(), 1);
    char out[4097] = {};
    EXPECT_EQ(ConCO_EnvironmentLine("K=%KOVA_T_REF%", out, sizeof out), 0);
    EXPECT_EQ(ConCO_EnvironmentLine("K=%KOVA_T_REF%%KOVA_T_REF%", out, sizeof out), -1); // past 4,096
    unsetenv("KOVA_T_REF");
}

TEST(ConCOEnvironment, FileLinesGoIntoTheProcessEnvironment) {
    kovatest::TempRegion region;
    kovatest::writeFile(region.regionDir() + "/environment", "# region settings\n"
                                                             "KOVA_T_ONE=\"first value\"\n"
                                                             "KOVA_T_BAD = no\n"
                                                             "KOVA_T_TWO=%KOVA_T_ONE%/two\n"
                                                             "KOVA_T_NUM=42\n");
    EXPECT_EQ(kovatest::runChild("conco_environment"), 0);
}

// The cases fit a rule of a maximum of at least 1 and a minimum no larger than it: 3/3 and 0/1
// pass, 5/3 and 0/0 fail.
TEST(ConCOChecks, ServerCounts) {
    struct Case {
        uint16_t min, max;
        int32_t valid;
    } cases[] = {{1, 2, 1}, {3, 3, 1}, {5, 3, 0}, {0, 0, 0}, {0, 1, 1}};
    for (const Case &c : cases) {
        // These bases are the defaults and do not overlap, so only the server counts differ
        // between cases.
        RegRE_IEntry def = definition(0x70000000u, 0x79C00000u);
        def.MinServer = c.min;
        def.MaxServer = c.max;
        EXPECT_EQ(ConCO_ValidateRegionRecord(&def), c.valid) << c.min << "/" << c.max;
    }
}

// Bases are corrected in place, each on its own where possible. 0x7F000000 + 0x02000000 gives
// 0x81000000, past the limit, so the region base is replaced. A task-shared base of 0x61000000
// lies below the region pool's end at 0x62000000, so that one is replaced instead. With the region
// at 0x79000000 the pool would reach 0x7B000000, across the default task-shared base, and the
// region base gives way.
TEST(ConCOChecks, PoolBasesThatCannotBeMappedGetTheDefaults) {
    struct Case {
        uint32_t region, tasksh, wantRegion, wantTasksh;
    } cases[] = {
        {0x70000000u, 0x79C00000u, 0x70000000u, 0x79C00000u},
        {0x60000000u, 0x79C00000u, 0x60000000u, 0x79C00000u},
        {0, 0x79C00000u, 0x70000000u, 0x79C00000u},           // "map anywhere"
        {0x80000000u, 0x79C00000u, 0x70000000u, 0x79C00000u}, // out of range
        {0x7F000000u, 0x79C00000u, 0x70000000u, 0x79C00000u}, // would run past 0x80000000
        {0x60001000u, 0x79C00000u, 0x70000000u, 0x79C00000u}, // unaligned
        {0x60000000u, 0x60000000u, 0x60000000u, 0x79C00000u}, // the same base
        {0x60000000u, 0x61000000u, 0x60000000u, 0x79C00000u}, // inside the region pool
        {0x79000000u, 0x79C00000u, 0x70000000u, 0x79C00000u}, // onto the default task-shared pool
        {0x70000000u, 0x50000000u, 0x70000000u, 0x50000000u},
        {0x70000000u, 0, 0x70000000u, 0x79C00000u},
    };
    for (const Case &c : cases) {
        RegRE_IEntry def = definition(c.region, c.tasksh);
        ConCO_BaseRegistersSpecified(&def);
        EXPECT_EQ(def.RegionPoolBase, c.wantRegion) << std::hex << c.region << "/" << c.tasksh;
        EXPECT_EQ(def.TaskSharedPoolBase, c.wantTasksh) << std::hex << c.region << "/" << c.tasksh;
    }
}

// Both slash and backslash separate; a name without either comes back whole, and a trailing
// separator gives an empty string, not null.
TEST(ConCOChecks, BaseNameIsThePartAfterTheLastSeparator) {
    EXPECT_STREQ(ConCO_BaseName("/opt/kova/bin/kovaas"), "kovaas");
    EXPECT_STREQ(ConCO_BaseName("C:\\kova\\bin\\kovald.exe"), "kovald.exe");
    EXPECT_STREQ(ConCO_BaseName("kovaic"), "kovaic");
    EXPECT_STREQ(ConCO_BaseName("dir/"), "");
}

// 5.0 passes although its second number is below 4, so that number matters only after a leading 1.
// Text that is no version fails like an old one.
TEST(ConCOChecks, JavaVersionOneFourOrLaterPasses) {
    kovatest::TempRegion place;
    const std::string home = place.dataPath() + "/java";
    struct Case {
        const char *version;
        int32_t rc;
    } cases[] = {{"1.3.1", -1}, {"1.4.2", 0}, {"5.0", 0}, {"11.0.2", 0}, {"banana", -1}};
    for (const Case &c : cases) {
        // Each case overwrites the same script, so the check must run before the next version is
        // written.
        writeJava(home, c.version);
        EXPECT_EQ(ConCO_CheckJavaVersion(home.c_str()), c.rc) << c.version;
    }
    writeJava(home + "/jre", "1.2"); // the runtime under jre is the one asked
    EXPECT_EQ(ConCO_CheckJavaVersion(home.c_str()), -1);
    // A directory that holds no runtime is refused with the same code as a version that is too
    // old.
    EXPECT_EQ(ConCO_CheckJavaVersion((place.dataPath() + "/none").c_str()), -1);
}
