// The option language of the master trace area, the start-up option string from the region definition and
// the environment, and the system trace setting's parse into the level tables.
#include "inf/tr/inftr_master.h"
#include "inf/tr/inftr_tables.h"
#include "inf/tr/src/inftr_int.h"
#include "inf/tr/test/inftr_fixture.h"

#include "reg/re/regre.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <filesystem>

namespace {

using tracetest::logged;

// Feeds option strings and trace settings to the parsers and reads the outcome from a master area
// private to each test, so the running trace of the test program is not touched. Options go
// through update, while setting skips the option parser and gives its text straight to the table
// build; both return the standard error text, in which the tests look for message names. Levels
// are read back through the active table, so a test that checks the selector first sets it to 1
// and then follows its switches between 1 and 2. The start option test joins both halves:
// startOptions composes a string and update applies it.
class TraceOptions : public ::testing::Test {
  protected:
    // All zero, so Selector is 0 and level reads table 2 until a test or a table build changes it.
    InfTR_MasterTraceArea area = {};

    // Applies options to area and returns what was logged.
    std::string update(const std::string &options) {
        ::testing::internal::CaptureStderr();
        InfTR_UpdateMasterTrace(&area, options.c_str(), 1);
        return ::testing::internal::GetCapturedStderr();
    }
    std::string setting(const std::string &text) {
        std::snprintf(area.TraceSystemSpec, sizeof area.TraceSystemSpec, "%s", text.c_str());
        ::testing::internal::CaptureStderr();
        // The returned selector is dropped here; tests look at area.Selector instead.
        InfTR_UpdateTraceSpecTable(&area);
        return ::testing::internal::GetCapturedStderr();
    }
    // The component must be a name the component table knows, since its entry is dereferenced at
    // once. A number without a name has to be read from the level table directly.
    int level(const char *component, uint32_t type) const {
        const int8_t *table = area.Selector == 1 ? area.LevelTable1 : area.LevelTable2;
        return table[InfTR_FindComponent(component)->Number * INFTR_PROCESS_TYPES + type];
    }
};

TEST_F(TraceOptions, FlagsAndSizesTakeTheirValues) {
    // ON and OFF are mixed with lower case on purpose: both spellings must be taken.
    update("-A ON -B off -E on -X ON -M ON -S OFF -U on -a 100 -b 5001");
    EXPECT_EQ(area.TraceFlagAux, 1u);
    EXPECT_EQ(area.TraceFlagBuffer, 0u);
    EXPECT_EQ(area.TraceFlagExec, 1u);
    EXPECT_EQ(area.TraceFlagExternal, 1u);
    EXPECT_EQ(area.TraceFlagMaster, 1u);
    EXPECT_EQ(area.TraceFlagSystem, 0u);
    EXPECT_EQ(area.TraceFlagUser, 1u);
    // 100 is raised to the smallest auxiliary size, 4112. The buffer size 5001 is above its
    // minimum of 4096 and is rounded up to a multiple of 4, giving 5004.
    EXPECT_EQ(area.TraceMaxSizeAux, 4112u);
    EXPECT_EQ(area.TraceMaxSizeBuffer, 5004u);
    struct Case {
        const char *options;
        uint32_t aux, buffer;
    } const cases[] = {
        {"-a 0 -b 10", 0, 4096},
        {"-a 4112 -b 4096", 4112, 4096},
        {"-a 5000 -b 4097", 5000, 4100},
        {"-a 4294967295 -b 4294967295", 4294967295u, 0xFFFFFFFCu}, // no wrap to 0 when rounding up
    };
    // Each row sets both sizes, so nothing carries over from the row before. An auxiliary size of
    // 0 stays 0, while a buffer size of 10 becomes 4096; the largest auxiliary size is kept
    // unrounded.
    for (const Case &c : cases) {
        update(c.options);
        EXPECT_EQ(area.TraceMaxSizeAux, c.aux) << c.options;
        EXPECT_EQ(area.TraceMaxSizeBuffer, c.buffer) << c.options;
    }
}

TEST_F(TraceOptions, BadPairsAreReportedAndTheRestStillApplies) {
    // A value that is neither 0 nor the minimum, so that a rejected -a can be seen to leave the
    // old size alone.
    area.TraceMaxSizeAux = 7000;
    std::string err = update("junk -B ON -Q 3 -Bx ON -M maybe -a 12x -U ON -S");
    EXPECT_TRUE(logged(err, kova::msg::QMV049034E)) << err; // "junk", "-Q", "-Bx"
    EXPECT_TRUE(logged(err, kova::msg::QMV049037E)) << err; // -M maybe, -a 12x
    EXPECT_TRUE(logged(err, kova::msg::QMV049035E)) << err; // -S at the end
    EXPECT_EQ(area.TraceFlagBuffer, 1u);
    EXPECT_EQ(area.TraceFlagMaster, 0u);
    EXPECT_EQ(area.TraceMaxSizeAux, 7000u);
    EXPECT_EQ(area.TraceFlagUser, 1u);
    // A value is the next token, whatever it looks like.
    update("-M -B OFF");
    EXPECT_EQ(area.TraceFlagMaster, 0u);
    EXPECT_EQ(area.TraceFlagBuffer, 1u);
    EXPECT_EQ(update("").size(), 0u);
}

TEST_F(TraceOptions, DirectoriesMustExistAndBeWritableOrTheDefaultsApply) {
    kovatest::TempRegion region;
    // The default directories come from the region's names, so these must be set before any update
    // with -d or -u.
    ASSERT_EQ(SupPR_InitNames(region.regionName().c_str()), 0u);
    const std::string dumps = region.regionDir() + "/dumps/dir1";
    const std::string missing = region.dataPath() + "/no/such/dir";
    update("-d " + region.dataPath() + " -u " + region.dataPath());
    EXPECT_STREQ(area.TraceDirectorySystem, region.dataPath().c_str());
    EXPECT_STREQ(area.TraceDirectoryUser, region.dataPath().c_str());
    // The two defaults differ: the system directory falls back to the region's dump directory, the
    // user directory to the region directory itself.
    update("-d " + missing + " -u " + missing);
    EXPECT_STREQ(area.TraceDirectorySystem, dumps.c_str());
    EXPECT_STREQ(area.TraceDirectoryUser, region.regionDir().c_str()); // never a shared directory
    const std::string err = update("-d /" + std::string(300, 'x'));
    EXPECT_TRUE(logged(err, kova::msg::QMV049036E));
    EXPECT_STREQ(area.TraceDirectorySystem, dumps.c_str());
}

TEST_F(TraceOptions, ASpecificationRebuildsTheTablesOnceAfterTheWholeString) {
    area.Selector = 1;
    // The last -t wins and the tables are built once: the selector goes from 1 to 2. A build for
    // each -t would have brought it back to 1, and TAS=4 would not matter either way.
    update("-t TAS=4 -B ON -t COM=2");
    EXPECT_EQ(area.Selector, 2u);
    EXPECT_STREQ(area.TraceSystemSpec, "COM=2");
    EXPECT_EQ(level("COMTR", 1), 2);
    EXPECT_EQ(level("TASTA", 1), 0);
    // A setting that is too long is reported and changes nothing: the old text stays, and with no
    // rebuild the selector stays at 2.
    const std::string err = update("-t " + std::string(256, 'A'));
    EXPECT_TRUE(logged(err, kova::msg::QMV049036E));
    EXPECT_STREQ(area.TraceSystemSpec, "COM=2");
    EXPECT_EQ(area.Selector, 2u);
}

TEST_F(TraceOptions, ProcessTypesLimitTheItemsAfterThem) {
    area.Selector = 1;
    // AS and AM are columns 1 and 2. The three-letter names TAS and COM each stand for a group of
    // components, whose members are checked one by one below.
    EXPECT_EQ(setting("PROC=AS+AM,TAS=4,COM=2"), "");
    EXPECT_EQ(area.Selector, 2u);
    for (uint32_t type = 0; type < INFTR_PROCESS_TYPES; ++type) {
        const bool chosen = type == 1 || type == 2;
        for (const char *c : {"TASTA", "TASCO", "TASED", "TASLU", "TASPR"})
            EXPECT_EQ(level(c, type), chosen ? 4 : 0);
        for (const char *c : {"COMCB", "COMTR", "COMSU"})
            EXPECT_EQ(level(c, type), chosen ? 2 : 0);
        EXPECT_EQ(level("SUPPR", type), 0);
    }
    // Names are taken in any case; ALL reaches components outside the table too; the inactive table is
    // cleared before it is written.
    setting("proc=kova,supos=5,ALL=1,PROC=ALL,inftr=3");
    EXPECT_EQ(area.Selector, 1u);
    EXPECT_EQ(level("SUPOS", 0), 1);
    EXPECT_EQ(level("TASTA", 0), 1);
    EXPECT_EQ(level("TASTA", 1), 0);
    // Component 99 has no name to look up. The selector is 1 here, so table 1 is the active one,
    // and the index is that of column 0.
    EXPECT_EQ(area.LevelTable1[99 * INFTR_PROCESS_TYPES], 1);
    EXPECT_EQ(level("INFTR", 14), 3);
    EXPECT_EQ(setting(""), "");
    EXPECT_EQ(area.Selector, 2u);
    EXPECT_EQ(level("INFTR", 14), 0);
}

TEST_F(TraceOptions, BadItemsAreReportedAndSetNothing) {
    struct Case {
        const char *setting;
        uint32_t message;
    } const cases[] = {
        {"STOMA=9", kova::msg::QMV049004E},
        {"STOMA=x", kova::msg::QMV049004E},
        {"XYZ=3", kova::msg::QMV049005E},
        {"TASXX=3", kova::msg::QMV049006E},
        {"QQQQQ=3", kova::msg::QMV049006E},
        {"=3", kova::msg::QMV049001E},
        {"STOMA", kova::msg::QMV049001E},
        {"STOMA=", kova::msg::QMV049001E},
        {"STOMA=3=4", kova::msg::QMV049001E},
        {"PROC=ZZ,STOMA=3", kova::msg::QMV049002E},
        {"DEBUG=TASTA_NOPE", kova::msg::QMV049003E},
    };
    // The message depends on what is wrong: the level, an unknown three-letter group, an unknown
    // five-letter component, the form of the item, the process type or the debug option. After the
    // unknown type ZZ, STOMA=3 has no column to go to, so its level must be 0 everywhere.
    for (const Case &c : cases) {
        const std::string err = setting(c.setting);
        EXPECT_TRUE(logged(err, c.message)) << c.setting << ": " << err;
        for (uint32_t type = 0; type < INFTR_PROCESS_TYPES; ++type)
            EXPECT_EQ(level("STOMA", type), 0) << c.setting;
    }
    // Known debug options change no level and log nothing; the good items of a string still apply.
    EXPECT_EQ(setting("DEBUG=TASTA_MID1+SUPPR_MUTEX+INFTR_ALL,STORE=2"), "");
    EXPECT_EQ(level("STORE", 5), 2);
    EXPECT_EQ(level("TASTA", 5), 0);
    // The bad item comes first, which shows that the parse goes on after an error.
    const std::string err = setting("XYZ=3,STOMA=4");
    EXPECT_TRUE(logged(err, kova::msg::QMV049005E));
    EXPECT_EQ(level("STOMA", 3), 4);
}

// The environment of a test, put back afterwards.
class Environment {
  public:
    // A null value removes the variable, so whatever the test program was started with can't reach
    // startOptions.
    Environment(const char *trace, const char *external) {
        set("KOVATRACE", trace);
        set("KOVAEXTERNALTRACE", external);
    }
    ~Environment() {
        unsetenv("KOVATRACE");
        unsetenv("KOVAEXTERNALTRACE");
    }

  private:
    static void set(const char *name, const char *value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
};

TEST_F(TraceOptions, StartOptionsComeFromTheDefinitionThenTheEnvironment) {
    RegRE_IEntry def;
    // Starts from the default record, so the expected string below holds the default sizes and OFF
    // for each flag not set here.
    RegRE_DefaultRecord(&def);
    def.TraceFlagBuffer = 1;
    def.TraceFlagMaster = 1;
    std::strcpy(def.TraceSystemSpec, "TAS=4");
    char options[1024];
    {
        Environment env(nullptr, nullptr);
        inftr::startOptions(&def, options, sizeof options);
        // Empty directories are left out: an empty value would take the next option as its value.
        EXPECT_STREQ(options,
                     " -A OFF -B ON -E OFF -X OFF -M ON -S OFF -U OFF -a 10485760 -b 1048576 -t TAS=4 ");
    }
    {
        // The value 1 is a switch, not option text: it turns on the auxiliary, master and system
        // flags and keeps the definition's setting.
        Environment env("1", nullptr);
        inftr::startOptions(&def, options, sizeof options);
        update(options);
        EXPECT_EQ(area.TraceFlagAux, 1u);
        EXPECT_EQ(area.TraceFlagMaster, 1u);
        EXPECT_EQ(area.TraceFlagSystem, 1u);
        EXPECT_EQ(area.TraceFlagExternal, 0u);
        EXPECT_STREQ(area.TraceSystemSpec, "TAS=4");
    }
    {
        Environment env(nullptr, "yes");
        inftr::startOptions(&def, options, sizeof options);
        // The environment's options follow the definition's, so -X ON and -S ON override the OFF
        // given earlier. One blank ends the first part and another begins the second, hence two.
        EXPECT_NE(std::string(options).find("-t TAS=4  -X ON -M ON -S ON"), std::string::npos) << options;
    }
    {
        Environment env("-B OFF -t \"ALL=3\"", "yes");
        inftr::startOptions(&def, options, sizeof options);
        // Clears the flags and the setting left by the earlier block, so that the checks see this
        // string alone.
        area = {};
        update(options);
        EXPECT_EQ(area.TraceFlagBuffer, 0u);
        EXPECT_EQ(area.TraceFlagExternal, 0u); // a KOVATRACE text wins over KOVAEXTERNALTRACE
        EXPECT_STREQ(area.TraceSystemSpec, "ALL=3");
    }
    {
        // This text has 1010 characters and would fit the 1024-byte buffer alone, but not after
        // the 80 characters from the definition.
        const std::string longText = "-B OFF -t " + std::string(1000, 'A');
        Environment env(longText.c_str(), nullptr);
        ::testing::internal::CaptureStderr();
        inftr::startOptions(&def, options, sizeof options);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(err, kova::msg::QMV049036E));
        EXPECT_EQ(std::string(options).find("-B OFF"), std::string::npos); // left out whole
        EXPECT_LT(std::strlen(options), sizeof options);
    }
}

} // namespace
