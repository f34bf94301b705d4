// Rebuilding a class's recovery image from its run-time entries, with the store, the task control area and
// real files in a temporary region: header lines and default stanza stay byte for byte, every other stanza
// goes, each run-time entry is written once with its counter at 0 while the run-time entry keeps its own,
// and a step that fails halts the region, the image coming back whole at the next open.
#include "reg/dc/test/regdc_region.h"

#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_tables.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace dctest;

namespace regdc_rebuild_test {

// The header an image begins with and the class's default stanza, as a cold start copies them.
const std::string kHead = std::string(REGDC_AUTO_HEADER1 REGDC_AUTO_HEADER2) +
                          "\n:ml13\nGroupName=\"\"\nActivateOnStartup=no\nResourceDescription=\"\"\n"
                          "AmendCounter=0\nPermanent=no\nProtocol=TCP\nTCPAddress=\"\"\nTCPService=\"\"\n"
                          "TCPProcessCount=1\n\n";
// Stanzas that an earlier run left: none of them is installed now.
const std::string kStale = "LEFTOVER:\nAmendCounter=4\nPermanent=no\nTCPAddress=\"old.example\"\n\n"
                           "EARTH:\nAmendCounter=9\nPermanent=no\nTCPAddress=\"stale.example\"\n\n";

class RegDCRebuild : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        char path[REGDC_PATH_SIZE];
        ASSERT_NE(RegDC_GetStanzaPath(REGDC_STANZATYPE_AUTO, REGDC_FILETYPE_STANZA, REGDC_CLASS_LI, path),
                  nullptr);
        image_ = path;
        std::filesystem::create_directories(std::filesystem::path(image_).parent_path());
    }
    void writeImage(const std::string &text) const {
        kovatest::writeFile(image_, text);
        chmod(image_.c_str(), 0600);
    }
    std::string image() const { return kovatest::readFile(image_); }
    // Installs key as a definition read from the image's default stanza would be, with address as its
    // TCPAddress.
    static uint32_t install(const std::string &key, const std::string &address) {
        RegLI_IEntry e;
        const uint32_t rc = RegDC_GetAuto(REGDC_CLASS_LI, "", &e, RegDC_ConvTabLD);
        if (rc != 0) return rc;
        std::snprintf(e.TCPAddress, sizeof e.TCPAddress, "%s", address.c_str());
        return RegDC_InsertRun(REGDC_CLASS_LI, key.c_str(), &e);
    }
    // The keys of the image's stanzas after the head, in file order.
    std::vector<std::string> keysAfterHead() const {
        const std::string text = image();
        std::vector<std::string> keys;
        size_t at = kHead.size();
        while ((at = text.find(":\n", at)) != std::string::npos) {
            const size_t start = text.rfind('\n', at) + 1;
            keys.push_back(text.substr(start, at - start));
            at += 2;
        }
        return keys;
    }
    static void rebuild() {
        TestEntry work;
        ASSERT_EQ(RegDC_InitClassAutoStanza(REGDC_CLASS_LI, &work, RegDC_ConvTabLD), 0u);
    }
    // Keys in the order the browse hands them on: by bucket, then by key.
    static std::vector<std::string> browseOrder(std::vector<std::string> keys) {
        const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI];
        std::sort(keys.begin(), keys.end(), [&](const std::string &a, const std::string &b) {
            const uint32_t ba = RegDC_Hash(db->TableEntries, a.c_str()),
                           bb = RegDC_Hash(db->TableEntries, b.c_str());
            return ba != bb ? ba < bb : a < b;
        });
        return keys;
    }
    std::string image_;
};

TEST_F(RegDCRebuild, ImageHoldsTheHeadThenEachRunTimeEntryOnceWithItsCounterAtZero) {
    writeImage(kHead + kStale);
    const std::vector<std::string> keys = {"EARTH", "MARS", "VENUS"};
    for (const std::string &k : keys)
        ASSERT_EQ(install(k, k + ".example"), 0u);
    reinterpret_cast<RegLI_IEntry *>(liveEntry(REGDC_CLASS_LI, "MARS"))->AmendCounter = 7;

    rebuild();

    const std::string text = image();
    EXPECT_EQ(text.compare(0, kHead.size(), kHead), 0) << text;
    EXPECT_EQ(keysAfterHead(), browseOrder(keys)) << text;
    EXPECT_EQ(text.find("old.example"), std::string::npos) << text;
    EXPECT_EQ(text.find("stale.example"), std::string::npos) << text;
    for (const std::string &k : keys) {
        RegLI_IEntry stored;
        ASSERT_EQ(RegDC_GetAuto(REGDC_CLASS_LI, k.c_str(), &stored, RegDC_ConvTabLD), 0u) << k;
        EXPECT_STREQ(stored.TCPAddress, (k + ".example").c_str()) << k;
        EXPECT_EQ(stored.AmendCounter, 0u) << k;
    }
    EXPECT_EQ(reinterpret_cast<RegLI_IEntry *>(liveEntry(REGDC_CLASS_LI, "MARS"))->AmendCounter, 7u)
        << "the counter is set in the copy only";
    char key[REGDC_KEY_MAX + 1];
    TestEntry e;
    EXPECT_EQ(RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e), REGDC_WNO_BROWSE) << "the browse was ended";
    struct stat st {};
    ASSERT_EQ(stat(image_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (uint32_t left : {REGDC_FILETYPE_BACKUP, REGDC_FILETYPE_TEMP}) {
        char path[REGDC_PATH_SIZE];
        ASSERT_NE(RegDC_GetStanzaPath(REGDC_STANZATYPE_AUTO, left, REGDC_CLASS_LI, path), nullptr);
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
}

TEST_F(RegDCRebuild, ClassWithoutRunTimeEntriesLeavesTheHeadOnly) {
    writeImage(kHead + kStale);
    rebuild();
    EXPECT_EQ(image(), kHead);
}

TEST_F(RegDCRebuild, FailingStepHaltsTheRegionAndTheImageComesBackWhole) {
    writeImage(kHead);
    ASSERT_EQ(install("PHOBOS", "phobos.example"), 0u);
    RegLI_IEntry *unwritable = reinterpret_cast<RegLI_IEntry *>(liveEntry(REGDC_CLASS_LI, "PHOBOS"));
    struct Case {
        const char *what;
        bool file;        // whether the image exists
        std::string text; // its contents
        uint16_t count;   // PHOBOS's TCPProcessCount: out of range when above 512
        const char *diagnostic;
    } cases[] = {
        {"no image", false, "", 1, "Failed to open Auto Stanza Path ["},
        {"no default stanza", true, std::string(REGDC_AUTO_HEADER1) + kStale, 1,
         "Failed to read default stanza from ["},
        // After the cut: the cancelled edit puts the old image back.
        {"entry that does not convert", true, kHead + kStale, 600, "Failed to populate auto stanza file ["},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(image_);
        if (c.file) writeImage(c.text);
        unwritable->TCPProcessCount = c.count;
        expectHalt(
            [] {
                TestEntry work;
                RegDC_InitClassAutoStanza(REGDC_CLASS_LI, &work, RegDC_ConvTabLD);
            },
            std::string(c.diagnostic) + image_ + "]");
        EXPECT_NE(symptoms().find("U3410"), std::string::npos) << c.what;
        // The halted edit's backup, if any, is restored by the next open.
        EXPECT_EQ(RegDC_GetAuto(REGDC_CLASS_LI, "PHOBOS", nullptr, nullptr),
                  c.file ? REGDC_WSTANZA_NOTFOUND : REGDC_EFILE)
            << c.what;
        EXPECT_EQ(std::filesystem::exists(image_), c.file) << c.what;
        if (c.file) {
            EXPECT_EQ(image(), c.text) << c.what;
        }
    }
}

} // namespace regdc_rebuild_test
