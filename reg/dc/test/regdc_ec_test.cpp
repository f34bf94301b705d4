// The INQUIRE and SET engine over a class of three entries held by the test: value moves, refused SET
// values cancelling the whole change, browse steps and the access check of a browse.
#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_ec.h"
#include "reg/dc/regdc_front.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace ectest {

// The layout the engine works on through the offsets in kTable. Key and Name have nine bytes:
// eight characters, the length given to the engine for a key, and a closing null.
struct Entry {
    char Header[160];
    char Key[9];
    char Name[9];
    uint16_t Small;
    uint32_t Status; // 23 enabled, 24 disabled
    int32_t Count;
};

std::vector<Entry> entries;
// Snapshot of the entry that getPtrRun last handed out. One is enough, because a test has one SET
// under way at a time.
Entry copyOf;
size_t browseAt = 0;
// The modes deltaRun was called with, in order, so a test can see that a SET ended in exactly one
// commit or one cancel.
std::vector<int32_t> deltaModes;

// It leaves the EIB alone, so a response code that a SET or INQUIRE test finds there was put there
// by the engine.
uint32_t mapErrs(uint32_t code, uint32_t) {
    return code == 0 ? QMV_OK : QMV_CONDITION;
}
Entry *find(const char *key) {
    for (Entry &e : entries)
        if (std::strcmp(e.Key, key) == 0) return &e;
    return nullptr;
}
// The copy is of the whole Entry, so the caller's area must be that large. For an unknown key the
// area stays as it was.
uint32_t getRun(const char *key, void *out) {
    Entry *e = find(key);
    if (e == nullptr) return 3;
    std::memcpy(out, e, sizeof *e);
    return 0;
}
uint32_t startBrowse() {
    browseAt = 0;
    return 0;
}
uint32_t endBrowse() {
    return 0;
}
// The key is copied before the index moves on, so key and copy come from the same entry. After the
// third entry browseAt is 3 and the answer is 5, with nothing written.
uint32_t nextBrowse(char *key, void *out) {
    if (browseAt >= entries.size()) return 5;
    std::strcpy(key, entries[browseAt].Key);
    std::memcpy(out, &entries[browseAt++], sizeof(Entry));
    return 0;
}
// Hands out the address inside the vector, so what the engine stores lands in the entry itself.
// The snapshot must be taken here, before any store, for a cancel to have something to restore.
uint32_t getPtrRun(const char *key, void **out, int32_t) {
    Entry *e = find(key);
    if (e == nullptr) return 3;
    copyOf = *e;
    *out = e;
    return 0;
}
// A commit needs no work since the new values are already in place. A cancel puts the whole
// snapshot back, under a key that getPtrRun has found before.
uint32_t deltaRun(const char *key, void *, int32_t mode) {
    deltaModes.push_back(mode);
    if (mode == REGDC_DELTAMODE_CANCEL) *find(key) = copyOf;
    return 0;
}
// Pads with blanks to the full length and writes no closing null: "PROG" with length 8 becomes
// "PROG" and four blanks. strnlen keeps a source that fills its field from being read past its
// end.
void strOut(char *target, const char *source, int32_t length) {
    size_t n = strnlen(source, size_t(length));
    std::memcpy(target, source, n);
    std::memset(target + n, ' ', size_t(length) - n);
}

// KEY is the option number that set() and inquire() name as the key; the others are the option
// numbers in the first column of kTable.
enum : int32_t { KEY = 302, NAME = 1, SMALL = 2, STATUS = 3, COUNT = 4, WIDE = 5 };

// One row for each option, closed by the END row. The last two numbers are the bounds, so COUNT
// takes 0 to 1000. The braces list the values a CVDA option accepts, ended by -1. SMALL and WIDE
// share one two-byte field, to show it moved to a two-byte and to a four-byte area.
const IEntryMapping kTable[] = {
    {NAME, int32_t(offsetof(Entry, Name)), REGRE_OPTYPE_STRING, 0, 0, 8, 0, {-1}, 0, 0},
    {SMALL, int32_t(offsetof(Entry, Small)), REGRE_OPTYPE_SHORT, 0, 0, 0, 2, {-1}, 0, 100},
    {STATUS, int32_t(offsetof(Entry, Status)), REGRE_OPTYPE_CVDA, 0, 0, 0, 3, {23, 24, 1, -1}, 0, 0},
    {COUNT, int32_t(offsetof(Entry, Count)), REGRE_OPTYPE_LONG, 0, 0, 0, 4, {-1}, 0, 1000},
    {WIDE, int32_t(offsetof(Entry, Small)), REGRE_OPTYPE_SHORTLONG, 0, 0, 0, 5, {-1}, 0, 100},
    {0, 0, REGRE_OPTYPE_END, 0, 0, 0, 0, {-1}, 0, 0},
};

// A task control area and EIB below 4 GiB, as the region's are; the task's own for the test's time.
class RegDCEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        map_ = mmap(nullptr, sizeof(TCA) + sizeof(EIB), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        ASSERT_NE(map_, MAP_FAILED);
        tca_ = static_cast<TCA *>(map_);
        eib_ = reinterpret_cast<EIB *>(static_cast<char *>(map_) + sizeof(TCA));
        tca_->SizeOfTCA = sizeof(TCA);
        tca_->Task.EIBPtr = eib_;
        // Kept before the pointer is replaced, so that TearDown can put it back.
        saved_ = TasTA_TheTCA;
        TasTA_TheTCA = tca_;
        // Every test starts from the same three entries. Small is 10, 11 and 12 in key order,
        // which is why the tests expect 11 for BETA.
        entries.assign(3, Entry{});
        const char *keys[] = {"ALPHA", "BETA", "GAMMA"};
        for (int i = 0; i < 3; ++i) {
            std::strcpy(entries[size_t(i)].Key, keys[i]);
            std::strcpy(entries[size_t(i)].Name, "PROG");
            entries[size_t(i)].Small = uint16_t(10 + i);
            entries[size_t(i)].Status = 23;
            entries[size_t(i)].Count = 7;
        }
        deltaModes.clear();
        options_.reset(new PincaOptions{});
        options_->OutputConversion = strOut;
    }
    void TearDown() override {
        // Restored before the unmapping, so that the pointer never refers to memory already given
        // back.
        TasTA_TheTCA = saved_;
        munmap(map_, sizeof(TCA) + sizeof(EIB));
    }
    void add(uint32_t op, int64_t value) {
        PinCA_ArgEntry &a = options_->ArgList[options_->ListCount++];
        a.Number = op;
        a.Value = value;
    }
    void addArea(uint32_t op, void *area) {
        PinCA_ArgEntry &a = options_->ArgList[options_->ListCount++];
        a.Number = op;
        a.Area = area;
    }
    // The -1 stands where inquire() takes its authClass: no access check is asked for. getPtrRun
    // opens the change and deltaRun ends it.
    uint32_t set() {
        return RegDC_ECSet(options_.get(), nullptr, kTable, -1, KEY, 8, mapErrs, getPtrRun, deltaRun, nullptr,
                           nullptr);
    }
    uint32_t inquire(int32_t authClass, void *entry) {
        return RegDC_ECInquire(options_.get(), entry, kTable, authClass, KEY, 8, mapErrs, getRun, startBrowse,
                               nextBrowse, endBrowse, nullptr);
    }
    void *map_ = nullptr;
    TCA *tca_ = nullptr, *saved_ = nullptr;
    EIB *eib_ = nullptr;
    std::unique_ptr<PincaOptions> options_;
};

// The valid option comes first, so a status already stored when the count is refused would have to
// be undone: 24 must not survive in BETA once 5000 has failed against the limit of 1000.
TEST_F(RegDCEngine, SetWithAValidAndARefusedOptionChangesNothingAndGivesTheRowsResp2) {
    char key[] = "BETA";
    addArea(KEY, key);
    add(STATUS, 24);  // valid
    add(COUNT, 5000); // above Max
    EXPECT_EQ(set(), QMV_CONDITION);
    EXPECT_EQ(eib_->EIBRESP, 16u);
    EXPECT_EQ(eib_->EIBRESP2, 4u);
    EXPECT_EQ(entries[1].Status, 23u);
    EXPECT_EQ(entries[1].Count, 7);
    EXPECT_EQ(deltaModes, std::vector<int32_t>{REGDC_DELTAMODE_CANCEL});
}

TEST_F(RegDCEngine, SetStoresValidValuesAndCommits) {
    char key[] = "ALPHA";
    char name[] = "NEWPROG";
    addArea(KEY, key);
    add(STATUS, 24);
    add(COUNT, 900);
    addArea(NAME, name);
    // This value travels in Value16, which neither add() nor addArea() fills. The count goes up
    // only in the second statement, so both write to the same slot.
    options_->ArgList[options_->ListCount].Value16 = 55;
    options_->ArgList[options_->ListCount++].Number = SMALL;
    EXPECT_EQ(set(), QMV_OK);
    EXPECT_EQ(entries[0].Status, 24u);
    EXPECT_EQ(entries[0].Count, 900);
    EXPECT_EQ(entries[0].Small, 55);
    // The seven characters of the name are stored padded to eight, so exactly eight bytes are
    // compared.
    EXPECT_EQ(std::string(entries[0].Name, 8), "NEWPROG ");
    EXPECT_EQ(deltaModes, std::vector<int32_t>{REGDC_DELTAMODE_COMMIT});
}

// Unlike the 5000 of the refused SET, -1 for COUNT is no error although it lies below the minimum
// of 0. Both options must leave the field as SetUp made it.
TEST_F(RegDCEngine, NoChangeValuesAreAcceptedWithoutStoring) {
    char key[] = "GAMMA";
    addArea(KEY, key);
    add(COUNT, -1); // outside the bounds: no change
    add(STATUS, 1); // listed 1: accepted, not stored
    EXPECT_EQ(set(), QMV_OK);
    EXPECT_EQ(entries[2].Count, 7);
    EXPECT_EQ(entries[2].Status, 23u);
}

TEST_F(RegDCEngine, InquireMovesEachFieldByItsType) {
    char key[] = "BETA";
    char name[8];
    int16_t small = 0;
    // wide starts at zero and is compared as four bytes, so the two-byte field has to arrive
    // widened, not just copied into half of the area.
    uint32_t status = 0, wide = 0;
    addArea(KEY, key);
    addArea(NAME, name);
    addArea(SMALL, &small);
    addArea(STATUS, &status);
    addArea(WIDE, &wide);
    Entry copy;
    EXPECT_EQ(inquire(-1, &copy), QMV_OK);
    EXPECT_EQ(std::string(name, 8), "PROG    ");
    EXPECT_EQ(small, 11);
    EXPECT_EQ(status, 23u);
    EXPECT_EQ(wide, 11u);
}

TEST_F(RegDCEngine, InquireOfAnUnknownKeyFillsNothing) {
    char key[] = "DELTA";
    // 99 is no value an entry holds, so finding it again proves that the area was not written.
    uint32_t status = 99;
    addArea(KEY, key);
    addArea(STATUS, &status);
    Entry copy;
    EXPECT_EQ(inquire(-1, &copy), QMV_CONDITION);
    EXPECT_EQ(status, 99u);
}

TEST_F(RegDCEngine, BrowseNextGivesTheKeyOfEachEntryWithOrWithoutAnAccessCheck) {
    char key[9] = {};
    addArea(KEY, key);
    add(REGDC_OPT_START, 0);
    Entry copy;
    EXPECT_EQ(inquire(-1, &copy), QMV_OK);
    // The second option is renumbered in place, so the list stays at two options and the key area
    // remains the first.
    options_->ArgList[1].Number = REGDC_OPT_NEXT;
    EXPECT_EQ(inquire(-1, &copy), QMV_OK);
    EXPECT_EQ(std::string(key, 8), "ALPHA   ");
    // No security is in force: a checked browse sees every entry, as an unchecked one does.
    std::memset(key, 0, sizeof key);
    // The checked step moves the same browse on by one, from ALPHA to BETA; the key area was
    // cleared first so that an old key cannot pass for a new one.
    EXPECT_EQ(inquire(4, &copy), QMV_OK);
    EXPECT_EQ(std::string(key, 8), "BETA    ");
    options_->ArgList[1].Number = REGDC_OPT_END;
    EXPECT_EQ(inquire(-1, &copy), QMV_OK);
}

TEST_F(RegDCEngine, TheClassErrorTableMapsEachStoreCodeToItsCondition) {
    // As the cases show, 73 is the module whose codes are recognised, 27 the response for an entry
    // not found, and the text the abend code.
    const RegDC_ECErrorMap map = {73, 27, "A731"};
    struct Case {
        uint32_t code, result, resp, resp2; // resp2 0xAAAA: left alone
    };
    const Case cases[] = {
        {0, QMV_OK, 0, 0xAAAA},
        {RegDC_Restamp(73, REGDC_WENTRY_NOTFOUND), QMV_CONDITION, 27, 0xAAAA},
        {RegDC_Restamp(73, REGDC_WEND_BROWSE), QMV_CONDITION, 83, 0xAAAA},
        {RegDC_Restamp(73, REGDC_WDELTA_REJECTED), QMV_CONDITION, 16, 6},
        {RegDC_Restamp(73, REGDC_WBROWSE_ACTIVE), QMV_CONDITION, 21, 0xAAAA},
        {RegDC_Restamp(73, REGDC_WNO_BROWSE), QMV_CONDITION, 21, 0xAAAA},
        {RegDC_Restamp(74, REGDC_WENTRY_NOTFOUND), QMV_ABEND, 99, 0xAAAA}, // another module's code
        {RegDC_Restamp(73, REGDC_ENO_MEMORY), QMV_ABEND, 99, 0xAAAA},
    };
    for (const Case &c : cases) {
        // Both fields are set afresh for each case, so a value left by the case before cannot
        // satisfy the next. The 99 expected in the abend cases means that the response was not
        // touched.
        eib_->EIBRESP = 99;
        eib_->EIBRESP2 = 0xAAAA;
        EXPECT_EQ(RegDC_ECMapClassErrors(&map, c.code, 6), c.result) << std::hex << c.code;
        EXPECT_EQ(eib_->EIBRESP, c.resp) << std::hex << c.code;
        EXPECT_EQ(eib_->EIBRESP2, c.resp2) << std::hex << c.code;
    }
    // The two abend results in the table recorded no abend code of their own; the failed free
    // below does, and it is the one given in the map.
    EXPECT_EQ(tca_->Perm.AbendInfo.LatestAbend, SupER_AbendCode{});
    EXPECT_EQ(RegDC_ECMapClassErrors(&map, RegDC_Restamp(73, REGDC_EFREE_FAILED), 0), QMV_ABEND);
    char code[6];
    EXPECT_STREQ(SupER_AbToStr(code, tca_->Perm.AbendInfo.LatestAbend), "A731");
}

} // namespace ectest
