// Building the region definition at start-up from a copy of the region template and the command line's
// overrides: where the record comes from, its start type and amendment counter, and its failures with their
// messages. The build runs before region memory exists, so its messages go to standard error.
#include "reg/re/regre.h"
#include "reg/dc/regdc_stanza.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace regre_init_test {

namespace fs = std::filesystem;

// The states of the recovery image: no file, one whose counter 41 and MaxServer 5 differ from the
// permanent stanza's values, and one whose MaxServer is not a number.
enum class Image { None, Valid, Corrupt };

class RegREInitRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
        ASSERT_TRUE(region_.copyTemplateDatabase());
    }
    std::string rd() const { return region_.regionDir() + "/database/RD/"; }
    std::string imagePath() const { return rd() + "RD." + region_.regionName() + "/RD.auto"; }
    // The permanent stanza with one attribute line replaced ("" drops the line).
    std::string permWith(const std::string &name, const std::string &line) const {
        // The leading newline ties the name to the start of a line, so a longer name that merely
        // ends in it is not matched. The replacement puts the newline back, except when the line
        // is dropped.
        return std::regex_replace(kovatest::readFile(rd() + "RD.stanza"), std::regex("\n" + name + "=[^\n]*"),
                                  line.empty() ? std::string() : "\n" + line);
    }
    void writeImage(Image image) const {
        if (image == Image::None) return;
        // The valid image is the permanent stanza with two values changed, so it gives the same
        // attributes, and a result shows by its counter and MaxServer which of the two files it
        // was read from.
        std::string text = REGDC_AUTO_HEADER1 REGDC_AUTO_HEADER2;
        text +=
            image == Image::Valid ? permWith("AmendCounter", "AmendCounter=41") : "\n:ml13\nMaxServer=lots\n";
        if (image == Image::Valid)
            text = std::regex_replace(text, std::regex("\nMaxServer=[^\n]*"), "\nMaxServer=5");
        kovatest::writeFile(imagePath(), text);
        fs::permissions(imagePath(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Builds the record; the messages logged go to *log.
    uint32_t build(const std::vector<const char *> &overrides, std::string *log) {
        // The capture has to be ended by fetching the text before the next build can start one, so
        // nothing may return between the two calls.
        testing::internal::CaptureStderr();
        const uint32_t rc = RegRE_InitRecord(&record_, 0, int32_t(overrides.size()),
                                             overrides.empty() ? nullptr : overrides.data());
        *log = testing::internal::GetCapturedStderr();
        return rc;
    }
    kovatest::TempRegion region_;
    RegRE_IEntry record_{};
};

TEST_F(RegREInitRecord, StartTypeAmendCounterAndFailures) {
    struct Case {
        const char *name;
        Image image;
        std::vector<const char *> overrides;
        uint32_t rc;
        uint32_t startType;
        uint16_t amendCounter;
        uint16_t maxServer;
        std::vector<const char *> messages; // logged, in this order
        std::vector<const char *> absent;   // not logged
    };
    // The permanent stanza has a counter of 0 and MaxServer 2: a cold start without an image gives
    // 0 + 1 = 1, while one with an image takes its 41 unchanged. Overriding AmendCounter with 700
    // has no effect, because the build stores its own counter after the last override. An empty
    // DefaultUserId counts as given, so its own message appears and not the one for a missing
    // attribute.
    const Case cases[] = {
        {"auto start without overrides reads the image",
         Image::Valid,
         {},
         0,
         REGRE_START_AUTO,
         41,
         5,
         {},
         {"QMV074009W"}},
        {"no image: a cold start from the permanent stanza",
         Image::None,
         {},
         0,
         REGRE_START_COLD,
         1,
         2,
         {"QMV074009W"},
         {}},
        {"cold by override keeps the image's counter",
         Image::Valid,
         {"StartType=cold"},
         0,
         REGRE_START_COLD,
         41,
         2,
         {"QMV074081I"},
         {"QMV074009W"}},
        {"overrides of StartType and AmendCounter do not survive",
         Image::None,
         {"StartType=auto", "AmendCounter=700", "MaxServer=7"},
         0,
         REGRE_START_COLD,
         1,
         7,
         {},
         {}},
        {"ReleaseNum is applied only in the second pass",
         Image::None,
         {"StartType=cold", "MaxServer=7", "ReleaseNum=9999"},
         0,
         REGRE_START_COLD,
         1,
         7,
         {"QMV074081I", "QMV074081I", "QMV074082W"},
         {}},
        {"a corrupted image fails, with no fall-back",
         Image::Corrupt,
         {},
         0x25400006u,
         REGRE_START_COLD,
         0,
         0,
         {"QMV074014E"},
         {"QMV074009W"}},
        {"an override that does not convert fails before any stanza is read",
         Image::None,
         {"MaxServer=8", "MinServer=many"},
         0x25200009u,
         REGRE_START_AUTO,
         0,
         8,
         {"QMV074081I", "QMV074081I"},
         {"QMV074009W"}},
        {"an empty DefaultUserId fails",
         Image::None,
         {"DefaultUserId=\"\""},
         0x25200003u,
         REGRE_START_COLD,
         1,
         2,
         {"QMV074083E"},
         {"QMV074001E"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the image of the previous case. Together with the fresh record below this keeps
        // the cases independent, and the zeros expected after early failures depend on it.
        fs::remove_all(rd() + "RD." + region_.regionName());
        writeImage(c.image);
        record_ = RegRE_IEntry{};
        std::string log;
        EXPECT_EQ(build(c.overrides, &log), c.rc) << log;
        EXPECT_EQ(record_.StartType, c.startType);
        // Only these two results reach the end of the build, where the counter and the fixed
        // fields are set; an invalid record is completed before its error is returned. The other
        // failures return earlier.
        if (c.rc == 0 || c.rc == 0x25200003u) {
            EXPECT_EQ(record_.AmendCounter, c.amendCounter);
            for (uint32_t level : record_.FileServerProtection)
                EXPECT_EQ(level, 1u);
            EXPECT_EQ(record_.NameService, 1u);
            EXPECT_EQ(record_.AuthService, 1u);
        }
        EXPECT_EQ(record_.MaxServer, c.maxServer);
        // Each search starts just after the previous hit, so a message listed twice must be logged
        // twice, and in the given order.
        size_t at = 0;
        for (const char *m : c.messages) {
            at = log.find(m, at);
            EXPECT_NE(at, std::string::npos) << m << " in\n" << log;
            if (at == std::string::npos) break;
            ++at;
        }
        for (const char *m : c.absent)
            EXPECT_EQ(log.find(m), std::string::npos) << m << " in\n" << log;
    }
}

TEST_F(RegREInitRecord, TheReleaseNumOverrideIsAppliedAndNamedByItsAttribute) {
    std::string log;
    ASSERT_EQ(build({"StartType=cold", "MaxServer=7", "ReleaseNum=9999"}, &log), 0u) << log;
    EXPECT_STREQ(record_.ReleaseNum, "9999");
    EXPECT_NE(log.find("ReleaseNum"), std::string::npos) << log;
    // Only the first eleven characters exactly: another spelling is an override like any other.
    ASSERT_EQ(build({"releasenum=8888"}, &log), 0u) << log;
    // The prefix comparison is case-sensitive, so this spelling takes the ordinary path in the
    // first pass and the ReleaseNum warning must be missing.
    EXPECT_EQ(log.find("QMV074082W"), std::string::npos) << log;
}

TEST_F(RegREInitRecord, AMissingAttributeFailsUnlessAnOverrideGivesIt) {
    kovatest::writeFile(rd() + "RD.stanza", permWith("MinServer", ""));
    std::string log;
    EXPECT_EQ(build({}, &log), 0x25200003u);
    EXPECT_NE(log.find("QMV074001E"), std::string::npos) << log;
    // The override is applied again after the stanza has been read, and its mark then satisfies
    // the mandatory check that failed above.
    EXPECT_EQ(build({"MinServer=1"}, &log), 0u) << log;
    // The same stanza with a valid image and a cold start by override fails the same way: reading the image
    // for the counter gives no attribute.
    writeImage(Image::Valid);
    EXPECT_EQ(build({"StartType=cold"}, &log), 0x25200003u);
    EXPECT_NE(log.find("QMV074001E"), std::string::npos) << log;
}

TEST_F(RegREInitRecord, TheCounterWrapsAtACountOf65535) {
    kovatest::writeFile(rd() + "RD.stanza", permWith("AmendCounter", "AmendCounter=65535"));
    std::string log;
    ASSERT_EQ(build({}, &log), 0u) << log;
    // The build adds one and cuts the sum to 16 bits: 65535 + 1 = 65536 becomes 0, and the start
    // still succeeds.
    EXPECT_EQ(record_.AmendCounter, 0);
}

} // namespace regre_init_test
