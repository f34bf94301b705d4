// The recovery images at region start, on a copy of the region template: what a cold start makes, what an
// auto start keeps, and the halts of an auto start without an image and of a missing permanent file. No
// region memory is needed: this step runs before the region record is inserted.
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_stanza.h"
#include "reg/re/regre.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

namespace regdc_autostart_test {

namespace fs = std::filesystem;

const char *const kClasses[REGDC_CLASS_COUNT] = {"CD",  "FD", "PD", "RD", "TSD", "WD", "TD", "TDD",
                                                 "XAD", "UD", "MD", "JD", "LD",  "GD", "OD"};

class RegDCAutoStart : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
        ASSERT_TRUE(region_.copyTemplateDatabase());
        RegRE_DefaultRecord(&record_);
        std::strcpy(record_.DefaultUserId, "KOVADEF");
    }
    std::string dir(const char *cls) const {
        return region_.regionDir() + "/database/" + cls + "/" + cls + "." + region_.regionName();
    }
    std::string image(const char *cls) const {
        return dir(cls) + "/" + cls + (std::string(cls) == "XAD" ? ".emer" : ".auto");
    }
    std::string perm(const char *cls) const {
        return region_.regionDir() + "/database/" + cls + "/" + cls + ".stanza";
    }
    static mode_t modeOf(const std::string &path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    void start(uint32_t startType) {
        record_.StartType = startType;
        RegDC_InitRegionAutoStanzas(&record_);
    }
    kovatest::TempRegion region_;
    RegRE_IEntry record_;
};

const std::string kHeader = REGDC_AUTO_HEADER1;

TEST_F(RegDCAutoStart, ColdStartMakesEveryImageFromItsPermanentFile) {
    // A backup that an interrupted edit left behind goes.
    fs::create_directories(dir("PD"));
    fs::permissions(dir("PD"), fs::perms::owner_all);
    kovatest::writeFile(dir("PD") + "/PD.backup", "left over\n");
    start(REGRE_START_COLD);
    for (const char *cls : kClasses) {
        SCOPED_TRACE(cls);
        EXPECT_EQ(modeOf(dir(cls)), 0700u);
        EXPECT_EQ(modeOf(image(cls)), 0600u);
        const std::string text = kovatest::readFile(image(cls));
        if (std::string(cls) == "RD") {
            EXPECT_EQ(text.rfind(kHeader + REGDC_AUTO_HEADER2, 0), 0u);
            EXPECT_NE(text.find("DefaultUserId=\"KOVADEF\""), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, kHeader + kovatest::readFile(perm(cls)));
        }
    }
    EXPECT_FALSE(fs::exists(dir("PD") + "/PD.backup"));
}

TEST_F(RegDCAutoStart, AutoStartKeepsEveryImageButTheRegionOne) {
    start(REGRE_START_COLD);
    std::map<std::string, std::string> before;
    for (const char *cls : kClasses)
        before[cls] = kovatest::readFile(image(cls)) + "# an installed definition\n";
    for (const char *cls : kClasses)
        kovatest::writeFile(image(cls), before[cls]);
    std::strcpy(record_.DefaultUserId, "OTHERID");
    start(REGRE_START_AUTO);
    for (const char *cls : kClasses) {
        SCOPED_TRACE(cls);
        const std::string now = kovatest::readFile(image(cls));
        if (std::string(cls) == "RD")
            EXPECT_NE(now.find("DefaultUserId=\"OTHERID\""), std::string::npos) << now;
        else
            EXPECT_EQ(now, before[cls]);
    }
}

TEST_F(RegDCAutoStart, HaltsWithU3410) {
    struct Case {
        const char *name;
        std::function<void(RegDCAutoStart &)> prepare;
        uint32_t startType;
        const char *message;
    };
    const Case cases[] = {
        {"auto start, one image missing",
         [](RegDCAutoStart &t) {
             t.start(REGRE_START_COLD);
             fs::remove(t.image("TD"));
         },
         REGRE_START_AUTO, "QMV034017E.*U3410"},
        {"auto start, no image at all", [](RegDCAutoStart &) {}, REGRE_START_AUTO, "QMV034017E.*U3410"},
        {"permanent file missing", [](RegDCAutoStart &t) { fs::remove(t.perm("UD")); }, REGRE_START_COLD,
         "QMV034024E"},
        {"a plain file in place of an image directory",
         [](RegDCAutoStart &t) { kovatest::writeFile(t.dir("JD"), "not a directory\n"); }, REGRE_START_COLD,
         "QMV034101E"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        EXPECT_EXIT(start(c.startType), ::testing::ExitedWithCode(666 % 256), c.message);
        fs::remove_all(region_.regionDir() + "/database");
        ASSERT_TRUE(region_.copyTemplateDatabase());
    }
}

TEST_F(RegDCAutoStart, AnUnusablePermanentFileStopsTheStartBeforeAnyImageIsMade) {
    fs::permissions(perm("WD"), fs::perms::owner_read);
    if (::access(perm("WD").c_str(), W_OK) == 0) GTEST_SKIP() << "the test runs with rights over every file";
    EXPECT_EXIT(start(REGRE_START_COLD), ::testing::ExitedWithCode(666 % 256), "QMV034020E");
    for (const char *cls : kClasses)
        EXPECT_FALSE(fs::exists(dir(cls))) << cls;
}

} // namespace regdc_autostart_test
