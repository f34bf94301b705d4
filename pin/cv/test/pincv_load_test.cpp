// Loading conversion templates from their files in a real region: the image attached once and kept, every
// refusal of a damaged, foreign or truncated file with its message and nothing left allocated, a damaged
// selection tried again on the next load, a TSD template shared and freed by its last sharer, and the
// self-check and the delete of a template damaged in memory.
#include "pin/cv/test/pincv_region.h"

#include "com/fs/comfs.h"
#include "inf/du/test/dumpfile.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/ts/regts.h"
#include "test/support/execargs.h"
#include "test/support/tempregion.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace pincv_load_test {

using namespace pincvtest;

// Builds template bytes with the tool's builder, writes them under the region's database
// directory, loads them by definition name and inspects what then hangs on the definition's
// run-time entry. Program templates are released by calling PinCV_ProcessDelete on that entry, the
// queue template through the TS class's insert and delete hooks. The task-shared storage in use,
// taken before a load and compared afterwards, shows whether an image was kept, freed or left
// behind. Where a test damages a loaded image, it does so through the root pointer the load
// returned. The path test at the end needs no region.
class PinCVLoad : public CVRegion {
  protected:
    uint32_t load(const char *name, int32_t type, void **t) { return PinCV_GetTemplate(name, type, t); }
};

TEST_F(PinCVLoad, ATemplateIsLoadedRelocatedAndKeptAfterItsFileIsGone) {
    Bytes file = pincvtool::build(prog2());
    file.insert(file.end(), 10, 0xEE); // bytes after the image are not read
    writeTemplate("PD", "PROG2", file);
    // Taken before the load, so that the comparison after the delete covers everything the load
    // allocated.
    const uint32_t before = sharedInUse();
    void *t = nullptr;
    ASSERT_EQ(load("PROG2", PINCV_PD, &t), QMV_OK);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(sharedInUse(), before);
    auto *root = static_cast<KOVA_FSCV_ConvInitial *>(t);
    // The signature is eight characters compared by length, since it need not end in a null.
    EXPECT_EQ(std::string(root->Signature, 8), PINCV_SIG_INITIAL);
    // Pointers in the image are 32-bit words, widened here to real addresses. This reads the right
    // text only if the load replaced the file's image-relative values with addresses in the block.
    EXPECT_STREQ(reinterpret_cast<const char *>(uintptr_t(root->LocalCodePage)), "037");
    EXPECT_STREQ(reinterpret_cast<const char *>(uintptr_t(root->RemoteCodePage)), "850");
    // The relocated pointers lead to the structures in the loaded block.
    const auto *s = reinterpret_cast<const KOVA_FSCV_ConvSelect *>(uintptr_t(root->FirstSelect));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->Signature, 8), PINCV_SIG_SELECT);
    EXPECT_EQ(s->Next, 0u);
    const auto *f = reinterpret_cast<const KOVA_FSCV_ConvField *>(uintptr_t(s->FirstField));
    ASSERT_NE(f, nullptr);
    // prog2() gives a character field at 0 of length 8, then a fullword at 8, so the chain must be
    // character, fullword, end.
    EXPECT_EQ(f->Type, uint32_t(PINCV_FIELD_CHARACTER));
    const auto *g = reinterpret_cast<const KOVA_FSCV_ConvField *>(uintptr_t(f->Next));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Type, uint32_t(PINCV_FIELD_FULLWORD));
    EXPECT_EQ(g->Offset, 8);
    EXPECT_EQ(g->Next, 0u);
    EXPECT_EQ(held(PINCV_PD, "PROG2"), t);

    // Read once: later loads take the attached image, the file no longer needed.
    ASSERT_EQ(unlink(templatePath("PD", "PROG2").c_str()), 0);
    void *again = nullptr;
    EXPECT_EQ(load("PROG2", PINCV_PD, &again), QMV_OK);
    EXPECT_EQ(again, t);
    // The delete is called directly on the entry, so the definition itself stays and only its
    // template goes: held() still finds the entry but gets null from it.
    EXPECT_EQ(PinCV_ProcessDelete("PROG2", entryOf(PINCV_PD, "PROG2"), PINCV_PD), QMV_OK);
    EXPECT_EQ(held(PINCV_PD, "PROG2"), nullptr);
    EXPECT_EQ(sharedInUse(), before) << "the delete freed the image";

    // Without TemplateDefined no file is opened, and no definition at all is a failure of the load.
    writeTemplate("PD", "PROG3", pincvtool::build(prog2()), 0666);
    // Starts as a non-null value, so that null afterwards proves the load stored it.
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(load("PROG3", PINCV_PD, &none), QMV_OK);
    EXPECT_EQ(none, nullptr);
    std::string log = logged([&] { EXPECT_EQ(load("NOSUCH", PINCV_PD, &none), PINCV_ELOAD); });
    EXPECT_NE(log.find("QMV002090E"), std::string::npos) << log;
}

// Each case changes one thing in a good file, so the message logged can be tied to that change. A
// refusal must give PINCV_ELOAD, a null template, unchanged storage use and an entry still without
// a template.
TEST_F(PinCVLoad, AFileThatCannotBeTrustedOrReadWholeIsRefusedWithNothingLeft) {
    const Bytes good = pincvtool::build(prog2());
    auto with = [&](std::function<void(Bytes &)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // Copies the four bytes because a byte vector promises no alignment for a uint32_t at that
    // offset.
    auto word = [](Bytes &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // Offsets from here on are within the image: the root at 0, the selection at 28, the first
    // field at 56 and the second at 80. Addresses stored in the file are 0x00100000 plus such an
    // offset, so the first field is 0x00100038.
    const uint32_t image = sizeof(PinCV_FileHeader);
    struct Case {
        const char *what;
        Bytes bytes;
        mode_t mode;
        const char *message;
    };
    // Offsets below the header's size change header words: type at 4, name at 16, root at 24 and
    // image size at 28. The later ones add the image's start and reach the structures themselves.
    const Case cases[] = {
        {"a short header", Bytes(good.begin(), good.begin() + 20), 0600, "QMV002093E"},
        {"an image shorter than its size", Bytes(good.begin(), good.end() - 1), 0600, "QMV002093E"},
        {"format 1", with([](Bytes &b) { b[0] = 1; }), 0600, "QMV002094E"},
        {"another resource type", with([&](Bytes &b) { word(b, 4, PINCV_TSD); }), 0600, "QMV002095E"},
        {"another name", with([](Bytes &b) { b[16] = 'X'; }), 0600, "QMV002096E"},
        {"a file others may write", good, 0602, "QMV002092E"},
        {"an image size past 1 MiB", with([&](Bytes &b) { word(b, 28, PINCV_IMAGE_MAX + 1); }), 0600,
         "QMV002093E"},
        {"a root outside the image", with([&](Bytes &b) { word(b, 24, 0x00100000u + 4000); }), 0600,
         "QMV002097E"},
        {"a wrong root signature", with([&](Bytes &b) { b[image] = 'X'; }), 0600, "QMV002097E"},
        {"a code-set name without its end", with([&](Bytes &b) {
             // Points a code-set name at the last byte of the image and makes that byte non-null,
             // so a search for the terminator would run off the end.
             word(b, image + 12, 0x00100000u + uint32_t(b.size() - image - 1));
             b.back() = 'X';
         }),
         0600, "QMV002097E"},
        {"a selection outside the image", with([&](Bytes &b) { word(b, image + 20, 0x00100000u + 100000); }),
         0600, "QMV002097E"},
        // The selection's FirstField made its own address: a field that is a selection.
        {"a field chain into a selection",
         with([&](Bytes &b) { word(b, image + 28 + 24, 0x00100000u + 28); }), 0600, "QMV002097E"},
        // The last field's Next made the first field's: a loop.
        {"a field chain that loops",
         with([&](Bytes &b) { word(b, image + 28 + 28 + 24 + 8, 0x00100000u + 28 + 28); }), 0600,
         "QMV002097E"},
    };
    for (const Case &c : cases) {
        // Replaces the file of the case before. The definition can be reused because a refused
        // load leaves nothing attached; had one case succeeded, the next would get the kept image
        // and never read its own file.
        writeTemplate("PD", "PROG2", c.bytes, c.mode);
        const uint32_t before = sharedInUse();
        void *t = reinterpret_cast<void *>(1);
        uint32_t rc = 0;
        const std::string log = logged([&] { rc = load("PROG2", PINCV_PD, &t); });
        EXPECT_EQ(rc, PINCV_ELOAD) << c.what;
        EXPECT_EQ(t, nullptr) << c.what;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(sharedInUse(), before) << c.what;
        EXPECT_EQ(held(PINCV_PD, "PROG2"), nullptr) << c.what;
    }
    // Never through a link, even to a good file.
    writeTemplate("PD", "PROG3", good);
    unlink(templatePath("PD", "PROG2").c_str());
    // The name must be free for symlink to succeed, hence the unlink of the last case's file. The
    // target holds an image named PROG2 with mode 0600, so neither its name nor its mode can cause
    // the refusal, only the link.
    ASSERT_EQ(symlink(templatePath("PD", "PROG3").c_str(), templatePath("PD", "PROG2").c_str()), 0);
    void *t = nullptr;
    const std::string log = logged([&] { EXPECT_EQ(load("PROG2", PINCV_PD, &t), PINCV_ELOAD); });
    EXPECT_NE(log.find("QMV002092E"), std::string::npos) << log;
}

TEST_F(PinCVLoad, ADamagedThirdSelectionFailsEachLoadUntilTheFileIsMended) {
    // Two good selections precede the bad one, so the loader has to follow the chain to find the
    // damage.
    writeTemplate("PD", "PROG2", damagedThirdSelection(prog2()));
    const uint32_t before = sharedInUse();
    // The second attempt shows that a failure is not remembered as a result: the file is read
    // again, fails alike and again leaves no storage in use. That is what lets the mended file
    // load below without a restart.
    for (int attempt = 0; attempt < 2; ++attempt) {
        void *root = nullptr;
        uint32_t rc = 0;
        const std::string log = logged([&] { rc = load("PROG2", PINCV_PD, &root); });
        EXPECT_EQ(rc, PINCV_ELOAD);
        EXPECT_NE(log.find("QMV002097E"), std::string::npos) << log;
        EXPECT_NE(log.find(PINCV_SIG_SELECT), std::string::npos) << log;
        EXPECT_EQ(sharedInUse(), before);
        EXPECT_EQ(held(PINCV_PD, "PROG2"), nullptr);
    }
    writeTemplate("PD", "PROG2", pincvtool::build(prog2()));
    void *root = nullptr;
    EXPECT_EQ(load("PROG2", PINCV_PD, &root), QMV_OK);
    EXPECT_NE(root, nullptr);
}

// UseCount goes from 1 at the load to 3 after two inserts, then to 1 after two deletes, and the
// last delete frees the image. The definition that loaded it is deleted second, so the image must
// not depend on that entry.
TEST_F(PinCVLoad, ATemplateSharedByThreeTSEntriesIsFreedByTheLastDelete) {
    pincvtool::Table t = prog2();
    t.type = PINCV_TSD;
    t.name = "TSQA";
    writeTemplate("TSD", "TSQA", pincvtool::build(t));
    const uint32_t before = sharedInUse();
    void *root = nullptr;
    ASSERT_EQ(load("TSQA", PINCV_TSD, &root), QMV_OK);
    auto *r = static_cast<KOVA_FSCV_ConvInitial *>(root);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->UseCount, 1u);
    // Two entries made from the definition hold its template pointer.
    RegTS_IEntry copy;
    // The local copy carries the template pointer but is not itself counted; the count rises only
    // when InsertRun runs the class's insert hook.
    ASSERT_EQ(RegTS_GetRun("TSQA", &copy), QMV_OK);
    ASSERT_EQ(copy.ConvTemplate.get(), root);
    ASSERT_EQ(RegTS_InsertRun("TSQA0001", &copy), QMV_OK);
    ASSERT_EQ(RegTS_InsertRun("TSQA0002", &copy), QMV_OK);
    EXPECT_EQ(r->UseCount, 3u);
    const uint32_t loaded = sharedInUse();
    EXPECT_EQ(RegTS_DeleteRun("TSQA0001"), QMV_OK);
    EXPECT_EQ(RegTS_DeleteRun("TSQA"), QMV_OK);
    EXPECT_EQ(r->UseCount, 1u);
    EXPECT_EQ(sharedInUse(), loaded) << "two deletes leave the image";
    EXPECT_EQ(RegTS_DeleteRun("TSQA0002"), QMV_OK);
    // Only the storage figure is checked here, as r points into a freed block after the last
    // delete.
    EXPECT_EQ(sharedInUse(), before) << "the third frees it";
}

TEST_F(PinCVLoad, ATemplateDamagedInMemoryFailsTheSelfCheckAndIsNotFreed) {
    writeTemplate("PD", "PROGX", [] {
        pincvtool::Table t = prog2();
        t.name = "PROGX";
        return pincvtool::build(t);
    }());
    void *root = nullptr;
    ASSERT_EQ(load("PROGX", PINCV_PD, &root), QMV_OK);
    void *entry = entryOf(PINCV_PD, "PROGX");
    ASSERT_NE(entry, nullptr);
    // The undamaged template must pass first, so that the later failure can only come from the
    // changed byte.
    EXPECT_EQ(ComFS_FSCVIntrospect("PROGX", entry, 0, REGDC_CLASS_PR), QMV_OK);
    auto *r = static_cast<KOVA_FSCV_ConvInitial *>(root);
    auto *s = reinterpret_cast<KOVA_FSCV_ConvSelect *>(uintptr_t(r->FirstSelect));
    auto *f = reinterpret_cast<KOVA_FSCV_ConvField *>(uintptr_t(s->FirstField));
    // Moves on to the second field, so that the check must follow Next and not stop at the first.
    f = reinterpret_cast<KOVA_FSCV_ConvField *>(uintptr_t(f->Next));
    f->Signature[0] = 'X';
    uint32_t rc = 0;
    std::string log = logged([&] { rc = RegPR_IEntryIntrospect("PROGX", entry, 0); });
    EXPECT_EQ(rc, PINCV_EDAMAGED);
    EXPECT_NE(log.find("QMV027022E"), std::string::npos) << log;
    // A damaged root is not freed by the delete.
    f->Signature[0] = 'Q';
    r->Signature[7] = 'X';
    const uint32_t loaded = sharedInUse();
    log = logged([&] { rc = PinCV_ProcessDelete("PROGX", entry, PINCV_PD); });
    EXPECT_EQ(rc, PINCV_ERELEASE);
    EXPECT_NE(log.find("QMV002045E"), std::string::npos) << log;
    EXPECT_EQ(held(PINCV_PD, "PROGX"), root);
    EXPECT_EQ(sharedInUse(), loaded);
    // With the signature whole again the same delete succeeds, which shows that the refused one
    // left the entry and its template usable.
    r->Signature[7] = 'I';
    EXPECT_EQ(PinCV_ProcessDelete("PROGX", entry, PINCV_PD), QMV_OK);
}

TEST_F(PinCVLoad, ADumpOfTheDefinitionHoldsItsTemplateInChainOrder) {
    pincvtool::Table t = prog2();
    t.name = "PROGX";
    pincvtool::Select key;
    // A second selection with one field of its own shows the order: each selection is followed by
    // its fields before the next selection is dumped.
    key.kind = PINCV_SELECT_KEY;
    key.fields = {{PINCV_FIELD_CHARACTER, 0, 4}};
    t.selects.push_back(key);
    writeTemplate("PD", "PROGX", pincvtool::build(t));
    void *root = nullptr;
    ASSERT_EQ(load("PROGX", PINCV_PD, &root), QMV_OK);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    // This dump comes first on purpose: had it written a record, the root of PROGX would not be
    // the first one below.
    EXPECT_EQ(ComFS_FSCVDump("PROG3", entryOf(PINCV_PD, "PROG3"), REGDC_CLASS_PR), QMV_OK) << "no template";
    EXPECT_EQ(RegPR_DumpCallBack("PROGX", entryOf(PINCV_PD, "PROGX"), nullptr), QMV_OK);
    const std::vector<dumptest::Record> recs = dir.records();
    // Stops the test here if records are lacking, since the loop indexes six of them; further
    // records are allowed.
    ASSERT_GE(recs.size(), 6u);
    struct Want {
        uint16_t id;
        const char *signature;
        size_t length;
    };
    const Want want[] = {{2652, PINCV_SIG_INITIAL, 28}, {2652, PINCV_SIG_SELECT, 28},
                         {2654, PINCV_SIG_FIELD, 24},   {2654, PINCV_SIG_FIELD, 24},
                         {2652, PINCV_SIG_SELECT, 28},  {2654, PINCV_SIG_FIELD, 24}};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(recs[i].Id, want[i].id) << i;
        EXPECT_EQ(recs[i].Data.size(), want[i].length) << i;
        EXPECT_EQ(recs[i].Data.substr(0, 8), want[i].signature) << i;
    }
    EXPECT_EQ(recs[0].Address, RegionWord(root));
}

TEST_F(PinCVLoad, TheToolWritesTheDocumentsExampleAsTheLoaderReadsIt) {
    const char *stage = std::getenv("KOVAPATH");
    ASSERT_NE(stage, nullptr);
    const std::string tool = std::string(stage) + "/bin/kovacnv";
    const std::string table = templateDir("PD") + "/PROG2.table", out = templatePath("PD", "PROG2");
    kovatest::writeFile(table, "# PROG2.table\nresource PD PROG2\nlocal 037\nremote 850\nselect data\n"
                               "field char 0 8\nfield full 8 4   # the count\n");
    kovatest::Ran r = kovatest::runCaptured({tool, table, out});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The tool's file must equal the builder's byte for byte, which lets the other tests use
    // builder output in place of the tool's.
    EXPECT_EQ(kovatest::readFile(out), [] {
        const Bytes b = pincvtool::build(prog2());
        return std::string(b.begin(), b.end());
    }()) << "the builder's bytes";
    void *t = nullptr;
    // Loading the file as the tool left it also checks its mode, since the loader refuses a file
    // that others may write.
    EXPECT_EQ(load("PROG2", PINCV_PD, &t), QMV_OK);
    EXPECT_NE(t, nullptr);
    // An existing file is replaced only when asked; a table it cannot read is refused by its line.
    EXPECT_EQ(kovatest::runCaptured({tool, table, out}).exit, 1);
    EXPECT_EQ(kovatest::runCaptured({tool, "-f", table, out}).exit, 0);
    kovatest::writeFile(table, "resource PD PROG2\nselect chars 0 3 ABCD\n");
    // With -f given, the existing output file cannot be the cause of exit 1, so the failure must
    // come from the table.
    r = kovatest::runCaptured({tool, "-f", table, out});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    // Here the field stands on the first line, with no resource or selection before it.
    kovatest::writeFile(table, "field char 0 8\n");
    r = kovatest::runCaptured({tool, "-f", table, out});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
}

TEST(PinCVPath, ThePathIsCutAtTheNamesBlankAndRefusedPast255Characters) {
    char path[PINCV_PATH_MAX + 1];
    // "/database/" + "PD" + "/" + name + ".cnv": 25 characters beside the directory for a name of 8.
    const std::string at255(230, 'd'), at256(231, 'd');
    ASSERT_EQ(PinCV_TemplatePath(at255.c_str(), PINCV_PD, "ABCDEFGH", path), 1);
    EXPECT_EQ(std::strlen(path), 255u);
    EXPECT_EQ(PinCV_TemplatePath(at256.c_str(), PINCV_PD, "ABCDEFGH", path), 0);
    // The blanks of a padded name count against the limit but are not part of the file's name.
    ASSERT_EQ(PinCV_TemplatePath("/r", PINCV_TSD, "ABC     ", path), 1);
    EXPECT_STREQ(path, "/r/database/TSD/ABC.cnv");
    // Cut at the blank, this path would have only 231 + 13 + 3 + 4 = 251 characters; it is refused
    // because the padded name counts as 8, making 256.
    EXPECT_EQ(PinCV_TemplatePath(at256.c_str(), PINCV_PD, "ABC     ", path), 0);
    ASSERT_EQ(PinCV_TemplatePath("/r", PINCV_TD_START, "STRT", path), 1);
    EXPECT_STREQ(path, "/r/database/TD/STRT.cnv");
}

} // namespace pincv_load_test
