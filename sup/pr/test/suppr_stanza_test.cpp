// Attributes of the region definition read from its stanza files: whole-name matching, quoting, the
// auto-installed definition before the permanent one.
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives each test its own temporary region. The permanent file sits directly in the RD directory,
// while the auto-installed one sits in a subdirectory that carries the region's name.
class Stanza : public ::testing::Test {
  protected:
    std::string dir() const { return region.regionDir(); }
    std::string permanent() const { return dir() + "/database/RD/RD.stanza"; }
    std::string autoFile() const { return dir() + "/database/RD/RD." + region.regionName() + "/RD.auto"; }
    kovatest::TempRegion region;
};

TEST_F(Stanza, SearchFileMatchesTheWholeNameOfTheFirstLine) {
    // NameSuffix comes before Name, so a match on the beginning of a name would return the wrong
    // value, and the second Name line must lose to the first. Quoted doubles its inner quotes,
    // which are read back as single ones, and the text after its closing quote is dropped. Bare
    // ends in blank, tab and carriage return, which are cut.
    kovatest::writeFile(permanent(), ":ml13\n"
                                     "    NameSuffix = \"suffix\"\n"
                                     "\t Name = \"plain\"\n"
                                     "Name=\"second\"\n"
                                     "Quoted=\"say \"\"hi\"\" now\" trailing\n"
                                     "Bare = bare value \t\r\n"
                                     "Open = \"no closing quote\n"
                                     "Empty=\"\"\n"
                                     "NoEquals\n"
                                     "Long=\"" +
                                         std::string(250, 'x') + "\"\n");
    // A null value marks a case that is expected to fail; for those only the return code is
    // compared.
    struct Case {
        const char *attribute;
        uint32_t rc;
        const char *value;
    } cases[] = {
        {"Name", 0, "plain"},
        {"NameSuffix", 0, "suffix"},
        {"Nam", SUPPR_NAMES_NOT_FOUND, nullptr},
        {"Quoted", 0, "say \"hi\" now"},
        {"Bare", 0, "bare value"},
        {"Open", SUPPR_NAMES_NOT_FOUND, nullptr},
        {"Empty", 0, ""},
        {"NoEquals", SUPPR_NAMES_NOT_FOUND, nullptr},
        {"Long", SUPPR_NAMES_NOT_FOUND, nullptr}, // never a value cut at the line limit
        {"Missing", SUPPR_NAMES_NOT_FOUND, nullptr},
        {"", SUPPR_NAMES_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        // Filled beforehand so that the Empty case proves an empty string was written and not
        // merely left there.
        char value[SUPPR_STANZA_VALUE_SIZE] = "untouched";
        EXPECT_EQ(SupPR_SearchFile(permanent().c_str(), c.attribute, value), c.rc) << c.attribute;
        if (c.value != nullptr) {
            EXPECT_STREQ(value, c.value) << c.attribute;
        }
    }
    char value[SUPPR_STANZA_VALUE_SIZE];
    // A file that cannot be opened, or a null path, is told apart from a file that lacks the
    // attribute.
    EXPECT_EQ(SupPR_SearchFile((dir() + "/nofile").c_str(), "Name", value), SUPPR_NAMES_NO_ACCESS);
    EXPECT_EQ(SupPR_SearchFile(nullptr, "Name", value), SUPPR_NAMES_NO_ACCESS);
}

TEST_F(Stanza, AutoInstalledValueWinsOverThePermanentOne) {
    const char *name = region.regionName().c_str();
    char value[SUPPR_STANZA_VALUE_SIZE];
    // Neither file exists yet, so the answer is no access and not a missing attribute.
    EXPECT_EQ(SupPR_StanzaValue(name, dir().c_str(), "StartType", value), SUPPR_NAMES_NO_ACCESS);
    kovatest::writeFile(permanent(), ":ml13\n  StartType=cold\n  Other=\"perm\"\n");
    ASSERT_EQ(SupPR_StanzaValue(name, dir().c_str(), "StartType", value), 0u); // no auto file
    EXPECT_STREQ(value, "cold");
    kovatest::writeFile(autoFile(), ":ml13\n  StartType=\"auto\"\n");
    // Both files now define StartType, and the answer changes from cold to auto.
    ASSERT_EQ(SupPR_StanzaValue(name, dir().c_str(), "StartType", value), 0u);
    EXPECT_STREQ(value, "auto");
    // The choice is made for each attribute: an auto file without Other does not hide the
    // permanent file's value.
    ASSERT_EQ(SupPR_StanzaValue(name, dir().c_str(), "Other", value), 0u); // only the permanent file has it
    EXPECT_STREQ(value, "perm");
    // Both files can be read and neither has the name, so this is not found, unlike the first
    // call.
    EXPECT_EQ(SupPR_StanzaValue(name, dir().c_str(), "Nowhere", value), SUPPR_NAMES_NOT_FOUND);
}

} // namespace
