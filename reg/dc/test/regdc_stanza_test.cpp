// Stanza files on real files in a temporary region: reading and enumerating, the locks between streams and
// processes, the backup that an interrupted edit leaves and its restore, and the permanent and
// recovery-image operations (other stanzas stay byte for byte, stale amends get the stored entry).
#include "reg/dc/regdc.h"
#include "reg/dc/test/regdc_stanza_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <thread>

using namespace stanzatest;

namespace regdc_stanza_test {

std::vector<ConvTab> &table() {
    static std::vector<ConvTab> t = makeTable();
    return t;
}

// An entry of the test class with the mandatory attributes and a text.
void fill(EntryBuffer &e, const char *ascii, uint32_t permanent = 0) {
    RegDC_ConvInit(REGDC_CLASS_PR, table().data(), RegDC_ClassEntrySize(REGDC_CLASS_PR), e.get());
    std::strcpy(e->Ascii, ascii);
    e->Permanent = permanent;
    e->ListCount = 1;
    e->List[0] = 5;
}

uint32_t insert(const char *key, const char *ascii, uint32_t permanent = 0) {
    EntryBuffer e;
    fill(e, ascii, permanent);
    return RegDC_InsertPerm(REGDC_CLASS_PR, key, e.get(), table().data());
}

// Waits until path exists (a child's signal that it got where the test needs it).
bool waitFor(const std::string &path) {
    for (int i = 0; i < 1000; ++i) {
        if (StanzaRegion::exists(path)) return true;
        usleep(10000);
    }
    return false;
}

class RegDCStanza : public ::testing::Test {
  protected:
    void SetUp() override { region_.writePerm(kDefaultStanza); }
    StanzaRegion region_;
};

KOVATEST_CHILD(stanza_hold_read) {
    // args: ready file, release file
    SupPR_InitNames(nullptr);
    FILE *f = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_OpenRead(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &f) == 0);
    StanzaRegion::write(args[0], "ready");
    KOVATEST_CHILD_CHECK(waitFor(args[1]));
    KOVATEST_CHILD_CHECK(RegDC_CloseRead(REGDC_STANZATYPE_PERM, f) == 0);
    return 0;
}

TEST_F(RegDCStanza, ReaderInAnotherProcessMakesAnEditFailAtOnceAndLeavesNoFiles) {
    std::string ready = region_.file("ready"), release = region_.file("release");
    pid_t child = kovatest::spawnChild("stanza_hold_read", {ready, release});
    ASSERT_TRUE(waitFor(ready));
    const std::string before = kovatest::readFile(region_.perm());
    uint32_t rc = 0;
    std::string log = captureStderr([&] { rc = insert("PROG1", "a"); });
    StanzaRegion::write(release, "go");
    EXPECT_EQ(kovatest::waitChild(child), 0);
    EXPECT_EQ(rc, REGDC_WSTANZA_LOCKED);
    EXPECT_NE(log.find("QMV034030E"), std::string::npos) << log;
    EXPECT_FALSE(StanzaRegion::exists(region_.file("PD.temp")));
    EXPECT_FALSE(StanzaRegion::exists(region_.file("PD.backup")));
    EXPECT_EQ(kovatest::readFile(region_.perm()), before);
}

TEST_F(RegDCStanza, TwoStreamsOfOneProcessExcludeEachOther) {
    FILE *r = nullptr, *s = nullptr, *b = nullptr;
    ASSERT_EQ(RegDC_OpenRead(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &r), 0u);
    uint32_t rc = 0;
    captureStderr([&] { rc = RegDC_OpenEdit(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &s, &b); });
    EXPECT_EQ(rc, REGDC_WSTANZA_LOCKED);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(RegDC_CloseRead(REGDC_STANZATYPE_PERM, r), 0u);
    ASSERT_EQ(RegDC_OpenEdit(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &s, &b), 0u);
    captureStderr([&] { rc = RegDC_OpenRead(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &r); });
    EXPECT_EQ(rc, REGDC_WSTANZA_LOCKED);
    EXPECT_EQ(RegDC_CloseEdit(REGDC_STANZATYPE_PERM, REGDC_CLOSEMODE_SUCCESS, REGDC_CLASS_PR, s, b), 0u);
    struct stat st;
    ASSERT_EQ(stat(region_.perm().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

KOVATEST_CHILD(stanza_edit_and_hang) {
    SupPR_InitNames(nullptr);
    FILE *s = nullptr, *b = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_OpenEdit(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &s, &b) == 0);
    std::fseek(s, 0, SEEK_SET);
    std::fputs("half an edit", s);
    std::fflush(s);
    StanzaRegion::write(args[0], "ready");
    for (;;)
        pause();
}

KOVATEST_CHILD(stanza_open_read) {
    SupPR_InitNames(nullptr);
    FILE *f = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_OpenRead(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &f) == 0);
    KOVATEST_CHILD_CHECK(RegDC_CloseRead(REGDC_STANZATYPE_PERM, f) == 0);
    return 0;
}

TEST_F(RegDCStanza, KilledEditorsBackupIsRestoredByTheNextReader) {
    ASSERT_EQ(insert("PROG1", "a"), 0u);
    const std::string before = kovatest::readFile(region_.perm());
    std::string ready = region_.file("ready");
    pid_t child = kovatest::spawnChild("stanza_edit_and_hang", {ready});
    ASSERT_TRUE(waitFor(ready));
    kill(child, SIGKILL);
    kovatest::waitChild(child);
    EXPECT_TRUE(StanzaRegion::exists(region_.file("PD.backup")));
    EXPECT_NE(kovatest::readFile(region_.perm()), before);
    EXPECT_EQ(kovatest::runChild("stanza_open_read"), 0);
    EXPECT_EQ(kovatest::readFile(region_.perm()), before);
    EXPECT_FALSE(StanzaRegion::exists(region_.file("PD.backup")));
}

TEST_F(RegDCStanza, InsertDeleteAndAmendLeaveOtherStanzasByteIdentical) {
    ASSERT_EQ(insert("PROG1", "one"), 0u);
    ASSERT_EQ(insert("PROG2", "two"), 0u);
    ASSERT_EQ(insert("PROG3", "three"), 0u);
    const std::string full = kovatest::readFile(region_.perm());
    auto stanzaOf = [](const std::string &text, const std::string &key) {
        size_t at = text.find("\n" + key + ":\n");
        size_t end = text.find("\n\n", at + 1);
        return at == std::string::npos ? std::string() : text.substr(at, end + 2 - at);
    };
    const std::string s1 = stanzaOf(full, "PROG1"), s3 = stanzaOf(full, "PROG3");
    ASSERT_FALSE(s1.empty());

    // Amend the middle one longer: the others stay as they were, the caller gets counter and length.
    EntryBuffer e;
    ASSERT_EQ(RegDC_GetPerm(REGDC_CLASS_PR, "PROG2", e.get(), table().data()), 0u);
    std::strcpy(e->Ascii, "longer2");
    ASSERT_EQ(RegDC_AmendPerm(REGDC_CLASS_PR, "PROG2", e.get(), table().data()), 0u);
    EXPECT_EQ(e->AmendCounter, 1);
    std::string now = kovatest::readFile(region_.perm());
    EXPECT_EQ(stanzaOf(now, "PROG1"), s1);
    EXPECT_EQ(stanzaOf(now, "PROG3"), s3);
    EXPECT_EQ(now.substr(0, full.find("\nPROG2:")), full.substr(0, full.find("\nPROG2:")));
    EXPECT_EQ(*RegDC_EntryStanzaLength(e.get()), stanzaOf(now, "PROG2").size() - 1);
    // Amending again does not grow the file by more than the text.
    ASSERT_EQ(RegDC_AmendPerm(REGDC_CLASS_PR, "PROG2", e.get(), table().data()), 0u);
    std::string twice = kovatest::readFile(region_.perm());
    EXPECT_EQ(twice.size(), now.size());

    // Delete the first and the last.
    EntryBuffer d;
    ASSERT_EQ(RegDC_DeletePerm(REGDC_CLASS_PR, "PROG1", d.get(), table().data()), 0u);
    EXPECT_STREQ(d->Ascii, "one");
    ASSERT_EQ(RegDC_DeletePerm(REGDC_CLASS_PR, "PROG3", d.get(), table().data()), 0u);
    now = kovatest::readFile(region_.perm());
    EXPECT_EQ(now.find("PROG1"), std::string::npos);
    EXPECT_EQ(now.find("PROG3"), std::string::npos);
    EXPECT_EQ(stanzaOf(now, "PROG2"), stanzaOf(twice, "PROG2"));
    EXPECT_EQ(now.rfind(kDefaultStanza, 0), 0u);
    EXPECT_FALSE(StanzaRegion::exists(region_.file("PD.backup")));
}

TEST_F(RegDCStanza, RefusedOperationsLeaveTheFileUnchanged) {
    ASSERT_EQ(insert("PROG1", "a", 1), 0u);
    const std::string before = kovatest::readFile(region_.perm());
    EntryBuffer e;
    struct Step {
        std::function<uint32_t()> Op;
        uint32_t Result;
        const char *Message;
    };
    const std::vector<Step> steps = {
        {[] { return insert("PROG1", "b"); }, REGDC_WSTANZA_DUPLICATE, "QMV034013W"},
        {[&] { return RegDC_DeletePerm(REGDC_CLASS_PR, "NOSUCH", e.get(), table().data()); },
         REGDC_WSTANZA_FAILED, "QMV034087W"},
        {[&] { return RegDC_GetPerm(REGDC_CLASS_PR, "NOSUCH", e.get(), table().data()); },
         REGDC_WSTANZA_NOTFOUND, ""},
        {[&] { return RegDC_DeletePerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data()); },
         REGDC_WSTANZA_PROTECTED, "QMV034016W"},
        {[&] {
             RegDC_GetPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data());
             return RegDC_AmendPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data());
         },
         REGDC_WSTANZA_PROTECTED, "QMV034015W"},
        {[&] {
             // A definition whose text cannot be built is never written.
             EntryBuffer bad;
             fill(bad, "x");
             bad->Enum = 99;
             table()[13].Present = 1;
             return RegDC_InsertPerm(REGDC_CLASS_PR, "PROG9", bad.get(), table().data());
         },
         REGDC_WSTANZA_FAILED, ""},
        {[&] {
             RegDC_GetPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data());
             e->AmendCounter = 7;
             e->Permanent = 0;
             return RegDC_AmendPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data());
         },
         REGDC_EFILE, "QMV034083E"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        uint32_t rc = 0;
        std::string log = captureStderr([&] { rc = steps[i].Op(); });
        EXPECT_EQ(rc, steps[i].Result) << "step " << i;
        if (steps[i].Message[0] != '\0') {
            EXPECT_NE(log.find(steps[i].Message), std::string::npos) << i << log;
        }
        EXPECT_EQ(kovatest::readFile(region_.perm()), before) << "step " << i;
        EXPECT_FALSE(StanzaRegion::exists(region_.file("PD.backup"))) << "step " << i;
    }
    // Made non-permanent, the amend goes through.
    RegDC_GetPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data());
    e->Permanent = 0;
    EXPECT_EQ(RegDC_AmendPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data()), 0u);
}

KOVATEST_CHILD(stanza_amend) {
    SupPR_InitNames(nullptr);
    EntryBuffer e;
    KOVATEST_CHILD_CHECK(RegDC_GetPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data()) == 0);
    KOVATEST_CHILD_CHECK(e->AmendCounter == 0);
    std::strcpy(e->Ascii, "child");
    KOVATEST_CHILD_CHECK(RegDC_AmendPerm(REGDC_CLASS_PR, "PROG1", e.get(), table().data()) == 0);
    return 0;
}

TEST_F(RegDCStanza, SecondAmendWithTheSameCounterGetsTheStoredEntry) {
    ASSERT_EQ(insert("PROG1", "a"), 0u);
    EntryBuffer mine;
    ASSERT_EQ(RegDC_GetPerm(REGDC_CLASS_PR, "PROG1", mine.get(), table().data()), 0u);
    ASSERT_EQ(mine->AmendCounter, 0);
    ASSERT_EQ(kovatest::runChild("stanza_amend"), 0);
    const std::string after = kovatest::readFile(region_.perm());
    std::strcpy(mine->Ascii, "parent");
    uint32_t rc = 0;
    std::string log =
        captureStderr([&] { rc = RegDC_AmendPerm(REGDC_CLASS_PR, "PROG1", mine.get(), table().data()); });
    EXPECT_EQ(rc, REGDC_EAMEND_STALE);
    EXPECT_NE(log.find("QMV034083E"), std::string::npos);
    EXPECT_EQ(mine->AmendCounter, 1);
    EXPECT_STREQ(mine->Ascii, "child");
    EXPECT_EQ(kovatest::readFile(region_.perm()), after);
}

uint32_t countStanzas(const char *key, void *, void *criteria, int32_t invalid) {
    auto *seen = static_cast<std::vector<std::string> *>(criteria);
    seen->push_back(std::string(key) + (invalid ? "!" : ""));
    return seen->size() == 3 ? REGDC_SELECT_STOP : 0;
}

TEST_F(RegDCStanza, ReaderFindsStanzasAndEnumerationStopsWhenAsked) {
    region_.writePerm("PROG0:\r\nAscii=zero\r\nPermanent=no\r\nAmendCounter=0\r\nList=1\r\n\r\n" +
                      std::string(kDefaultStanza) +
                      "\n# before\nPROG1:\nAscii=one\n# inside\nPermanent=no\nAmendCounter=0\nList=2\n\n"
                      "PROG2:\nAscii=two\nPROG3:\nPermanent=no\n\n"
                      "PROG4:\nAscii=four\nPermanent=no\nAmendCounter=0\nList=3");
    FILE *f = nullptr;
    ASSERT_EQ(RegDC_OpenRead(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &f), 0u);
    EntryBuffer e;
    uint32_t start = 0, length = 0;
    char key[REGDC_KEY_MAX + 1] = "PROG0";
    EXPECT_EQ(
        RegDC_ReadPerm(f, REGDC_CLASS_PR, table().data(), REGDC_PERMMODE_KEY, key, &start, e.get(), &length),
        0u);
    EXPECT_EQ(start, 0u);
    EXPECT_STREQ(e->Ascii, "zero") << "a CR before the LF ends the line";
    std::strcpy(key, "PROG1");
    EXPECT_EQ(
        RegDC_ReadPerm(f, REGDC_CLASS_PR, table().data(), REGDC_PERMMODE_KEY, key, &start, e.get(), &length),
        0u);
    EXPECT_EQ(e->List[0], 2);
    std::string text = kovatest::readFile(region_.perm());
    EXPECT_EQ(text.substr(start, 9), "# before\n")
        << "comment lines after the blank line belong to the stanza";
    std::strcpy(key, "PROG4");
    EXPECT_EQ(
        RegDC_ReadPerm(f, REGDC_CLASS_PR, table().data(), REGDC_PERMMODE_KEY, key, &start, e.get(), &length),
        0u);
    EXPECT_EQ(start + length, text.size()) << "the last stanza runs to the end of the file";
    key[0] = '\0';
    EXPECT_EQ(
        RegDC_ReadPerm(f, REGDC_CLASS_PR, table().data(), REGDC_PERMMODE_KEY, key, &start, nullptr, &length),
        0u);
    std::strcpy(key, "PROG2");
    std::string log = captureStderr([&] {
        EXPECT_EQ(RegDC_ReadPerm(f, REGDC_CLASS_PR, table().data(), REGDC_PERMMODE_KEY, key, &start, e.get(),
                                 &length),
                  REGDC_EFAULTY_STANZA);
    });
    EXPECT_NE(log.find("QMV034038E"), std::string::npos);
    // The operator is told which line of which file to mend: the key line that a missing blank line left
    // inside the stanza before it.
    const size_t refused = std::count(text.begin(), text.begin() + long(text.find("PROG3:")), '\n') + 1;
    EXPECT_NE(log.find("line " + std::to_string(refused) + " of " + region_.perm() + " is refused"),
              std::string::npos)
        << log;
    EXPECT_EQ(RegDC_CloseRead(REGDC_STANZATYPE_PERM, f), 0u);

    std::vector<std::string> seen;
    captureStderr([&] {
        EXPECT_EQ(RegDC_EnumPerm(REGDC_CLASS_PR, e.get(), &seen, table().data(), countStanzas), REGDC_EFILE);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"PROG0", "PROG1", "PROG2!"}));
}

TEST_F(RegDCStanza, LevelCheckReadsTheFirstColonLine) {
    EXPECT_EQ(RegDC_CheckStanzaLevel(REGDC_CLASS_PR, nullptr), 0u);
    char level[REGDC_PATH_SIZE];
    EXPECT_EQ(RegDC_CheckStanzaLevel(REGDC_CLASS_PR, level), 0u);
    EXPECT_STREQ(level, "ml13");
    region_.writePerm("PROG1:\nPermanent=no\n\n:ml13\n");
    captureStderr([&] { EXPECT_EQ(RegDC_CheckStanzaLevel(REGDC_CLASS_PR, nullptr), REGDC_ENO_LEVEL); });
    region_.writePerm("# c\nPROG1:\nPermanent=no\n\n:ml13\n");
    EXPECT_EQ(RegDC_CheckStanzaLevel(REGDC_CLASS_PR, nullptr), 0u);
    region_.writePerm(":ml12\n");
    captureStderr([&] { EXPECT_EQ(RegDC_CheckStanzaLevel(REGDC_CLASS_PR, nullptr), REGDC_EBAD_LEVEL); });
    region_.writePerm("");
    captureStderr([&] { EXPECT_EQ(RegDC_CheckStanzaLevel(REGDC_CLASS_PR, nullptr), REGDC_EFILE); });
}

TEST_F(RegDCStanza, RecoveryImageEditsWaitForTheCallersCommit) {
    char path[REGDC_PATH_SIZE];
    ASSERT_NE(RegDC_GetStanzaPath(REGDC_STANZATYPE_AUTO, REGDC_FILETYPE_STANZA, REGDC_CLASS_XA, path),
              nullptr);
    EXPECT_EQ(std::string(path), region_.region().regionDir() + "/database/XAD/XAD." +
                                     region_.region().regionName() + "/XAD.emer");
    EXPECT_EQ(RegDC_AutoEntryExists(REGDC_CLASS_PR, "PROG1"), REGDC_WSTANZA_NOTFOUND);

    EntryBuffer e;
    fill(e, "img");
    ASSERT_EQ(RegDC_InitStanza(REGDC_STANZATYPE_AUTO, REGDC_CLASS_PR, "PROG1", e.get(), table().data()), 0u);
    struct stat st;
    ASSERT_EQ(stat(region_.autoFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string image = kovatest::readFile(region_.autoFile());
    EXPECT_EQ(image.rfind(REGDC_AUTO_HEADER1 REGDC_AUTO_HEADER2 "\n:ml13\n", 0), 0u) << image;
    EXPECT_NE(image.find("\nPROG1:\n"), std::string::npos);
    EXPECT_EQ(RegDC_AutoEntryExists(REGDC_CLASS_PR, "ANY"), 0u);
    EXPECT_EQ(RegDC_GetAuto(REGDC_CLASS_PR, "PROG1", nullptr, nullptr), 0u);

    FILE *s = nullptr, *b = nullptr;
    fill(e, "two");
    ASSERT_EQ(RegDC_InsertAuto(REGDC_CLASS_PR, "PROG2", e.get(), table().data(), &s, &b), 0u);
    EXPECT_EQ(RegDC_CommitAuto(REGDC_CLASS_PR, REGDC_CLOSEMODE_CANCEL, &s, &b), 0u);
    EXPECT_EQ(kovatest::readFile(region_.autoFile()), image);
    EXPECT_EQ(RegDC_InsertAuto(REGDC_CLASS_PR, "PROG1", e.get(), table().data(), &s, &b),
              REGDC_WSTANZA_DUPLICATE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(RegDC_DeleteAuto(REGDC_CLASS_PR, "NOSUCH", e.get(), table().data(), &s, &b),
              REGDC_WSTANZA_NOTFOUND);
    EXPECT_EQ(RegDC_CommitAuto(REGDC_CLASS_PR, REGDC_CLOSEMODE_SUCCESS, &s, &b), 0u);
    EXPECT_EQ(kovatest::readFile(region_.autoFile()), image);
    EXPECT_EQ(RegDC_CommitAuto(REGDC_CLASS_PR, REGDC_CLOSEMODE_CANCEL, &s, &b), REGDC_EFILE);
    // A permanent entry is removed from the image like any other.
    fill(e, "perm", 1);
    ASSERT_EQ(RegDC_GetAuto(REGDC_CLASS_PR, "PROG1", e.get(), table().data()), 0u);
    e->Permanent = 1;
    ASSERT_EQ(RegDC_AmendAuto(REGDC_CLASS_PR, "PROG1", e.get(), table().data(), &s, &b), 0u);
    ASSERT_EQ(RegDC_CommitAuto(REGDC_CLASS_PR, REGDC_CLOSEMODE_SUCCESS, &s, &b), 0u);
    ASSERT_EQ(RegDC_DeleteAuto(REGDC_CLASS_PR, "PROG1", e.get(), table().data(), &s, &b), 0u);
    ASSERT_EQ(RegDC_CommitAuto(REGDC_CLASS_PR, REGDC_CLOSEMODE_SUCCESS, &s, &b), 0u);
    EXPECT_EQ(RegDC_GetAuto(REGDC_CLASS_PR, "PROG1", nullptr, nullptr), REGDC_WSTANZA_NOTFOUND);
    EXPECT_FALSE(StanzaRegion::exists(region_.dir() + "/PD." + region_.region().regionName() + "/PD.backup"));
}

TEST_F(RegDCStanza, EditEndsAsItsCloseModeSays) {
    const std::string before = kovatest::readFile(region_.perm());
    // A temporary file that a crash left is removed by the next reader; the stanza file is untouched.
    StanzaRegion::write(region_.file("PD.temp"), "partial");
    FILE *s = nullptr, *b = nullptr;
    ASSERT_EQ(RegDC_OpenEdit(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &s, &b), 0u);
    EXPECT_EQ(kovatest::readFile(region_.file("PD.backup")), before);
    std::fputs("\nPROG7:\nPermanent=no\n\n", s);
    EXPECT_EQ(RegDC_CloseEdit(REGDC_STANZATYPE_PERM, REGDC_CLOSEMODE_CANCEL, REGDC_CLASS_PR, s, b), 0u);
    EXPECT_EQ(kovatest::readFile(region_.perm()), before);
    EXPECT_FALSE(StanzaRegion::exists(region_.file("PD.temp")));
    EXPECT_FALSE(StanzaRegion::exists(region_.file("PD.backup")));

    // Without a backup handle nothing is closed.
    ASSERT_EQ(RegDC_OpenEdit(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &s, &b), 0u);
    EXPECT_EQ(RegDC_CloseEdit(REGDC_STANZATYPE_PERM, REGDC_CLOSEMODE_SUCCESS, REGDC_CLASS_PR, s, nullptr),
              REGDC_EFILE);
    // Success at offset 0 keeps nothing.
    std::fseek(s, 0, SEEK_SET);
    EXPECT_EQ(RegDC_CloseEdit(REGDC_STANZATYPE_PERM, REGDC_CLOSEMODE_SUCCESS, REGDC_CLASS_PR, s, b), 0u);
    EXPECT_EQ(kovatest::readFile(region_.perm()), "");
    // An empty permanent file cannot be opened.
    FILE *r = nullptr;
    uint32_t rc = 0;
    std::string log = captureStderr([&] { rc = RegDC_OpenRead(REGDC_STANZATYPE_PERM, REGDC_CLASS_PR, &r); });
    EXPECT_EQ(rc, REGDC_EFILE);
    EXPECT_NE(log.find("QMV034089E"), std::string::npos) << log;
    EXPECT_EQ(r, nullptr);
}

uint32_t collectStanzas(const char *key, void *, void *criteria, int32_t) {
    static_cast<std::vector<std::string> *>(criteria)->push_back(key);
    return 0;
}

TEST_F(RegDCStanza, EnumerationOfAnImageWithoutDefaultStanzaHandsEveryStanzaOnAndFails) {
    StanzaRegion::write(region_.autoFile(),
                        REGDC_AUTO_HEADER1
                            "\nPROG1:\nPermanent=no\nAmendCounter=0\nList=1\n"
                            "Ascii=a\n\n\nPROG2:\nPermanent=no\nAmendCounter=0\nList=1\nAscii=b\n"
                            "Names=" +
                            std::string(5000, 'x') + "\n\n");
    EntryBuffer e;
    std::vector<std::string> seen;
    uint32_t rc = 0;
    std::string log = captureStderr(
        [&] { rc = RegDC_EnumAuto(REGDC_CLASS_PR, e.get(), &seen, table().data(), collectStanzas); });
    EXPECT_EQ(rc, REGDC_EFILE);
    EXPECT_EQ(seen, (std::vector<std::string>{"PROG1", "PROG2"}));
    EXPECT_NE(log.find("QMV034098E"), std::string::npos);
    // The 5000-character line is read as a line of 4095 and a second line of the rest.
    EXPECT_NE(log.find("QMV034042E"), std::string::npos);
    EXPECT_NE(log.find("QMV034084W"), std::string::npos);
}

TEST(RegDCStanzaKeys, KeyLinesAreRecognisedAsTheFormatSays) {
    struct KeyCase {
        std::string Line;
        const char *Key;
        uint32_t Mode;
        int32_t Result;
        std::string Read;
    };
    const std::string k64(64, 'k');
    const std::vector<KeyCase> cases = {
        {"PROG1:\n", "PROG1", REGDC_PERMMODE_KEY, 1, "PROG1"},
        {"  PROG1: ignored\n", "PROG1", REGDC_PERMMODE_KEY, 1, "PROG1"},
        {"PROG1 :\n", "PROG1", REGDC_PERMMODE_KEY, 0, "PROG1 "},
        {":ml13\n", "", REGDC_PERMMODE_KEY, 1, ""},
        {"Ascii=a:b\n", "X", REGDC_PERMMODE_SEEK, 1, "Ascii=a"},
        {"Ascii=ab\n", "", REGDC_PERMMODE_SEEK, 0, "Ascii=ab\n"},
        {k64 + "  :\n", "", REGDC_PERMMODE_SEEK, 1, k64},
        {k64 + "x:\n", "", REGDC_PERMMODE_SEEK, 0, k64},
    };
    for (const KeyCase &c : cases) {
        char read[REGDC_KEY_MAX + 1];
        EXPECT_EQ(RegDC_IsTheKey(c.Line.c_str(), c.Key, c.Mode, read), c.Result) << c.Line;
        EXPECT_EQ(std::string(read), c.Read) << c.Line;
    }
}

TEST_F(RegDCStanza, TooLongRegionPathGivesNoPath) {
    char buffer[REGDC_PATH_SIZE] = "";
    std::string piece(200, 'x');
    EXPECT_NE(RegDC_BuildPath(1, buffer, piece.c_str()), nullptr);
    EXPECT_EQ(RegDC_BuildPath(1, buffer, std::string(60, 'y').c_str()), nullptr);
    buffer[0] = '\0';
    EXPECT_EQ(RegDC_BuildPath(2, buffer, piece.c_str(), std::string(55, 'z').c_str()), nullptr);
}

} // namespace regdc_stanza_test
